// Hostile-input tests: programs assembled from text, zekrun run in a scratch directory (as an
// unprivileged user when the tests run as root, so that file permissions hold), its status,
// stderr and the registers it reports.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "asm/encoder.h"
#include "support/machine_util.h"

namespace zek::hostile {

namespace fs = std::filesystem;

// The user that runs zekrun when the tests themselves run as root.
inline constexpr uid_t kNobody = 65534;

inline bool RunningAsRoot() {
  return ::geteuid() == 0;
}

// As root: whether zekrun can run as nobody here (the build tree may be closed to other users).
inline bool CanRunAsNobody() {
  static const bool can = [] {
    if (!RunningAsRoot()) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 &&
                      ::setuid(kNobody) == 0 && ::access(ZEKRUN_PATH, X_OK) == 0;
      ::_exit(ok ? 0 : 1);
    }
    int raw = 0;
    return pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
  }();
  return can;
}

// Whether file permissions stop zekrun: it runs as an ordinary user.
inline bool PermissionsHold() {
  return !RunningAsRoot() || CanRunAsNobody();
}

inline std::string ReadAll(const fs::path& path) {
  std::string content;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) content.append(buf, n);
    std::fclose(f);
  }
  return content;
}

inline void WriteAll(const fs::path& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!content.empty()) {
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
  }
  ASSERT_EQ(std::fclose(f), 0);
}

// A scratch directory that an unprivileged zekrun may write, removed with the object (made
// writable again first, since tests take permissions away).
struct Scratch {
  fs::path path{test::ScratchPath("zek-hostile")};
  Scratch() {
    fs::create_directory(path);
    fs::permissions(path, fs::perms::all);
  }
  ~Scratch() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path, ec)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::all, ec);
    }
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
};

// Assembles a program; the test fails when it does not assemble.
inline std::vector<uint8_t> Assemble(const std::string& text) {
  const as::Result r = as::AssembleText(text, "hostile.zs");
  EXPECT_TRUE(r.ok) << r.diagnostics << "\n" << text;
  return r.image;
}

inline void WriteImage(const fs::path& path, const std::vector<uint8_t>& image) {
  ASSERT_TRUE(enc::WriteFile(path.string(), image)) << path;
}

struct RunResult {
  int status = -1;     // exit status; 128 + n when ended by signal n
  std::string errors;  // stderr
};

// What the child process is given besides its arguments.
struct ChildSetup {
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ at its default action
  bool closeStderr = false;              // descriptor 2 closed (nothing captured)
};

// Runs zekrun with `args` in `dir`, stderr captured; as nobody when the tests run as root and
// nobody may run it.
inline RunResult RunZekrun(const fs::path& dir, const std::vector<std::string>& args,
                           const ChildSetup& setup = {}) {
  const fs::path errFile = dir / ".zekrun-stderr";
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
    if (RunningAsRoot() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(ZEKRUN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ZEKRUN_PATH, argv.data());
    ::_exit(127);
  }
  RunResult r;
  int raw = 0;
  if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) {
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  r.errors = ReadAll(errFile);
  fs::remove(errFile);
  return r;
}

// One register bank ("R", "S" or "X") of a --state file; empty when the file cannot be read.
inline std::vector<uint32_t> StateBank(const fs::path& state, const std::string& bank = "R") {
  const std::string json = ReadAll(state);
  std::vector<uint32_t> r;
  const std::string key = "\"" + bank + "\": [";
  const size_t at = json.find(key);
  if (at == std::string::npos) return r;
  const char* p = json.c_str() + at + key.size();
  for (int i = 0; i < 16; ++i) {
    char* end = nullptr;
    r.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 10)));
    p = end + 1;
  }
  return r;
}

// The memory limit of a --state file, 0 when absent.
inline uint64_t StateLimit(const fs::path& state) {
  const std::string json = ReadAll(state);
  const size_t at = json.find("\"limit\": ");
  return at == std::string::npos ? 0 : std::strtoull(json.c_str() + at + 9, nullptr, 10);
}

}  // namespace zek::hostile
