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
#include <unistd.h>
#endif

namespace zek {

#if defined(ZEK_MAPPED_MEMORY)

namespace {

void Unmap(uint8_t*& at, size_t& bytes) {
  if (at) munmap(at, bytes);
  at = nullptr;
  bytes = 0;
}

uint64_t PageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint64_t>(page) : 0;
}

}  // namespace

void MemoryViews::Release() {
  Unmap(view, viewBytes);
  Unmap(reserve, reserveBytes);
  if (fd >= 0) close(fd);
  fd = -1;
  offset = 0;
  refused = false;
}

uint8_t* MapMachineMemory(MemoryViews& v, uint32_t limit) {
  v.Release();
  const uint64_t page = PageBytes();
  if (page == 0) return nullptr;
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
  return v.view + off;
}

uint8_t* MapGuardedView(MemoryViews& v, uint32_t limit) {
  if (v.reserve) return v.reserve + v.offset;
  if (v.fd < 0 || v.refused) return nullptr;
  const uint64_t page = PageBytes();
  const uint64_t reserveBytes = (uint64_t{1} << 32) + 2 * page;
  const uint64_t guardedBytes = v.offset + uint64_t{limit} + 1;  // a whole number of pages
  void* reserve =
      mmap(nullptr, reserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserve == MAP_FAILED) {
    v.refused = true;
    return nullptr;
  }
  if (guardedBytes % page != 0 || mmap(reserve, guardedBytes, PROT_READ | PROT_WRITE,
                                       MAP_SHARED | MAP_FIXED, v.fd, 0) == MAP_FAILED) {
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

uint8_t* MapMachineMemory(MemoryViews&, uint32_t) {
  return nullptr;
}

uint8_t* MapGuardedView(MemoryViews&, uint32_t) {
  return nullptr;
}

#endif

}  // namespace zek
