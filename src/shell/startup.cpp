// The start-up, the run and the shutdown of the desktop host, the same for every backend.
#include "shell/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "core/image.h"
#include "core/machine.h"
#include "engine/engine.h"
#include "services/clock.h"
#include "services/files.h"
#include "services/input.h"
#include "services/input_record.h"
#include "services/worker.h"
#include "shell/host.h"
#include "shell/report.h"

namespace zek::shell {

namespace {

using Clock = std::chrono::steady_clock;

struct ShellState {
  std::string decimalSeparator = ".";
  Clock::time_point start;
  Engine engine = DefaultEngine();
  uint32_t fps = kDefaultFps;
  std::string recordInput;
};

ShellState gShell;

// Ends the process without static destructors: the worker may still be running the machine.
[[noreturn]] void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// The error on stderr and in a box, then the end of the process.
[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "zekora: %s\n", text.c_str());
  HostMessageBox(text, kTitle, BoxKind::kError);
  EndProcess(1);
}

// Chooses the image, loads it and starts the worker. A cancelled dialog closes the window at once,
// so the message loop ends right away and the report follows; an image that cannot be loaded ends
// the process with its reason on stderr and in an error box, status 1.
void ChooseLoadAndStart(const std::optional<std::string>& imagePath) {
  gShell.start = Clock::now();
  std::optional<std::string> path = imagePath;
  if (!path) path = HostChooseFile();
  if (!path) {
    // The report then shows how long the dialog was open.
    HostClose();
    return;
  }
  // An image chosen in the dialog: the script is opened now, and must not be that image.
  if (!imagePath && !gShell.recordInput.empty()) {
    std::error_code same;
    if (std::filesystem::equivalent(gShell.recordInput, *path, same))
      Fail("--record-input '" + gShell.recordInput + "' would overwrite the image");
    std::string error;
    if (!StartInputRecord(gShell.recordInput, error))
      Fail("cannot write " + gShell.recordInput + ": " + error);
  }
  LoadResult load;
  try {
    load = LoadImageFile(*path, gMachine);
  } catch (const std::bad_alloc&) {
    Fail(kOutOfMemoryText);
  }
  if (!load.ok()) Fail("cannot load " + *path + ": " + LoadFailureText(load));
  if (const uint32_t unknown = UnknownExtensions(gMachine.header))
    std::fprintf(stderr, "zekora: note: %s asks for unknown extensions 0x%x; ignored\n",
                 path->c_str(), unknown);
  StartClock(ClockKind::Real, gShell.fps);
  ResetInput();
  OpenInputDelivery();
  std::string why;
  if (!StartWorker(gMachine, &why, {.engine = gShell.engine}))
    Fail("cannot start the machine: " + (why.empty() ? "refused" : why));
  gShell.start = Clock::now();
}

}  // namespace

void RunShell(const std::optional<std::string>& imagePath, int scale, uint32_t fps,
              const std::string& recordInput) {
  gShell.fps = fps;
  gShell.recordInput = recordInput;
  std::string why;
  const std::optional<Engine> engine = ChooseEngine(EngineVariable(), why);
  if (!engine) {
    std::fprintf(stderr, "zekora: %s: %s\n", kEngineVariable, why.c_str());
    EndProcess(2);
  }
  gShell.engine = *engine;
  gShell.decimalSeparator = HostDecimalSeparator();
  std::string error;
  // The script must not replace the image it records a session of. With the image on the
  // command line both are checked before the window opens; else after the dialog.
  std::error_code same;
  if (!recordInput.empty() && imagePath &&
      std::filesystem::equivalent(recordInput, *imagePath, same)) {
    std::fprintf(stderr, "zekora: --record-input '%s' would overwrite the image\n",
                 recordInput.c_str());
    EndProcess(2);
  }
  if (!recordInput.empty() && imagePath && !StartInputRecord(recordInput, error)) {
    std::fprintf(stderr, "zekora: cannot write %s: %s\n", recordInput.c_str(), error.c_str());
    EndProcess(1);
  }
  if (!HostCreateWindow(scale, error)) Fail("cannot open the main window: " + error);

  ChooseLoadAndStart(imagePath);
  HostRunMessageLoop();
  // The window is gone: a clock wait under way ends the run at once.
  CancelClockWaits();
  const double seconds = std::chrono::duration<double>(Clock::now() - gShell.start).count();
  // The script is whole before the report shows: it can be replayed while the box is open.
  const bool recorded = StopInputRecord(error);
  HostMessageBox(RunningTimeText(seconds, gShell.decimalSeparator), kReportCaption,
                 BoxKind::kPlain);
  CloseFilesAtShutdown();
  if (!recorded) {
    std::fprintf(stderr, "zekora: cannot write %s: %s\n", recordInput.c_str(), error.c_str());
    EndProcess(1);
  }
  EndProcess(0);
}

}  // namespace zek::shell
