// Test helpers: write an image to a scratch file, load it into a fresh machine and run it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "asm/encoder.h"
#include "core/machine.h"

namespace zek::test {

// A file name unique to this process and call, in the system's temporary directory.
inline std::string ScratchPath(const std::string& stem) {
  static int counter = 0;
  return (std::filesystem::temp_directory_path() /
          (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
      .string();
}

inline bool LoadBytes(MachineState& m, const std::vector<uint8_t>& image) {
  std::string path = ScratchPath("zek-image");
  if (!enc::WriteFile(path, image)) return false;
  bool ok = LoadImage(path, m);
  std::filesystem::remove(path);
  return ok;
}

// A machine for the reference engine beside one for the engine under test; both reset (their
// memory freed) when the pair goes.
struct Machines {
  MachineState ref{};
  MachineState jit{};
  ~Machines() {
    ResetMachine(ref);
    ResetMachine(jit);
  }
};

// Loads `code` as the body (execution starts at its first byte) into a freshly reset machine.
inline bool LoadCode(MachineState& m, const enc::Code& code, enc::Header header = {}) {
  ResetMachine(m);
  header.initialPc = header.initialPc == enc::kBodyStart ? code.origin : header.initialPc;
  return LoadBytes(m, enc::BuildImage(header, code.bytes));
}

}  // namespace zek::test
