// Machine memory as one memory object mapped twice. The object holds machine memory from file
// offset `off` = (-(limit + 1)) mod page, so that machine address limit + 1 begins a page of it.
// The plain view maps the whole object (with the slack bytes past the limit); the guarded view
// maps only the pages before that one, at the start of a reservation of 4 GiB and two pages that
// is otherwise inaccessible. Machine address a is then guarded view + off + a, and every address
// translated code can form from a 32-bit address (and a 4-byte access at it, or the 4 bytes past
// it a return reads at) lies in the reservation: one from limit + 1 on faults.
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

}  // namespace

void MemoryViews::Release() {
  Unmap(view, viewBytes);
  Unmap(reserve, reserveBytes);
  offset = 0;
}

uint8_t* MapMachineMemory(MemoryViews& v, uint32_t limit, uint8_t** guarded) {
  v.Release();
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return nullptr;
  const auto page = static_cast<uint64_t>(pageSize);
  const uint64_t end = uint64_t{limit} + 1;  // the first machine address of the inaccessible page
  const uint64_t off = (page - end % page) % page;
  const uint64_t objectBytes = (off + uint64_t{limit} + kBufferSlack + page - 1) / page * page;
  const uint64_t guardedBytes = off + end;  // a whole number of pages
  const uint64_t reserveBytes = (uint64_t{1} << 32) + 2 * page;

  const int fd = memfd_create("zek-memory", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  bool ok = ftruncate(fd, static_cast<off_t>(objectBytes)) == 0;
  if (ok) {
    void* view = mmap(nullptr, objectBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) {
      v.view = static_cast<uint8_t*>(view);
      v.viewBytes = objectBytes;
    }
    void* reserve =
        mmap(nullptr, reserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve != MAP_FAILED) {
      v.reserve = static_cast<uint8_t*>(reserve);
      v.reserveBytes = reserveBytes;
    }
    ok = v.view && v.reserve &&
         mmap(v.reserve, guardedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) !=
             MAP_FAILED;
  }
  close(fd);  // the mappings keep the object
  if (!ok) {
    v.Release();
    return nullptr;
  }
  v.offset = off;
  *guarded = v.reserve + off;
  return v.view + off;
}

#else

void MemoryViews::Release() {}

uint8_t* MapMachineMemory(MemoryViews&, uint32_t, uint8_t**) {
  return nullptr;
}

#endif

}  // namespace zek
