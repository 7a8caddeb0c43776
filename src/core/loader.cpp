// Image loading and the process-wide machine.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#ifdef _WIN32
#include <filesystem>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/bytes.h"
#include "core/image.h"
#include "core/machine.h"
#include "core/memory.h"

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
  m.views.Release();
  m.guarded = nullptr;
}

namespace {

// Closes the image on every path out of LoadImage, the out-of-memory error included.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Closes the memory object machine memory was loaded into on every path out of a load (its
// views keep it).
struct ObjectCloser {
  MemoryViews& views;
  ~ObjectCloser() { CloseObject(views); }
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

// The start of every load: refused while the loading bit is set, which is then set.
bool BeginLoad(MachineState& m) {
  if (m.status.load(std::memory_order_relaxed) & kLoading) return false;
  m.status.fetch_or(kLoading, std::memory_order_relaxed);
  return true;
}

// With `got` header bytes in the header copy (a short header keeps the old values of the rest):
// checks them, attaches the machine memory with the header at address 0, and sets S2 and S0.
LoadResult AttachMemory(MachineState& m, size_t got) {
  const ImageHeader h = ReadImageHeader(m.header);
  if (!HasImageMagic(h)) {
    return {got < 4 ? LoadStatus::kShortMagic : LoadStatus::kBadMagic};
  }
  const uint32_t size = MemorySizeOf(h);
  if (size > kMaxMemorySize) return {LoadStatus::kTooLarge};
  const uint32_t limit = MemoryLimitFor(size);

  // A memory object where the host allows it (translated code may then see it a second time,
  // guarded), else calloc. Either way memory the image does not cover reads as zero, never as
  // stale host data; large requests come from fresh zero pages, so this costs no extra pass.
  m.buffer.reset();
  m.guarded = nullptr;
  uint8_t* buffer = MapMachineMemory(m.views, limit);
  if (!buffer) {
    buffer = static_cast<uint8_t*>(std::calloc(size_t{limit} + kBufferSlack, 1));
    if (!buffer) throw std::bad_alloc();
    m.buffer.reset(buffer);
  }
  PreferHugePages(buffer, size_t{limit} + kBufferSlack);
  m.memory = m.window2 = buffer;
  m.limit = m.window2Limit = limit;

  std::memcpy(m.memory, m.header, sizeof m.header);
  m.S[kSavedPC] = h.initialPc;
  if (h.initialPc > limit) return {LoadStatus::kPcBeyondLimit};
  m.S[kSP] = h.initialSp;
  return {};
}

// The last steps: the guard area, and the machine may run.
LoadResult FinishLoad(MachineState& m) {
  std::memset(m.memory + m.limit, 0xFF, kGuardBytes);
  m.status.fetch_and(static_cast<uint8_t>(~kLoading), std::memory_order_relaxed);
  return {};
}

// The error of the last failed stdio call, never 0.
int LastError() {
  return errno != 0 ? errno : EIO;
}

}  // namespace

LoadResult LoadImageBytes(std::span<const uint8_t> file, MachineState& m) {
  if (!BeginLoad(m)) return {LoadStatus::kBusy};
  const ObjectCloser closer{m.views};
  const size_t got = std::min<size_t>(file.size(), kHeaderBytes);
  if (got > 0) std::memcpy(m.header, file.data(), got);
  const LoadResult attached = AttachMemory(m, got);
  if (!attached.ok()) return attached;
  // Bytes past the body are ignored; a body that ends early leaves the rest as it was.
  if (file.size() > kHeaderBytes) {
    const size_t body = std::min<size_t>(file.size() - kHeaderBytes, Load32(m.header + 4));
    std::memcpy(m.memory + kHeaderBytes, file.data() + kHeaderBytes, body);
  }
  return FinishLoad(m);
}

LoadResult LoadImageFile(const std::string& path, MachineState& m) {
  if (!BeginLoad(m)) return {LoadStatus::kBusy};
  const ObjectCloser closer{m.views};
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    int error = LastError();
#ifdef _WIN32
    // Windows refuses to open a directory as a file with "Permission denied".
    std::error_code ec;
    if (error == EACCES && std::filesystem::is_directory(path, ec)) error = EISDIR;
#endif
    return {LoadStatus::kCannotRead, error};
  }

  // One sequential read from the start: the header, then the body straight into machine memory.
  // A short header or body is not an error (the bytes it lacks keep their values); a failing
  // read is.
  errno = 0;
  const size_t got = std::fread(m.header, 1, sizeof m.header, file.get());
  if (got < sizeof m.header && std::ferror(file.get())) {
    return {LoadStatus::kCannotRead, LastError()};
  }
  const LoadResult attached = AttachMemory(m, got);
  if (!attached.ok()) return attached;
  if (got == sizeof m.header) {
    const uint32_t bodyLength = Load32(m.header + 4);
    // Into a memory object the kernel copies the body without a page fault per page; what it
    // does not copy (a file it cannot copy from, or past the file's end) is read as before.
    size_t copied = 0;
#if !defined(_WIN32)
    copied = CopyFromFile(m.views, fileno(file.get()), kHeaderBytes, kHeaderBytes, bodyLength);
    if (copied > 0 && std::fseek(file.get(), static_cast<long>(kHeaderBytes + copied), SEEK_SET))
      return {LoadStatus::kCannotRead, LastError()};
#endif
    const size_t rest = bodyLength - copied;
    errno = 0;
    if (std::fread(m.memory + kHeaderBytes + copied, 1, rest, file.get()) < rest &&
        std::ferror(file.get())) {
      return {LoadStatus::kCannotRead, LastError()};
    }
  }
  return FinishLoad(m);
}

bool LoadImage(const std::string& path, MachineState& m) {
  return LoadImageFile(path, m).ok();
}

}  // namespace zek
