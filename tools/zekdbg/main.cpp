// zekdbg: the terminal debugger. Commands come from -x FILE, then from standard input: with
// line editing and history when it is a terminal, else read line by line, so that scripts and
// tests drive it through a pipe. With --dap it serves the Debug Adapter Protocol on standard input
// and output instead, the image named by the client's launch request.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "core/image.h"
#include "core/machine.h"
#include "debug/session.h"
#include "engine/engine.h"
#include "platform/process_start.h"
#include "services/input_script.h"
#include "window.h"

#ifdef ZEK_HAVE_DAP
#include <unistd.h>

#include <cstdlib>

#include "dap.h"
#endif

#ifdef ZEK_HAVE_LIBEDIT
#include <editline/readline.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

constexpr int kExitUsage = 2;

int Usage(const std::string& what, const char* hint = "") {
  std::string line = what;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "zekdbg: %s%s\n", line.c_str(), hint);
  return kExitUsage;
}

// Runs commands from `in` until its end or quit; false once one of them failed.
bool RunStream(std::istream& in, bool& quit) {
  bool ok = true;
  std::string line;
  while (!quit && std::getline(in, line)) {
    const zek::dbg::Outcome o = zek::dbg::RunCommand(line);
    std::fflush(stdout);
    zek::dbg::ShowFrame();
    if (o == zek::dbg::Outcome::Failed) ok = false;
    if (o == zek::dbg::Outcome::Quit) quit = true;
  }
  return ok;
}

#ifdef ZEK_HAVE_LIBEDIT
// Ctrl-C at the terminal stops a running command at the next instruction boundary.
extern "C" void OnInterrupt(int) {
  zek::debug::DebugRequestPause();
}

// An empty line repeats the previous command, as at gdb's prompt.
void RunTerminal(bool& quit) {
  std::signal(SIGINT, OnInterrupt);
  std::string last;
  while (!quit) {
    char* raw = readline("(zekdbg) ");
    if (!raw) break;
    std::string line = raw;
    std::free(raw);
    if (line.empty()) {
      line = last;
    } else {
      add_history(line.c_str());
      last = line;
    }
    zek::debug::gDebug.pause.store(false);  // a Ctrl-C at the prompt stops nothing later
    if (zek::dbg::RunCommand(line) == zek::dbg::Outcome::Quit) quit = true;
    std::fflush(stdout);
    zek::dbg::ShowFrame();
  }
}
#endif

// Runs the -x script, then standard input; the exit status: 1 when a command failed.
int RunCommands(std::ifstream& scriptIn) {
  bool quit = false, ok = true;
  if (scriptIn.is_open()) ok = RunStream(scriptIn, quit);
#ifdef ZEK_HAVE_LIBEDIT
  if (!quit && isatty(0)) {
    RunTerminal(quit);
    quit = true;
  }
#endif
  if (!quit) ok &= RunStream(std::cin, quit);
  return ok ? 0 : 1;
}

#ifdef ZEK_HAVE_DAP
// Moves the protocol to a descriptor of its own and points standard output at standard error,
// so that nothing else the process prints can break into a message.
std::FILE* ProtocolOutput() {
  const int fd = dup(STDOUT_FILENO);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
  return fdopen(fd, "wb");
}

[[noreturn]] void ServeProtocol() {
  std::FILE* out = ProtocolOutput();
  if (!out) {
    std::perror("zekdbg: cannot set up the protocol output");
    std::exit(1);
  }
  const int status = zek::dap::Serve(stdin, out);
  std::fflush(out);
  std::fflush(stderr);
  // The request reader may still block in a read; end without waiting for it.
  std::_Exit(status);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  zek::platform::EnsureStandardDescriptors();
  zek::platform::IgnoreFileSizeSignal();
  std::string image, symbols, script, engineText, input;
  bool window = false, dap = false;
  CLI::App app{"Debugs a Zekora image: breakpoints, watchpoints, stepping forwards and backwards.",
               "zekdbg"};
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zekdbg 0.1.0"));
  app.add_option("--symbols", symbols, "the symbol file (default: beside the image)");
  app.add_option("-x", script, "run the commands in this file first");
  app.add_flag("--window", window, "show the frame in a window, repainted at every stop");
  app.add_option("--input", input,
                 "feed the input service from this script of events at frame slots")
      ->type_name("FILE");
  app.add_option("--engine", engineText,
                 "translate, interpret or reference (default: ZEK_ENGINE, else " +
                     std::string(zek::EngineName(zek::DefaultEngine())) + ")");
#ifdef ZEK_HAVE_DAP
  app.add_flag("--dap", dap,
               "serve the Debug Adapter Protocol on standard input and output; the client's "
               "launch request names the image");
#endif
  app.add_option("IMAGE", image, "the image to debug (not with --dap)");
  app.footer(std::string("Commands:\n") + zek::dbg::kCommandHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return Usage(e.what(), " (see zekdbg --help)");
  }
  if (dap && (!image.empty() || window || !script.empty()))
    return Usage("--dap takes no image, -x or --window", " (see zekdbg --help)");
  if (!dap && image.empty()) return Usage("IMAGE is required", " (see zekdbg --help)");
  if (window && !zek::dbg::WindowAvailable()) return Usage("--window: this build has no window");
  std::ifstream scriptIn;
  if (!script.empty()) {
    scriptIn.open(script);
    if (!scriptIn) return Usage("cannot read " + script);
  }
  if (!input.empty()) {
    std::vector<zek::InputEvent> events;
    std::string why;
    if (!zek::LoadInputScript(input, events, why)) {
      if (why.rfind("line ", 0) == 0) return Usage("--input " + input + ": " + why);
      std::fprintf(stderr, "zekdbg: cannot read %s: %s\n", input.c_str(), why.c_str());
      return 1;
    }
    zek::debug::DebugSetInputScript(std::move(events));
  }
  // --engine, else ZEK_ENGINE, else the default.
  const bool named = app.count("--engine") > 0;
  std::string why;
  const auto engine = zek::ChooseEngine(named ? engineText.c_str() : zek::EngineVariable(), why);
  if (!engine) return Usage(std::string(named ? "--engine" : zek::kEngineVariable) + ": " + why);
  zek::debug::DebugUseEngine(*engine);
#ifdef ZEK_HAVE_DAP
  if (dap) ServeProtocol();
#endif
  std::string error;
  if (!zek::debug::DebugLoad(image, symbols, error)) {
    std::fprintf(stderr, "zekdbg: cannot load %s: %s\n", image.c_str(), error.c_str());
    return 1;
  }
  if (const uint32_t unknown = zek::UnknownExtensions(zek::gMachine.header))
    std::fprintf(stderr, "zekdbg: note: %s asks for unknown extensions 0x%x; ignored\n",
                 image.c_str(), unknown);
  if (!zek::debug::gDebug.symbolWarning.empty()) {
    std::fprintf(stderr, "zekdbg: warning: no symbols: %s\n",
                 zek::debug::gDebug.symbolWarning.c_str());
  }
  int status = 0;
  if (window) {
    if (!zek::dbg::OpenWindow(error)) {
      std::fprintf(stderr, "zekdbg: cannot open the window: %s\n", error.c_str());
      zek::debug::DebugUnload();
      return 1;
    }
    // The window's loop runs here, on the main thread; the commands on a thread of their own.
    std::thread commands([&] {
      status = RunCommands(scriptIn);
      zek::dbg::EndWindow();
    });
    zek::dbg::RunWindowLoop();
    commands.join();
    zek::dbg::CloseWindow();
  } else {
    status = RunCommands(scriptIn);
  }
  zek::debug::DebugUnload();
  return status;
}
