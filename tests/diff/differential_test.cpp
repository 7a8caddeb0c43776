// The fast loop against the reference loop: random machines run on both, and every register, S1
// and S2 included, the exit code and every byte of memory must agree after every run.
//
// ZEK_DIFF_SECONDS (default 2) bounds the random-program test; ZEK_DIFF_SEED picks its first seed.
// A failure prints the seed, so one case can be replayed with ZEK_DIFF_SEED=n ZEK_DIFF_SECONDS=0.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "asm/encoder.h"
#include "core/bytes.h"
#include "core/machine.h"
#include "exec/reference.h"
#include "isa/isa.h"
#include "support/machine_util.h"

namespace zek {
namespace {

constexpr uint32_t kMemory = 1024;  // limit 1064
constexpr uint64_t kBudget = 4000;  // instructions per run
constexpr int kResumes = 6;         // runs per machine while traps exit to the host

using Rng = std::mt19937;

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
    case 0: return rng();
    case 1: return limit - 3 + Below(rng, 8);  // around the limit
    case 2: return Below(rng, 64);
    default: return Below(rng, limit + 8);
  }
}

uint32_t Immediate(Rng& rng, uint32_t limit) {
  switch (Below(rng, 4)) {
    case 0: return rng();
    case 1: return static_cast<uint32_t>(static_cast<int32_t>(Below(rng, 129)) - 64);
    default: return Address(rng, limit);
  }
}

// One random instruction; `flagHeavy` draws mostly from kFlagOpcodes.
void EmitRandom(Rng& rng, enc::Code& code, uint32_t limit, bool flagHeavy) {
  uint8_t op = static_cast<uint8_t>(rng());
  if (flagHeavy && Below(rng, 4) != 0) {
    op = kFlagOpcodes.first[Below(rng, static_cast<uint32_t>(kFlagOpcodes.second))];
  }
  if (op == 0xFF && Below(rng, 4) != 0) op = 0x00;  // fewer halts
  uint8_t operand = static_cast<uint8_t>(rng());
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
  bool narrowWindow;  // second window smaller than memory
};

// Random registers, S1, counters, a trap table or none, and random bytes after the code.
void Randomise(MachineState& m, Rng rng, bool narrowWindow) {
  const uint32_t limit = m.limit;
  for (auto& r : m.R) r = Below(rng, 2) ? Address(rng, limit) : rng();
  for (auto& x : m.X) x = rng();
  for (unsigned i = 0; i < 16; ++i) {
    if (i != kSavedPC) m.S[i] = rng();
  }
  m.S[kSP] = Below(rng, 8) == 0 ? limit - 4 + Below(rng, 12) : Below(rng, limit);
  m.S[kCounterA] = Below(rng, 24);
  m.S[kCounterB] = Below(rng, 24);
  m.S[kTrapBase] = 0;
  const uint32_t codeEnd = enc::kBodyStart + Load32(m.header + 4);
  for (uint32_t a = codeEnd; a < limit; ++a) m.memory[a] = static_cast<uint8_t>(rng());
  if (Below(rng, 2) == 0) {
    // A table with some handlers inside the machine, some 0, some out of range.
    const uint32_t table = Below(rng, 5) == 0 ? limit - Below(rng, 64) : Below(rng, limit / 2);
    m.S[kTrapBase] = table;
    for (uint32_t n = 0; n < 256 && table + 4 * n + 4 <= limit; ++n) {
      const uint32_t pick = Below(rng, 4);
      const uint32_t handler = pick == 0 ? 0 : pick == 1 ? rng() : Below(rng, limit);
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
    if (want.R[i] != got.R[i]) return ::testing::AssertionFailure() << "R" << i;
    if (want.S[i] != got.S[i]) {
      return ::testing::AssertionFailure()
             << "S" << i << " reference " << std::hex << want.S[i] << " fast " << got.S[i];
    }
    if (want.X[i] != got.X[i]) return ::testing::AssertionFailure() << "X" << i;
  }
  const size_t bytes = size_t{want.limit} + kBufferSlack;
  for (size_t a = 0; a < bytes; ++a) {
    if (want.memory[a] != got.memory[a]) {
      return ::testing::AssertionFailure() << "memory at " << a;
    }
  }
  return ::testing::AssertionSuccess();
}

// The reference, the bounded fast and the unbounded fast machine of the scenario being run.
struct Machines {
  MachineState ref, fast, plain;
};

Machines gBoth;

bool Prepare(MachineState& m, const Scenario& s) {
  if (!test::LoadCode(m, s.code, enc::Header{kMemory, enc::kBodyStart, 0})) return false;
  Randomise(m, Rng(s.seed ^ 0x5EED), s.narrowWindow);
  return true;
}

// Runs the scenario on both loops, resuming after trap exits, and compares after every run. A
// scenario that ends within its budget also runs on the unbounded fast loop.
::testing::AssertionResult RunBoth(const Scenario& s) {
  if (!Prepare(gBoth.ref, s) || !Prepare(gBoth.fast, s)) {
    return ::testing::AssertionFailure() << "cannot load";
  }
  const bool plain = Prepare(gBoth.plain, s);
  bool ended = false;
  for (int run = 0; run < kResumes && !ended; ++run) {
    uint64_t refBudget = kBudget, fastBudget = kBudget;
    const RunExit wantExit = RunReference(gBoth.ref, RunPolicy::Budgeted(refBudget));
    const RunExit gotExit = Run(gBoth.fast, RunPolicy::Budgeted(fastBudget));
    const uint32_t want = wantExit.code;
    if (auto same = SameExit(wantExit, gotExit); !same) return same << ", run " << run;
    if (refBudget != fastBudget) {
      return ::testing::AssertionFailure()
             << "budget " << refBudget << " vs " << fastBudget << ", run " << run;
    }
    if (auto same = SameMachine(gBoth.ref, gBoth.fast); !same) return same << ", run " << run;
    const bool finished = refBudget > 0;
    if (plain && finished) {
      if (auto same = SameExit(wantExit, Run(gBoth.plain, RunPolicy::Unbounded())); !same) {
        return same << ", unbounded";
      }
      if (auto same = SameMachine(gBoth.ref, gBoth.plain); !same) return same << ", unbounded";
    }
    ended = want == 0 || !finished;
  }
  return ::testing::AssertionSuccess();
}

Scenario RandomScenario(uint32_t seed) {
  Rng rng(seed);
  Scenario s{{}, seed, Below(rng, 4) == 0};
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
      enc::EmitOperand(first, static_cast<uint8_t>(op), static_cast<uint8_t>(rng()),
                       Immediate(rng, kMemory + 40));
      s.code.bytes.insert(s.code.bytes.begin(), first.bytes.begin(), first.bytes.end());
      ASSERT_TRUE(RunBoth(s)) << "opcode " << std::hex << op << std::dec << " seed " << seed;
    }
  }
}

// Random programs for a bounded time: random opcodes, or mostly flag setters and readers with S1
// transfers, traps with and without a table, faults, counters and self-changing code.
TEST(Differential, RandomPrograms) {
  const auto seconds = std::chrono::seconds(EnvNumber("ZEK_DIFF_SECONDS", 2));
  const auto start = std::chrono::steady_clock::now();
  uint32_t seed = static_cast<uint32_t>(EnvNumber("ZEK_DIFF_SEED", 1));
  uint64_t cases = 0;
  do {
    ASSERT_TRUE(RunBoth(RandomScenario(seed))) << "seed " << seed;
    ++seed;
    ++cases;
  } while (std::chrono::steady_clock::now() - start < seconds);
  RecordProperty("cases", std::to_string(cases));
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
      Scenario s{{}, seed, false};
      k.build(s.code);
      ASSERT_TRUE(RunBoth(s)) << k.name << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace zek
