// The execution loop: threaded dispatch. Each handler runs its step and jumps straight to the
// next instruction's handler through the dispatch table, so no shared epilogue runs between
// instructions and every handler has its own indirect jump. The flags are kept lazily and
// written into S1 on every way out.
//
// The dispatch table is indexed by the instruction's first two bytes. For most opcodes every
// operand byte gives the opcode's handler; the opcodes of ZEK_BY_H_OPS get a handler per H (per
// basic condition of a short branch, per small constant, per selector or immediate operation)
// and those of ZEK_BY_BYTE_OPS one per condition byte 0..15 and a general one, each compiled for
// its case, with no second jump.
#include "core/machine.h"
#include "core/reference.h"
#include "core/steps.h"

namespace zek {

namespace {

#define ZEK_BY_H_OPS(X) \
  X(0x38, Branch)       \
  X(0x39, Branch)       \
  X(0x2D, SmallAdd)     \
  X(0x69, Selector)     \
  X(0xA9, Selector)     \
  X(0xE9, Selector)     \
  X(0xAA, AluImm)       \
  X(0xEA, AluImm)
#define ZEK_BY_BYTE_OPS(X) \
  X(0xB8, Branch)          \
  X(0xB9, Branch)          \
  X(0xF8, Branch)          \
  X(0xF9, Branch)
#define ZEK_CODE(op, fam) op,
constexpr unsigned kByH[] = {ZEK_BY_H_OPS(ZEK_CODE)};
constexpr unsigned kByByte[] = {ZEK_BY_BYTE_OPS(ZEK_CODE)};
#undef ZEK_CODE

// The row of `op` in a list of opcodes with a second table, or -1.
template <size_t N>
constexpr int RowOf(const unsigned (&ops)[N], unsigned op) {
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

// With Bounded, a run also stops like a halt at the instruction it reaches when `budget` is spent;
// the plain loop keeps no per-instruction bookkeeping.
template <bool Bounded>
uint32_t RunLoop(MachineState& m, [[maybe_unused]] uint64_t& budget) {
  LazyCpu c{m, m.memory, m.limit, m.S[kSavedPC], 0, {}};
  StartFlags(c);

  static const void* const kLabels[256] = {
#define ZEK_OP(code, len, fam, form, mnem, what) &&op_##code,
#include "isa/opcodes.inc"
#undef ZEK_OP
  };

  // The per-H and per-condition-byte handlers, by row of the opcode lists.
// clang-format off
#define ZEK_SIXTEEN(X, op, fam)                                                            \
  X(op, fam, 0)  X(op, fam, 1)  X(op, fam, 2)  X(op, fam, 3)  X(op, fam, 4)  X(op, fam, 5)   \
  X(op, fam, 6)  X(op, fam, 7)  X(op, fam, 8)  X(op, fam, 9)  X(op, fam, 10) X(op, fam, 11)  \
  X(op, fam, 12) X(op, fam, 13) X(op, fam, 14) X(op, fam, 15)
// clang-format on
#define ZEK_ON_LABEL(op, fam, k) &&on_##op##_##k,
#define ZEK_H_ROW(op, fam) {ZEK_SIXTEEN(ZEK_ON_LABEL, op, fam)},
#define ZEK_BYTE_ROW(op, fam) {ZEK_SIXTEEN(ZEK_ON_LABEL, op, fam) && any_##op},
  static const void* const kOnH[][16] = {ZEK_BY_H_OPS(ZEK_H_ROW)};
  static const void* const kOnByte[][17] = {ZEK_BY_BYTE_OPS(ZEK_BYTE_ROW)};
#undef ZEK_H_ROW
#undef ZEK_BYTE_ROW
#undef ZEK_ON_LABEL
  // Built once; its address stays in a register for the whole run.
  static const void* storage[65536];
  static const void* const* const kByWord = BuildWordTable(storage, kLabels, kOnH, kOnByte);
  const void* const* labels = kByWord;
  asm("" : "+r"(labels));

#define ZEK_DISPATCH()                  \
  do {                                  \
    if constexpr (Bounded) {            \
      if (budget == 0) goto done;       \
      --budget;                         \
    }                                   \
    goto* labels[Load16(c.mem + c.pc)]; \
  } while (0)
  ZEK_DISPATCH();

  // A small-constant add followed by a short backward branch on S14 or on ZF (the tail of most
  // counted loops) runs both in one handler, saving the dispatch between them (the same for a
  // compare followed by a branch on CF or ZF measured no better). The branch is read from memory
  // like any instruction, so rewritten code is seen; a bounded run counts it as its own
  // instruction.
#define ZEK_FUSED(op, k)                                       \
  {                                                            \
    if constexpr (Bounded) {                                   \
      if (budget == 0) goto done;                              \
      --budget;                                                \
    }                                                          \
    const Outcome outcome = BranchStepOn<op, k>(c);            \
    if (outcome == Outcome::kTaken) {                          \
      asm volatile("# fused, taken" ::: "memory");             \
      ZEK_DISPATCH();                                          \
    }                                                          \
    if (ZEK_LIKELY(outcome == Outcome::kNext)) ZEK_DISPATCH(); \
    goto done;                                                 \
  }
#define ZEK_THEN_BRANCH(k) \
  if (c.mem[c.pc + 1] == 0x38 && (c.mem[c.pc] >> 4) == k) ZEK_FUSED(0x38, k)
  // The opcodes' own handlers; those with per-H or per-byte handlers are reached through them
  // only if the table is bypassed, and pass on to them.
// clang-format off
#define ZEK_OP(code, len, fam, form, mnem, what)                                      \
  op_##code:                                                                          \
  if constexpr (constexpr int row = RowOf(kByH, code); row >= 0) {                    \
    goto* kOnH[row][c.mem[c.pc] >> 4];                                                \
  } else if constexpr (constexpr int byteRow = RowOf(kByByte, code); byteRow >= 0) {  \
    const uint32_t cond = c.mem[c.pc];                                                \
    goto* kOnByte[byteRow][cond < 16 ? cond : 16u];                                   \
  } else {                                                                            \
    if (ZEK_LIKELY(fam##Step<code>(c))) ZEK_DISPATCH();                               \
    goto done;                                                                        \
  }
// clang-format on
#include "isa/opcodes.inc"
#undef ZEK_OP

  // A second-table handler; a branch dispatches from each outcome separately (the asm keeps the
  // two jumps apart, so each is predicted on its own and the PC is never a selected value).
#define ZEK_ON_HANDLER(op, fam, k) ZEK_ON_##fam(op, k)
#define ZEK_ON_STEP(op, fam, k)                                            \
  on_##op##_##k : if (ZEK_LIKELY((fam##StepOn<op, k>(c)))) ZEK_DISPATCH(); \
  goto done;
#define ZEK_ON_Selector(op, k) ZEK_ON_STEP(op, Selector, k)
#define ZEK_ON_AluImm(op, k) ZEK_ON_STEP(op, AluImm, k)
#define ZEK_ON_SmallAdd(op, k)                                              \
  on_##op##_##k : if (ZEK_UNLIKELY(!(SmallAddStepOn<op, k>(c)))) goto done; \
  ZEK_THEN_BRANCH(8)                                                        \
  ZEK_THEN_BRANCH(7)                                                        \
  ZEK_DISPATCH();
#define ZEK_ON_Branch(op, k)                                   \
  on_##op##_##k : {                                            \
    const Outcome outcome = BranchStepOn<op, k>(c);            \
    if (outcome == Outcome::kTaken) {                          \
      asm volatile("# taken" ::: "memory");                    \
      ZEK_DISPATCH();                                          \
    }                                                          \
    if (ZEK_LIKELY(outcome == Outcome::kNext)) ZEK_DISPATCH(); \
    goto done;                                                 \
  }
#define ZEK_ON_HANDLERS(op, fam) ZEK_SIXTEEN(ZEK_ON_HANDLER, op, fam)
  ZEK_BY_H_OPS(ZEK_ON_HANDLERS)
  ZEK_BY_BYTE_OPS(ZEK_ON_HANDLERS)
#undef ZEK_ON_HANDLERS
#undef ZEK_ON_Branch
#undef ZEK_ON_SmallAdd
#undef ZEK_ON_AluImm
#undef ZEK_ON_Selector
#undef ZEK_THEN_BRANCH
#undef ZEK_FUSED
#undef ZEK_ON_STEP
#undef ZEK_ON_HANDLER
#define ZEK_ANY_HANDLER(op, fam)                               \
  any_##op : if (ZEK_LIKELY(fam##Step<op>(c))) ZEK_DISPATCH(); \
  goto done;
  ZEK_BY_BYTE_OPS(ZEK_ANY_HANDLER)
#undef ZEK_ANY_HANDLER
#undef ZEK_SIXTEEN
#undef ZEK_DISPATCH

done:
  SyncFlags(c);
  m.S[kSavedPC] = static_cast<uint32_t>(c.pc);
  return c.exitCode;
}

}  // namespace

#undef ZEK_BY_H_OPS
#undef ZEK_BY_BYTE_OPS

#ifdef ZEK_STEP_BUDGET
uint64_t gStepBudget = 0;

uint32_t RunMachine(MachineState& m) {
  return RunLoop<true>(m, gStepBudget);
}
#else
uint32_t RunMachine(MachineState& m) {
  uint64_t unused = 0;
  return RunLoop<false>(m, unused);
}
#endif

uint32_t RunMachineBounded(MachineState& m, uint64_t& budget) {
  return RunLoop<true>(m, budget);
}

}  // namespace zek
