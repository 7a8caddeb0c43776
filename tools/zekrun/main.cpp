// zekrun: runs an image without a window, through the same services as the desktop host.
#include <CLI/CLI.hpp>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/machine.h"
#include "load.h"
#include "outputs.h"
#include "platform/headless.h"
#include "services/display.h"
#include "services/files.h"
#include "services/running_time.h"
#include "services/worker.h"

namespace {

constexpr int kExitLoad = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 124;
constexpr double kMaxTimeout = 1e7;

struct Options {
  std::string state, memory, screenshot, image;
  double timeout = -1;
};

char UserDecimalSeparator() {
  std::setlocale(LC_NUMERIC, "");
  const char* point = std::localeconv()->decimal_point;
  const char separator = point && point[0] ? point[0] : '.';
  std::setlocale(LC_NUMERIC, "C");
  return separator;
}

bool Report(const std::string& path, const std::string& error) {
  if (error.empty()) return true;
  std::fprintf(stderr, "zekrun: cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

// Writes the requested files; false when one of them could not be written.
bool WriteOutputs(const Options& o) {
  bool ok = true;
  if (!o.state.empty())
    ok &= Report(o.state, zek::run::WriteState(o.state, zek::gMachine, zek::gDisplay));
  if (!o.memory.empty()) ok &= Report(o.memory, zek::run::WriteMemory(o.memory, zek::gMachine));
  if (!o.screenshot.empty()) {
    ok &=
        Report(o.screenshot, zek::run::WriteScreenshot(o.screenshot, zek::gMachine, zek::gDisplay));
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char separator = UserDecimalSeparator();
  Options o;
  CLI::App app{"Runs a Zekora image without a window.", "zekrun"};
  // Options start with "-" everywhere: on Windows a path may start with "/".
  app.allow_windows_style_options(false);
  app.add_option("--state", o.state, "write registers and display state as JSON");
  app.add_option("--memory", o.memory, "write machine memory, address 0 to limit + 30");
  app.add_option("--screenshot", o.screenshot, "write the frame as a PNG");
  app.add_option("--timeout", o.timeout, "end the run after this many seconds (status 124)")
      ->check(CLI::Range(0.0, kMaxTimeout));
  app.add_option("IMAGE", o.image, "the image to run")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "zekrun: %s\n", e.what());
    return kExitUsage;
  }

  // The time limit covers the load too.
  const zek::run::TimedLoad load = zek::run::LoadWithin(o.image, o.timeout);
  if (!load.finished) {
    std::fprintf(stderr, "zekrun: cannot load %s: timed out\n", o.image.c_str());
    std::fflush(nullptr);
    std::_Exit(kExitTimeout);  // the load may still be under way on its thread
  }
  if (load.outOfMemory || !load.result.ok()) {
    const std::string reason =
        load.outOfMemory ? "out of memory" : zek::LoadFailureText(load.result);
    std::fprintf(stderr, "zekrun: cannot load %s: %s\n", o.image.c_str(), reason.c_str());
    return kExitLoad;
  }

  // Off-screen window: 256 x 192 client area, no border.
  zek::InitDisplay(256, 192, 0, 0);
  const auto start = std::chrono::steady_clock::now();
  zek::StartWorker();
  const bool ended = zek::platform::WaitForClose(zek::run::TimeLeft(o.timeout, load.seconds));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%s sec.\n", zek::FormatRunningTime(elapsed.count(), separator).c_str());

  if (ended && zek::gMachine.worker.joinable()) zek::gMachine.worker.join();
  zek::CloseFilesAtShutdown();
  const bool written = WriteOutputs(o);
  if (!ended) {
    // The machine still runs and owns its memory: leave without running static destructors.
    std::fflush(nullptr);
    std::_Exit(kExitTimeout);
  }
  return written ? 0 : kExitLoad;
}
