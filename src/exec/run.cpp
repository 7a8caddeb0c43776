// The fast execution loop: threaded dispatch. Each handler runs its step and jumps straight to the
// next instruction's handler through the dispatch table, so no shared epilogue runs between
// instructions and every handler has its own indirect jump. The flags are kept lazily and
// written into S1 on every way out. One loop is compiled per run policy; the checks of a policy
// exist only in its own loop.
//
// The dispatch table is indexed by the instruction's first two bytes. For most opcodes every
// operand byte gives the opcode's handler; the opcodes that opcodes.inc marks PerH get a handler
// per H (per basic condition of a short branch, per small constant, per selector or immediate
// operation) and those marked PerByte one per condition byte 0..15 and a general one, each
// compiled for its case, with no second jump.
//
// Compilers without labels as values (ZEK_PORTABLE_DISPATCH) run the switch loop with lazy flags
// instead.
#include "exec/run.h"

#include <algorithm>
#include <array>

#include "core/machine.h"
#include "exec/policy.h"
#include "exec/reference.h"
#include "exec/steps.h"
#include "exec/switch_loop.h"
#include "isa/isa.h"

namespace zek {

namespace {

#ifndef ZEK_PORTABLE_DISPATCH

// The opcodes with a second table, in opcode order (the order the handler rows are generated in).
template <Dispatch D>
constexpr auto OpcodesWith() {
  std::array<unsigned, CountDispatch(D)> ops{};
  size_t n = 0;
  for (const OpInfo& info : kOpTable) {
    if (info.dispatch == D) ops[n++] = info.opcode;
  }
  return ops;
}
constexpr auto kByH = OpcodesWith<Dispatch::PerH>();
constexpr auto kByByte = OpcodesWith<Dispatch::PerByte>();

// The row of `op` in a list of opcodes with a second table, or -1.
template <size_t N>
constexpr int RowOf(const std::array<unsigned, N>& ops, unsigned op) {
  for (size_t i = 0; i < N; ++i) {
    if (ops[i] == op) return static_cast<int>(i);
  }
  return -1;
}

// The dispatch table, indexed by the instruction's first two bytes (operand byte low, opcode
// high): the opcode's handler, or for the opcodes with a second table the entry for the operand's
// H or condition byte, so those take no second jump. Entries of one loop share few cache lines.
// The table lives in static storage: no allocation on the worker thread, which would otherwise
// reserve a malloc arena of its own there.
template <size_t H, size_t B>
const void* const* BuildWordTable(const void* (&table)[65536], const void* const (&byOpcode)[256],
                                  const void* const (&byH)[H][16],
                                  const void* const (&byByte)[B][17]) {
  static_assert(H == kByH.size() && B == kByByte.size());
  for (unsigned op = 0; op < 256; ++op) {
    const int row = RowOf(kByH, op), byteRow = RowOf(kByByte, op);
    for (unsigned operand = 0; operand < 256; ++operand) {
      const void* entry = byOpcode[op];
      if (row >= 0) entry = byH[row][operand >> 4];
      if (byteRow >= 0) entry = byByte[byteRow][operand < 16 ? operand : 16];
      table[op << 8 | operand] = entry;
    }
  }
  return table;
}

// Runs from S2 until an exit under policy P.
template <class P, class C = LazyCpu>
RunExit RunLoop(MachineState& m, const P& given, uint32_t& pc) {
  if (given.StopRequested()) return RunExit{ExitKind::Stop, 0, pc, 0, 0};
  P runPolicy = given;
  if constexpr (!WatchesStores<C>) ++gUnwatchedRuns;
  C c = MakeCpu<C>(m, pc);
  StartFlags(c);

  // Handlers by opcode; the opcodes with a second table have none of their own.
  // clang-format off
#define ZEK_LABEL_One(code) &&op_##code
#define ZEK_LABEL_PerH(code) nullptr
#define ZEK_LABEL_PerByte(code) nullptr
#define ZEK_OP(code, len, fam, form, dispatch, mnem, what) ZEK_LABEL_##dispatch(code),
  static const void* const kLabels[256] = {
#include "isa/opcodes.inc"
  };
#undef ZEK_OP
#undef ZEK_LABEL_One
#undef ZEK_LABEL_PerH
#undef ZEK_LABEL_PerByte

  // The per-H and per-condition-byte handlers, by row of kByH and kByByte.
#define ZEK_SIXTEEN(X, op, fam)                                                            \
  X(op, fam, 0)  X(op, fam, 1)  X(op, fam, 2)  X(op, fam, 3)  X(op, fam, 4)  X(op, fam, 5)   \
  X(op, fam, 6)  X(op, fam, 7)  X(op, fam, 8)  X(op, fam, 9)  X(op, fam, 10) X(op, fam, 11)  \
  X(op, fam, 12) X(op, fam, 13) X(op, fam, 14) X(op, fam, 15)
#define ZEK_ON_LABEL(op, fam, k) &&on_##op##_##k,
#define ZEK_H_ROW_One(op, fam)
#define ZEK_H_ROW_PerH(op, fam) {ZEK_SIXTEEN(ZEK_ON_LABEL, op, fam)},
#define ZEK_H_ROW_PerByte(op, fam)
#define ZEK_BYTE_ROW_One(op, fam)
#define ZEK_BYTE_ROW_PerH(op, fam)
#define ZEK_BYTE_ROW_PerByte(op, fam) {ZEK_SIXTEEN(ZEK_ON_LABEL, op, fam) &&any_##op},
#define ZEK_OP(code, len, fam, form, dispatch, mnem, what) ZEK_H_ROW_##dispatch(code, fam)
  static const void* const kOnH[][16] = {
#include "isa/opcodes.inc"
  };
#undef ZEK_OP
#define ZEK_OP(code, len, fam, form, dispatch, mnem, what) ZEK_BYTE_ROW_##dispatch(code, fam)
  static const void* const kOnByte[][17] = {
#include "isa/opcodes.inc"
  };
#undef ZEK_OP
  // clang-format on
  // Built once; its address stays in a register for the whole run.
  static const void* storage[65536];
  static const void* const* const kByWord = BuildWordTable(storage, kLabels, kOnH, kOnByte);
  const void* const* labels = kByWord;
  asm("" : "+r"(labels));

  // Before every instruction: the policy's check, then the jump to the instruction's handler.
#define ZEK_END_BEFORE(first)                    \
  if constexpr (P::kEachInstruction) {           \
    if (runPolicy.End(c.pc, first)) {            \
      c.exit = RunExit{P::kEndKind, 0, 0, 0, 0}; \
      goto done;                                 \
    }                                            \
  }
#define ZEK_DISPATCH()                  \
  do {                                  \
    ZEK_END_BEFORE(false)               \
    goto* labels[Load16(c.mem + c.pc)]; \
  } while (0)
  // After a transfer from `from` that went on: the stop request, where the policy has one.
#define ZEK_STOP_AFTER(op, from)                                                   \
  if constexpr (P::kStops) {                                                       \
    if (policy::StopPoint<op>(from, c.pc) && runPolicy.StopAt(c.pc)) goto stopped; \
  }

  ZEK_END_BEFORE(true)
  goto* labels[Load16(c.mem + c.pc)];

  // The handler of an opcode: its step, then the next instruction or the way out.
#define ZEK_STEP(op, fam)                                            \
  {                                                                  \
    [[maybe_unused]] const uint64_t from = c.pc;                     \
    if (ZEK_LIKELY(fam##Step<op>(c))) {                              \
      if constexpr (policy::IsTransfer(op)) ZEK_STOP_AFTER(op, from) \
      ZEK_DISPATCH();                                                \
    }                                                                \
    goto done;                                                       \
  }
  // A branch compiled for basic condition k dispatches from each outcome separately (the asm
  // keeps the two jumps apart, so each is predicted on its own and the PC is never a selected
  // value).
#define ZEK_BRANCH_ON(op, k)                                   \
  {                                                            \
    [[maybe_unused]] const uint64_t from = c.pc;               \
    const Outcome outcome = BranchStepOn<op, k>(c);            \
    if (outcome == Outcome::kTaken) {                          \
      asm volatile("# taken" ::: "memory");                    \
      ZEK_STOP_AFTER(op, from)                                 \
      ZEK_DISPATCH();                                          \
    }                                                          \
    if (ZEK_LIKELY(outcome == Outcome::kNext)) ZEK_DISPATCH(); \
    goto done;                                                 \
  }
  // A small-constant add followed by a short backward branch on S14 or on ZF (the tail of most
  // counted loops) runs both in one handler, saving the dispatch between them (the same for a
  // compare followed by a branch on CF or ZF measured no better). The branch is read from memory
  // like any instruction, so rewritten code is seen; the policy sees it as its own instruction.
#define ZEK_THEN_BRANCH(k)                                  \
  if (c.mem[c.pc + 1] == 0x38 && (c.mem[c.pc] >> 4) == k) { \
    ZEK_END_BEFORE(false)                                   \
    ZEK_BRANCH_ON(0x38, k)                                  \
  }

#define ZEK_ON_Branch(op, k) on_##op##_##k : ZEK_BRANCH_ON(op, k)
#define ZEK_ON_Selector(op, k)                                                \
  on_##op##_##k : if (ZEK_LIKELY((SelectorStepOn<op, k>(c)))) ZEK_DISPATCH(); \
  goto done;
#define ZEK_ON_AluImm(op, k)                                                \
  on_##op##_##k : if (ZEK_LIKELY((AluImmStepOn<op, k>(c)))) ZEK_DISPATCH(); \
  goto done;
#define ZEK_ON_SmallAdd(op, k)                                              \
  on_##op##_##k : if (ZEK_UNLIKELY(!(SmallAddStepOn<op, k>(c)))) goto done; \
  ZEK_THEN_BRANCH(8)                                                        \
  ZEK_THEN_BRANCH(7)                                                        \
  ZEK_DISPATCH();
#define ZEK_ON_HANDLER(op, fam, k) ZEK_ON_##fam(op, k)

  // clang-format off
#define ZEK_HANDLERS_One(op, fam) op_##op: ZEK_STEP(op, fam)
#define ZEK_HANDLERS_PerH(op, fam) ZEK_SIXTEEN(ZEK_ON_HANDLER, op, fam)
#define ZEK_HANDLERS_PerByte(op, fam) ZEK_SIXTEEN(ZEK_ON_HANDLER, op, fam) any_##op: ZEK_STEP(op, fam)
#define ZEK_OP(code, len, fam, form, dispatch, mnem, what) ZEK_HANDLERS_##dispatch(code, fam)
#include "isa/opcodes.inc"
#undef ZEK_OP
  // clang-format on
#undef ZEK_HANDLERS_One
#undef ZEK_HANDLERS_PerH
#undef ZEK_HANDLERS_PerByte
#undef ZEK_ON_HANDLER
#undef ZEK_ON_SmallAdd
#undef ZEK_ON_AluImm
#undef ZEK_ON_Selector
#undef ZEK_ON_Branch
#undef ZEK_THEN_BRANCH
#undef ZEK_BRANCH_ON
#undef ZEK_STEP
#undef ZEK_STOP_AFTER
#undef ZEK_DISPATCH
#undef ZEK_END_BEFORE
#undef ZEK_H_ROW_One
#undef ZEK_H_ROW_PerH
#undef ZEK_H_ROW_PerByte
#undef ZEK_BYTE_ROW_One
#undef ZEK_BYTE_ROW_PerH
#undef ZEK_BYTE_ROW_PerByte
#undef ZEK_ON_LABEL
#undef ZEK_SIXTEEN

  [[maybe_unused]] stopped : c.exit = RunExit{ExitKind::Stop, 0, 0, 0, 0};
done:
  runPolicy.Finish();
  SyncFlags(c);
  pc = static_cast<uint32_t>(c.pc);
  c.exit.pc = static_cast<uint32_t>(c.pc);
  return c.exit;
}

#else

template <class P, class C = LazyCpu>
RunExit RunLoop(MachineState& m, const P& runPolicy, uint32_t& pc) {
  return SwitchLoop<C>(m, runPolicy, pc);
}

#endif

template <class P>
RunExit RunLoop(MachineState& m, const P& runPolicy) {
  return RunLoop<P, LazyCpu>(m, runPolicy, m.S[kSavedPC]);
}

}  // namespace

policy::Breakpoints BreakpointPolicy(const RunPolicy& p, uint8_t* filter, uint64_t& left,
                                     bool& spent) {
  std::fill_n(filter, policy::Breakpoints::kFilterMask + 1, uint8_t{0});
  for (const uint32_t a : p.breakpoints) filter[a & policy::Breakpoints::kFilterMask] = 1;
  left = p.budget ? *p.budget : UINT64_MAX;
  spent = false;
  gWatchRanges.hit = false;
  return policy::Breakpoints{p.breakpoints, filter, p.stop, left, &left, &spent};
}

RunExit FinishBreakpointRun(const RunPolicy& p, RunExit e, uint64_t left, bool spent) {
  if (p.budget) *p.budget = left;
  if (e.kind == ExitKind::Breakpoint && spent) e.kind = ExitKind::Budget;
  return e;
}

#ifdef ZEK_STEP_BUDGET
uint64_t gStepBudget = 0;

RunPolicy DefaultRunPolicy() {
  return RunPolicy::Budgeted(gStepBudget);
}
#else
RunPolicy DefaultRunPolicy() {
  return RunPolicy::Unbounded();
}
#endif

RunExit Run(MachineState& m, const RunPolicy& p) {
  switch (p.kind) {
    case RunPolicy::Kind::Budget: {
      const policy::Budget budget{*p.budget, p.budget};
      return RunLoop(m, budget);
    }
    case RunPolicy::Kind::Stop: {
      const policy::Stop stop{*p.stop};
#ifdef ZEK_STEP_BUDGET
      // Fuzzing builds run the budget loop; the others are switch loops there, sparing the
      // sanitizers two more threaded loops to instrument.
      return SwitchLoop<LazyCpu>(m, stop);
#else
      return RunLoop(m, stop);
#endif
    }
    case RunPolicy::Kind::Breakpoints: {
      uint8_t filter[policy::Breakpoints::kFilterMask + 1];
      uint64_t left = 0;
      bool spent = false;
      const policy::Breakpoints b = BreakpointPolicy(p, filter, left, spent);
#ifdef ZEK_STEP_BUDGET
      const RunExit e = SwitchLoop<RangeWatchedCpu<LazyCpu>>(m, b);
#else
      const RunExit e = RunLoop<policy::Breakpoints, RangeWatchedCpu<LazyCpu>>(m, b, m.S[kSavedPC]);
#endif
      return FinishBreakpointRun(p, e, left, spent);
    }
    case RunPolicy::Kind::Unbounded: break;
  }
#ifdef ZEK_STEP_BUDGET
  return SwitchLoop<LazyCpu>(m, policy::Unbounded{});
#else
  return RunLoop(m, policy::Unbounded{});
#endif
}

RunExit RunStretch(MachineState& m, uint32_t& pc, uint64_t& budget, const uint8_t* code,
                   uint32_t codeSpan) {
  if (code && codeSpan) {
    const policy::CodeBudget b{budget, &budget, code, codeSpan};
    return RunLoop<policy::CodeBudget, WatchedCpu>(m, b, pc);
  }
  const policy::Budget b{budget, &budget};
  return RunLoop<policy::Budget, WatchedCpu>(m, b, pc);
}

RunExit RunPasses(MachineState& m, uint32_t& pc, uint32_t& passes, const std::atomic<bool>* stop,
                  const uint8_t* code, uint32_t codeSpan) {
  if (!code) codeSpan = 0;
  if (stop) {
    const policy::Passes<true> p{passes, stop, code, codeSpan, &passes};
    return RunLoop<policy::Passes<true>, WatchedCpu>(m, p, pc);
  }
  const policy::Passes<false> p{passes, nullptr, code, codeSpan, &passes};
  return RunLoop<policy::Passes<false>, WatchedCpu>(m, p, pc);
}

RunExit RunBreakpointStretch(MachineState& m, uint32_t& pc, const policy::Breakpoints& p) {
#ifdef ZEK_STEP_BUDGET
  return SwitchLoop<RangeWatchedCpu<LazyCpu>>(m, p, pc);
#else
  return RunLoop<policy::Breakpoints, RangeWatchedCpu<LazyCpu>>(m, p, pc);
#endif
}

uint32_t RunMachine(MachineState& m) {
#ifdef ZEK_STEP_BUDGET
  return Run(m, DefaultRunPolicy()).code;
#else
  return RunLoop(m, policy::Unbounded{}).code;
#endif
}

uint32_t RunMachineBounded(MachineState& m, uint64_t& budget) {
  return Run(m, RunPolicy::Budgeted(budget)).code;
}

const char* ExitKindName(ExitKind kind) {
  switch (kind) {
    case ExitKind::Halt: return "halt";
    case ExitKind::Fault: return "fault";
    case ExitKind::Trap: return "trap";
    case ExitKind::Budget: return "budget";
    case ExitKind::Stop: return "stop";
    case ExitKind::Breakpoint: return "breakpoint";
  }
  return "halt";
}

}  // namespace zek
