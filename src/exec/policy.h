// The run policies as the loops see them: one type each, so a loop compiled for a policy holds
// only that policy's checks and the unbounded loop none at all.
//
//   kEachInstruction  End(pc, first) runs before every instruction; true ends the run with
//                     kEndKind, the instruction not run.
//   kStops            StopRequested() runs at entry, StopAt(target) after every transfer
//                     StopPoint names.
//   Finish()          runs once on the way out.
// A loop works on its own copy of the policy, so what it counts stays in registers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>

#include "exec/branch.h"
#include "exec/run.h"
#include "exec/store.h"
#include "isa/isa.h"

namespace zek::policy {

struct Unbounded {
  static constexpr bool kEachInstruction = false;
  static constexpr bool kStops = false;
  static constexpr ExitKind kEndKind = ExitKind::Halt;
  bool End(uint64_t, bool) const { return false; }
  bool StopRequested() const { return false; }
  void Finish() const {}
};

struct Budget {
  static constexpr bool kEachInstruction = true;
  static constexpr bool kStops = false;
  static constexpr ExitKind kEndKind = ExitKind::Budget;
  uint64_t left;
  uint64_t* out;  // receives what is left
  ZEK_INLINE bool End(uint64_t, bool) {
    if (left == 0) return true;
    --left;
    return false;
  }
  bool StopRequested() const { return false; }
  void Finish() const { *out = left; }
};

// An engine's budgeted stretch of interpretation: Budget's count, and an end (a Stop exit, the
// budget exact) at a stop point whose target is a byte set in `code` (one bit per byte below
// codeSpan), where the engine has code of its own to run.
struct CodeBudget {
  static constexpr bool kEachInstruction = true;
  static constexpr bool kStops = true;
  static constexpr ExitKind kEndKind = ExitKind::Budget;
  uint64_t left;
  uint64_t* out;  // receives what is left
  const uint8_t* code;
  uint32_t codeSpan;
  ZEK_INLINE bool End(uint64_t, bool) {
    if (left == 0) return true;
    --left;
    return false;
  }
  bool StopRequested() const { return false; }
  ZEK_INLINE bool StopAt(uint64_t target) const {
    return target < codeSpan && ((code[target >> 3] >> (target & 7)) & 1);
  }
  void Finish() const { *out = left; }
};

struct Stop {
  static constexpr bool kEachInstruction = false;
  static constexpr bool kStops = true;
  static constexpr ExitKind kEndKind = ExitKind::Stop;
  const std::atomic<bool>& requested;
  bool End(uint64_t, bool) const { return false; }
  ZEK_INLINE bool StopRequested() const { return requested.load(std::memory_order_relaxed); }
  ZEK_INLINE bool StopAt(uint64_t) const { return StopRequested(); }
  void Finish() const {}
};

// An engine's stretch of interpretation: ends as a stop does, at a stop request or when the
// stop points (loop passes, calls) it may pass run out, and at a stop point whose target is a
// byte set in `code` (one bit per byte below codeSpan; null: none), where the engine has code of
// its own to run. Finish leaves the stop points not used in *out.
// kWithStop false: no request to look at (stop is null), one count per stop point.
template <bool kWithStop>
struct Passes {
  static constexpr bool kEachInstruction = false;
  static constexpr bool kStops = true;
  static constexpr ExitKind kEndKind = ExitKind::Stop;
  mutable uint32_t left;
  const std::atomic<bool>* stop;
  const uint8_t* code;
  uint32_t codeSpan;
  uint32_t* out;
  bool End(uint64_t, bool) const { return false; }
  ZEK_INLINE bool StopRequested() const {
    if constexpr (kWithStop) {
      if (stop->load(std::memory_order_relaxed)) return true;
    }
    if (left == 0) return true;
    --left;
    return false;
  }
  ZEK_INLINE bool StopAt(uint64_t target) const {
    if (target < codeSpan && ((code[target >> 3] >> (target & 7)) & 1)) return true;
    return StopRequested();
  }
  void Finish() const { *out = left; }
};

// A debugger's run: ends before an instruction at a breakpoint (except the first of the run while
// passFirst holds, so a resumed run goes past the one it stopped at), before the instruction after
// a store into a watched range, when the budget is spent, or at a stop request. `filter` holds a
// nonzero byte at (address & kFilterMask) of every breakpoint, so most instructions cost one table
// test.
struct Breakpoints {
  static constexpr bool kEachInstruction = true;
  static constexpr bool kStops = true;
  static constexpr ExitKind kEndKind = ExitKind::Breakpoint;
  static constexpr uint32_t kFilterMask = 4095;
  std::span<const uint32_t> at;  // ascending
  const uint8_t* filter;         // kFilterMask + 1 bytes
  const std::atomic<bool>* stop;
  uint64_t left;  // UINT64_MAX without a budget
  uint64_t* out;  // receives what is left
  bool* spent;    // receives whether the run ended for the budget
  bool budgetSpent = false;
  bool passFirst = true;  // false for a later stretch of one run (the translating engine's)
  ZEK_INLINE bool End(uint64_t pc, bool first) {
    if (__builtin_expect(gWatchRanges.hit, 0)) return true;
    if (__builtin_expect(filter[pc & kFilterMask] != 0, 0) && !(first && passFirst) &&
        std::binary_search(at.begin(), at.end(), static_cast<uint32_t>(pc))) {
      return true;
    }
    if (__builtin_expect(left == 0, 0)) {
      budgetSpent = true;
      return true;
    }
    --left;
    return false;
  }
  ZEK_INLINE bool StopRequested() const { return stop && stop->load(std::memory_order_relaxed); }
  ZEK_INLINE bool StopAt(uint64_t) const { return StopRequested(); }
  void Finish() const {
    *out = left;
    *spent = budgetSpent;
  }
};

// Transfers after which a stop request is looked at: jumps, branches and returns that went back
// (to their own address or lower), and calls and traps that entered their target. Every loop
// passes through one of them, and no other instruction pays for the check.
constexpr bool IsTransfer(unsigned op) {
  const Family f = kOpTable[op].family;
  return f == Family::Branch || f == Family::Return || f == Family::Trap;
}

constexpr bool IsCall(unsigned op) {
  const Family f = kOpTable[op].family;
  return f == Family::Trap || (f == Family::Branch && branch_detail::ShapeOf(op).call);
}

// After instruction `Op` at `from` left the PC at `to`: whether to look at a stop request.
template <unsigned Op>
ZEK_INLINE bool StopPoint(uint64_t from, uint64_t to) {
  static_assert(IsTransfer(Op));
  if (to == from + OpLength(Op)) return false;  // not taken
  return IsCall(Op) || to <= from;
}

}  // namespace zek::policy
