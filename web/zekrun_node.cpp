// zekrun for node (build-web/zekrun.js): the headless runner over the WebAssembly machine, with
// zekrun's options where they apply and the real file system. There is no second thread: the
// machine runs in slices and the time limit is looked at between two of them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "core/image.h"
#include "core/machine.h"
#include "engine/engine.h"
#include "options.h"
#include "outputs.h"
#include "services/clock.h"
#include "services/display.h"
#include "services/files.h"
#include "services/input.h"
#include "services/input_script.h"
#include "services/running_time.h"
#include "services/worker.h"
#include "session.h"
#include "stepping.h"
#include "symbols/symbols.h"

namespace {

constexpr int kExitLoad = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 124;
constexpr int kExitSteps = 125;
// Instructions per slice between two looks at the clock.
constexpr uint64_t kSlice = uint64_t{1} << 20;

struct Options {
  std::string state, memory, screenshot, image;
  std::string timeoutText;
  double timeout = -1;
  std::string trace, traceFrom, symbols;
  std::string maxStepsText, traceLimitText, faultStatusText;
  uint64_t maxSteps = UINT64_MAX;
  uint64_t traceLimit = UINT64_MAX;
  int faultStatus = 0;
  std::string engineText;
  std::string clock = "virtual";
  uint32_t fps = zek::kDefaultFps;
  std::string input;
};

double gDeadlineMs = -1;

bool Expired() {
  return gDeadlineMs >= 0 && zek::web::NowMs() >= gDeadlineMs;
}

constexpr double kSpinMs = 4;

// Waits until NowMs() reaches `ms` (the real clock's waits), never past the time limit; false
// when the limit came first. Node's thread has nothing else to do meanwhile.
bool SleepUntil(double ms) {
  for (;;) {
    const double now = zek::web::NowMs();
    if (gDeadlineMs >= 0 && now >= gDeadlineMs) return false;
    if (now >= ms) return true;
    double left = ms - now;
    if (gDeadlineMs >= 0) left = std::min(left, gDeadlineMs - now);
    // A sleep here may overshoot by a good part of a frame: the last few milliseconds are
    // waited by looking at the clock.
    if (left > kSpinMs)
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left - kSpinMs));
  }
}

bool ParseAddressOrLabel(const std::string& text, const zek::sym::Table* symbols,
                         uint32_t& address) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(begin, &end, 0);
  if (end == begin + text.size() && text[0] != '-' && errno == 0 && v <= 0xFFFFFFFFull) {
    address = static_cast<uint32_t>(v);
    return true;
  }
  const zek::sym::Symbol* s = symbols ? zek::sym::Find(*symbols, text) : nullptr;
  if (!s || s->value < 0 || s->value > 0xFFFFFFFF) return false;
  address = static_cast<uint32_t>(s->value);
  return true;
}

int Usage(const std::string& what, const char* hint = "") {
  std::string line = what;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "zekrun: %s%s\n", line.c_str(), hint);
  return kExitUsage;
}

bool Report(const std::string& path, const std::string& error) {
  if (error.empty()) return true;
  std::fprintf(stderr, "zekrun: cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

bool WriteOutputs(const Options& o, const zek::run::RunReport& report) {
  bool ok = true;
  if (!o.state.empty()) {
    ok &= Report(o.state, zek::run::WriteState(o.state, zek::gMachine, zek::gDisplay, report));
  }
  if (!o.memory.empty()) ok &= Report(o.memory, zek::run::WriteMemory(o.memory, zek::gMachine));
  if (!o.screenshot.empty()) {
    ok &=
        Report(o.screenshot, zek::run::WriteScreenshot(o.screenshot, zek::gMachine, zek::gDisplay));
  }
  return ok;
}

int Run(int argc, char** argv) {
  Options o;
  CLI::App app{"Runs a Zekora image without a window (the WebAssembly machine).", "zekrun"};
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zekrun 0.1.0"));
  app.add_option("--state", o.state, "write registers and display state as JSON");
  app.add_option("--memory", o.memory, "write machine memory, address 0 to limit + 30");
  app.add_option("--screenshot", o.screenshot, "write the frame as a PNG");
  app.add_option("--timeout", o.timeoutText,
                 "stop the machine after this many seconds, write the outputs (status 124)");
  app.add_option("--max-steps", o.maxStepsText,
                 "stop after this many instructions, write the outputs (status 125)")
      ->type_name("N");
  app.add_option("--fault-status", o.faultStatusText,
                 "exit with this status when the machine faults (default 0)")
      ->type_name("N");
  app.add_option("--trace", o.trace,
                 "write one line per executed instruction to FILE (- for standard error)")
      ->type_name("FILE");
  app.add_option("--trace-from", o.traceFrom,
                 "start the trace when the program first reaches this address or label")
      ->type_name("ADDR|LABEL");
  app.add_option("--trace-limit", o.traceLimitText, "trace at most N instructions")->type_name("N");
  app.add_option("--symbols", o.symbols,
                 "labels and source lines from this symbol file (default: the image name with "
                 ".zsym, when it exists)")
      ->type_name("FILE");
  app.add_option("--engine", o.engineText,
                 "interpret or reference (default: ZEK_ENGINE, else " +
                     std::string(zek::EngineName(zek::DefaultEngine())) + ")");
  app.add_option("--clock", o.clock,
                 "the clock of the clock and input services: virtual (default: time passes only "
                 "by waits and 1 ns per instruction) or real")
      ->check(CLI::IsMember({"real", "virtual"}))
      ->type_name("real|virtual");
  app.add_option("--fps", o.fps, "frame slots per second of the clock's next frame (default 60)")
      ->check(CLI::Range(1u, zek::kMaxFps))
      ->type_name("N");
  app.add_option("--input", o.input,
                 "feed the input service from this script of events at frame slots")
      ->type_name("FILE");
  app.add_option("IMAGE", o.image, "the image to run")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return Usage(e.what(), " (see zekrun --help)");
  }
  if (app.count("--timeout") && !zek::run::ParseTimeout(o.timeoutText, o.timeout)) {
    return Usage("--timeout: '" + o.timeoutText + "' is not a number of seconds from 0 to " +
                 std::to_string(static_cast<long>(zek::run::kMaxTimeout)));
  }
  if (app.count("--max-steps") && !zek::run::ParseCount(o.maxStepsText, UINT64_MAX, o.maxSteps))
    return Usage("--max-steps: '" + o.maxStepsText + "' is not a whole number in decimal (0 to " +
                 std::to_string(UINT64_MAX) + ")");
  if (app.count("--trace-limit") &&
      !zek::run::ParseCount(o.traceLimitText, UINT64_MAX, o.traceLimit))
    return Usage("--trace-limit: '" + o.traceLimitText +
                 "' is not a whole number in decimal (0 to " + std::to_string(UINT64_MAX) + ")");
  if (app.count("--fault-status")) {
    uint64_t status = 0;
    if (!zek::run::ParseCount(o.faultStatusText, 255, status))
      return Usage("--fault-status: '" + o.faultStatusText +
                   "' is not a whole number in decimal from 0 to 255");
    o.faultStatus = static_cast<int>(status);
  }
  if ((app.count("--trace-from") || app.count("--trace-limit")) && o.trace.empty())
    return Usage("--trace-from and --trace-limit need --trace");
  zek::Engine engine = zek::DefaultEngine();
  {
    const bool named = app.count("--engine") > 0;
    std::string why;
    const auto chosen =
        zek::ChooseEngine(named ? o.engineText.c_str() : zek::EngineVariable(), why);
    if (!chosen) return Usage(std::string(named ? "--engine" : zek::kEngineVariable) + ": " + why);
    engine = *chosen;
  }
  const std::string clash = zek::run::OutputClash({{"IMAGE", o.image},
                                                   {"--state", o.state},
                                                   {"--memory", o.memory},
                                                   {"--screenshot", o.screenshot},
                                                   {"--trace", o.trace == "-" ? "" : o.trace}});
  if (!clash.empty()) return Usage(clash);

  // The symbol file: one named must be read; the one beside the image is used when sound.
  zek::sym::Table table;
  const zek::sym::Table* symbols = nullptr;
  const bool symbolsGiven = !o.symbols.empty();
  const std::string symbolsPath = symbolsGiven ? o.symbols : zek::sym::PathBeside(o.image);
  std::string symbolsWhy;
  const bool symbolsRead = symbolsGiven ? zek::sym::Load(symbolsPath, table, symbolsWhy)
                                        : zek::sym::LoadBeside(symbolsPath, table, symbolsWhy);
  const std::string readClash =
      zek::tool::ReadClash({{"--state", o.state},
                            {"--memory", o.memory},
                            {"--screenshot", o.screenshot},
                            {"--trace", o.trace == "-" ? "" : o.trace}},
                           zek::tool::FilesRead(symbolsPath, symbolsRead ? &table.files : nullptr));
  if (!readClash.empty()) return Usage(readClash);
  if (symbolsRead) {
    symbols = &table;
  } else if (symbolsGiven) {
    std::fprintf(stderr, "zekrun: cannot read %s: %s\n", symbolsPath.c_str(), symbolsWhy.c_str());
    return kExitLoad;
  } else if (!symbolsWhy.empty()) {
    std::fprintf(stderr, "zekrun: note: ignoring %s: %s\n", symbolsPath.c_str(),
                 symbolsWhy.c_str());
  }
  zek::run::SteppedOptions stepped;
  stepped.maxSteps = o.maxSteps;
  stepped.trace.limit = o.traceLimit;
  stepped.trace.symbols = symbols;
  stepped.expired = Expired;
  if (!o.traceFrom.empty()) {
    uint32_t from = 0;
    if (!ParseAddressOrLabel(o.traceFrom, symbols, from))
      return Usage("--trace-from: '" + o.traceFrom + "' is no address" +
                   (symbols ? " or label" : " (and there is no symbol file for labels)"));
    stepped.trace.from = from;
  }
  uint32_t unused = 0;
  const bool traceFromLabel =
      !o.traceFrom.empty() && !ParseAddressOrLabel(o.traceFrom, nullptr, unused);

  std::vector<zek::InputEvent> script;
  if (!o.input.empty()) {
    std::string why;
    if (!zek::LoadInputScript(o.input, script, why)) {
      const bool malformed = why.rfind("line ", 0) == 0;
      std::fprintf(stderr, "zekrun: %s %s: %s\n", malformed ? "--input" : "cannot read",
                   o.input.c_str(), why.c_str());
      return malformed ? kExitUsage : kExitLoad;
    }
  }

  // The time limit covers the load too.
  const double loadStart = zek::web::NowMs();
  if (o.timeout >= 0) gDeadlineMs = loadStart + o.timeout * 1000;
  std::string why;
  zek::web::gSessionClock = {o.clock == "real" ? zek::ClockKind::Real : zek::ClockKind::Virtual,
                             o.fps};
  if (!zek::web::Load(o.image, why, engine)) {
    std::fprintf(stderr, "zekrun: %s\n", why.c_str());
    return kExitLoad;
  }
  // A symbol file of another build would name the wrong labels and lines.
  if (symbols) {
    const std::string mismatch = zek::sym::MismatchWith(
        *symbols, std::span<const uint8_t>(zek::gMachine.memory, zek::gMachine.limit));
    if (!mismatch.empty() && symbolsGiven) {
      std::fprintf(stderr, "zekrun: cannot use %s: %s\n", symbolsPath.c_str(), mismatch.c_str());
      return kExitLoad;
    }
    if (!mismatch.empty()) {
      std::fprintf(stderr, "zekrun: note: ignoring %s: %s\n", symbolsPath.c_str(),
                   mismatch.c_str());
      if (traceFromLabel)
        return Usage("--trace-from: '" + o.traceFrom + "' is a label of the ignored symbol file");
      symbols = nullptr;
      stepped.trace.symbols = nullptr;
    }
  }
  zek::gInput.script = std::move(script);
  if (const uint32_t unknown = zek::UnknownExtensions(zek::gMachine.header))
    std::fprintf(stderr, "zekrun: note: %s asks for unknown extensions 0x%x; ignored\n",
                 o.image.c_str(), unknown);

  std::FILE* trace = nullptr;
  zek::run::Output traceFile;
  if (!o.trace.empty()) {
    if (o.trace != "-") traceFile = zek::run::OpenOutput(o.trace);
    trace = o.trace == "-" ? stderr : traceFile.file;
    if (!trace) {
      std::fprintf(stderr, "zekrun: cannot write %s: %s\n", o.trace.c_str(),
                   traceFile.error.c_str());
      return kExitLoad;
    }
    stepped.trace.out = trace;
  }

  const double start = zek::web::NowMs();
  const bool counted = app.count("--max-steps") || trace;
  zek::run::RunReport report;
  if (counted) {
    // Counted runs serve their exits inside the stepping loop, which waits as zekrun does.
    zek::gClock.deferWaits = false;
    zek::run::RunSteppedHere(zek::gMachine, stepped);
    report = zek::run::Describe(zek::gMachine, zek::gWorker.lastExit, 0, zek::run::SteppedCount());
  } else {
    for (;;) {
      const zek::web::Slice slice = zek::web::RunSlice(kSlice);
      if (slice == zek::web::Slice::Ended) break;
      if (slice != zek::web::Slice::Running && !SleepUntil(zek::web::WakeTimeMs())) {
        zek::web::Stop();
        break;
      }
      // The real clock's frame slots begin when this runner says so, on time.
      if (slice == zek::web::Slice::NextFrame) zek::web::FrameTick(zek::web::NowMs());
      if (Expired()) {
        zek::web::Stop();
        break;
      }
    }
    report = zek::run::Describe(zek::gMachine, zek::web::gSession.exit, 0, std::nullopt);
  }
  const double elapsed = (zek::web::NowMs() - start) / 1000.0;
  std::fprintf(stderr, "%s sec.\n", zek::FormatRunningTime(elapsed, '.').c_str());
  zek::CloseFilesAtShutdown();
  const std::string line = zek::run::ReportLine(report, symbols, o.timeout, o.maxSteps);
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  bool written = WriteOutputs(o, report);
  if (trace && trace != stderr) {
    if (zek::run::TraceWriteError()) traceFile.error = std::strerror(zek::run::TraceWriteError());
    const std::string error = zek::run::CloseOutput(o.trace, traceFile);
    if (!error.empty()) {
      std::fprintf(stderr, "zekrun: cannot write %s: %s\n", o.trace.c_str(), error.c_str());
      written = false;
    }
  }
  const std::string_view kind = report.kind;
  int status = 0;
  if (kind == "fault") status = o.faultStatus;
  if (kind == "timeout") status = kExitTimeout;
  if (kind == "steps") status = kExitSteps;
  return !written && status == 0 ? kExitLoad : status;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = Run(argc, argv);
  std::fflush(nullptr);
  return status;
}
