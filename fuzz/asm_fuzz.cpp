// Fuzz target: arbitrary text through the assembler. Every input must end in an image or in
// diagnostics, never both and never neither; an image must carry a header that loads.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "asm/assembler.h"
#include "core/image.h"

namespace {

namespace fs = std::filesystem;

struct FuzzState {
  fs::path scratch;
  int home = -1;  // the directory libFuzzer works in
  uint64_t runs = 0;
  uint64_t images = 0;
};

FuzzState gFuzz;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Relative includes resolve in an empty directory of its own.
  char pattern[] = "/tmp/zek-fuzz-asm-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("asm_fuzz: mkdtemp");
    std::exit(1);
  }
  gFuzz.scratch = pattern;
  gFuzz.home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::atexit([] {
    std::fprintf(stderr, "asm_fuzz: %llu inputs, %llu assembled to an image\n",
                 static_cast<unsigned long long>(gFuzz.runs),
                 static_cast<unsigned long long>(gFuzz.images));
    std::error_code ec;
    fs::remove_all(gFuzz.scratch, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ++gFuzz.runs;
  if (::chdir(gFuzz.scratch.c_str()) != 0) __builtin_trap();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const zek::as::Result r = zek::as::AssembleText(text, "fuzz.zs");
  if (r.ok) {
    ++gFuzz.images;
    // Warnings may accompany an image; errors never do.
    if (r.image.size() < zek::kHeaderBytes || r.errors != 0 ||
        r.diagnostics.find(": error: ") != std::string::npos) {
      __builtin_trap();
    }
    const zek::ImageHeader h = zek::ReadImageHeader(r.image.data());
    if (!zek::HasImageMagic(h) || h.bodyLength != r.image.size() - zek::kHeaderBytes) {
      __builtin_trap();
    }
    // The image loads: memory size within bounds, initial PC not beyond the limit.
    const uint32_t memory = zek::MemorySizeOf(h);
    if (memory > zek::kMaxMemorySize || h.initialPc > zek::MemoryLimitFor(memory)) {
      __builtin_trap();
    }
  } else if (r.diagnostics.empty() || r.errors == 0 || !r.image.empty()) {
    __builtin_trap();
  }
  if (::fchdir(gFuzz.home) != 0) __builtin_trap();
  return 0;
}
