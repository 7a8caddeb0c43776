// Programs built to stress the translator, each run on the translating engine and on the fast
// loop, interleaved in one run: the translator's time against the interpreter's, and where the
// translator's time goes (blocks made, time spent translating, entries from the dispatcher,
// interpreted stretches, invalidations, flushes).
//
//   zek_adversarial_bench [--reps N] [--only NAME] [--threshold N] [IMAGE_DIR]
//
// Every translated run starts from an empty code cache, so its time includes its translation.
// Both engines must leave the same registers.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine.h"
#include "engine/engine.h"
#ifdef ZEK_JIT
#include "jit/jit.h"
#endif
#include "stats.h"

namespace zek {
namespace {

// clang-format off
const char* const kPrograms[][2] = {
  {"beside_data",  "stores to a word beside its own code, in the same 64-byte granule"},
  {"other_block",  "rewrites another block in the same granule, runs it every 16th pass"},
  {"entry_points", "100,000 routines, each a loop of 12 passes, each called once"},
  {"next_insn",    "rewrites the immediate of its own next instruction every pass"},
};
// clang-format on

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zek_adversarial_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Loaded {
  std::vector<uint8_t> memory;
  uint32_t R[16], S[16], X[16];
};

MachineState gProgram;

void Restore(const Loaded& l) {
  std::memcpy(gProgram.memory, l.memory.data(), l.memory.size());
  std::memcpy(gProgram.R, l.R, sizeof l.R);
  std::memcpy(gProgram.S, l.S, sizeof l.S);
  std::memcpy(gProgram.X, l.X, sizeof l.X);
}

Loaded Load(const std::string& path) {
  ResetMachine(gProgram);
  if (!LoadImage(path, gProgram)) Die("cannot load " + path);
  Loaded l;
  l.memory.assign(gProgram.memory, gProgram.memory + gProgram.limit + kBufferSlack);
  std::memcpy(l.R, gProgram.R, sizeof l.R);
  std::memcpy(l.S, gProgram.S, sizeof l.S);
  std::memcpy(l.X, gProgram.X, sizeof l.X);
  return l;
}

// One run: seconds; the registers it ends with go to `regs`.
double RunOnce(Engine engine, const Loaded& l, std::vector<uint32_t>& regs) {
  Restore(l);
#ifdef ZEK_JIT
  if (engine == Engine::Translate) ResetTranslations();
#endif
  const auto t0 = std::chrono::steady_clock::now();
  const RunExit exit = RunEngine(gProgram, RunPolicy::Unbounded(), engine);
  const auto t1 = std::chrono::steady_clock::now();
  if (exit.kind != ExitKind::Halt) Die("a program did not end on its halt");
  regs.assign(gProgram.R, gProgram.R + 16);
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace
}  // namespace zek

int main(int argc, char** argv) {
  using namespace zek;
  int reps = 11;
  std::string only;
  std::string dir = ZEK_ADVERSARIAL_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (RepsArgument(argc, argv, i, reps)) continue;
    if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--threshold" && i + 1 < argc) {
      // Executions before translation, for finding where the time goes (default: the engine's).
#ifdef ZEK_JIT
      SetTranslationThreshold(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
#endif
    } else if (!a.empty() && a[0] == '-') {
      Die("unknown option " + a +
          " (usage: zek_adversarial_bench [--reps N] [--only NAME] [--threshold N] [IMAGE_DIR])");
    } else {
      dir = a;
    }
  }
  if (!EngineBuilt(Engine::Translate)) Die("this build has no translator");
  std::printf(
      "adversarial programs: %d interleaved repetitions after a warm-up; medians [min..max]\n",
      reps);
  std::printf("%-13s %9s %9s  %-22s %8s %9s %10s %10s %7s %7s  %s\n", "program", "trans ms",
              "interp ms", "translated / interp", "blocks", "transl ms", "entries", "stretches",
              "invalid", "flushes", "what it does");
  bool any = false;
  for (const auto& [name, what] : kPrograms) {
    if (!only.empty() && only != name) continue;
    any = true;
    const Loaded l = Load(dir + "/" + name + ".zek");
    std::vector<double> translated, interpreted, ratio;
    TranslationStats stats{};
    for (int rep = -1; rep < reps; ++rep) {  // rep -1 warms up
      std::vector<uint32_t> a, b;
      const double t = RunOnce(Engine::Translate, l, a);
#ifdef ZEK_JIT
      stats = GetTranslationStats();
#endif
      const double i = RunOnce(Engine::Interpret, l, b);
      if (a != b) Die(std::string(name) + ": the engines left different registers");
      if (rep < 0) continue;
      translated.push_back(t);
      interpreted.push_back(i);
      ratio.push_back(t / i);
    }
    char spread[64];
    std::snprintf(spread, sizeof spread, "%6.2f [%5.2f..%5.2f]", Median(ratio),
                  *std::min_element(ratio.begin(), ratio.end()),
                  *std::max_element(ratio.begin(), ratio.end()));
    std::printf("%-13s %9.2f %9.2f  %-22s %8llu %9.2f %10llu %10llu %7llu %7llu  %s\n", name,
                Median(translated) * 1e3, Median(interpreted) * 1e3, spread,
                static_cast<unsigned long long>(stats.blocks),
                static_cast<double>(stats.translate_ns) / 1e6,
                static_cast<unsigned long long>(stats.entries),
                static_cast<unsigned long long>(stats.stretches),
                static_cast<unsigned long long>(stats.invalidations),
                static_cast<unsigned long long>(stats.flushes), what);
  }
  if (!any) Die("no program named " + only);
  return 0;
}
