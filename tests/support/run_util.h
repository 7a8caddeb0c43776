// Test helpers for running machine programs: a fixture with its own fresh MachineState, and
// short-hands for the few instructions that most programs need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "asm/encoder.h"
#include "core/bytes.h"
#include "core/machine.h"
#include "exec/run.h"
#include "support/machine_util.h"

namespace zek::test {

inline void EmitHalt(enc::Code& code) {
  enc::EmitOperand(code, 0xFF, 0);
}

// R[reg] = value (conditional move with condition always).
inline void EmitLoadConst(enc::Code& code, unsigned reg, uint32_t value) {
  enc::Emit(code, 0xE8, 0, reg, value);
}

// Trap n without touching R0; with no trap table it ends the run with exit code n.
inline void EmitTrap(enc::Code& code, uint8_t n) {
  enc::EmitOperand(code, 0x3E, n);
}

class MachineTest : public ::testing::Test {
 protected:
  MachineState m{};

  void TearDown() override { ResetMachine(m); }

  // Loads `code` into the fresh machine; fails the test when the image is refused.
  void Load(const enc::Code& code, enc::Header header = {}) {
    ASSERT_TRUE(LoadCode(m, code, header));
  }

  // Loads and runs to the first exit; returns the exit code.
  uint32_t LoadAndRun(const enc::Code& code, enc::Header header = {}) {
    Load(code, header);
    return RunMachine(m);
  }

  uint32_t Word(uint32_t address) const { return Load32(m.memory + address); }
  void SetWord(uint32_t address, uint32_t value) { Store32(m.memory + address, value); }

  // Fills machine addresses [from, m.limit) with the halt opcode.
  void FillWithHalts(uint32_t from) { std::memset(m.memory + from, 0xFF, m.limit - from); }

  // Writes raw instruction bytes at `address`.
  void Place(uint32_t address, const enc::Code& code) {
    std::memcpy(m.memory + address, code.bytes.data(), code.bytes.size());
  }
};

}  // namespace zek::test
