// The engines against the reference loop: random machines run on the reference loop, the fast
// loop and the translating engine, and every register (S1, S2 and the counters included), the
// exit, the budget left and every byte of memory must agree after every run and every resume. Each
// scenario runs under a budget, then unbounded and stoppable (the runs that ended within the
// budget), then with breakpoints; the translating engine translates at once or after a random
// threshold.
//
// The random-program test runs ZEK_DIFF_PROGRAMS programs (default 10000), the block-shape test
// ZEK_DIFF_SHAPES (default 3000), from the seed ZEK_DIFF_SEED (default 1) on, the same ones on
// every machine. A failure prints the seed, so one case can be replayed with ZEK_DIFF_SEED=n
// ZEK_DIFF_PROGRAMS=1 (or ZEK_DIFF_SHAPES=1).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "asm/encoder.h"
#include "core/bytes.h"
#include "core/image.h"
#include "core/machine.h"
#include "engine/engine.h"
#include "exec/reference.h"
#include "isa/isa.h"
#include "services/clock.h"
#include "services/input.h"
#ifdef ZEK_JIT
#include "jit/jit.h"
#endif

namespace zek {
namespace {

constexpr uint32_t kMemory = 1024;  // limit 1064
constexpr uint64_t kBudget = 4000;  // instructions per run
constexpr int kResumes = 6;         // runs per machine while traps exit to the host

using Rng = std::mt19937;

uint32_t Word(Rng& rng) {
  return static_cast<uint32_t>(rng());
}

uint32_t Below(Rng& rng, uint32_t n) {
  return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Opcodes that set, test, read or write the flags, and the counted branches, from the opcode table.
constexpr auto kFlagOpcodes = [] {
  std::array<uint8_t, 256> ops{};
  size_t n = 0;
  for (unsigned op = 0; op < 256; ++op) {
    if (TouchesFlags(static_cast<uint8_t>(op))) ops[n++] = static_cast<uint8_t>(op);
  }
  return std::pair{ops, n};
}();

// A value that is often a usable address, sometimes not.
uint32_t Address(Rng& rng, uint32_t limit) {
  switch (Below(rng, 8)) {
    case 0: return Word(rng);
    case 1: return limit - 3 + Below(rng, 8);  // around the limit
    case 2: return Below(rng, 64);
    default: return Below(rng, limit + 8);
  }
}

uint32_t Immediate(Rng& rng, uint32_t limit) {
  switch (Below(rng, 4)) {
    case 0: return Word(rng);
    case 1: return static_cast<uint32_t>(static_cast<int32_t>(Below(rng, 129)) - 64);
    default: return Address(rng, limit);
  }
}

// One random instruction; `flagHeavy` draws mostly from kFlagOpcodes.
void EmitRandom(Rng& rng, enc::Code& code, uint32_t limit, bool flagHeavy) {
  uint8_t op = static_cast<uint8_t>(Word(rng));
  if (flagHeavy && Below(rng, 4) != 0) {
    op = kFlagOpcodes.first[Below(rng, static_cast<uint32_t>(kFlagOpcodes.second))];
  }
  if (op == 0xFF && Below(rng, 4) != 0) op = 0x00;  // fewer halts
  uint8_t operand = static_cast<uint8_t>(Word(rng));
  // S-bank transfers mostly on S1, the flags word.
  if ((op == 0x04 || op == 0x05) && Below(rng, 2) == 0) {
    operand = op == 0x04 ? (operand & 0xF0) | kFlags : (operand & 0x0F) | (kFlags << 4);
  }
  // Condition bytes 0..15 (one basic condition), which the fast loop runs by a handler of their
  // own, as often as the general bytes.
  if (kOpTable[op].dispatch == Dispatch::PerByte && Below(rng, 2) == 0) operand &= 15;
  enc::EmitOperand(code, op, operand, Immediate(rng, limit));
}

struct Scenario {
  enc::Code code;
  uint32_t seed;
  bool narrowWindow;       // second window smaller than memory
  uint32_t threshold = 0;  // executions before the translating engine translates a block
};

// Random registers, S1, counters, a trap table or none, and random bytes after the code.
void Randomise(MachineState& m, Rng rng, bool narrowWindow) {
  const uint32_t limit = m.limit;
  for (auto& r : m.R) r = Below(rng, 2) ? Address(rng, limit) : Word(rng);
  for (auto& x : m.X) x = Word(rng);
  for (unsigned i = 0; i < 16; ++i) {
    if (i != kSavedPC) m.S[i] = Word(rng);
  }
  m.S[kSP] = Below(rng, 8) == 0 ? limit - 4 + Below(rng, 12) : Below(rng, limit);
  m.S[kCounterA] = Below(rng, 24);
  m.S[kCounterB] = Below(rng, 24);
  m.S[kTrapBase] = 0;
  const uint32_t codeEnd = enc::kBodyStart + Load32(m.header + 4);
  for (uint32_t a = codeEnd; a < limit; ++a) m.memory[a] = static_cast<uint8_t>(Word(rng));
  if (Below(rng, 2) == 0) {
    // A table with some handlers inside the machine, some 0, some out of range.
    const uint32_t table = Below(rng, 5) == 0 ? limit - Below(rng, 64) : Below(rng, limit / 2);
    m.S[kTrapBase] = table;
    for (uint32_t n = 0; n < 256 && table + 4 * n + 4 <= limit; ++n) {
      const uint32_t pick = Below(rng, 4);
      const uint32_t handler = pick == 0 ? 0 : pick == 1 ? Word(rng) : Below(rng, limit);
      std::memcpy(m.memory + table + 4 * n, &handler, 4);
    }
  }
  if (narrowWindow) {
    m.window2 = m.memory + 64;
    m.window2Limit = limit / 2;
  }
}

// Kind, code and PC always; a fault's instruction and address too.
::testing::AssertionResult SameExit(const RunExit& want, const RunExit& got) {
  const bool fault = want.kind == ExitKind::Fault;
  if (want.kind != got.kind || want.code != got.code || want.pc != got.pc ||
      (fault && (want.at != got.at || want.address != got.address))) {
    return ::testing::AssertionFailure()
           << "exit " << ExitKindName(want.kind) << " " << want.code << " at " << want.pc << " ("
           << want.at << ", " << want.address << ") vs " << ExitKindName(got.kind) << " "
           << got.code << " at " << got.pc << " (" << got.at << ", " << got.address << ")";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameMachine(const MachineState& want, const MachineState& got) {
  for (unsigned i = 0; i < 16; ++i) {
    if (want.R[i] != got.R[i]) {
      return ::testing::AssertionFailure()
             << "R" << i << " reference " << std::hex << want.R[i] << " engine " << got.R[i];
    }
    if (want.S[i] != got.S[i]) {
      return ::testing::AssertionFailure()
             << "S" << i << " reference " << std::hex << want.S[i] << " engine " << got.S[i];
    }
    if (want.X[i] != got.X[i]) return ::testing::AssertionFailure() << "X" << i;
  }
  const size_t bytes = size_t{want.limit} + kBufferSlack;
  for (size_t a = 0; a < bytes; ++a) {
    if (want.memory[a] != got.memory[a]) {
      return ::testing::AssertionFailure()
             << "memory at " << a << " reference " << int{want.memory[a]} << " engine "
             << int{got.memory[a]};
    }
  }
  return ::testing::AssertionSuccess();
}

// The engines compared with the reference loop, where this build has them.
constexpr Engine kEngines[] = {Engine::Interpret, Engine::Translate};

bool Compared(Engine e) {
  return EngineBuilt(e);
}

// The reference machine and one machine per compared engine.
struct Machines {
  MachineState ref;
  MachineState engine[std::size(kEngines)];
};

Machines gMachines;

bool Prepare(MachineState& m, const Scenario& s) {
  ResetMachine(m);
  const std::vector<uint8_t> image =
      enc::BuildImage(enc::Header{kMemory, s.code.origin, 0}, s.code.bytes);
  if (!LoadImageBytes(image, m).ok()) return false;
  Randomise(m, Rng(s.seed ^ 0x5EED), s.narrowWindow);
  return true;
}

#ifdef ZEK_JIT
// Faults translated code took through the guard page past the limit, over the passes so far.
uint64_t gGuardFaults = 0;
#endif

// The translating engine starts each pass from an empty code cache, translating blocks after
// the scenario's threshold of executions.
void PrepareEngines(const Scenario& s) {
#ifdef ZEK_JIT
  gGuardFaults += GetTranslationStats().guard_faults;
  ResetTranslations();
  SetTranslationThreshold(s.threshold);
#else
  static_cast<void>(s);
#endif
}

enum class Pass { Budget, Unbounded, Stoppable, Breakpoints };

const char* PassName(Pass p) {
  switch (p) {
    case Pass::Budget: return "budget";
    case Pass::Unbounded: return "unbounded";
    case Pass::Stoppable: return "stoppable";
    case Pass::Breakpoints: return "breakpoints";
  }
  return "";
}

// The stop request of stoppable passes, never made: those runs end as unbounded ones do.
const std::atomic<bool> gNeverStop{false};

// Breakpoints at random instruction starts and other addresses of the program, ascending.
std::vector<uint32_t> RandomBreakpoints(const Scenario& s) {
  Rng rng(s.seed * 31 + 7);
  std::vector<uint32_t> at;
  const uint32_t n = 1 + Below(rng, 4);
  for (uint32_t i = 0; i < n; ++i) {
    at.push_back(s.code.origin + Below(rng, static_cast<uint32_t>(s.code.bytes.size()) + 1));
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

// One pass over the scenario: every run on the reference loop and on each engine under the pass's
// policy, resuming after trap exits, compared after every run. The budget pass records in
// `finished` which runs ended within the budget; the other passes run only those.
::testing::AssertionResult RunPass(const Scenario& s, Pass pass, std::vector<bool>& finished) {
  if (!Prepare(gMachines.ref, s)) return ::testing::AssertionFailure() << "cannot load";
  for (size_t e = 0; e < std::size(kEngines); ++e) {
    if (Compared(kEngines[e]) && !Prepare(gMachines.engine[e], s)) {
      return ::testing::AssertionFailure() << "cannot load";
    }
  }
  PrepareEngines(s);
  const std::vector<uint32_t> breakpoints = RandomBreakpoints(s);
  for (int run = 0; run < kResumes; ++run) {
    if (pass != Pass::Budget &&
        (run >= static_cast<int>(finished.size()) || !finished[static_cast<size_t>(run)])) {
      break;
    }
    // One run; with breakpoints, the segments between them until the run's own exit.
    for (int segment = 0;; ++segment) {
      uint64_t refBudget = kBudget;
      const auto policy = [&](uint64_t& budget) {
        if (pass == Pass::Budget) return RunPolicy::Budgeted(budget);
        if (pass == Pass::Breakpoints) return RunPolicy::WithBreakpoints(breakpoints);
        if (pass == Pass::Stoppable) return RunPolicy::Stoppable(gNeverStop);
        return RunPolicy::Unbounded();
      };
      const RunExit want = RunReference(gMachines.ref, policy(refBudget));
      for (size_t e = 0; e < std::size(kEngines); ++e) {
        if (!Compared(kEngines[e])) continue;
        uint64_t budget = kBudget;
        const RunExit got = RunEngine(gMachines.engine[e], policy(budget), kEngines[e]);
        const auto where = [&] {
          return std::string(", ") + EngineName(kEngines[e]) + " engine, " + PassName(pass) +
                 " pass, run " + std::to_string(run) + ", segment " + std::to_string(segment);
        };
        if (auto same = SameExit(want, got); !same) return same << where();
        if (budget != refBudget) {
          return ::testing::AssertionFailure()
                 << "budget left " << refBudget << " vs " << budget << where();
        }
        if (auto same = SameMachine(gMachines.ref, gMachines.engine[e]); !same) {
          return same << where();
        }
      }
      if (pass == Pass::Budget) finished.push_back(refBudget > 0);
      if (want.kind != ExitKind::Breakpoint) {
        if (want.kind != ExitKind::Trap || want.code == 0) return ::testing::AssertionSuccess();
        break;
      }
    }
    if (pass == Pass::Budget && !finished.back()) break;
  }
  return ::testing::AssertionSuccess();
}

// Passes in which the translating engine read a rewritten immediate from memory.
uint64_t gPassesWithLiveImmediates = 0;

::testing::AssertionResult RunBoth(const Scenario& s) {
  std::vector<bool> finished;
  for (Pass pass : {Pass::Budget, Pass::Unbounded, Pass::Stoppable, Pass::Breakpoints}) {
    if (auto same = RunPass(s, pass, finished); !same) return same;
#ifdef ZEK_JIT
    if (GetTranslationStats().live_immediates > 0) ++gPassesWithLiveImmediates;
#endif
  }
  return ::testing::AssertionSuccess();
}

// Half the scenarios translate at once, the others after a few executions.
uint32_t ThresholdFor(uint32_t seed) {
  Rng rng(seed * 13 + 5);
  return Below(rng, 2) == 0 ? 0 : 1 + Below(rng, 40);
}

Scenario RandomScenario(uint32_t seed) {
  Rng rng(seed);
  Scenario s{{}, seed, Below(rng, 4) == 0, ThresholdFor(seed)};
  const bool flagHeavy = Below(rng, 2) == 0;
  const uint32_t count = 8 + Below(rng, 120);
  for (uint32_t i = 0; i < count; ++i) EmitRandom(rng, s.code, kMemory + 40, flagHeavy);
  return s;
}

// Every opcode, at the start of a random program, from many random machines.
TEST(Differential, EveryOpcodeFirst) {
  for (unsigned op = 0; op < 256; ++op) {
    for (uint32_t k = 0; k < 24; ++k) {
      const uint32_t seed = op * 1000 + k;
      Scenario s = RandomScenario(seed);
      Rng rng(seed * 7 + 1);
      enc::Code first;
      enc::EmitOperand(first, static_cast<uint8_t>(op), static_cast<uint8_t>(Word(rng)),
                       Immediate(rng, kMemory + 40));
      s.code.bytes.insert(s.code.bytes.begin(), first.bytes.begin(), first.bytes.end());
      ASSERT_TRUE(RunBoth(s)) << "opcode " << std::hex << op << std::dec << " seed " << seed;
    }
  }
}

// A fixed number of random programs: random opcodes, or mostly flag setters and readers with S1
// transfers, traps with and without a table, faults, counters and self-changing code.
TEST(Differential, RandomPrograms) {
  const uint64_t programs = EnvNumber("ZEK_DIFF_PROGRAMS", 10000);
  const auto first = static_cast<uint32_t>(EnvNumber("ZEK_DIFF_SEED", 1));
  for (uint64_t k = 0; k < programs; ++k) {
    const auto seed = static_cast<uint32_t>(first + k);
    ASSERT_TRUE(RunBoth(RandomScenario(seed)))
        << "seed " << seed << " (replay: ZEK_DIFF_SEED=" << seed << " ZEK_DIFF_PROGRAMS=1)";
  }
  RecordProperty("cases", std::to_string(programs));
}

// Programs built from block shapes where a translator is easiest to get wrong, each inside a
// counted loop so that its blocks run often enough to be translated, with random straight-line
// instructions between them.
namespace shape {

using enc::Emit;
using enc::EmitOperand;

constexpr uint32_t kLimit = kMemory + 40;
constexpr uint32_t kScratch = 0x300;   // data the shapes load and store, below the copy area
constexpr uint32_t kCopyArea = 0x380;  // where routines are copied to and called
constexpr uint32_t kStack = 0x200;

void Li(enc::Code& c, unsigned r, uint32_t v) {
  Emit(c, 0xE8, 0, r, v);
}
void Halt(enc::Code& c) {
  Emit(c, 0xFF, 0, 0);
}
// jr with a condition byte to `target`.
void JumpIf(enc::Code& c, uint8_t cond, uint32_t target) {
  EmitOperand(c, 0xB9, cond, target - c.Here());
}
// A placeholder jr with a condition byte, patched by Land once the target is known.
uint32_t JumpAhead(enc::Code& c, uint8_t cond) {
  const uint32_t at = c.Here();
  EmitOperand(c, 0xB9, cond, 0);
  return at;
}
void Land(enc::Code& c, uint32_t jump) {
  enc::PatchHalf(c, jump + 2, static_cast<uint16_t>(c.Here() - jump));
}

// Flag producers: two-register ALU operations, immediates, shifts, S1 writes.
void FlagProducer(Rng& rng, enc::Code& c) {
  const unsigned h = 1 + Below(rng, 6), l = 1 + Below(rng, 6);
  switch (Below(rng, 5)) {
    case 0: {
      static constexpr uint8_t kOps[] = {0x10, 0x12, 0x14, 0x16, 0x18,
                                         0x1A, 0x1C, 0x1E, 0x20, 0x22};
      Emit(c, kOps[Below(rng, std::size(kOps))], h, l);
      break;
    }
    case 1: Emit(c, Below(rng, 2) ? 0xAA : 0xEA, Below(rng, 10), l, Word(rng)); break;
    case 2: Emit(c, 0xA9, 8 + Below(rng, 8), l, Below(rng, 40)); break;
    case 3: Emit(c, 0x05, kFlags, l); break;
    default: Emit(c, 0x2D, Below(rng, 16), l); break;
  }
}

// Straight-line instructions that neither branch nor trap nor halt.
void Filler(Rng& rng, enc::Code& c, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t op;
    do {
      op = static_cast<uint8_t>(Word(rng));
    } while (kOpTable[op].family == Family::Branch || kOpTable[op].family == Family::Return ||
             kOpTable[op].family == Family::Trap || kOpTable[op].family == Family::Halt ||
             kOpTable[op].family == Family::Selector || op == 0x05 || op == 0x02 ||
             kOpTable[op].family == Family::Memory || kOpTable[op].form == Form::AluMemDst ||
             kOpTable[op].form == Form::AluMemSrc || kOpTable[op].family == Family::SmallAdd);
    // Registers 1..6 only: 7..15 hold the shapes' addresses and counts.
    Emit(c, op, 1 + Below(rng, 6), 1 + Below(rng, 6), Immediate(rng, kLimit));
  }
}

// A flag producer, then an access that may fault at limit - 3 .. limit + 1, then S1 read.
void FaultAfterFlags(Rng& rng, enc::Code& c) {
  FlagProducer(rng, c);
  Li(c, 8, kLimit - 3 + Below(rng, 5));
  static constexpr uint8_t kAccess[] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                                        0x47, 0x51, 0x50, 0x61, 0x02, 0x6D};
  const uint8_t op = kAccess[Below(rng, std::size(kAccess))];
  Emit(c, op, 1 + Below(rng, 6), 8);
  FlagProducer(rng, c);
  Emit(c, 0x04, 1 + Below(rng, 6), kFlags);
}

// Loads and stores of every width at each address from limit - 3 to limit + 1, by register and
// by displacement.
void AroundTheLimit(Rng& rng, enc::Code& c) {
  const uint32_t a = kLimit - 3 + Below(rng, 5);
  static constexpr uint8_t kAccess[] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const uint8_t op = kAccess[Below(rng, std::size(kAccess))];
  if (Below(rng, 2) == 0) {
    Li(c, 8, a);
    Emit(c, op, 1 + Below(rng, 6), 8);
  } else {
    const uint32_t d = Below(rng, 64);
    Li(c, 8, a - d);
    Emit(c, Below(rng, 2) ? op + 0x40 : op + 0x80, 1 + Below(rng, 6), 8, d);
  }
}

// A store into the instruction right after it: the next instruction must run as stored.
void StoreIntoNext(Rng& rng, enc::Code& c) {
  // li r9, <next>; li r10, <word>; stw/sth/stb r10, [r9]; <addq r1, k> (rewritten)
  const uint32_t next = c.Here() + 6 + 6 + 2;
  Li(c, 9, next);
  const uint16_t word = static_cast<uint16_t>((0x2D << 8) | (Below(rng, 16) << 4) | 1);
  const uint32_t value = Below(rng, 4) == 0 ? Word(rng) : word;
  Li(c, 10, value);
  static constexpr uint8_t kStores[] = {0x44, 0x45, 0x46};
  Emit(c, kStores[Below(rng, 3)], 10, 9);
  Emit(c, 0x2D, Below(rng, 16), 1);
  Emit(c, 0x2D, Below(rng, 16), 2);
  Emit(c, 0x2D, Below(rng, 16), 3);
}

// A subroutine in another block, called, rewritten by a store (its immediate or its operation),
// and called again.
void StoreIntoOtherBlock(Rng& rng, enc::Code& c) {
  const uint32_t skip = JumpAhead(c, 0);
  const uint32_t routine = c.Here();
  Emit(c, 0xEA, Below(rng, 9), 3, Word(rng));  // alu r3, imm32
  Emit(c, 0x3A, 0, 0);                         // ret
  Land(c, skip);
  for (int round = 0; round < 2; ++round) {
    EmitOperand(c, 0xBA, 0, routine);  // call
    Li(c, 9, routine + (Below(rng, 2) ? 2 : 0));
    Li(c, 10, Word(rng));
    Emit(c, Below(rng, 2) ? 0x44 : 0x45, 10, 9);
  }
  EmitOperand(c, 0xBA, 0, routine);
}

// Data inside the loop's code, jumped over: stores of each width into it, in the granule of the
// code that runs; now and then one that runs from the data into the instruction after it and
// turns that li r9 into li r15 (the rest of its bytes kept), or a store of the bytes already there
// at an address from the jump before the data to the store after it, which may touch code (its
// own instruction included).
void StoreBesideCode(Rng& rng, enc::Code& c) {
  const uint32_t skip = JumpAhead(c, 0);
  const uint32_t data = c.Here();
  for (int i = 0; i < 8; ++i) c.bytes.push_back(static_cast<uint8_t>(Word(rng)));
  Land(c, skip);
  static constexpr struct {
    uint8_t load, store;
    uint32_t size;
  } kWidths[] = {{0x40, 0x44, 4}, {0x42, 0x46, 2}, {0x41, 0x45, 1}};
  const auto& w = kWidths[Below(rng, 3)];
  const uint32_t mode = Below(rng, 4);
  if (mode >= 2) {
    Li(c, 9, data + Below(rng, 8 - w.size + 1));
    Li(c, 10, Word(rng));
  } else if (mode == 1 && w.size > 1) {
    const uint32_t at = data + 8 - w.size + 1 + Below(rng, w.size - 1);
    // Past the data: the li's register byte (r9 -> r15, which nothing else writes), its opcode,
    // the low byte of `at`.
    const uint8_t next[] = {0x0F, 0xE8, static_cast<uint8_t>(at)};
    uint32_t value = 0;
    for (uint32_t k = 0; k < w.size; ++k) {
      const uint32_t a = at + k - data;
      const uint32_t byte = a < 8 ? Below(rng, 256) : next[a - 8];
      value |= byte << (8 * k);
    }
    Li(c, 9, at);
    Li(c, 10, value);
  } else {
    Li(c, 9, skip + Below(rng, 4 + 8 + 6 + 2 + 2));
    Emit(c, w.load, 10, 9);
  }
  Emit(c, w.store, 10, 9);
  Emit(c, 0x40, 1 + Below(rng, 6), 9);  // ldw back
}

// An immediate of a later instruction in the loop raised by a store on every pass: the
// instruction must run with the value stored.
void SelfPatchedImmediate(Rng& rng, enc::Code& c) {
  const bool wide = Below(rng, 2) == 0;
  const uint32_t li = c.Here();
  Li(c, 9, 0);                         // the immediate's address, set below
  Emit(c, wide ? 0x40 : 0x42, 10, 9);  // ldw / ldh r10, [r9]
  Emit(c, 0x2D, Below(rng, 16), 10);   // addq r10, k
  Emit(c, wide ? 0x44 : 0x46, 10, 9);  // stw / sth r10, [r9]
  Filler(rng, c, Below(rng, 3));
  const uint32_t patched = c.Here();
  Emit(c, wide ? 0xEA : 0xAA, Below(rng, 9), 1 + Below(rng, 6), Word(rng));  // alu r, imm
  enc::PatchWord(c, li + 2, patched + 2);
  Emit(c, 0x04, 1 + Below(rng, 6), kFlags);
}

// A routine copied to the copy area byte by byte and called there, then a changed copy called
// again.
void CopyAndCall(Rng& rng, enc::Code& c) {
  const uint32_t skip = JumpAhead(c, 0);
  const uint32_t routine = c.Here();
  Emit(c, 0xEA, 0, 4, Word(rng));  // add r4, imm32
  Emit(c, 0x14, 4, 5);             // sub r4, r5
  Emit(c, 0x3A, 0, 0);             // ret
  const uint32_t length = c.Here() - routine;
  Land(c, skip);
  const uint32_t target = kCopyArea + 2 * Below(rng, 8);
  for (int round = 0; round < 2; ++round) {
    Li(c, 11, routine);
    Li(c, 12, target);
    Li(c, 13, length);
    const uint32_t loop = c.Here();
    Emit(c, 0x41, 14, 11);    // ldb r14, [r11]
    Emit(c, 0x45, 14, 12);    // stb r14, [r12]
    Emit(c, 0x2D, 0, 11);     // addq r11, 1
    Emit(c, 0x2D, 0, 12);     // addq r12, 1
    Emit(c, 0xAA, 2, 13, 1);  // sub r13, 1
    JumpIf(c, 0x07, loop);    // jr.nz loop
    EmitOperand(c, 0xBA, 0, target);
    // Change the copy's immediate for the next round.
    Li(c, 9, routine + 2 + Below(rng, 4));
    Li(c, 10, Word(rng));
    Emit(c, 0x45, 10, 9);
  }
}

// An inner loop on S15 with a condition byte that combines the counter with a flag, and flag
// producers inside.
void CountedCombined(Rng& rng, enc::Code& c) {
  Li(c, 7, 1 + Below(rng, 20));
  Emit(c, 0x05, kCounterB, 7);
  const uint32_t loop = c.Here();
  FlagProducer(rng, c);
  Filler(rng, c, Below(rng, 3));
  FlagProducer(rng, c);
  // --S15 with CF, !CF, ZF, !ZF, OF or a previous flag; or both counters.
  static constexpr uint8_t kWith[] = {0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0xA, 0xB, 0xE, 0xF, 0x0, 0x8};
  const uint8_t other = kWith[Below(rng, std::size(kWith))];
  const uint8_t cond =
      Below(rng, 2) ? static_cast<uint8_t>(0x90 | other) : static_cast<uint8_t>((other << 4) | 0x9);
  if (c.Here() - loop <= 30 && Below(rng, 2) == 0) {
    Emit(c, 0x38, 9, (c.Here() - loop) / 2);  // jr.d15 back, short form
  } else {
    JumpIf(c, cond, loop);
  }
}

// S1 written, one flag update, then a branch on the previous flags, and a return on them.
void PreviousFlagsAfterS1Write(Rng& rng, enc::Code& c) {
  Li(c, 7, Word(rng));
  Emit(c, 0x05, kFlags, 7);
  if (Below(rng, 2)) FlagProducer(rng, c);
  const uint32_t over = JumpAhead(c, static_cast<uint8_t>(10 + Below(rng, 6)));
  Emit(c, 0x2D, 1, 1);
  Land(c, over);
  const uint32_t over2 =
      JumpAhead(c, static_cast<uint8_t>(((10 + Below(rng, 6)) << 4) | (2 + Below(rng, 6))));
  Emit(c, 0x2D, 1, 2);
  Land(c, over2);
  Emit(c, 0x04, 3, kFlags);
}

// Carry chains: add, then adc / sbb / rcl / rcr across registers, memory and immediates.
void AdcChain(Rng& rng, enc::Code& c) {
  Emit(c, Below(rng, 2) ? 0x10 : 0x14, 1 + Below(rng, 6), 1 + Below(rng, 6));
  Li(c, 8, kScratch + 4 * Below(rng, 8));
  const uint32_t n = 2 + Below(rng, 6);
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned h = 1 + Below(rng, 6), l = 1 + Below(rng, 6);
    switch (Below(rng, 7)) {
      case 0: Emit(c, 0x12, h, l); break;
      case 1: Emit(c, 0x16, h, l); break;
      case 2: Emit(c, 0x53, h, 8); break;  // adc r, [r8]
      case 3: Emit(c, 0x52, h, 8); break;  // adc [r8], r
      case 4: Emit(c, 0xAA, Below(rng, 2) ? 1 : 3, l, Word(rng)); break;
      case 5: Emit(c, 0x69, 14 + Below(rng, 2), l); break;  // rcl / rcr by 1
      default: Emit(c, 0x00, h, l); break;                  // a move keeps the carry
    }
  }
  Emit(c, 0x04, 1 + Below(rng, 6), kFlags);
}

// Shifts and rotates by 0, 1, 31, 32 and 33, from a register and as immediates, with the flags
// read after.
void ShiftCounts(Rng& rng, enc::Code& c) {
  static constexpr uint32_t kCounts[] = {0, 1, 31, 32, 33};
  const uint32_t count = kCounts[Below(rng, 5)];
  const unsigned r = 1 + Below(rng, 6);
  if (Below(rng, 2)) {
    Li(c, 7, count);
    Emit(c, static_cast<uint8_t>(0x08 + Below(rng, 8)), r, 7);
  } else {
    Emit(c, Below(rng, 2) ? 0xA9 : 0xE9, 8 + Below(rng, 8), r, count);
  }
  if (Below(rng, 2)) {
    const uint32_t over = JumpAhead(c, static_cast<uint8_t>(2 + Below(rng, 6)));
    Emit(c, 0x2D, 1, 4);
    Land(c, over);
  }
  Emit(c, 0x04, 1 + Below(rng, 6), kFlags);
}

// A branch, a conditional move or a carry-in reading the flags at a loop head, reached from a
// producer before the loop and, around it, from producers followed by the counter's test.
void ReaderAtLoopHead(Rng& rng, enc::Code& c) {
  FlagProducer(rng, c);
  Li(c, 7, 1 + Below(rng, 12));
  Emit(c, 0x05, kCounterB, 7);
  const uint32_t loop = c.Here();
  static constexpr uint8_t kReads[] = {0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0xA, 0xB, 0xC, 0xE, 0xF};
  const uint8_t cond = kReads[Below(rng, std::size(kReads))];
  switch (Below(rng, 3)) {
    case 0: {
      const uint32_t over = JumpAhead(c, cond);
      Emit(c, 0x2D, Below(rng, 16), 1);
      Land(c, over);
      break;
    }
    case 1: Emit(c, 0xA8, cond & 15u, 2, Word(rng) & 0xFFFFu); break;  // li.cond r2, imm16
    default: Emit(c, Below(rng, 2) ? 0x12 : 0x16, 3, 1 + Below(rng, 6)); break;  // adc / sbb
  }
  FlagProducer(rng, c);
  Filler(rng, c, Below(rng, 3));
  if (Below(rng, 2)) FlagProducer(rng, c);
  JumpIf(c, 0x09, loop);  // --S15
}

// A loop whose body spans two blocks (chained both ways), with producers in each and the flags
// read after it.
void LoopOverTwoBlocks(Rng& rng, enc::Code& c) {
  Li(c, 7, 1 + Below(rng, 12));
  Emit(c, 0x05, kCounterB, 7);
  const uint32_t first = c.Here();
  FlagProducer(rng, c);
  Filler(rng, c, Below(rng, 2));
  const uint32_t toSecond = JumpAhead(c, 0);
  Halt(c);
  Land(c, toSecond);
  FlagProducer(rng, c);
  if (Below(rng, 2)) FlagProducer(rng, c);
  static constexpr uint8_t kBack[] = {0x09, 0x09, 0x29, 0x39, 0x69, 0x79, 0xA9, 0xE9};
  JumpIf(c, kBack[Below(rng, std::size(kBack))], first);
  const uint32_t over = JumpAhead(c, static_cast<uint8_t>(2 + Below(rng, 6)));
  Emit(c, 0x2D, Below(rng, 16), 4);
  Land(c, over);
}

// Flags produced before a call and read in the callee (S1 and a branch), and after the return.
void FlagsAcrossCallAndReturn(Rng& rng, enc::Code& c) {
  const uint32_t skip = JumpAhead(c, 0);
  const uint32_t routine = c.Here();
  Emit(c, 0x04, 3, kFlags);
  const uint32_t over = JumpAhead(c, static_cast<uint8_t>(10 + Below(rng, 6)));
  Emit(c, 0x2D, Below(rng, 16), 2);
  Land(c, over);
  if (Below(rng, 2)) FlagProducer(rng, c);
  Emit(c, 0x3A, 0, 0);  // ret
  Land(c, skip);
  FlagProducer(rng, c);
  if (Below(rng, 2)) FlagProducer(rng, c);
  EmitOperand(c, 0xBA, 0, routine);  // call
  const uint32_t after = JumpAhead(c, static_cast<uint8_t>(2 + Below(rng, 6)));
  Emit(c, 0x2D, Below(rng, 16), 5);
  Land(c, after);
  Emit(c, 0x04, 6, kFlags);
}

// A loop that walks an access up to and past the limit, flags produced around it: the fault
// comes in the middle of a hot loop.
void LoopPastTheLimit(Rng& rng, enc::Code& c) {
  const uint32_t step = 1 + Below(rng, 4);
  Li(c, 8, kLimit - step * Below(rng, 6) - Below(rng, 3));
  Li(c, 7, 40);
  Emit(c, 0x05, kCounterB, 7);
  const uint32_t loop = c.Here();
  FlagProducer(rng, c);
  static constexpr uint8_t kAccess[] = {0x40, 0x41, 0x42, 0x44, 0x45, 0x46, 0x51, 0x50};
  Emit(c, kAccess[Below(rng, std::size(kAccess))], 1 + Below(rng, 6), 8);
  FlagProducer(rng, c);
  Emit(c, 0xAA, 0, 8, step);  // add r8, step
  JumpIf(c, 0x09, loop);
}

// A branch on a flag over one register instruction (ALU, small add, move, constant), with the
// skipped instruction's flags then seen by a read of S1, a branch, a fault or an exit.
void BranchOverOne(Rng& rng, enc::Code& c) {
  FlagProducer(rng, c);
  static constexpr uint8_t kConds[] = {0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  const uint8_t cond = kConds[Below(rng, std::size(kConds))];
  const bool shortForm = Below(rng, 2) == 0;
  const uint32_t over = shortForm ? c.Here() : JumpAhead(c, cond);
  if (shortForm) Emit(c, 0x39, cond, 0);  // jr.cond forward, its count set below
  const unsigned h = 1 + Below(rng, 6), l = 1 + Below(rng, 6);
  switch (Below(rng, 5)) {
    case 0: {
      static constexpr uint8_t kOps[] = {0x10, 0x14, 0x18, 0x1A, 0x1C, 0x1E, 0x20};
      Emit(c, kOps[Below(rng, std::size(kOps))], h, l);
      break;
    }
    case 1: Emit(c, Below(rng, 2) ? 0xAA : 0xEA, Below(rng, 9), l, Word(rng)); break;
    case 2: Emit(c, 0x2D, Below(rng, 16), l); break;
    case 3: Emit(c, 0x00, h, l); break;
    default: Emit(c, 0xE8, 0, l, Word(rng)); break;
  }
  if (shortForm) {
    c.bytes[over - c.origin] =
        static_cast<uint8_t>(uint32_t{cond} << 4 | (c.Here() - over - 4) / 2);
  } else {
    Land(c, over);
  }
  switch (Below(rng, 4)) {
    case 0: Emit(c, 0x04, 1 + Below(rng, 6), kFlags); break;
    case 1: {
      const uint32_t after = JumpAhead(c, kConds[Below(rng, std::size(kConds))]);
      Emit(c, 0x2D, 1, 6);
      Land(c, after);
      break;
    }
    case 2:
      Li(c, 8, kLimit - 1 + Below(rng, 3));
      Emit(c, 0x41, 1 + Below(rng, 6), 8);  // ldb, faulting past the limit
      break;
    default: break;  // the next shape, or the loop's exit
  }
}

using Builder = void (*)(Rng&, enc::Code&);

// clang-format off
constexpr struct {
  const char* name;
  Builder build;
} kShapes[] = {
  {"fault after a flag producer", FaultAfterFlags},
  {"accesses around the limit",   AroundTheLimit},
  {"loop past the limit",         LoopPastTheLimit},
  {"branch over one instruction", BranchOverOne},
  {"store into the next instruction", StoreIntoNext},
  {"store into another block",    StoreIntoOtherBlock},
  {"store beside the code",       StoreBesideCode},
  {"self-patched immediate",      SelfPatchedImmediate},
  {"code copied and called",      CopyAndCall},
  {"counted loop, combined condition", CountedCombined},
  {"previous flags after an S1 write", PreviousFlagsAfterS1Write},
  {"carry chain",                 AdcChain},
  {"shift counts",                ShiftCounts},
  {"reader at a loop head",       ReaderAtLoopHead},
  {"loop over two blocks",        LoopOverTwoBlocks},
  {"flags across a call and return", FlagsAcrossCallAndReturn},
};
// clang-format on
constexpr size_t kFaulting = 4;  // the shapes first in the table may end the run by a fault

// A program of shapes in a loop on S14: the stack and the scratch registers set first, a few
// shapes (the one under test always among them) with filler between, a trap to the host now and
// then, and the flags read at the end.
Scenario Build(uint32_t seed, size_t focus) {
  Rng rng(seed);
  Scenario s{{}, seed, false, ThresholdFor(seed)};
  enc::Code& c = s.code;
  Li(c, 7, kStack + 4 * Below(rng, 16));
  Emit(c, 0x05, kSP, 7);
  Li(c, 7, 2 + Below(rng, 12));
  Emit(c, 0x05, kCounterA, 7);
  const uint32_t loop = c.Here();
  const uint32_t shapes = 1 + Below(rng, 4);
  const uint32_t at = Below(rng, shapes);
  for (uint32_t i = 0; i < shapes; ++i) {
    Filler(rng, c, Below(rng, 4));
    // The other shapes are ones that do not end the run by a fault.
    kShapes[i == at ? focus : kFaulting + Below(rng, std::size(kShapes) - kFaulting)].build(rng, c);
    if (Below(rng, 8) == 0) EmitOperand(c, 0xBE, static_cast<uint8_t>(2 + Below(rng, 8)), 0);
  }
  JumpIf(c, 0x08, loop);  // --S14
  Emit(c, 0x04, 1, kFlags);
  Halt(c);
  return s;
}

}  // namespace shape

TEST(Differential, BlockShapes) {
  const uint64_t programs = EnvNumber("ZEK_DIFF_SHAPES", 3000);
  const auto first = static_cast<uint32_t>(EnvNumber("ZEK_DIFF_SEED", 1));
  for (size_t focus = 0; focus < std::size(shape::kShapes); ++focus) {
    const uint64_t liveBefore = gPassesWithLiveImmediates;
    const uint64_t count = programs / std::size(shape::kShapes) + 1;
    for (uint64_t k = 0; k < count; ++k) {
      const auto seed = static_cast<uint32_t>(first + k);
      ASSERT_TRUE(RunBoth(shape::Build(seed, focus)))
          << shape::kShapes[focus].name << ", seed " << seed << " (replay: ZEK_DIFF_SEED=" << seed
          << " ZEK_DIFF_SHAPES=1)";
    }
    // The rewritten immediates reach the path that reads them from memory: in at least one pass
    // for every four programs (many translate late or not at all).
    const uint64_t live = gPassesWithLiveImmediates - liveBefore;
    if (EngineBuilt(Engine::Translate) && count >= 64 &&
        shape::kShapes[focus].build == shape::SelfPatchedImmediate) {
      EXPECT_GE(live, count / 4) << "passes with rewritten immediates read from memory";
    }
  }
#if defined(ZEK_JIT) && defined(__linux__) && defined(__x86_64__)
  // The shapes around the limit ran translated on guarded memory: faults came through the guard.
  if (programs >= 100) {
    EXPECT_GT(gGuardFaults, 0u);
  }
#endif
}

// Hand-written sequences where lazy flags are easiest to get wrong: the previous byte after an
// S1 write, carry-ins after flag-free instructions, S1 read between updates.
TEST(Differential, FlagSequences) {
  using enc::Emit;
  struct Case {
    const char* name;
    void (*build)(enc::Code&);
  };
  // clang-format off
  const Case cases[] = {
    {"write S1, one update, read", [](enc::Code& c) {
       Emit(c, 0xE8, 0, 1, 0xFFFFFFFF); Emit(c, 0x05, kFlags, 1); Emit(c, 0x10, 2, 3);
       Emit(c, 0x04, 4, kFlags); Emit(c, 0xFF, 0, 0); }},
    {"write S1, branch on previous flags", [](enc::Code& c) {
       Emit(c, 0xE8, 0, 1, 0x0000D9FF); Emit(c, 0x05, kFlags, 1); Emit(c, 0x1C, 2, 2);
       Emit(c, 0x39, 10, 1); Emit(c, 0x2D, 0, 5); Emit(c, 0x39, 12, 1); Emit(c, 0x2D, 0, 6);
       Emit(c, 0x39, 14, 1); Emit(c, 0x2D, 0, 7); Emit(c, 0xFF, 0, 0); }},
    {"adc chain across moves", [](enc::Code& c) {
       Emit(c, 0xE8, 0, 1, 0xFFFFFFFF); Emit(c, 0xE8, 0, 2, 1); Emit(c, 0x10, 1, 2);
       Emit(c, 0x00, 3, 1); Emit(c, 0x12, 3, 2); Emit(c, 0x0E, 3, 2); Emit(c, 0x16, 4, 3);
       Emit(c, 0x04, 5, kFlags); Emit(c, 0xFF, 0, 0); }},
    {"read S1 twice between updates", [](enc::Code& c) {
       Emit(c, 0x14, 1, 1); Emit(c, 0x04, 2, kFlags); Emit(c, 0x04, 3, kFlags);
       Emit(c, 0x69, 10, 2); Emit(c, 0x04, 4, kFlags); Emit(c, 0x05, kFlags, 4);
       Emit(c, 0x04, 5, kFlags); Emit(c, 0xFF, 0, 0); }},
    {"counted loop with a basic condition in a condition byte", [](enc::Code& c) {
       // S14 = 5; loop: add r1, r2; jr.c (byte 0x02) over addq r3; jr.d14 back to the add;
       // then jr.nz (byte 0x07) over addq r5; read S1.
       Emit(c, 0xE8, 0, 4, 5); Emit(c, 0x05, kCounterA, 4); Emit(c, 0x10, 1, 2);
       Emit(c, 0xB9, 0x02, 0, 6); Emit(c, 0x2D, 0, 3); Emit(c, 0x38, 8, 4);
       Emit(c, 0xB9, 0x07, 0, 6); Emit(c, 0x2D, 0, 5); Emit(c, 0x04, 6, kFlags);
       Emit(c, 0xFF, 0, 0); }},
    {"trap exit keeps lazy flags", [](enc::Code& c) {
       Emit(c, 0x14, 1, 2); Emit(c, 0xBE, 0, 0x05, 0); Emit(c, 0x12, 1, 2);
       Emit(c, 0xBE, 0, 0x07, 0); Emit(c, 0xFF, 0, 0); }},
  };
  // clang-format on
  for (const Case& k : cases) {
    for (uint32_t seed = 0; seed < 64; ++seed) {
      Scenario s{{}, seed, false, ThresholdFor(seed)};
      k.build(s.code);
      ASSERT_TRUE(RunBoth(s)) << k.name << " seed " << seed;
    }
  }
}

// The clock and input services under a virtual clock and a scripted input: each machine has its
// own clock, advanced by the instructions its engine reports run, and its own copy of the script.
// Every engine must see the same times, slots and events, so it must count the same instructions
// as the reference loop up to every service call.
struct ServiceMachine {
  ServiceClock clock;
  InputState input;
  InputFeed feed;
};

ServiceMachine gServiceRef;
ServiceMachine gServiceEngine[std::size(kEngines)];

std::vector<InputEvent> RandomScript(Rng& rng) {
  std::vector<InputEvent> events;
  uint64_t slot = 0;
  const uint32_t n = Below(rng, 40);
  for (uint32_t i = 0; i < n; ++i) {
    slot += Below(rng, 3);
    const uint32_t kind = 1 + Below(rng, 7);
    events.push_back(
        {kind, Below(rng, 4) == 0 ? Word(rng) : Below(rng, 300), Below(rng, 64), slot});
  }
  return events;
}

// An instruction that touches registers and flags only: arithmetic, shifts, packed lanes and
// byte shuffles in register and immediate forms, so that the program lives long enough to call
// the services many times.
void EmitRegisterOnly(Rng& rng, enc::Code& code) {
  for (;;) {
    const auto op = static_cast<uint8_t>(Word(rng));
    const OpInfo& info = kOpTable[op];
    const Family f = info.family;
    const bool registers = f == Family::Alu || f == Family::AluImm || f == Family::Shift ||
                           f == Family::Packed || f == Family::PackedImm || f == Family::Shuffle ||
                           f == Family::Order;
    const bool memory = info.form == Form::RegMem || info.form == Form::Mem ||
                        info.form == Form::AluMemDst || info.form == Form::AluMemSrc ||
                        info.form == Form::SmallConst;
    if (!registers || memory) continue;
    return enc::EmitOperand(code, op, static_cast<uint8_t>(Word(rng)), Word(rng));
  }
}

// Serves a trap 4 or 5 of the tagged image; the others resume at once.
void Serve(MachineState& m, const RunExit& e, ServiceMachine& s) {
  if (e.kind != ExitKind::Trap) return;
  if (e.code == 4) ClockService(m, s.clock);
  if (e.code == 5) InputService(m, s.input, s.feed, s.clock);
}

::testing::AssertionResult RunWithServices(uint32_t seed) {
  Rng rng(seed);
  Scenario s{{}, seed, false, ThresholdFor(seed)};
  const uint32_t count = 4 + Below(rng, 40);
  for (uint32_t i = 0; i < count; ++i) {
    if (Below(rng, 3) == 0) {
      // R1 for a sleep or a key code, then the trap with its function code in R0.
      const uint32_t r1 = Below(rng, 2) ? Below(rng, 40) : Word(rng);
      enc::Emit(s.code, 0xE8, 0, 1, r1);
      const uint16_t function =
          static_cast<uint16_t>(Below(rng, 8) == 0 ? Word(rng) : Below(rng, 4));
      enc::EmitOperand(s.code, 0xBE, static_cast<uint8_t>(4 + Below(rng, 2)), function);
    } else if (Below(rng, 8) == 0) {
      EmitRandom(rng, s.code, kMemory + 40, true);
    } else {
      EmitRegisterOnly(rng, s.code);
    }
  }
  // Round again, so that the services are called many times over frames and sleeps.
  enc::EmitOperand(s.code, 0xB8, 0, s.code.origin);
  const std::vector<InputEvent> script = RandomScript(rng);
  const uint32_t fps = Below(rng, 2) ? kDefaultFps : 1 + Below(rng, kMaxFps);
  std::vector<uint8_t> image =
      enc::BuildImage(enc::Header{kMemory, s.code.origin, 0}, s.code.bytes);
  enc::TagExtensions(image, kExtClock | kExtInput);
  const auto prepare = [&](MachineState& m, ServiceMachine& sm) {
    ResetMachine(m);
    if (!LoadImageBytes(image, m).ok()) return false;
    Randomise(m, Rng(seed ^ 0x5EED), false);
    StartClock(ClockKind::Virtual, fps, sm.clock);
    ResetInput(sm.input, sm.feed);
    sm.input.script = script;
    return true;
  };
  if (!prepare(gMachines.ref, gServiceRef)) return ::testing::AssertionFailure() << "cannot load";
  for (size_t e = 0; e < std::size(kEngines); ++e) {
    if (Compared(kEngines[e]) && !prepare(gMachines.engine[e], gServiceEngine[e]))
      return ::testing::AssertionFailure() << "cannot load";
  }
  PrepareEngines(s);
  for (int run = 0; run < 32 * kResumes; ++run) {
    uint64_t refBudget = kBudget;
    const RunExit want = RunReference(gMachines.ref, RunPolicy::Budgeted(refBudget));
    AdvanceClock(kBudget - refBudget, gServiceRef.clock);
    Serve(gMachines.ref, want, gServiceRef);
    for (size_t e = 0; e < std::size(kEngines); ++e) {
      if (!Compared(kEngines[e])) continue;
      ServiceMachine& sm = gServiceEngine[e];
      uint64_t budget = kBudget;
      const RunExit got = RunEngine(gMachines.engine[e], RunPolicy::Budgeted(budget), kEngines[e]);
      AdvanceClock(kBudget - budget, sm.clock);
      Serve(gMachines.engine[e], got, sm);
      const auto where = [&] {
        return std::string(", ") + EngineName(kEngines[e]) + " engine, run " + std::to_string(run);
      };
      if (auto same = SameExit(want, got); !same) return same << where();
      if (auto same = SameMachine(gMachines.ref, gMachines.engine[e]); !same)
        return same << where();
      if (ClockNowNs(sm.clock) != ClockNowNs(gServiceRef.clock) ||
          sm.input.count != gServiceRef.input.count || sm.input.next != gServiceRef.input.next)
        return ::testing::AssertionFailure() << "clock or input state" << where();
    }
    if (want.kind != ExitKind::Budget && (want.kind != ExitKind::Trap || want.code == 0)) break;
  }
  return ::testing::AssertionSuccess();
}

TEST(Differential, ClockAndInputServices) {
  const uint64_t programs = EnvNumber("ZEK_DIFF_PROGRAMS", 10000) / 10;
  const auto first = static_cast<uint32_t>(EnvNumber("ZEK_DIFF_SEED", 1));
  for (uint64_t k = 0; k < programs; ++k) {
    const auto seed = static_cast<uint32_t>(first + k);
    ASSERT_TRUE(RunWithServices(seed))
        << "seed " << seed << " (replay: ZEK_DIFF_SEED=" << seed << " ZEK_DIFF_PROGRAMS=10)";
  }
}

}  // namespace
}  // namespace zek
