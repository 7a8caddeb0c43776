// The two ways the execution loops keep the flags word S1.
//
// EagerFlags updates S1 in MachineState at every flag-setting step through RecordFlags; the
// reference loop uses it. LazyFlags, used by the fast loop, records only what the flags are made
// of and builds the bytes of S1 when something reads them: a condition that tests a flag, the
// carry-in of adc, sbb, rcl and rcr, a read or write of S1, and every exit of the run.
//
// A lazy record is a pair (r, cv): SF, ZF and PF are those of r; CF is bit 31 of cv, OF is
// bit 31 ^ bit 30 and AF is bit 3, which is what the carry (or borrow) vector of an addition (or
// subtraction) holds. Operations that do not track overflow copy bit 31 into bit 30; the other
// bits of cv are free. The word y holds, in the layout of S1's low half, what must be
// exclusive-ored into the built bytes besides NormalFlagByte's fill: 0 for a computed record, the
// difference to an exact byte that a write of S1 put there. A new record thus only shifts y.
//
// Every step updates the flags only through the functions below, overloaded on the policy.
#pragma once

#include <cstdint>

#include "core/machine.h"
#include "exec/cpu.h"
#include "exec/flags.h"

namespace zek {

struct EagerFlags {};

struct LazyFlags {
  uint32_t r, cv;    // current flags
  uint32_t pr, pcv;  // previous flags
  uint32_t y;        // bits 15..8 fix the current byte, 7..0 the previous one
};

using EagerCpu = CpuT<EagerFlags>;
using LazyCpu = CpuT<LazyFlags>;

// The fast loop's state when its stores must be reported to gStoreWatch (the translating
// engine's stretches, the debugger's breakpoint runs); every other loop stores plainly.
struct WatchedCpu : LazyCpu {
  static constexpr bool kWatchesStores = true;
};

// A loop's state when, besides that, its stores into the debugger's watched ranges end the run
// (breakpoint runs): over the lazy flags for the fast loop, the eager ones for the reference loop.
template <class Base>
struct RangeWatchedCpu : Base {
  static constexpr bool kWatchesStores = true;
  static constexpr bool kWatchesRanges = true;
};

template <class C>
ZEK_INLINE C MakeCpu(MachineState& m, uint64_t pc) {
  if constexpr (WatchesStores<C>) {
    return C{{m, m.memory, m.limit, pc, {}, {}}};
  } else {
    return C{m, m.memory, m.limit, pc, {}, {}};
  }
}

// --- eager: straight into S1 ------------------------------------------------------------------

ZEK_INLINE void FlagsAdd(EagerCpu& c, uint32_t d, uint32_t s, uint32_t cin, uint32_t r) {
  RecordFlags(c.m.S[kFlags], AddFlags(d, s, cin, r), true);
}
ZEK_INLINE void FlagsSub(EagerCpu& c, uint32_t d, uint32_t s, uint32_t cin, uint32_t r) {
  RecordFlags(c.m.S[kFlags], SubFlags(d, s, cin, r), true);
}
// 0 - d without overflow.
ZEK_INLINE void FlagsNegate(EagerCpu& c, uint32_t d, uint32_t r) {
  RecordFlags(c.m.S[kFlags], SubFlags(0, d, 0, r), false);
}
ZEK_INLINE void FlagsLogic(EagerCpu& c, uint32_t r) {
  RecordFlags(c.m.S[kFlags], LogicFlags(r), false);
}
ZEK_INLINE void FlagsMul(EagerCpu& c, uint32_t d, uint32_t s, uint32_t r) {
  RecordFlags(c.m.S[kFlags], MulFlags(d, s, r), true);
}
ZEK_INLINE void FlagsSmallAdd(EagerCpu& c, uint32_t d, int32_t v, uint32_t r) {
  RecordFlags(c.m.S[kFlags], SmallAddFlags(d, v, r), false);
}
ZEK_INLINE void FlagsBits(EagerCpu& c, uint32_t value, uint32_t carry) {
  RecordFlags(c.m.S[kFlags], BitFlags(value, carry), false);
}
ZEK_INLINE uint32_t CarryFlag(const EagerCpu& c) {
  return (c.m.S[kFlags] >> 8) & 1u;
}
// The S1 bits that the conditions test (kS1CF .. kS1PrevZF); others may be anything.
ZEK_INLINE uint32_t ConditionFlags(const EagerCpu& c) {
  return c.m.S[kFlags];
}
ZEK_INLINE void StartFlags(EagerCpu&) {}
ZEK_INLINE void SyncFlags(EagerCpu&) {}

// --- lazy: records, built on demand -----------------------------------------------------------

namespace lazy_detail {

inline constexpr uint32_t kBit30 = 1u << 30;
// NormalFlagByte's fill in both bytes.
inline constexpr uint32_t kFill = (uint32_t{NormalFlagByte(0)} << 8) | NormalFlagByte(0);

ZEK_INLINE uint32_t NoOverflow(uint32_t cv) {
  return (cv & ~kBit30) | ((cv >> 1) & kBit30);
}

// The flag byte of a record before NormalFlagByte's fill.
ZEK_INLINE uint32_t RecordByte(uint32_t r, uint32_t cv) {
  return ResultFlags(r) | (cv >> 31) | (((cv ^ (cv << 1)) >> 31) << 3) | (((cv >> 3) & 1u) << 4);
}

// A record whose ZF, CF and OF are those of the exact byte b; x receives the rest.
ZEK_INLINE void RawRecord(uint32_t b, uint32_t& r, uint32_t& cv, uint32_t& x) {
  const uint32_t cf = b & kCF;
  const uint32_t of = (b >> 3) & 1u;
  r = (b & kZF) ? 0u : 1u;
  cv = (cf << 31) | ((cf ^ of) << 30);
  x = b ^ RecordByte(r, cv);
}

// The previous record takes the current one; y moves the same way RecordFlags moves S1.
ZEK_INLINE void Push(LazyCpu& c, uint32_t r, uint32_t cv) {
  LazyFlags& f = c.flags;
  f.pr = f.r;
  f.pcv = f.cv;
  f.r = r;
  f.cv = cv;
  f.y >>= 8;
}

}  // namespace lazy_detail

ZEK_INLINE void FlagsAdd(LazyCpu& c, uint32_t d, uint32_t s, uint32_t, uint32_t r) {
  lazy_detail::Push(c, r, (d & s) | ((d | s) & ~r));
}
ZEK_INLINE void FlagsSub(LazyCpu& c, uint32_t d, uint32_t s, uint32_t, uint32_t r) {
  lazy_detail::Push(c, r, (~d & s) | ((~d | s) & r));
}
ZEK_INLINE void FlagsNegate(LazyCpu& c, uint32_t d, uint32_t r) {
  lazy_detail::Push(c, r, lazy_detail::NoOverflow(d | r));
}
ZEK_INLINE void FlagsLogic(LazyCpu& c, uint32_t r) {
  lazy_detail::Push(c, r, 0);
}
ZEK_INLINE void FlagsMul(LazyCpu& c, uint32_t d, uint32_t s, uint32_t r) {
  const int64_t exact = int64_t{static_cast<int32_t>(d)} * static_cast<int32_t>(s);
  lazy_detail::Push(c, r, exact != static_cast<int32_t>(r) ? 1u << 31 : 0u);
}
// CF is a carry for v >= 0 (r wrapped below d) and a borrow for v < 0 (r wrapped above d); AF is
// bit 4 of d ^ v ^ r, kept in bit 3. With v known where the step is compiled this is a few
// operations.
ZEK_INLINE void FlagsSmallAdd(LazyCpu& c, uint32_t d, int32_t v, uint32_t r) {
  const bool carry = v >= 0 ? r < d : r > d;
  const uint32_t af = ((d ^ r ^ static_cast<uint32_t>(v)) >> 1) & 8u;
  lazy_detail::Push(c, r, af | (carry ? 0xC0000000u : 0u));
}
ZEK_INLINE void FlagsBits(LazyCpu& c, uint32_t value, uint32_t carry) {
  lazy_detail::Push(c, value, (0u - carry) & 0xC0000000u);
}
ZEK_INLINE uint32_t CarryFlag(const LazyCpu& c) {
  return c.flags.cv >> 31;
}

ZEK_INLINE uint32_t ConditionFlags(const LazyCpu& c) {
  const LazyFlags& f = c.flags;
  const uint32_t now =
      (f.r == 0 ? kS1ZF : 0u) | ((f.cv >> 31) << 8) | (((f.cv ^ (f.cv << 1)) >> 31) << 11);
  const uint32_t before =
      (f.pr == 0 ? kS1PrevZF : 0u) | (f.pcv >> 31) | (((f.pcv ^ (f.pcv << 1)) >> 31) << 3);
  return now | before;
}

// Takes both bytes of S1 as they are.
ZEK_INLINE void StartFlags(LazyCpu& c) {
  LazyFlags& f = c.flags;
  const uint32_t s1 = c.m.S[kFlags];
  uint32_t xNow, xBefore;
  lazy_detail::RawRecord((s1 >> 8) & 0xFFu, f.r, f.cv, xNow);
  lazy_detail::RawRecord(s1 & 0xFFu, f.pr, f.pcv, xBefore);
  f.y = ((xNow << 8) | xBefore) ^ lazy_detail::kFill;
}

// Makes S1 exact; the records stay valid, so this may run any number of times.
ZEK_INLINE void SyncFlags(LazyCpu& c) {
  const LazyFlags& f = c.flags;
  const uint32_t bytes =
      ((lazy_detail::RecordByte(f.r, f.cv) << 8) | lazy_detail::RecordByte(f.pr, f.pcv)) ^ f.y ^
      lazy_detail::kFill;
  uint32_t& s1 = c.m.S[kFlags];
  s1 = (s1 & 0xFFFF0000u) | bytes;
}

// --- the S bank, where S1 lives ---------------------------------------------------------------

template <class C>
ZEK_INLINE uint32_t ReadSystem(C& c, uint32_t l) {
  if (l == kFlags) SyncFlags(c);
  return c.m.S[l];
}

template <class C>
ZEK_INLINE void WriteSystem(C& c, uint32_t h, uint32_t v) {
  c.m.S[h] = v;
  if (h == kFlags) StartFlags(c);
}

}  // namespace zek
