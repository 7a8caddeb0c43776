#include "jit/code_cache.h"

#include <cstddef>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <xbyak/xbyak.h>

#include "exec/flags.h"
#include "jit/guard.h"

namespace zek::jit {

CodeCache gCache;

namespace {

constexpr size_t kPage = 4096;

// Where the host allows it, one memory object mapped twice: read+execute where code runs,
// read+write where it is written, so that no page ever changes its protection. Sets
// gCache.alias; null when the host refuses.
uint8_t* MapTwice() {
#if defined(__linux__)
  const int fd = memfd_create("zek-code", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  uint8_t* run = nullptr;
  if (ftruncate(fd, static_cast<off_t>(kCacheBytes)) == 0) {
    void* x = mmap(nullptr, kCacheBytes, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    void* w = x == MAP_FAILED
                  ? MAP_FAILED
                  : mmap(nullptr, kCacheBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (w != MAP_FAILED) {
      run = static_cast<uint8_t*>(x);
      gCache.alias = static_cast<uint8_t*>(w) - run;
    } else if (x != MAP_FAILED) {
      munmap(x, kCacheBytes);
    }
  }
  close(fd);
  return run;
#else
  return nullptr;
#endif
}

uint8_t* MapRegion() {
  if (uint8_t* p = MapTwice()) return p;
  gCache.alias = 0;
#ifdef _WIN32
  void* p = VirtualAlloc(nullptr, kCacheBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  return static_cast<uint8_t*>(p);
#else
  void* p = mmap(nullptr, kCacheBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
}

bool Protect(uint8_t* at, size_t size, bool executable) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(at) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(at) + size + kPage - 1) & ~(kPage - 1);
#ifdef _WIN32
  DWORD old;
  if (!VirtualProtect(reinterpret_cast<void*>(from), to - from,
                      executable ? PAGE_EXECUTE_READ : PAGE_READWRITE, &old))
    return false;
  if (executable)
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(from), to - from);
  return true;
#else
  return mprotect(reinterpret_cast<void*>(from), to - from,
                  executable ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE) == 0;
#endif
}

// The head: the addresses of the code map, the lookup table and the bitmap of translated bytes,
// the entry trampoline and the shared exit.
//
// Inside translated code: rbx the machine state, r15 machine memory, r14 the counting register,
// [rsp] S1 and ecx its current flag byte, eax and edx scratch; the others hold guest registers. The
// trampoline saves what the host ABI wants kept (on Windows x64 also rsi and rdi; translated code
// uses no vector registers and calls nothing, so it needs neither shadow space nor unwind
// information).
struct Head : Xbyak::CodeGenerator {
  Head(uint8_t* at, size_t size, const uint8_t* map, const uint8_t* bits, const LookupEntry* table,
       const uint32_t* end)
      : Xbyak::CodeGenerator(size, at) {
    using namespace Xbyak::util;
    // S1's place in the record, measured on the one instance: MachineState holds a thread and
    // atomics, so it is not standard-layout and offsetof does not apply.
    const auto flags = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(&gMachine.S[kFlags]) -
                                             reinterpret_cast<const uint8_t*>(&gMachine));
    dq(reinterpret_cast<uint64_t>(map));
    dq(reinterpret_cast<uint64_t>(table));
    dq(reinterpret_cast<uint64_t>(bits));
    Xbyak::Label codeEnd;
    L(codeEnd);
    dq(reinterpret_cast<uint64_t>(end));
    withoutAF = getCurr();
    for (int b = 0; b < 256; ++b) db(b & ~int{kAF});
    align(16);
    entry = getCurr();
#ifdef _WIN32
    const Xbyak::Reg64 a0 = rcx, a1 = rdx, a2 = r8, a3 = r9;
#else
    const Xbyak::Reg64 a0 = rdi, a1 = rsi, a2 = rdx, a3 = rcx;
#endif
    push(rbx);
    push(rbp);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
#ifdef _WIN32
    push(rsi);
    push(rdi);
#endif
    push(a3);  // where the allowance goes back
    mov(rbx, a0);
    mov(r15, a1);
    mov(r14, ptr[a3]);
    mov(rax, a2);
    mov(ecx, dword[rbx + flags]);
    sub(rsp, kFrameBytes);
    mov(dword[rsp], ecx);  // S1, its current flag byte also in ecx
    movzx(ecx, ch);
    mov(rdx, ptr[rip + codeEnd]);
    mov(edx, dword[rdx]);
    mov(dword[rsp + kCodeEnd], edx);
    jmp(rax);

    align(16);
    exit = getCurr();
    mov(ecx, dword[rsp]);
    add(rsp, kFrameBytes);
    mov(dword[rbx + flags], ecx);
    pop(rcx);
    mov(ptr[rcx], r14);
    shl(rdx, 32);
    mov(eax, eax);
    or_(rax, rdx);
#ifdef _WIN32
    pop(rdi);
    pop(rsi);
#endif
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbp);
    pop(rbx);
    ret();
    align(16);
  }
  const uint8_t* entry = nullptr;
  const uint8_t* exit = nullptr;
  const uint8_t* withoutAF = nullptr;
};

}  // namespace

bool MakeWritable(uint8_t* at, size_t size) {
  return gCache.alias != 0 || Protect(at, size, false);
}
bool MakeExecutable(uint8_t* at, size_t size) {
  return gCache.alias != 0 || Protect(at, size, true);
}

bool ResetCache(const uint8_t* map, const uint8_t* bits, const LookupEntry* table,
                const uint32_t* end) {
  if (!gCache.base) {
    gCache.base = MapRegion();
    if (!gCache.base) return false;
  }
  if (!MakeWritable(gCache.base, kCacheBytes)) return false;
  ClearFaultSites();
  Head head(Writable(gCache.base), kPage, map, bits, table, end);
  gCache.head = head.getSize();
  gCache.used = gCache.head;
  gCache.codeMap = gCache.base;
  gCache.lookup = gCache.base + 8;
  gCache.codeBits = gCache.base + 16;
  gCache.codeEnd = gCache.base + 24;
  gCache.enter = reinterpret_cast<uint64_t (*)(MachineState*, uint8_t*, const void*, int64_t*)>(
      const_cast<uint8_t*>(head.entry - gCache.alias));
  gCache.exit = head.exit - gCache.alias;
  gCache.withoutAF = head.withoutAF - gCache.alias;
  return MakeExecutable(gCache.base, kCacheBytes);
}

bool PatchJump(uint8_t* site, const void* to) {
  const auto from = reinterpret_cast<intptr_t>(site) + 5;
  const auto rel = static_cast<int32_t>(reinterpret_cast<intptr_t>(to) - from);
  if (!MakeWritable(site, 5)) return false;
  std::memcpy(Writable(site) + 1, &rel, 4);
  return MakeExecutable(site, 5);
}

}  // namespace zek::jit
