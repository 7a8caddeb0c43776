// Test helpers for the services: a loaded machine of a chosen size and register set-up.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/machine.h"
#include "support/machine_util.h"

namespace zek::test {

// A freshly loaded machine whose memory limit is (minMemory + 43) rounded down to 4; the body is
// a single halt.
inline void LoadMachine(MachineState& m, uint32_t minMemory) {
  enc::Code code;
  enc::Emit(code, 0xFF, 0, 0);
  enc::Header header;
  header.minMemory = minMemory;
  ASSERT_TRUE(LoadCode(m, code, header));
}

using Regs = std::array<uint32_t, 5>;  // R0..R4

inline void SetRegs(MachineState& m, const Regs& r) {
  for (int i = 0; i < 5; ++i) m.R[i] = r[static_cast<size_t>(i)];
}

inline Regs GetRegs(const MachineState& m) {
  return {m.R[0], m.R[1], m.R[2], m.R[3], m.R[4]};
}

// Registers that a call must leave alone start with this value.
inline constexpr uint32_t kUntouched = 0xA5A5A5A5;

}  // namespace zek::test
