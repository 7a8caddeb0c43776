// The desktop host's entry: the main window, the choice of the image, the run on the worker, and
// at the end the running-time report, the machine program's files closed and exit status 0.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "core/machine.h"
#include "platform/process_start.h"
#include "platform/sdl_window.h"
#include "services/display.h"
#include "services/files.h"
#include "services/worker.h"
#include "shell/command_line.h"
#include "shell/file_dialog.h"
#include "shell/report.h"

namespace zek::shell {

namespace {

using Clock = std::chrono::steady_clock;

struct ShellState {
  std::string decimalSeparator = ".";
  Clock::time_point start;
};

ShellState gShell;

// Ends the process without static destructors: the worker may still be running the machine.
[[noreturn]] void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// Chooses the image, loads it and starts the worker; on a cancelled dialog or a failed load the
// window is closed at once, so the loop ends right away.
void ChooseLoadAndStart(std::optional<std::string> path) {
  gShell.start = Clock::now();
  if (!path) path = ChooseImageFile(sdl::NativeWindowId());
  if (!path) {
    // The report then shows how long the dialog was open.
    sdl::CloseMainWindow();
    return;
  }
  bool loaded = false;
  try {
    loaded = LoadImage(*path);
  } catch (const std::bad_alloc&) {
    ShowOutOfMemory();
    EndProcess(1);
  }
  if (loaded) {
    std::string why;
    if (!StartWorker(gMachine, &why)) {
      ShowStartFailure(why.empty() ? "refused" : why);
      EndProcess(1);
    }
  } else {
    sdl::CloseMainWindow();
  }
  gShell.start = Clock::now();
}

}  // namespace

int Main(int argc, char** argv) {
  platform::EnsureStandardDescriptors();
  platform::IgnoreFileSizeSignal();
  const HostCommandLine command = ParseHostCommandLine(argc, argv);
  if (command.request != HostRequest::kRun) {
    const char* text = command.request == HostRequest::kHelp ? kHostHelp : kHostVersion;
    EndProcess(std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1);
  }
  std::setlocale(LC_ALL, "");
  gShell.decimalSeparator = LocaleDecimalSeparator();
  // Numbers are formatted in the C locale from here on; the separator is put in by hand.
  std::setlocale(LC_NUMERIC, "C");

  std::string error;
  if (!sdl::CreateMainWindow(error)) {
    std::fprintf(stderr, "zekora: cannot open the main window: %s\n", error.c_str());
    EndProcess(1);
  }
  int width = 0, height = 0;
  sdl::ClientSize(width, height);
  InitDisplay(width, height, sdl::BorderWidth(), sdl::BorderHeight());

  ChooseLoadAndStart(command.image);
  sdl::RunMessageLoop();

  const double seconds = std::chrono::duration<double>(Clock::now() - gShell.start).count();
  ShowRunningTimeReport(RunningTimeText(seconds, gShell.decimalSeparator));
  CloseFilesAtShutdown();
  EndProcess(0);
}

}  // namespace zek::shell

int main(int argc, char** argv) {
  return zek::shell::Main(argc, argv);
}
