// Loading a 100 MB image: LoadImage's time and the process's peak memory, beside reading the
// same file to the end (what `cat image > /dev/null` does). Peak memory is measured in a child
// process per run, so each figure is that of one load alone.
//
//   zek_load_bench [--reps N] [--keep PATH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asm/encoder.h"
#include "core/machine.h"
#include "exec/run.h"
#include "stats.h"

namespace zek {
namespace {

constexpr uint32_t kBody = 100'000'000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zek_load_bench: %s\n", what.c_str());
  std::exit(1);
}

void WriteImage(const std::string& path) {
  std::vector<uint8_t> body(kBody);
  uint32_t x = 1;
  for (auto& b : body) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  body[0] = 0xFF;  // a halt at the entry; the operand byte first
  body[1] = 0xFF;
  if (!enc::WriteFile(path, enc::BuildImage(enc::Header{}, body))) Die("cannot write " + path);
}

// Reads the file to its end in 128 KiB blocks, as cat does.
void ReadAll(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Die("cannot open " + path);
  static char block[1 << 17];
  while (std::fread(block, 1, sizeof block, f) == sizeof block) {
  }
  std::fclose(f);
}

struct Sample {
  double seconds;
  double peakMiB;  // maximum resident set of the child
};

// Runs `what` in a child: its wall time and peak resident memory.
template <class F>
Sample InChild(F what) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    what();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die("a measured run failed");
  }
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(),
          static_cast<double>(usage.ru_maxrss) / 1024.0};
}

}  // namespace
}  // namespace zek

int main(int argc, char** argv) {
  using namespace zek;
  int reps = 11;
  std::string path = "/tmp/zek-load-bench-" + std::to_string(getpid()) + ".zek";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (RepsArgument(argc, argv, i, reps)) continue;
    const std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc) {
      path = argv[++i];
      keep = true;
    } else {
      Die("unknown argument " + a + " (usage: zek_load_bench [--reps N] [--keep PATH])");
    }
  }
  WriteImage(path);
  const double imageMiB = (kBody + 32) / 1048576.0;
  const Sample empty = InChild([] {});

  std::vector<double> load, read, ratio, loadPeak, readPeak;
  for (int rep = -1; rep < reps; ++rep) {
    const Sample l = InChild([&] {
      if (!LoadImage(path, gMachine)) _exit(1);
      if (RunMachine(gMachine) != 0) _exit(1);  // the halt at the entry
    });
    const Sample r = InChild([&] { ReadAll(path); });
    if (rep < 0) continue;
    load.push_back(l.seconds);
    read.push_back(r.seconds);
    ratio.push_back(l.seconds / r.seconds);
    loadPeak.push_back(l.peakMiB);
    readPeak.push_back(r.peakMiB);
  }
  if (!keep) std::remove(path.c_str());

  std::printf("%.1f MiB image, page cache warm, %d interleaved repetitions; medians [min..max]\n",
              imageMiB, reps);
  std::printf("LoadImage      %8.1f ms   read to the end %8.1f ms   ratio %.2f [%.2f..%.2f]\n",
              Median(load) * 1e3, Median(read) * 1e3, Median(ratio),
              *std::min_element(ratio.begin(), ratio.end()),
              *std::max_element(ratio.begin(), ratio.end()));
  std::printf(
      "peak resident  %8.1f MiB  read to the end %8.1f MiB  (a child that does nothing: "
      "%.1f MiB); LoadImage over the image: %+.1f MiB\n",
      Median(loadPeak), Median(readPeak), empty.peakMiB, Median(loadPeak) - imageMiB);
  return 0;
}
