// Translated code on guarded memory: machine memory seen a second time with an inaccessible page
// from machine address limit + 1 on, so that translated accesses need no compare with the limit.
// Hot loops walk each kind of access up to the limit and past it, and every run ends where the
// reference loop ends: the same registers, S1, S2, memory and fault, whether the access faults
// through the guard page, starts at or below the limit and runs into it (completed by the
// interpreter), or runs on a machine without a guarded view (explicit compares).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "core/machine.h"
#include "exec/reference.h"
#include "exec/run.h"
#include "jit/jit.h"
#include "support/machine_util.h"

namespace zek {
namespace {

// Memory sizes whose limits put machine address 0 at different places in its page: limit + 1 is
// one byte past a page boundary (machine memory starts 4095 bytes into the object), 3 bytes
// before one (3 bytes in), and a larger machine over many pages.
constexpr uint32_t kSizes[] = {4053, 4049, 70000};

uint32_t LimitOf(uint32_t size) {
  return (size + 43) & ~3u;
}

// Programs as text with LIMIT standing for the machine's limit (and LIMIT-n, LIMIT+n).
struct Case {
  const char* name;
  const char* source;
};

// Each loop runs hot (translated at once) and walks its access over the last bytes below the
// limit, the limit itself and past it, until the fault; S14 (set to 100 first) ends it with a
// halt if the fault does not come. The stores and loads are summed into registers, so a value
// read or written wrongly shows.
// clang-format off
const Case kCases[] = {
  {"load_word", R"(
        li r1, LIMIT-12
.l:     ldw r2, [r1]
        add r3, r2
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"load_half_signed", R"(
        li r1, LIMIT-12
.l:     ldsh r2, [r1]
        add r3, r2
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"load_byte_displaced", R"(
        li r1, LIMIT-0x120
.l:     ldb r2, [r1 + 0x110]
        add r3, r2
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"load_word_wrapping_below_zero", R"(
        li r1, 12
.l:     ldw r2, [r1 - 4]
        add r3, r2
        addq r1, -1
        jr.d14 .l
        halt)"},
  {"store_word", R"(
        li r1, LIMIT-12
        li r4, 0x01020304
.l:     stw r4, [r1]
        addq r4, 8
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"store_half", R"(
        li r1, LIMIT-12
        li r4, 0x8081
.l:     sth r4, [r1]
        addq r4, 4
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"store_byte_displaced", R"(
        li r1, LIMIT-0x10010
        li r4, 0x55
.l:     stb r4, [r1 + 0x10000]
        addq r4, 1
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"memory_source_alu", R"(
        li r1, LIMIT-12
        li r3, 1
.l:     add r3, [r1]
        mov r5, s1
        xor r3, [r1]
        cmp r3, [r1]
        mov r6, s1
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"memory_source_alu_with_carry", R"(
        li r1, LIMIT-12
        li r3, 0xFFFFFFFF
.l:     add r3, 1
        adc r3, [r1]
        mov r5, s1
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"call_slot_walking_up", R"(
        li r1, LIMIT-42
        mov s0, r1
.l:     addq r2, 1
        jr.d14 .c
        halt
.c:     call .l)"},
  {"call_slot_walking_up_unaligned", R"(
        li r1, LIMIT-41
        mov s0, r1
.l:     addq r2, 1
        jr.d14 .c
        halt
.c:     call .l)"},
  {"conditional_call_not_taken", R"(
        li r1, LIMIT-12
.l:     mov s0, r1
        call.nv .l
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"return_read_walking_up", R"(
        li r1, LIMIT
        li r4, 0
        stw r4, [r1]
        li r1, LIMIT-12
.l:     mov s0, r1
        ret.nv
        addq r1, 1
        jr.d14 .l
        halt)"},
  {"return_taken_at_the_limit", R"(
        li r1, LIMIT
        li r4, .back
        stw r4, [r1]
        li r5, 20
        mov s14, r5
.l:     mov s0, r1
        ret
.back:  addq r2, 1
        jr.d14 .l
        addq r1, 1
        li r5, 20
        mov s14, r5
        jmp .l)"},
  {"return_below_four", R"(
        li r4, 0
        stw r4, [r4]
        stw r4, [r4 + 4]
        stw r4, [r4 + 8]
        stw r4, [r4 + 12]
        li r1, 12
.l:     mov s0, r1
        ret.nv
        addq r1, -1
        jr.d14 .l
        halt)"},
};
// clang-format on

// The source with LIMIT, LIMIT-n and LIMIT+n replaced by numbers.
std::string WithLimit(std::string text, uint32_t limit) {
  for (size_t at = text.find("LIMIT"); at != std::string::npos; at = text.find("LIMIT", at)) {
    size_t end = at + 5;
    int64_t value = limit;
    if (end < text.size() && (text[end] == '-' || text[end] == '+')) {
      size_t digits = 0;
      const int64_t n = std::stoll(text.substr(end + 1), &digits, 0);
      value += text[end] == '-' ? -n : n;
      end += 1 + digits;
    }
    const std::string number = std::to_string(value);
    text.replace(at, end - at, number);
    at += number.size();
  }
  return text;
}

using test::Machines;

void LoadBoth(Machines& ms, const std::string& source, uint32_t size) {
  const as::Result r =
      as::AssembleText(".memory " + std::to_string(size) + "\nstart:\n        li r9, 100\n" +
                       "        mov s14, r9\n" + WithLimit(source, LimitOf(size)));
  ASSERT_TRUE(r.ok) << r.diagnostics;
  ResetMachine(ms.ref);
  ResetMachine(ms.jit);
  ASSERT_TRUE(test::LoadBytes(ms.ref, r.image));
  ASSERT_TRUE(test::LoadBytes(ms.jit, r.image));
  ASSERT_EQ(ms.jit.limit, LimitOf(size));
  ResetTranslations();
}

void ExpectSame(const MachineState& a, const MachineState& b, const RunExit& ea, const RunExit& eb,
                const std::string& what) {
  EXPECT_EQ(ea.kind, eb.kind) << what;
  EXPECT_EQ(ea.code, eb.code) << what;
  EXPECT_EQ(ea.pc, eb.pc) << what;
  EXPECT_EQ(ea.at, eb.at) << what;
  EXPECT_EQ(ea.address, eb.address) << what;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(a.R[i], b.R[i]) << what << ": R" << i;
    EXPECT_EQ(a.S[i], b.S[i]) << what << ": S" << i;
  }
  ASSERT_EQ(a.limit, b.limit);
  for (uint32_t i = 0; i < a.limit + kBufferSlack - 1; ++i) {
    if (a.memory[i] != b.memory[i]) {
      ADD_FAILURE() << what << ": memory at " << i;
      break;
    }
  }
}

#ifndef _WIN32
// The guarded view is a Linux mapping; Windows keeps the explicit compares.
// The permissions of the mapping that holds `at`, from /proc/self/maps ("" when none does).
std::string PermissionsAt(const void* at) {
  const auto a = reinterpret_cast<uintptr_t>(at);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    const size_t dash = range.find('-');
    const uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (a >= lo && a < hi) return perms;
  }
  return "";
}
#endif

bool GuardExpected() {
#if defined(__linux__) && defined(__x86_64__)
  return TranslatorAvailable();
#else
  return false;
#endif
}

#ifndef _WIN32
// Machine memory is seen twice where the host allows it, the second time once translated code
// runs on the machine: both views hold the same bytes, the plain one has its slack bytes past the
// limit, and in the guarded one machine address limit + 1 begins a page that cannot be touched.
TEST(GuardedMemory, ViewsShareTheBytesAndTheGuardedOneEndsAfterTheLimit) {
  if (!GuardExpected()) GTEST_SKIP() << "no guarded view on this host";
  for (const uint32_t size : kSizes) {
    Machines ms;
    LoadBoth(ms, "halt", size);
    MachineState& m = ms.jit;
    EXPECT_EQ(m.guarded, nullptr) << size;  // until translated code runs on the machine
    EXPECT_EQ(RunTranslated(m, RunPolicy::Unbounded()).kind, ExitKind::Halt);
    ASSERT_NE(m.guarded, nullptr) << size;
    const long page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.guarded + m.limit + 1) % static_cast<uintptr_t>(page),
              0u)
        << size;
    m.memory[m.limit] = 0x5A;
    m.guarded[0] = 0xA5;
    EXPECT_EQ(m.guarded[m.limit], 0x5A) << size;
    EXPECT_EQ(m.memory[0], 0xA5) << size;
    EXPECT_EQ(m.memory[m.limit + kGuardBytes - 1], 0xFF) << size;  // the plain view's slack
    EXPECT_EQ(PermissionsAt(m.guarded + m.limit), "rw-s") << size;
    EXPECT_EQ(PermissionsAt(m.guarded + m.limit + 1), "---p") << size;
    EXPECT_EQ(PermissionsAt(m.guarded + 0xFFFFFFFFull + 6), "---p") << size;
    EXPECT_EQ(PermissionsAt(m.memory + m.limit + kBufferSlack - 1), "rw-s") << size;
  }
  // A machine of more than 32 MiB keeps a plain buffer, so its load stays as fast as before.
  Machines ms;
  LoadBoth(ms, "halt", 40'000'000);
  EXPECT_EQ(ms.jit.views.view, nullptr);
  EXPECT_EQ(RunTranslated(ms.jit, RunPolicy::Unbounded()).kind, ExitKind::Halt);
  EXPECT_EQ(ms.jit.guarded, nullptr);
}

#endif

class GuardedLoops : public ::testing::TestWithParam<Case> {};

// Every loop on every size, translated at once and after a few passes: the reference's end, and
// on a guarded machine translated at once at least one fault taken through the guard page (after
// a few passes, a walk this short may end before translation has paid for itself).
TEST_P(GuardedLoops, EndWhereTheReferenceEnds) {
  const Case& c = GetParam();
  for (const uint32_t size : kSizes) {
    for (const uint32_t threshold : {0u, 2u}) {
      const std::string what = std::string(c.name) + " size " + std::to_string(size) +
                               " threshold " + std::to_string(threshold);
      Machines ms;
      LoadBoth(ms, c.source, size);
      SetTranslationThreshold(threshold);
      const RunExit want = RunReference(ms.ref, RunPolicy::Unbounded());
      const RunExit got = RunTranslated(ms.jit, RunPolicy::Unbounded());
      EXPECT_EQ(want.kind, ExitKind::Fault) << what;
      ExpectSame(ms.ref, ms.jit, want, got, what);
      if (GuardExpected() && threshold == 0) {
        EXPECT_GT(GetTranslationStats().blocks, 0u) << what;
        EXPECT_GT(GetTranslationStats().guard_faults, 0u) << what;
      }
    }
  }
  SetTranslationThreshold(8);
}

// The same loops under a budget that ends them in the middle of the walk, resumed in steps: each
// stop where the reference stops, with the same budget left.
TEST_P(GuardedLoops, StopWhereTheReferenceStopsUnderABudget) {
  const Case& c = GetParam();
  for (const uint32_t size : kSizes) {
    const std::string what = std::string(c.name) + " size " + std::to_string(size);
    Machines ms;
    LoadBoth(ms, c.source, size);
    SetTranslationThreshold(0);
    for (int step = 0; step < 200; ++step) {
      uint64_t leftRef = 7, leftJit = 7;
      const RunExit want = RunReference(ms.ref, RunPolicy::Budgeted(leftRef));
      const RunExit got = RunTranslated(ms.jit, RunPolicy::Budgeted(leftJit));
      EXPECT_EQ(leftRef, leftJit) << what << " step " << step;
      ExpectSame(ms.ref, ms.jit, want, got, what + " step " + std::to_string(step));
      if (want.kind != ExitKind::Budget) break;
    }
  }
  SetTranslationThreshold(8);
}

INSTANTIATE_TEST_SUITE_P(Table, GuardedLoops, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

// Whether the host code holds `cmp edx, limit` (81 FA and the 32-bit limit).
bool ComparesWithLimit(const std::vector<uint8_t>& host, uint32_t limit) {
  uint8_t pattern[6] = {0x81, 0xFA};
  std::memcpy(pattern + 2, &limit, 4);
  for (size_t i = 0; i + 6 <= host.size(); ++i) {
    if (std::memcmp(host.data() + i, pattern, 6) == 0) return true;
  }
  return false;
}

// On guarded memory a translated load or store is not preceded by a compare with the limit; on a
// machine whose memory the host gave without a guarded view it is, and both end alike.
TEST(GuardedMemory, TranslatorChoosesPerMachine) {
  if (!GuardExpected()) GTEST_SKIP() << "no guarded view on this host";
  const char* source = R"(
        li r1, LIMIT-12
        li r4, 9
.l:     ldw r2, [r1]
        add r3, r2
        stb r4, [r1 + 4]
        addq r1, 1
        jmp .l)";
  Machines ms;
  LoadBoth(ms, source, kSizes[2]);
  // A copy of the machine in a buffer of its own, as a host without the mapping has it.
  MachineState plain{};
  std::vector<uint8_t> buffer(ms.jit.memory, ms.jit.memory + ms.jit.limit + kBufferSlack);
  plain.memory = plain.window2 = buffer.data();
  plain.limit = plain.window2Limit = ms.jit.limit;
  std::memcpy(plain.S, ms.jit.S, sizeof plain.S);

  SetTranslationThreshold(0);
  KeepTranslations(true);
  const RunExit want = RunReference(ms.ref, RunPolicy::Unbounded());
  const RunExit got = RunTranslated(ms.jit, RunPolicy::Unbounded());
  ExpectSame(ms.ref, ms.jit, want, got, "guarded");
  ASSERT_FALSE(KeptTranslations().empty());
  for (const KeptTranslation& t : KeptTranslations()) {
    EXPECT_FALSE(ComparesWithLimit(t.host, ms.jit.limit)) << "block at " << t.start;
  }
  EXPECT_GT(GetTranslationStats().guard_faults, 0u);

  KeepTranslations(false);
  KeepTranslations(true);
  const RunExit gotPlain = RunTranslated(plain, RunPolicy::Unbounded());
  ExpectSame(ms.ref, plain, want, gotPlain, "plain");
  bool compared = false;
  for (const KeptTranslation& t : KeptTranslations())
    compared = compared || ComparesWithLimit(t.host, plain.limit);
  EXPECT_TRUE(compared);
  EXPECT_EQ(GetTranslationStats().guard_faults, 0u);
  KeepTranslations(false);
  ResetTranslations();
  SetTranslationThreshold(8);
}

#ifndef _WIN32
// A fault outside translated code is not the guard's: one in the guarded view's inaccessible
// page, from host code, still ends the process, after translated code has run and taken a fault
// through the guard (so the handler is in place).
TEST(GuardedMemoryDeathTest, FaultOutsideTranslatedCodeStillCrashes) {
  if (!GuardExpected()) GTEST_SKIP() << "no guarded view on this host";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto crash = [] {
    Machines ms;
    LoadBoth(ms, kCases[0].source, kSizes[0]);
    SetTranslationThreshold(0);
    RunTranslated(ms.jit, RunPolicy::Unbounded());
    if (GetTranslationStats().guard_faults == 0) std::_Exit(3);
    volatile const uint8_t* beyond = ms.jit.guarded + ms.jit.limit + 1;
    (void)*beyond;
    std::_Exit(4);
  };
  // Killed by SIGSEGV, or ended by a sanitizer's report of it.
  const auto crashed = [](int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3 &&
           WEXITSTATUS(status) != 4;
  };
  EXPECT_EXIT(crash(), crashed, "");
}
#endif

}  // namespace
}  // namespace zek
