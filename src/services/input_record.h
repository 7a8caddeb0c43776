// The desktop host's side of the input service: window events stamped with the clock's current
// frame slot, posted to the feed and, with --record-input, written as an input script. Window
// thread only.
#pragma once

#include <string>

#include "services/input.h"

namespace zek {

// Opens the script file for writing; false with the reason. Before the run.
bool StartInputRecord(const std::string& path, std::string& error);

// From now on window events reach the feed: once the run's clock has started.
void OpenInputDelivery();

// Stamps the event with the current slot, posts it and records it. Nothing before
// OpenInputDelivery.
void DeliverInput(InputEvent event);

// Closes the script file; false with the reason when it could not be written whole.
bool StopInputRecord(std::string& error);

}  // namespace zek
