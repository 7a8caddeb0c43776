// Loading the image under zekrun's time limit: a FIFO without a writer, or a pipe that stalls,
// must not outlast --timeout.
#pragma once

#include <string>

#include "core/image.h"

namespace zek::run {

struct TimedLoad {
  bool finished = true;  // false when the time ran out first; the load may still be under way
  bool outOfMemory = false;
  LoadResult result;
  double seconds = 0;  // how long the load took
};

// Loads `path` into gMachine, waiting at most timeoutSeconds (forever when negative).
TimedLoad LoadWithin(const std::string& path, double timeoutSeconds);

// What is left of timeoutSeconds after `spent` seconds: negative (no limit) stays negative.
double TimeLeft(double timeoutSeconds, double spent);

}  // namespace zek::run
