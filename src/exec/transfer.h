// Register and memory transfers. None of them sets flags; 0x05 into S1 replaces the flags word
// as a plain register.
#pragma once

#include <cstdint>

#include "exec/cpu.h"
#include "exec/flag_state.h"

namespace zek {

// 0x00 R[H] = R[L], 0x01 R[H] <-> R[L], 0x02 R[H] <-> word[R[L]], 0x04 R[H] = S[L],
// 0x05 S[H] = R[L], 0x06 R[H] = X[L], 0x07 X[H] = R[L]. S2 reads as the PC at which this run
// began; writing it does not jump.
template <unsigned Op, class C>
ZEK_INLINE bool TransferStep(C& c) {
  const uint32_t h = FieldH(c);
  const uint32_t l = FieldL(c);
  MachineState& m = c.m;
  if constexpr (Op == 0x00) {
    m.R[h] = m.R[l];
  } else if constexpr (Op == 0x01) {
    const uint32_t old = m.R[h];
    m.R[h] = m.R[l];
    m.R[l] = old;
  } else if constexpr (Op == 0x02) {
    // The address is taken first: with H = L the word at a receives a itself.
    const uint32_t a = m.R[l];
    if (!Allowed(c, a)) return Fault(c, static_cast<uint32_t>(c.pc), a);
    const uint32_t w = Load32(c.mem + a);
    StoreMem<4>(c, a, m.R[h]);
    m.R[h] = w;
  } else if constexpr (Op == 0x04) {
    m.R[h] = ReadSystem(c, l);
  } else if constexpr (Op == 0x05) {
    WriteSystem(c, h, m.R[l]);
  } else if constexpr (Op == 0x06) {
    m.R[h] = m.X[l];
  } else {
    static_assert(Op == 0x07, "not a register transfer");
    m.X[h] = m.R[l];
  }
  return Advance(c, 2);
}

// Loads and stores, 0x40..0x4F, 0x80..0x8F, 0xC0..0xCF. Bits 7..6 choose the address (R[L],
// R[L] + sign-extended imm16, R[L] + imm32), bit 3 the window, bits 2..0 the operation:
//   0 ldw  1 ldb (zero)  2 ldh (zero)  3 ldsb  4 stw  5 stb  6 sth  7 ldsh
// The address is checked before anything is written, so a faulting transfer changes nothing and
// leaves S2 at itself. The width plays no part in the check: the guard area absorbs the overhang.
template <unsigned Op, class C>
ZEK_INLINE bool MemoryStep(C& c) {
  constexpr uint32_t kLength = Op >= 0xC0 ? 6 : Op >= 0x80 ? 4 : 2;
  constexpr bool kSecondWindow = (Op & 8u) != 0;
  constexpr unsigned kKind = Op & 7u;

  uint32_t& r = c.m.R[FieldH(c)];
  const uint32_t a = c.m.R[FieldL(c)] + FormImmediate<Op>(c);
  uint8_t* base;
  if constexpr (kSecondWindow) {
    // The second window is read from the state at each access.
    if (a > c.m.window2Limit) return Fault(c, static_cast<uint32_t>(c.pc), a);
    base = c.m.window2;
  } else {
    if (!Allowed(c, a)) return Fault(c, static_cast<uint32_t>(c.pc), a);
    base = c.mem;
  }
  const uint8_t* const at = base + a;

  if constexpr (kKind == 0) {
    r = Load32(at);
  } else if constexpr (kKind == 1) {
    r = at[0];
  } else if constexpr (kKind == 2) {
    r = Load16(at);
  } else if constexpr (kKind == 3) {
    r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(at[0])));
  } else if constexpr (kKind == 4) {
    StoreAt<4>(c, base, a, r);
  } else if constexpr (kKind == 5) {
    StoreAt<1>(c, base, a, r);
  } else if constexpr (kKind == 6) {
    StoreAt<2>(c, base, a, r);
  } else {
    r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Load16(at))));
  }
  return Advance(c, kLength);
}

}  // namespace zek
