// zekdbg: the terminal debugger. Commands come from -x FILE, then from standard input: with
// line editing and history when it is a terminal, else read line by line, so that scripts and
// tests drive it through a pipe. With --dap it serves the Debug Adapter Protocol on standard input
// and output instead, the image named by the client's launch request.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "common/translations.h"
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
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "debug/symbols.h"
#endif

namespace {

constexpr int kExitUsage = 2;
std::string gScript;  // the -x file's name

int Usage(const std::string& what, const char* hint = "") {
  std::string line = what;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "zekdbg: %s%s\n", line.c_str(), hint);
  return kExitUsage;
}

// Bounds on what is read as commands: a line, and the whole of a -x file.
constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr uint64_t kMaxScriptBytes = uint64_t{16} << 20;

enum class LineRead { Line, End, TooLong };

// One line of `in` without its newline, at most kMaxLineBytes long.
LineRead ReadLine(std::istream& in, std::string& line, uint64_t& bytes) {
  line.clear();
  std::streambuf* buf = in.rdbuf();
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) return line.empty() ? LineRead::End : LineRead::Line;
    ++bytes;
    if (c == '\n') return LineRead::Line;
    if (line.size() == kMaxLineBytes) return LineRead::TooLong;
    line.push_back(static_cast<char>(c));
  }
}

// Runs commands from `in` (called `name`) until its end or quit; false once one of them failed
// or the input broke a bound, which ends reading it. `bounded`: the whole input is bounded too.
bool RunStream(std::istream& in, const std::string& name, bool bounded, bool& quit) {
  bool ok = true;
  std::string line;
  uint64_t bytes = 0, number = 0;
  while (!quit) {
    const LineRead read = ReadLine(in, line, bytes);
    ++number;
    if (read == LineRead::End) break;
    if (read == LineRead::TooLong) {
      std::fprintf(stderr, "zekdbg: %s:%llu: a line longer than %zu bytes; the rest is not read\n",
                   name.c_str(), static_cast<unsigned long long>(number), kMaxLineBytes);
      return false;
    }
    if (bounded && bytes > kMaxScriptBytes) {
      std::fprintf(stderr, "zekdbg: %s: more than %llu MiB of commands; the rest is not read\n",
                   name.c_str(), static_cast<unsigned long long>(kMaxScriptBytes >> 20));
      return false;
    }
    const zek::dbg::Outcome o = zek::dbg::RunCommand(line);
    std::fflush(stdout);
    zek::dbg::ShowFrame();
    if (o == zek::dbg::Outcome::Failed) ok = false;
    if (o == zek::dbg::Outcome::Quit) quit = true;
  }
  return ok;
}

#ifdef ZEK_HAVE_LIBEDIT
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
int gWake[2] = {-1, -1};  // the handler writes a byte here, so that a wait for a key ends

// Ctrl-C at the terminal stops a running command at the next instruction boundary; at the
// prompt it drops the line being typed. The handler may run on any thread, and at any point of
// the line editor's work, before or while it waits for a key.
extern "C" void OnInterrupt(int) {
  const int saved = errno;
  gInterrupted.store(true);
  zek::debug::DebugRequestPause();
  if (gWake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gWake[1], &byte, 1);
  }
  errno = saved;
}

// The line editor's key source. Its own read could start just after a Ctrl-C had been taken and
// then wait for a key that never comes (the interrupt would be lost and the prompt hang); here
// the flag is checked before every wait, and the wait also ends on the handler's byte. Ends the
// line (-1) when interrupted, at the end of input and on a read error. Bytes are decoded as
// the editor decodes them: a character once complete, an invalid byte dropped.
int ReadKey(std::FILE* in) {
  const int fd = fileno(in);
  std::mbstate_t state{};
  for (;;) {
    if (gInterrupted.load()) return -1;
    pollfd waits[2] = {{fd, POLLIN, 0}, {gWake[0], POLLIN, 0}};
    if (poll(waits, gWake[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (waits[1].revents & POLLIN) {
      char drained[64];
      while (read(gWake[0], drained, sizeof drained) > 0) {
      }
      continue;
    }
    if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char byte;
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    wchar_t key;
    const size_t used = std::mbrtowc(&key, &byte, 1, &state);
    if (used == static_cast<size_t>(-2)) continue;
    if (used == static_cast<size_t>(-1)) {
      state = {};
      continue;
    }
    return static_cast<int>(key);
  }
}

// The handler's pipe, both ends non-blocking: a full pipe already wakes the wait.
void OpenWakePipe() {
  if (pipe(gWake) != 0) {
    gWake[0] = gWake[1] = -1;
    return;
  }
  for (const int fd : gWake) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// The history file: $XDG_STATE_HOME/zekdbg/history, else ~/.local/state/zekdbg/history; empty
// when neither variable is set or the directory cannot be made.
std::string HistoryPath() {
  namespace fs = std::filesystem;
  fs::path dir;
  if (const char* state = std::getenv("XDG_STATE_HOME");
      state && *state && fs::path(state).is_absolute()) {
    dir = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = fs::path(home) / ".local" / "state";
  } else {
    return "";
  }
  dir /= "zekdbg";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return "";
  return (dir / "history").string();
}

// Tab completion: command words for the first word, then symbols and registers; where nothing
// of those matches, file names.
std::vector<std::string> gCandidates;

char* NextCandidate(const char* text, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  const size_t length = std::strlen(text);
  while (next < gCandidates.size()) {
    const std::string& c = gCandidates[next++];
    if (c.compare(0, length, text) == 0) return strdup(c.c_str());
  }
  return nullptr;
}

char** Complete(const char* text, int start, int) {
  const std::string before(rl_line_buffer, rl_line_buffer + start);
  const bool first = before.find_first_not_of(" \t") == std::string::npos;
  gCandidates.clear();
  if (first) {
    gCandidates = zek::dbg::CommandWords();
  } else {
    for (const zek::debug::DebugSymbol& d : zek::debug::gDebug.symbols.symbols)
      gCandidates.push_back(d.name);
    for (const char bank : {'r', 's', 'x'})
      for (int i = 0; i < 16; ++i) gCandidates.push_back(bank + std::to_string(i));
    gCandidates.push_back("pc");
    gCandidates.push_back("sp");
  }
  char** matches = rl_completion_matches(text, NextCandidate);
  // Nothing of ours: file names, as the line editor completes them by default.
  rl_attempted_completion_over = matches != nullptr || first;
  return matches;
}

// An empty line repeats the previous command, as at gdb's prompt. The history is kept across
// sessions in the history file.
void RunTerminal(bool& quit) {
  OpenWakePipe();
  rl_getc_function = ReadKey;  // before the editor starts: it takes the source only then
  std::signal(SIGINT, OnInterrupt);
  rl_attempted_completion_function = Complete;
  rl_basic_word_break_characters = " \t\n\"\\'`@$><=;|&{(+*/[],";
  const std::string history = HistoryPath();
  stifle_history(1000);
  if (!history.empty()) read_history(history.c_str());
  std::string last;
  while (!quit) {
    gInterrupted.store(false);
    char* raw = readline("(zekdbg) ");
    if (gInterrupted.load()) {
      std::free(raw);
      std::fputs("\n", stdout);
      continue;
    }
    if (!raw) break;
    std::string line = raw;
    std::free(raw);
    if (line.empty()) {
      line = last;
    } else {
      add_history(line.c_str());
      if (!history.empty()) write_history(history.c_str());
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
  if (scriptIn.is_open()) ok = RunStream(scriptIn, gScript, true, quit);
#ifdef ZEK_HAVE_LIBEDIT
  if (!quit && isatty(0)) {
    RunTerminal(quit);
    quit = true;
  }
#endif
  if (!quit) ok &= RunStream(std::cin, "standard input", false, quit);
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
  // The main thread stays free for the window a launch may ask for (SDL wants it there).
  int status = 0;
  std::thread protocol([&] {
    status = zek::dap::Serve(stdin, out);
    zek::dbg::WindowHostEnd();
  });
  zek::dbg::WindowHost();
  protocol.join();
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
    std::error_code ec;
    if (std::filesystem::is_directory(script, ec))
      return Usage("cannot read " + script + ": Is a directory");
    scriptIn.open(script, std::ios::binary);
    if (!scriptIn) return Usage("cannot read " + script);
    gScript = script;
    zek::dbg::AddSessionRead("the command file", script);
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
    zek::dbg::AddSessionRead("the input script", input);
  }
  // --engine, else ZEK_ENGINE, else the default.
  const bool named = app.count("--engine") > 0;
  std::string why;
  const auto engine = zek::ChooseEngine(named ? engineText.c_str() : zek::EngineVariable(), why);
  if (!engine) return Usage(std::string(named ? "--engine" : zek::kEngineVariable) + ": " + why);
  zek::debug::DebugUseEngine(*engine);
  // translations lists the blocks from the session's start: keeping them costs a copy of each
  // block's machine bytes and host code, about what the translation cache itself holds, and far
  // less than the recording of the run.
  if (*engine == zek::Engine::Translate && zek::tool::CanListTranslations()) zek::KeepBlocks(true);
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
