// Fuzz target: arbitrary bytes as an image, run on the translating engine and on the reference
// loop under the same instruction budget, resuming after every trap exit as the host would
// (without serving it). After every run the two machines must agree on the exit, the budget left,
// every register and every byte of memory. The translator translates at once or after a few
// executions, chosen by the input's length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/image.h"
#include "core/machine.h"
#include "engine/engine.h"
#include "exec/reference.h"
#include "jit/jit.h"

namespace {

constexpr uint64_t kStepsPerRun = 100'000;
constexpr int kRuns = 8;
// Larger machines are left out: comparing their memory after every run would dominate the time.
constexpr uint32_t kMaxLimit = 1u << 22;

struct EngineFuzz {
  zek::MachineState ref, translated;
  uint64_t inputs = 0, compared = 0, instructions = 0;
};

EngineFuzz gFuzz;

[[noreturn]] void Mismatch(const char* what, unsigned index, uint64_t want, uint64_t got) {
  std::fprintf(stderr, "engine_fuzz: %s %u differs: reference %llu, translated %llu\n", what, index,
               static_cast<unsigned long long>(want), static_cast<unsigned long long>(got));
  __builtin_trap();
}

void Compare(const zek::RunExit& want, const zek::RunExit& got, uint64_t wantLeft,
             uint64_t gotLeft) {
  if (want.kind != got.kind)
    Mismatch("exit kind", 0, static_cast<uint64_t>(want.kind), static_cast<uint64_t>(got.kind));
  if (want.code != got.code) Mismatch("exit code", 0, want.code, got.code);
  if (want.pc != got.pc) Mismatch("exit pc", 0, want.pc, got.pc);
  if (want.kind == zek::ExitKind::Fault) {
    if (want.at != got.at) Mismatch("fault at", 0, want.at, got.at);
    if (want.address != got.address) Mismatch("fault address", 0, want.address, got.address);
  }
  if (wantLeft != gotLeft) Mismatch("budget left", 0, wantLeft, gotLeft);
  const zek::MachineState& a = gFuzz.ref;
  const zek::MachineState& b = gFuzz.translated;
  for (unsigned i = 0; i < 16; ++i) {
    if (a.R[i] != b.R[i]) Mismatch("R", i, a.R[i], b.R[i]);
    if (a.S[i] != b.S[i]) Mismatch("S", i, a.S[i], b.S[i]);
    if (a.X[i] != b.X[i]) Mismatch("X", i, a.X[i], b.X[i]);
  }
  const size_t bytes = size_t{a.limit} + zek::kBufferSlack;
  if (std::memcmp(a.memory, b.memory, bytes) != 0) {
    for (size_t i = 0; i < bytes; ++i) {
      if (a.memory[i] != b.memory[i]) {
        Mismatch("memory byte", static_cast<unsigned>(i), a.memory[i], b.memory[i]);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit([] {
    std::fprintf(stderr, "engine_fuzz: %llu inputs, %llu compared, %llu instructions run\n",
                 static_cast<unsigned long long>(gFuzz.inputs),
                 static_cast<unsigned long long>(gFuzz.compared),
                 static_cast<unsigned long long>(gFuzz.instructions));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ++gFuzz.inputs;
  if (size >= zek::kHeaderBytes &&
      zek::MemoryLimitFor(zek::MemorySizeOf(zek::ReadImageHeader(data))) > kMaxLimit) {
    return 0;
  }
  zek::ResetMachine(gFuzz.ref);
  zek::ResetMachine(gFuzz.translated);
  if (!zek::LoadImageBytes({data, size}, gFuzz.ref).ok()) return 0;
  if (!zek::LoadImageBytes({data, size}, gFuzz.translated).ok()) __builtin_trap();
  ++gFuzz.compared;
  zek::ResetTranslations();
  zek::SetTranslationThreshold(size % 3 == 0 ? 0 : static_cast<uint32_t>(size % 29));
  for (int run = 0; run < kRuns; ++run) {
    uint64_t wantLeft = kStepsPerRun, gotLeft = kStepsPerRun;
    const zek::RunExit want = zek::RunReference(gFuzz.ref, zek::RunPolicy::Budgeted(wantLeft));
    const zek::RunExit got =
        zek::RunEngine(gFuzz.translated, zek::RunPolicy::Budgeted(gotLeft), zek::Engine::Translate);
    gFuzz.instructions += kStepsPerRun - wantLeft;
    Compare(want, got, wantLeft, gotLeft);
    if (want.kind != zek::ExitKind::Trap || want.code == 0) break;
  }
  return 0;
}
