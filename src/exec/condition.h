// Branch conditions, resolved ahead of time into one table entry per condition byte.
//
// A basic condition (0..15) is always, never, a test of one flag bit of S1, or a loop counter
// (S14, S15) decremented and tested for non-zero. A condition byte holds when the basic conditions
// of both its nibbles hold; bytes 0x00..0x0F are the basic conditions themselves, so the
// instructions that take a basic condition in H index the same table. At run time evaluating any
// condition is one masked compare of S1 plus the decrements its entry names.
#pragma once

#include <array>
#include <cstdint>

#include "core/machine.h"
#include "exec/cpu.h"
#include "exec/flag_state.h"
#include "exec/flags.h"

namespace zek {

inline constexpr uint8_t kCountS14 = 1;
inline constexpr uint8_t kCountS15 = 2;

struct Condition {
  uint32_t mask;     // S1 bits tested
  uint32_t want;     // the values those bits must have
  uint8_t counters;  // kCountS14 | kCountS15: decremented once, the new value must be non-zero
  bool never;        // cannot hold; nothing is decremented
};

// clang-format off
inline constexpr std::array<Condition, 16> kBasicConditions = {{
  /*  0 always   */ {0,         0,         0,         false},
  /*  1 never    */ {0,         0,         0,         true},
  /*  2 CF = 1   */ {kS1CF,     kS1CF,     0,         false},
  /*  3 CF = 0   */ {kS1CF,     0,         0,         false},
  /*  4 OF = 1   */ {kS1OF,     kS1OF,     0,         false},
  /*  5 OF = 0   */ {kS1OF,     0,         0,         false},
  /*  6 ZF = 1   */ {kS1ZF,     kS1ZF,     0,         false},
  /*  7 ZF = 0   */ {kS1ZF,     0,         0,         false},
  /*  8 --S14    */ {0,         0,         kCountS14, false},
  /*  9 --S15    */ {0,         0,         kCountS15, false},
  /* 10 prev CF  */ {kS1PrevCF, kS1PrevCF, 0,         false},
  /* 11 prev !CF */ {kS1PrevCF, 0,         0,         false},
  /* 12 prev OF  */ {kS1PrevOF, kS1PrevOF, 0,         false},
  /* 13 prev !OF */ {kS1PrevOF, 0,         0,         false},
  /* 14 prev ZF  */ {kS1PrevZF, kS1PrevZF, 0,         false},
  /* 15 prev !ZF */ {kS1PrevZF, 0,         0,         false},
}};
// clang-format on

// Both a and b. A never nibble, or two tests that want opposite values of one bit, give an entry
// that never holds; such a pair names no counter, so folding it into `never` changes nothing.
constexpr Condition BothConditions(const Condition& a, const Condition& b) {
  const bool clash = ((a.want ^ b.want) & a.mask & b.mask) != 0;
  if (a.never || b.never || clash) return {0, 0, 0, true};
  return {a.mask | b.mask, a.want | b.want, static_cast<uint8_t>(a.counters | b.counters), false};
}

constexpr std::array<Condition, 256> BuildConditionTable() {
  std::array<Condition, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = BothConditions(kBasicConditions[c >> 4], kBasicConditions[c & 15]);
  }
  return table;
}

// Indexed by the condition byte, or by a basic condition 0..15.
inline constexpr std::array<Condition, 256> kConditionTable = BuildConditionTable();

// Evaluates condition `cond` with the flag bits `s1`, decrementing the counters it names (every
// counter is decremented whatever the flag test gives).
ZEK_INLINE bool ConditionHolds(MachineState& m, uint32_t s1, uint32_t cond) {
  const Condition& e = kConditionTable[cond & 0xFFu];
  if (e.never) return false;
  bool holds = ((s1 ^ e.want) & e.mask) == 0;
  if (e.counters & kCountS14) holds = (--m.S[kCounterA] != 0) && holds;
  if (e.counters & kCountS15) holds = (--m.S[kCounterB] != 0) && holds;
  return holds;
}

ZEK_INLINE bool ConditionHolds(MachineState& m, uint32_t cond) {
  return ConditionHolds(m, m.S[kFlags], cond);
}

// In a step: the flag bits are produced only when the condition tests one.
template <class C>
ZEK_INLINE bool ConditionHolds(C& c, uint32_t cond) {
  const Condition& e = kConditionTable[cond & 0xFFu];
  return ConditionHolds(c.m, e.mask ? ConditionFlags(c) : 0u, cond);
}

// Basic condition K known when the step is compiled: only the one flag bit or counter it names is
// produced (with lazy flags a ZF test is a compare of the recorded result with 0).
template <unsigned K, class C>
ZEK_INLINE bool BasicHolds(C& c) {
  static_assert(K < 16);
  constexpr Condition e = kBasicConditions[K];
  if constexpr (e.never) {
    return false;
  } else if constexpr (e.counters == kCountS14) {
    return --c.m.S[kCounterA] != 0;
  } else if constexpr (e.counters == kCountS15) {
    return --c.m.S[kCounterB] != 0;
  } else if constexpr (e.mask == 0) {
    return true;
  } else {
    return ((ConditionFlags(c) ^ e.want) & e.mask) == 0;
  }
}

}  // namespace zek
