// The engine benchmark suite: every kernel of bench/kernels/ on the translating engine, the fast
// loop and the reference loop, beside the same algorithm in C built twice, timed in one run; then
// the translation cost and the time to the demo's first frame on each engine.
//
//   zek_bench [--reps N] [--only NAME] [KERNEL_DIR]
//
// Instructions are counted once per kernel by a bounded reference run, never in the timed runs.
// Each repetition runs every variant once, in turn (interleaved), after one warm-up round; the
// table gives medians with min and max over the repetitions. Checksums of every run must match.
// Every translated run starts from an empty code cache, so its time includes its translation.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine.h"
#include "engine/engine.h"
#include "exec/reference.h"
#include "layout.h"
#include "platform/headless.h"
#include "services/display.h"
#include "services/worker.h"
#ifdef ZEK_JIT
#include "jit/jit.h"
#endif
#include "stats.h"

namespace zek {
namespace {

using NativeFn = uint32_t (*)(const uint8_t* in, uint8_t* work);

struct Kernel {
  const char* name;
  NativeFn scalar;  // -O2 -fno-tree-vectorize
  NativeFn best;    // -O2
};

// clang-format off
const Kernel kKernels[] = {
  {"crc_bit",    crc_bit_scalar,    crc_bit_best},
  {"crc_table",  crc_table_scalar,  crc_table_best},
  {"sieve",      sieve_scalar,      sieve_best},
  {"mandel",     mandel_scalar,     mandel_best},
  {"copy_bytes", copy_bytes_scalar, copy_bytes_best},
  {"copy_words", copy_words_scalar, copy_words_best},
  {"blend",      blend_scalar,      blend_best},
  {"bignum",     bignum_scalar,     bignum_best},
  {"counted",    counted_scalar,    counted_best},
  {"selfmod",    selfmod_scalar,    selfmod_best},
};
// clang-format on

enum Variant { kTranslated, kFast, kReference, kScalar, kBest, kVariants };

// The translator's cache and figures; without one, nothing is ever translated.
void EmptyCodeCache() {
#ifdef ZEK_JIT
  ResetTranslations();
#endif
}

struct Translated {
  uint64_t blocks = 0, instructions = 0, ns = 0;
};

Translated TranslatedSoFar() {
#ifdef ZEK_JIT
  const TranslationStats s = GetTranslationStats();
  return {s.blocks, s.guest_instructions, s.translate_ns};
#else
  return {};
#endif
}

bool IsMachine(Variant v) {
  return v == kTranslated || v == kFast || v == kReference;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zek_bench: %s\n", what.c_str());
  std::exit(1);
}

// The input bytes every kernel and twin read.
std::vector<uint8_t> MakeInput() {
  std::vector<uint8_t> in(ZEK_INPUT_LEN);
  uint32_t x = 20240601;
  for (auto& b : in) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return in;
}

// A loaded kernel and what a run starts from.
struct Loaded {
  std::vector<uint8_t> memory;  // limit + slack bytes
  uint32_t R[16], S[16], X[16];
};

MachineState gKernel;

void Restore(const Loaded& l) {
  std::memcpy(gKernel.memory, l.memory.data(), l.memory.size());
  std::memcpy(gKernel.R, l.R, sizeof l.R);
  std::memcpy(gKernel.S, l.S, sizeof l.S);
  std::memcpy(gKernel.X, l.X, sizeof l.X);
}

Loaded Load(const std::string& path, const std::vector<uint8_t>& input) {
  ResetMachine(gKernel);
  if (!LoadImage(path, gKernel)) Die("cannot load " + path);
  if (gKernel.limit < ZEK_WORK + ZEK_WORK_LEN) Die(path + ": memory too small for the layout");
  std::memcpy(gKernel.memory + ZEK_INPUT, input.data(), input.size());
  Loaded l;
  l.memory.assign(gKernel.memory, gKernel.memory + gKernel.limit + kBufferSlack);
  std::memcpy(l.R, gKernel.R, sizeof l.R);
  std::memcpy(l.S, gKernel.S, sizeof l.S);
  std::memcpy(l.X, gKernel.X, sizeof l.X);
  return l;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Row {
  std::string name;
  uint64_t instructions;
  double seconds[kVariants];  // medians
  // Per repetition: each engine against C scalar, the translator against C -O2, the fast loop
  // against the reference, the translator against the fast loop.
  std::vector<double> vsScalar[3], translatedVsBest, fastVsReference, translatedVsFast;
  // Per translated run: microseconds of translation per block and per guest instruction.
  std::vector<double> usPerBlock, usPerInstruction;
};

// One run of one variant: seconds, and the checksum through `sum`.
double RunVariant(Variant v, const Kernel& k, const Loaded& l, const std::vector<uint8_t>& input,
                  std::vector<uint8_t>& work, uint32_t& sum) {
  if (IsMachine(v)) Restore(l);
  if (v == kTranslated) EmptyCodeCache();
  const auto t0 = std::chrono::steady_clock::now();
  switch (v) {
    case kTranslated: RunEngine(gKernel, RunPolicy::Unbounded(), Engine::Translate); break;
    case kFast: RunMachine(gKernel); break;
    case kReference: RunReference(gKernel); break;
    case kScalar: sum = k.scalar(input.data(), work.data()); break;
    default: sum = k.best(input.data(), work.data()); break;
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (IsMachine(v)) sum = gKernel.R[1];
  return Seconds(t1 - t0);
}

Row Measure(const Kernel& k, const std::string& dir, int reps, const std::vector<uint8_t>& input) {
  const Loaded l = Load(dir + "/" + k.name + ".zek", input);
  std::vector<uint8_t> work(ZEK_WORK_LEN);

  // The count: a bounded reference run, which must end on the kernel's halt.
  Restore(l);
  uint64_t budget = UINT64_MAX;
  const uint32_t code = RunReference(gKernel, budget);
  const uint32_t pc = gKernel.S[kSavedPC];
  if (code != 0 || pc > gKernel.limit || gKernel.memory[pc + 1] != 0xFF) {
    Die(std::string(k.name) + ": the kernel does not end on its halt");
  }
  Row row{k.name, UINT64_MAX - budget, {}, {}, {}, {}, {}, {}, {}};
  const uint32_t want = gKernel.R[1];

  std::vector<double> times[kVariants];
  for (int rep = -1; rep < reps; ++rep) {  // rep -1 warms up
    double t[kVariants];
    for (int v = 0; v < kVariants; ++v) {
      uint32_t sum = 0;
      t[v] = RunVariant(static_cast<Variant>(v), k, l, input, work, sum);
      if (sum != want) {
        Die(std::string(k.name) + ": checksum " + std::to_string(sum) + " in variant " +
            std::to_string(v) + ", the count run gave " + std::to_string(want));
      }
      if (v == kTranslated && rep >= 0) {
        const Translated done = TranslatedSoFar();
        if (done.blocks > 0) {
          const double us = static_cast<double>(done.ns) / 1e3;
          row.usPerBlock.push_back(us / static_cast<double>(done.blocks));
          row.usPerInstruction.push_back(us / static_cast<double>(done.instructions));
        }
      }
    }
    if (rep < 0) continue;
    for (int v = 0; v < kVariants; ++v) times[v].push_back(t[v]);
    for (int e = 0; e < 3; ++e) row.vsScalar[e].push_back(t[e] / t[kScalar]);
    row.translatedVsBest.push_back(t[kTranslated] / t[kBest]);
    row.fastVsReference.push_back(t[kReference] / t[kFast]);
    row.translatedVsFast.push_back(t[kFast] / t[kTranslated]);
  }
  for (int v = 0; v < kVariants; ++v) row.seconds[v] = Median(times[v]);
  return row;
}

// Seconds from the start of the demo to its first repaint request, serving its display calls
// (headless) on the way; the load is not counted.
double FirstFrameSeconds(const std::string& path, Engine engine) {
  ResetMachine(gMachine);
  platform::ResetHeadless();
  InitDisplay(256, 192, 0, 0);
  if (!LoadImage(path, gMachine)) Die("cannot load " + path);
  EmptyCodeCache();
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    const RunExit exit = RunEngine(gMachine, RunPolicy::Unbounded(), engine);
    const uint32_t function = gMachine.R[0];
    if (exit.kind == ExitKind::Trap && exit.code == 1 && function >= 7 && function <= 10) break;
    if (!ServeExit(gMachine, exit)) Die(path + ": the demo ended before its first frame");
  }
  return Seconds(std::chrono::steady_clock::now() - t0);
}

double GeoMean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += std::log(x);
  return std::exp(s / static_cast<double>(v.size()));
}

std::string Spread(const std::vector<double>& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%6.2f [%5.2f..%5.2f]", Median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  return buf;
}

}  // namespace
}  // namespace zek

int main(int argc, char** argv) {
  using namespace zek;
  int reps = 11;
  std::string only;
  std::string dir = ZEK_KERNEL_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
      if (reps < 1) Die("--reps needs a positive count");
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      Die("unknown option " + a + " (usage: zek_bench [--reps N] [--only NAME] [KERNEL_DIR])");
    } else {
      dir = a;
    }
  }

  const std::vector<uint8_t> input = MakeInput();
  std::printf("%d interleaved repetitions after a warm-up; medians [min..max]\n", reps);
  std::printf("%-11s %11s %9s %9s %9s  %-20s %-20s %-20s %-20s %-20s %-20s %9s %9s\n", "kernel",
              "VM instr", "trans ms", "fast ms", "ref ms", "translated / C", "fast / C",
              "reference / C", "translated / C -O2", "reference / fast", "fast / translated",
              "us/block", "us/instr");
  std::vector<double> ratio[3], best, speedup, translatedSpeedup, usBlock, usInstruction;
  for (const Kernel& k : kKernels) {
    if (!only.empty() && only != k.name) continue;
    const Row r = Measure(k, dir, reps, input);
    const double blockUs = r.usPerBlock.empty() ? 0 : Median(r.usPerBlock);
    const double instructionUs = r.usPerInstruction.empty() ? 0 : Median(r.usPerInstruction);
    std::printf("%-11s %11llu %9.3f %9.3f %9.3f  %-20s %-20s %-20s %-20s %-20s %-20s %9.2f %9.3f\n",
                r.name.c_str(), static_cast<unsigned long long>(r.instructions),
                r.seconds[kTranslated] * 1e3, r.seconds[kFast] * 1e3, r.seconds[kReference] * 1e3,
                Spread(r.vsScalar[0]).c_str(), Spread(r.vsScalar[1]).c_str(),
                Spread(r.vsScalar[2]).c_str(), Spread(r.translatedVsBest).c_str(),
                Spread(r.fastVsReference).c_str(), Spread(r.translatedVsFast).c_str(), blockUs,
                instructionUs);
    for (int e = 0; e < 3; ++e) ratio[e].push_back(Median(r.vsScalar[e]));
    best.push_back(Median(r.translatedVsBest));
    speedup.push_back(Median(r.fastVsReference));
    translatedSpeedup.push_back(Median(r.translatedVsFast));
    if (!r.usPerBlock.empty()) {
      usBlock.push_back(blockUs);
      usInstruction.push_back(instructionUs);
    }
  }
  if (best.empty()) Die("no kernel named " + only);
  const auto largest = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
  };
  std::printf(
      "geometric means of the medians: translated / C scalar %.2f (largest %.2f), fast / C scalar "
      "%.2f (largest %.2f), reference / C scalar %.2f; translated / C -O2 %.2f; fast loop %.2fx "
      "the reference loop; translated %.2fx the fast loop\n",
      GeoMean(ratio[0]), largest(ratio[0]), GeoMean(ratio[1]), largest(ratio[1]), GeoMean(ratio[2]),
      GeoMean(best), GeoMean(speedup), GeoMean(translatedSpeedup));
  if (usBlock.empty()) {
    std::printf("translation cost: the translating engine translated no block\n");
  } else {
    std::printf(
        "translation cost, median over the kernels: %.2f us per block, %.3f us per guest "
        "instruction\n",
        Median(usBlock), Median(usInstruction));
  }
  if (only.empty()) {
    std::printf("time to the demo's first frame (%s), median of %d:", ZEK_DEMO_IMAGE, reps);
    for (Engine e : {Engine::Translate, Engine::Interpret, Engine::Reference}) {
      if (!EngineBuilt(e)) continue;
      std::vector<double> t;
      for (int rep = 0; rep < reps; ++rep) t.push_back(FirstFrameSeconds(ZEK_DEMO_IMAGE, e));
      std::printf(" %s %.1f ms%s", EngineName(e), Median(t) * 1e3,
                  e == Engine::Reference ? "\n" : ",");
    }
  }
  return 0;
}
