// Fuzz target: arbitrary bytes as the content of an image file, loaded and run with the display
// service (headless window side) and the file service in a scratch directory, then painted once.
// Each run is bounded by an instruction budget. After every run the scratch directory must hold
// nothing but "vmdat": a file anywhere else means a name escaped the data directory.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/machine.h"
#include "exec/run.h"
#include "platform/headless.h"
#include "services/display.h"
#include "services/files.h"
#include "services/frame.h"
#include "services/worker.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kStepsPerRun = 200'000;
// Files the machine program writes stay small, so a run cannot fill the disk.
constexpr rlim_t kMaxFileBytes = 1 << 20;

struct FuzzState {
  fs::path scratch;
  int home = -1;  // the directory libFuzzer works in, left for the scratch one during a run
  uint64_t runs = 0;
  uint64_t loaded = 0;
  uint64_t instructions = 0;
  std::vector<uint32_t> pixels;
};

FuzzState gFuzz;

void PrintTotals() {
  std::fprintf(stderr, "machine_fuzz: %llu inputs, %llu loaded, %llu instructions run\n",
               static_cast<unsigned long long>(gFuzz.runs),
               static_cast<unsigned long long>(gFuzz.loaded),
               static_cast<unsigned long long>(gFuzz.instructions));
}

// True when the current directory holds only the data directory.
bool OnlyImageAndDataDir() {
  DIR* dir = ::opendir(".");
  if (!dir) return false;
  bool clean = true;
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (!std::strcmp(n, ".") || !std::strcmp(n, "..") || !std::strcmp(n, zek::kDataDir)) {
      continue;
    }
    std::fprintf(stderr, "machine_fuzz: unexpected entry '%s' beside the data directory\n", n);
    clean = false;
  }
  ::closedir(dir);
  return clean;
}

void EmptyDataDir() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(zek::kDataDir, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zek-fuzz-machine-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("machine_fuzz: mkdtemp");
    std::exit(1);
  }
  gFuzz.scratch = pattern;
  gFuzz.home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A write past the file-size limit then fails with EFBIG instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{kMaxFileBytes, kMaxFileBytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  gFuzz.pixels.resize(size_t{zek::kMaxFrameSide} * 64);
  std::atexit([] {
    PrintTotals();
    std::error_code ec;
    fs::remove_all(gFuzz.scratch, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gFuzz.runs++ == 0) {
    // libFuzzer installs its own handler after initialisation; a write past the limit must fail
    // with EFBIG, not end the run.
    ::signal(SIGXFSZ, SIG_IGN);
  }
  if (::chdir(gFuzz.scratch.c_str()) != 0) __builtin_trap();

  zek::ResetMachine(zek::gMachine);
  zek::ResetFiles(zek::gFiles);
  zek::platform::ResetHeadless();
  zek::InitDisplay(256, 192, 0, 0);

  if (zek::LoadImageBytes({data, size}).ok()) {
    ++gFuzz.loaded;
    zek::gStepBudget = kStepsPerRun;
    zek::ServiceLoop(zek::gMachine);
    gFuzz.instructions += kStepsPerRun - zek::gStepBudget;
    // One paint of whatever the program left in the display state, at a size that covers the
    // frame's full width.
    zek::ConvertFrame(zek::gMachine, zek::gDisplay, gFuzz.pixels.data(),
                      sizeof(uint32_t) * zek::kMaxFrameSide, static_cast<int>(zek::kMaxFrameSide),
                      64);
  }

  zek::CloseFilesAtShutdown(zek::gFiles);
  if (!OnlyImageAndDataDir()) __builtin_trap();
  EmptyDataDir();
  if (::fchdir(gFuzz.home) != 0) __builtin_trap();
  return 0;
}
