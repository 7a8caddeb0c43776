// The interpreter benchmark suite: every kernel of bench/kernels/ on the fast loop and on the
// reference loop, beside the same algorithm in C built twice, timed in one run.
//
//   zek_bench [--reps N] [--only NAME] [KERNEL_DIR]
//
// Instructions are counted once per kernel by a bounded reference run, never in the timed runs.
// Each repetition runs every variant once, in turn (interleaved), after one warm-up round; the
// table gives medians with min and max over the repetitions. Checksums of every run must match.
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
#include "exec/reference.h"
#include "layout.h"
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

enum Variant { kFast, kReference, kScalar, kBest, kVariants };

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
  double fastSeconds;                             // median
  std::vector<double> vsScalar, vsBest, speedup;  // per repetition
};

// One run of one variant: seconds, and the checksum through `sum`.
double RunVariant(Variant v, const Kernel& k, const Loaded& l, const std::vector<uint8_t>& input,
                  std::vector<uint8_t>& work, uint32_t& sum) {
  if (v == kFast || v == kReference) Restore(l);
  const auto t0 = std::chrono::steady_clock::now();
  switch (v) {
    case kFast: RunMachine(gKernel); break;
    case kReference: RunReference(gKernel); break;
    case kScalar: sum = k.scalar(input.data(), work.data()); break;
    default: sum = k.best(input.data(), work.data()); break;
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (v == kFast || v == kReference) sum = gKernel.R[1];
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
  Row row{k.name, UINT64_MAX - budget, 0, {}, {}, {}};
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
    }
    if (rep < 0) continue;
    for (int v = 0; v < kVariants; ++v) times[v].push_back(t[v]);
    row.vsScalar.push_back(t[kFast] / t[kScalar]);
    row.vsBest.push_back(t[kFast] / t[kBest]);
    row.speedup.push_back(t[kReference] / t[kFast]);
  }
  row.fastSeconds = Median(times[kFast]);
  return row;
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
  std::printf("%-11s %11s %9s %8s %9s  %-21s %-21s %-21s\n", "kernel", "VM instr", "Minstr/s",
              "ns/instr", "VM ms", "VM / C scalar", "VM / C -O2", "reference / fast");
  std::vector<double> scalar, best, speedup;
  for (const Kernel& k : kKernels) {
    if (!only.empty() && only != k.name) continue;
    const Row r = Measure(k, dir, reps, input);
    const double perSecond = static_cast<double>(r.instructions) / r.fastSeconds;
    std::printf("%-11s %11llu %9.0f %8.3f %9.3f  %-21s %-21s %-21s\n", r.name.c_str(),
                static_cast<unsigned long long>(r.instructions), perSecond / 1e6, 1e9 / perSecond,
                r.fastSeconds * 1e3, Spread(r.vsScalar).c_str(), Spread(r.vsBest).c_str(),
                Spread(r.speedup).c_str());
    scalar.push_back(Median(r.vsScalar));
    best.push_back(Median(r.vsBest));
    speedup.push_back(Median(r.speedup));
  }
  if (scalar.empty()) Die("no kernel named " + only);
  std::printf(
      "geometric mean of the medians: VM / C scalar %.2f (largest %.2f), VM / C -O2 %.2f, "
      "fast loop %.2fx the reference loop\n",
      GeoMean(scalar), *std::max_element(scalar.begin(), scalar.end()), GeoMean(best),
      GeoMean(speedup));
  return 0;
}
