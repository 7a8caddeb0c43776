// Image loading and the process-wide machine.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/bytes.h"
#include "core/machine.h"

namespace zek {

MachineState gMachine{};

void ResetMachine(MachineState& m) {
  std::memset(m.R, 0, sizeof m.R);
  std::memset(m.S, 0, sizeof m.S);
  std::memset(m.X, 0, sizeof m.X);
  m.memory = m.window2 = nullptr;
  m.limit = m.window2Limit = 0;
  std::memset(m.header, 0, sizeof m.header);
  if (m.worker.joinable()) m.worker.detach();
  m.worker = std::thread();
  m.status.store(0, std::memory_order_relaxed);
  m.buffer.reset();
}

namespace {

// Closes the image on every path out of LoadImage, the out-of-memory error included.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Asks for huge pages over the whole 2 MiB blocks of a large, still untouched buffer: the body
// read then takes one fault per 2 MiB instead of one per 4 KiB page, which is most of a large
// load's time. A refusal only leaves the small pages.
void PreferHugePages([[maybe_unused]] uint8_t* buffer, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

bool LoadImage(const std::string& path, MachineState& m) {
  if (m.status.load(std::memory_order_relaxed) & kLoading) return false;
  m.status.fetch_or(kLoading, std::memory_order_relaxed);

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;

  // A short header is not an error: the bytes it lacks keep their previous values.
  size_t got = std::fread(m.header, 1, sizeof m.header, file.get());
  (void)got;
  if (m.header[0] != 'Z' || m.header[2] != 'E' || m.header[3] != 'K') return false;

  const uint32_t bodyLength = Load32(m.header + 4);
  const uint32_t minMemory = Load32(m.header + 12);
  const uint32_t size = bodyLength > minMemory ? bodyLength : minMemory;
  if (size > kMaxMemorySize) return false;
  const uint32_t limit = (size + 43) & ~3u;

  // calloc: memory the image does not cover reads as zero, never as stale host data; large
  // requests come from fresh zero pages, so this costs no extra pass.
  auto* buffer = static_cast<uint8_t*>(std::calloc(size_t{limit} + kBufferSlack, 1));
  if (!buffer) throw std::bad_alloc();
  PreferHugePages(buffer, size_t{limit} + kBufferSlack);
  m.buffer.reset(buffer);
  m.memory = m.window2 = buffer;
  m.limit = m.window2Limit = limit;

  std::memcpy(m.memory, m.header, sizeof m.header);
  const uint32_t initialPc = Load32(m.header + 16);
  m.S[kSavedPC] = initialPc;
  if (initialPc > limit) return false;
  m.S[kSP] = Load32(m.header + 20);

  // A file that ends early leaves the rest of the body as it was.
  if (std::fseek(file.get(), 32, SEEK_SET) == 0) {
    got = std::fread(m.memory + 32, 1, bodyLength, file.get());
  }
  std::memset(m.memory + limit, 0xFF, kGuardBytes);

  m.status.fetch_and(static_cast<uint8_t>(~kLoading), std::memory_order_relaxed);
  return true;
}

}  // namespace zek
