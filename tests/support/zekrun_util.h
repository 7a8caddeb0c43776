// Running zekrun from a test: in a directory of its own, with its exit status and its stderr;
// as an unprivileged user when the tests run as root and file permissions must bind it. The
// test program defines ZEKRUN_PATH.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/machine_util.h"

namespace zek::test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::string content;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) content.append(buf, n);
    std::fclose(f);
  }
  return content;
}

struct RunResult {
  int status = -1;     // exit status; 128 + n when ended by signal n
  std::string errors;  // stderr
};

inline int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// The user that runs zekrun when the tests themselves run as root.
inline constexpr uid_t kNobody = 65534;

inline bool RunningAsRoot() {
  return ::geteuid() == 0;
}

// Drops to nobody in a child process; false when that is refused.
inline bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// As root: whether zekrun can run as nobody here (the build tree may be closed to other users).
inline bool CanRunAsNobody() {
  static const bool can = [] {
    if (!RunningAsRoot()) return false;
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(BecomeNobody() && ::access(ZEKRUN_PATH, X_OK) == 0 ? 0 : 1);
    int raw = 0;
    return pid > 0 && ::waitpid(pid, &raw, 0) == pid && StatusOf(raw) == 0;
  }();
  return can;
}

// Whether file permissions stop an unprivileged zekrun: it runs as an ordinary user.
inline bool PermissionsHold() {
  return !RunningAsRoot() || CanRunAsNobody();
}

enum class RunAs { kSelf, kUnprivileged };

// What the child process is given besides its arguments.
struct ChildSetup {
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ at its default action
  bool closeStderr = false;              // descriptor 2 closed (nothing captured)
};

// Runs zekrun with `args` in `dir`, its stderr captured outside `dir`; with kUnprivileged as
// nobody when the tests run as root.
inline RunResult RunZekrun(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           RunAs as = RunAs::kSelf, const ChildSetup& setup = {}) {
  const std::string errFile = ScratchPath("zek-zekrun-stderr");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    // An ignored signal stays ignored across exec: the default makes the host's own choice count.
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit fsize{setup.fileSizeLimit, setup.fileSizeLimit};
    if (setup.fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &fsize) != 0) {
      ::_exit(126);
    }
    if (setup.closeStderr) {
      ::close(2);
      ::close(err);
    }
    if (as == RunAs::kUnprivileged && RunningAsRoot() && !BecomeNobody()) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(ZEKRUN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ZEKRUN_PATH, argv.data());
    ::_exit(127);
  }
  RunResult r;
  int raw = 0;
  if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) r.status = StatusOf(raw);
  r.errors = ReadFile(errFile);
  std::filesystem::remove(errFile);
  return r;
}

// The same through /bin/sh: `args` is shell text, quoted where needed, and may redirect.
inline RunResult RunZekrunShell(const std::filesystem::path& dir, const std::string& args) {
  const std::string errFile = ScratchPath("zek-zekrun-stderr");
  // stderr is redirected first, so that a redirection in `args` has the last word.
  const std::string command =
      "cd '" + dir.string() + "' && '" ZEKRUN_PATH "' 2> '" + errFile + "' " + args;
  const int raw = std::system(command.c_str());
  RunResult r;
  if (raw != -1) r.status = StatusOf(raw);
  r.errors = ReadFile(errFile);
  std::filesystem::remove(errFile);
  return r;
}

}  // namespace zek::test
