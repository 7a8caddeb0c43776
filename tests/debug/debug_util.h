// Helpers of the debugger tests: scratch directories to run in, and assembling a source.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "asm/assembler.h"

namespace zek::test {

// A fresh directory under the system's temporary directory, removed with its contents at the end.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string t = (std::filesystem::temp_directory_path() / "zekdbg-XXXXXX").string();
    if (::mkdtemp(t.data())) path = t;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// Works in `dir` for the lifetime of the object; the file service finds vmdat there.
struct InDir {
  std::filesystem::path before = std::filesystem::current_path();
  explicit InDir(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
  ~InDir() { std::filesystem::current_path(before); }
};

// Assembles `source` into `dir`/`name`; empty on success, else the diagnostics.
inline std::string AssembleTo(const std::string& source, const std::filesystem::path& file) {
  const as::Result r = as::AssembleText(source, "prog.zs");
  if (!r.ok) return r.diagnostics.empty() ? "assembly failed" : r.diagnostics;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(r.image.data()), std::streamsize(r.image.size()));
  return out ? "" : "cannot write " + file.string();
}

// Every file of `dir`/vmdat by name, with its contents.
inline std::map<std::string, std::string> DataFiles(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir / "vmdat", ec)) {
    std::string bytes(std::filesystem::file_size(e.path(), ec), '\0');
    std::ifstream in(e.path(), std::ios::binary);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    out[e.path().filename().string()] = bytes;
  }
  return out;
}

}  // namespace zek::test
