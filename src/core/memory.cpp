// Machine memory as one memory object, mapped twice. The object holds machine memory from file
// offset `off` = (-(limit + 1)) mod page, so that machine address limit + 1 begins a page of it.
// The plain view maps the whole object (with the slack bytes past the limit); the guarded view
// maps only the pages before that one, at the start of a reservation of 4 GiB and two pages that
// is otherwise inaccessible. Machine address a is then guarded view + off + a, and every address
// translated code forms from a 32-bit address (with a 4-byte access there, or 4 bytes past it,
// where a return reads) lies in the reservation: those from limit + 1 on fault.
#include "core/memory.h"

#include <cstddef>

#if defined(__linux__) && defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#define ZEK_MAPPED_MEMORY 1
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEK_ASAN 1
#endif
#if defined(ZEK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace zek {

#if defined(ZEK_MAPPED_MEMORY)

namespace {

// The address sanitizer sees mapped memory as accessible throughout: the bytes of the plain
// view before machine address 0 and after the buffer's end are marked, so that a host access
// there is reported as one past a calloc'ed buffer would be.
void MarkOutside([[maybe_unused]] uint8_t* at, [[maybe_unused]] size_t bytes,
                 [[maybe_unused]] bool outside) {
#if defined(ZEK_ASAN)
  if (outside) {
    ASAN_POISON_MEMORY_REGION(at, bytes);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
  }
#endif
}

void Unmap(uint8_t*& at, size_t& bytes) {
  if (at) munmap(at, bytes);
  at = nullptr;
  bytes = 0;
}

// Larger machines keep the plain buffer (and translated code its compares): their load is
// mostly the kernel's work on the pages, and the 4 KiB pages of a memory object cost about a
// fifth more there than the huge pages a plain buffer gets, and as much again when released.
constexpr uint64_t kMaxObjectBytes = uint64_t{32} << 20;

uint64_t PageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint64_t>(page) : 0;
}

}  // namespace

void MemoryViews::Release() {
  if (view) MarkOutside(view, viewBytes, false);
  Unmap(view, viewBytes);
  Unmap(reserve, reserveBytes);
  CloseObject(*this);
  offset = 0;
  refused = false;
}

void CloseObject(MemoryViews& v) {
  if (v.fd >= 0) close(v.fd);
  v.fd = -1;
}

uint8_t* MapMachineMemory(MemoryViews& v, uint32_t limit) {
  v.Release();
  const uint64_t page = PageBytes();
  if (page == 0 || uint64_t{limit} + kBufferSlack > kMaxObjectBytes) return nullptr;
  const uint64_t off = (page - (uint64_t{limit} + 1) % page) % page;
  const uint64_t objectBytes = (off + uint64_t{limit} + kBufferSlack + page - 1) / page * page;
  v.fd = memfd_create("zek-memory", MFD_CLOEXEC);
  if (v.fd < 0) return nullptr;
  void* view = MAP_FAILED;
  if (ftruncate(v.fd, static_cast<off_t>(objectBytes)) == 0) {
    view = mmap(nullptr, objectBytes, PROT_READ | PROT_WRITE, MAP_SHARED, v.fd, 0);
  }
  if (view == MAP_FAILED) {
    v.Release();
    return nullptr;
  }
  v.view = static_cast<uint8_t*>(view);
  v.viewBytes = objectBytes;
  v.offset = off;
  const uint64_t end = off + uint64_t{limit} + kBufferSlack;
  MarkOutside(v.view, off, true);
  MarkOutside(v.view + end, objectBytes - end, true);
  return v.view + off;
}

size_t CopyFromFile(MemoryViews& v, int fd, uint64_t from, uint32_t at, size_t count) {
  if (v.fd < 0) return 0;
  const auto to = static_cast<off_t>(v.offset + at);
  if (lseek(v.fd, to, SEEK_SET) != to) return 0;
  auto in = static_cast<off_t>(from);
  size_t copied = 0;
  while (copied < count) {
    const ssize_t n = sendfile(v.fd, fd, &in, count - copied);
    if (n <= 0) break;
    copied += static_cast<size_t>(n);
  }
  return copied;
}

uint8_t* MapGuardedView(MemoryViews& v, uint32_t limit) {
  if (v.reserve) return v.reserve + v.offset;
  if (!v.view || v.refused) return nullptr;
  const uint64_t page = PageBytes();
  const uint64_t reserveBytes = (uint64_t{1} << 32) + 2 * page;
  const uint64_t guardedBytes = v.offset + uint64_t{limit} + 1;  // a whole number of pages
  void* reserve =
      mmap(nullptr, reserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserve == MAP_FAILED) {
    v.refused = true;
    return nullptr;
  }
  // A second mapping of the plain view's first pages (an mremap of size 0 copies a shared
  // mapping), in place of the reservation's first pages.
  if (guardedBytes % page != 0 || guardedBytes > v.viewBytes ||
      mremap(v.view, 0, guardedBytes, MREMAP_MAYMOVE | MREMAP_FIXED, reserve) != reserve) {
    munmap(reserve, reserveBytes);
    v.refused = true;
    return nullptr;
  }
  v.reserve = static_cast<uint8_t*>(reserve);
  v.reserveBytes = reserveBytes;
  return v.reserve + v.offset;
}

#else

void MemoryViews::Release() {}

void CloseObject(MemoryViews&) {}

uint8_t* MapMachineMemory(MemoryViews&, uint32_t) {
  return nullptr;
}

size_t CopyFromFile(MemoryViews&, int, uint64_t, uint32_t, size_t) {
  return 0;
}

uint8_t* MapGuardedView(MemoryViews&, uint32_t) {
  return nullptr;
}

#endif

}  // namespace zek
