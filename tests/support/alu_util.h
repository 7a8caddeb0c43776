// Test helpers for one-instruction programs: the instruction, then a halt, on a fresh machine
// with room for data. Tests set registers and memory after loading, run, and compare.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "asm/encoder.h"
#include "core/bytes.h"
#include "core/machine.h"
#include "isa/isa.h"
#include "support/machine_util.h"

namespace zek::test {

// Bits 31..16 of S1 that every flag update must leave alone.
inline constexpr uint32_t kS1High = 0xA5C30000;

// Minimum memory size of the one-instruction machines: the limit is then 296.
inline constexpr uint32_t kSmallMemory = 256;

// Address of the instruction and of the halt after it.
inline constexpr uint32_t kFirst = enc::kBodyStart;
constexpr uint32_t AfterFirst(uint8_t opcode) {
  return kFirst + OpLength(opcode);
}

// Loads `opcode` with fields h, l and immediate imm, followed by a halt.
inline bool LoadOne(MachineState& m, uint8_t opcode, unsigned h, unsigned l, uint32_t imm = 0,
                    uint32_t minMemory = kSmallMemory) {
  enc::Code code;
  enc::Emit(code, opcode, h, l, imm);
  enc::Emit(code, 0xFF, 0, 0);
  enc::Header header;
  header.minMemory = minMemory;
  return LoadCode(m, code, header);
}

// S1 after one flag update with flag byte `now`, starting from `before`: the old current byte
// becomes the previous byte and bits 31..16 stay.
constexpr uint32_t S1After(uint32_t before, uint8_t now) {
  return (before & 0xFFFF0000u) | (uint32_t{now} << 8) | ((before >> 8) & 0xFFu);
}

// Registers before a run, to check that nothing else changed.
struct RegisterSnapshot {
  std::array<uint32_t, 16> r;
  std::array<uint32_t, 16> s;
};

inline RegisterSnapshot Snapshot(const MachineState& m) {
  RegisterSnapshot snap;
  std::memcpy(snap.r.data(), m.R, sizeof m.R);
  std::memcpy(snap.s.data(), m.S, sizeof m.S);
  return snap;
}

inline uint32_t Word(const MachineState& m, uint32_t a) {
  return Load32(m.memory + a);
}
inline void SetWord(MachineState& m, uint32_t a, uint32_t v) {
  Store32(m.memory + a, v);
}

}  // namespace zek::test
