// Interpreter speed on a few small loops, each beside the same algorithm in C. Every VM benchmark
// reports VM instructions per second (counted analytically per loop iteration, not in the loop),
// and the native twin runs in the same process so that their ratio is measured in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "asm/encoder.h"
#include "core/machine.h"

namespace zek {
namespace {

using enc::Code;
using enc::Emit;

constexpr uint32_t kIterations = 1'000'000;
constexpr uint32_t kBufferBytes = 1 << 16;
constexpr uint32_t kData = 0x1000;  // machine address of the data area

void LoadOrDie(MachineState& m, const Code& code, uint32_t minMemory) {
  ResetMachine(m);
  enc::Header h;
  h.minMemory = minMemory;
  std::string path = "/tmp/zek-bench-" + std::to_string(reinterpret_cast<uintptr_t>(&code)) + ".zek";
  if (!enc::WriteFile(path, enc::BuildImage(h, code.bytes)) || !LoadImage(path, m)) {
    std::fprintf(stderr, "machine_bench: cannot load a kernel image\n");
    std::exit(1);
  }
  std::remove(path.c_str());
}

// S14 = R[reg]
void SetCounterFrom(Code& c, unsigned reg) { Emit(c, 0x05, 14, reg); }
void LoadConst(Code& c, unsigned reg, uint32_t value) { Emit(c, 0xE8, 0, reg, value); }
// Backward counted branch on S14 to `target`, which must lie at most 30 bytes back.
void LoopBack(Code& c, uint32_t target) { Emit(c, 0x38, 8, (c.Here() - target) / 2); }

// --- integer arithmetic with branches: an LCG whose odd high halves are summed ---------------
constexpr unsigned kArithPerIteration = 7;  // 6 in the loop on even draws; averaged below

Code ArithKernel() {
  Code c;
  LoadConst(c, 1, 12345);       // state
  LoadConst(c, 5, 0);           // sum
  LoadConst(c, 6, kIterations);
  LoadConst(c, 7, 1103515245);
  LoadConst(c, 8, 1);
  SetCounterFrom(c, 6);
  uint32_t loop = c.Here();
  Emit(c, 0x22, 1, 7);          // mul r1, r7
  Emit(c, 0xAA, 0, 1, 12345);   // add r1, 12345
  Emit(c, 0x00, 2, 1);          // mov r2, r1
  Emit(c, 0xA9, 11, 2, 16);     // shr r2, 16
  Emit(c, 0x1E, 2, 8);          // test r2, r8
  Emit(c, 0x39, 6, 0);          // jr.z +2 (skip the add)
  Emit(c, 0x10, 5, 2);          // add r5, r2
  LoopBack(c, loop);
  Emit(c, 0xFF, 0, 0);
  return c;
}

uint32_t ArithNative(uint32_t n) {
  uint32_t state = 12345, sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    uint32_t hi = state >> 16;
    if (hi & 1) sum += hi;
  }
  return sum;
}

// --- memory: byte copy ----------------------------------------------------------------------
constexpr unsigned kCopyPerIteration = 5;

Code CopyKernel() {
  Code c;
  LoadConst(c, 1, kData);
  LoadConst(c, 2, kData + kBufferBytes);
  LoadConst(c, 6, kBufferBytes);
  SetCounterFrom(c, 6);
  uint32_t loop = c.Here();
  Emit(c, 0x41, 3, 1);  // ldb r3, [r1]
  Emit(c, 0x45, 3, 2);  // stb r3, [r2]
  Emit(c, 0x2D, 0, 1);  // addq r1, 1
  Emit(c, 0x2D, 0, 2);  // addq r2, 1
  LoopBack(c, loop);
  Emit(c, 0xFF, 0, 0);
  return c;
}

// --- packed lanes: blend a row of 32-bit pixels with a constant colour -----------------------
constexpr unsigned kBlendPerIteration = 5;

Code BlendKernel() {
  Code c;
  LoadConst(c, 1, kData);
  LoadConst(c, 4, 0x20406080);  // colour, weight 0x80
  LoadConst(c, 6, kBufferBytes / 4);
  SetCounterFrom(c, 6);
  uint32_t loop = c.Here();
  Emit(c, 0x40, 3, 1);  // ldw r3, [r1]
  Emit(c, 0x1B, 3, 4);  // bmix r3, r4
  Emit(c, 0x44, 3, 1);  // stw r3, [r1]
  Emit(c, 0x2D, 2, 1);  // addq r1, 4
  LoopBack(c, loop);
  Emit(c, 0xFF, 0, 0);
  return c;
}

void RunVm(benchmark::State& state, const Code& code, uint32_t minMemory, double instructions) {
  MachineState& m = gMachine;
  LoadOrDie(m, code, minMemory);
  const uint32_t start = m.S[kSavedPC];
  for (auto _ : state) {
    m.S[kSavedPC] = start;
    benchmark::DoNotOptimize(RunMachine(m));
  }
  state.counters["vm_instr_per_s"] =
      benchmark::Counter(instructions, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ArithVm(benchmark::State& state) {
  // Half of the draws take the add: 6.5 instructions per iteration on average, plus the setup.
  RunVm(state, ArithKernel(), 0, kIterations * (kArithPerIteration - 0.5) + 6);
}
void BM_ArithNative(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t n = kIterations;
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(ArithNative(n));
  }
}

void BM_CopyVm(benchmark::State& state) {
  RunVm(state, CopyKernel(), kData + 2 * kBufferBytes, kBufferBytes * kCopyPerIteration + 4);
}
void BM_CopyNative(benchmark::State& state) {
  std::vector<uint8_t> mem(2 * kBufferBytes);
  for (auto _ : state) {
    volatile uint8_t* src = mem.data();  // byte by byte, as the machine does
    uint8_t* dst = mem.data() + kBufferBytes;
    for (uint32_t i = 0; i < kBufferBytes; ++i) dst[i] = src[i];
    benchmark::ClobberMemory();
  }
}

void BM_BlendVm(benchmark::State& state) {
  RunVm(state, BlendKernel(), kData + kBufferBytes, kBufferBytes / 4 * kBlendPerIteration + 4);
}

}  // namespace
}  // namespace zek

BENCHMARK(zek::BM_ArithVm);
BENCHMARK(zek::BM_ArithNative);
BENCHMARK(zek::BM_CopyVm);
BENCHMARK(zek::BM_CopyNative);
BENCHMARK(zek::BM_BlendVm);
BENCHMARK_MAIN();
