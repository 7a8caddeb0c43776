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
#include "support/zekrun_util.h"

namespace zek::hostile {

namespace fs = std::filesystem;

using test::CanRunAsNobody;
using test::kNobody;
using test::PermissionsHold;
using test::RunningAsRoot;
using test::RunResult;

inline std::string ReadAll(const fs::path& path) {
  return test::ReadFile(path);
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

using test::ChildSetup;

// Runs zekrun with `args` in `dir`, stderr captured; as nobody when the tests run as root and
// nobody may run it.
inline RunResult RunZekrun(const fs::path& dir, const std::vector<std::string>& args,
                           const ChildSetup& setup = {}) {
  return test::RunZekrun(dir, args,
                         CanRunAsNobody() ? test::RunAs::kUnprivileged : test::RunAs::kSelf, setup);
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
