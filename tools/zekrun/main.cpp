// zekrun: runs an image without a window, through the same services as the desktop host.
#include <CLI/CLI.hpp>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/machine.h"
#include "outputs.h"
#include "platform/headless.h"
#include "platform/process_start.h"
#include "services/display.h"
#include "services/files.h"
#include "services/running_time.h"
#include "services/worker.h"

namespace {

constexpr int kExitLoad = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 124;
constexpr double kMaxTimeout = 1e7;
// How long a stopped machine may take to reach an instruction boundary: it looks at the request
// at its next backward transfer, call or service call, unless a service blocks it.
constexpr double kStopGraceSeconds = 5;

struct Options {
  std::string state, memory, screenshot, image;
  std::string timeoutText;
  double timeout = -1;
};

// A usage error: one line on stderr, status 2.
int Usage(const std::string& what, const char* hint = "") {
  std::string line = what;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "zekrun: %s%s\n", line.c_str(), hint);
  return kExitUsage;
}

// Seconds from 0 to kMaxTimeout, the whole text one number; nan, infinities, negative values and
// trailing text are refused.
bool ParseTimeout(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  seconds = std::strtod(begin, &end);
  return end == begin + text.size() && std::isfinite(seconds) && seconds >= 0 &&
         seconds <= kMaxTimeout;
}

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
  if (!o.state.empty()) {
    ok &= Report(o.state, zek::run::WriteState(o.state, zek::gMachine, zek::gDisplay,
                                               zek::gWorker.lastExit));
  }
  if (!o.memory.empty()) ok &= Report(o.memory, zek::run::WriteMemory(o.memory, zek::gMachine));
  if (!o.screenshot.empty()) {
    ok &=
        Report(o.screenshot, zek::run::WriteScreenshot(o.screenshot, zek::gMachine, zek::gDisplay));
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  zek::platform::EnsureStandardDescriptors();
  zek::platform::IgnoreFileSizeSignal();
  const char separator = UserDecimalSeparator();
  Options o;
  CLI::App app{"Runs a Zekora image without a window.", "zekrun"};
  // Options start with "-" everywhere: on Windows a path may start with "/".
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zekrun 0.1.0"));
  app.add_option("--state", o.state, "write registers and display state as JSON");
  app.add_option("--memory", o.memory, "write machine memory, address 0 to limit + 30");
  app.add_option("--screenshot", o.screenshot, "write the frame as a PNG");
  app.add_option("--timeout", o.timeoutText, "end the run after this many seconds (status 124)");
  app.add_option("IMAGE", o.image, "the image to run")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return Usage(e.what(), " (see zekrun --help)");
  }
  if (app.count("--timeout") && !ParseTimeout(o.timeoutText, o.timeout)) {
    return Usage("--timeout: '" + o.timeoutText + "' is not a number of seconds from 0 to " +
                 std::to_string(static_cast<long>(kMaxTimeout)));
  }
  const std::string clash = zek::run::OutputClash({{"IMAGE", o.image},
                                                   {"--state", o.state},
                                                   {"--memory", o.memory},
                                                   {"--screenshot", o.screenshot}});
  if (!clash.empty()) return Usage(clash);

  bool loaded = false;
  std::string reason;
  try {
    loaded = zek::LoadImage(o.image);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  if (!loaded) {
    if (reason.empty()) reason = zek::run::LoadFailureReason(o.image);
    std::fprintf(stderr, "zekrun: cannot load %s: %s\n", o.image.c_str(), reason.c_str());
    return kExitLoad;
  }

  // Off-screen window: 256 x 192 client area, no border.
  zek::InitDisplay(256, 192, 0, 0);
  const auto start = std::chrono::steady_clock::now();
  // With a timeout the machine runs under the stop policy, so it can be stopped whole.
  std::string why;
  if (!zek::StartWorker(zek::gMachine, &why, {.stoppable = o.timeout >= 0})) {
    std::fprintf(stderr, "zekrun: cannot start the machine: %s\n",
                 why.empty() ? "refused" : why.c_str());
    return kExitLoad;
  }
  const bool ended = zek::platform::WaitForClose(o.timeout);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%s sec.\n", zek::FormatRunningTime(elapsed.count(), separator).c_str());
  // Out of time: stop the machine at an instruction boundary before its state is taken.
  const bool stopped = !ended && (zek::RequestStop(), zek::platform::WaitForClose(kStopGraceSeconds));

  if ((ended || stopped) && zek::gMachine.worker.joinable()) zek::gMachine.worker.join();
  if (!ended && !stopped) {
    // Still inside a service: its state is not whole, and the thread owns the memory. Leave
    // without writing anything or running static destructors.
    std::fprintf(stderr, "zekrun: the machine did not stop; no output written\n");
    std::fflush(nullptr);
    std::_Exit(kExitTimeout);
  }
  zek::CloseFilesAtShutdown();
  const bool written = WriteOutputs(o);
  if (!ended) return kExitTimeout;
  return written ? 0 : kExitLoad;
}
