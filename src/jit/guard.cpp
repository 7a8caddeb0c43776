// The fault handler of translated code on guarded memory (see guard.h).
#include "jit/guard.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/memory.h"
#include "jit/code_cache.h"

#if defined(__linux__) && defined(__x86_64__)
#define ZEK_GUARD_HANDLER 1
#include <signal.h>
#include <ucontext.h>
#endif

namespace zek::jit {

namespace {

// Written by the thread that translates and runs the code, read by the handler on that thread
// (a fault in translated code is that thread's own); the region is atomic as the handler on any
// other thread reads it too.
std::vector<FaultSite> gSites;
std::atomic<uintptr_t> gRegionLo{0}, gRegionHi{0};
std::atomic<uint64_t> gFaults{0};

#if defined(ZEK_GUARD_HANDLER)

struct sigaction gPrevious {};

// Where the faulting instruction at `pc` resumes, or 0 when it is no access site.
uintptr_t ResumeOf(uintptr_t pc) {
  const auto it = std::lower_bound(gSites.begin(), gSites.end(), pc,
                                   [](const FaultSite& s, uintptr_t at) { return s.at < at; });
  return it != gSites.end() && it->at == pc ? it->resume : 0;
}

// Passes a fault that is not translated code's on to the handler before this one, or lets the
// system's default action end the process when there was none: the faulting instruction runs
// again and faults again, now without this handler, and a signal someone sent is sent again
// (it arrives once this handler returns).
void Foreign(int sig, siginfo_t* info, void* context) {
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction) {
      gPrevious.sa_sigaction(sig, info, context);
      return;
    }
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  if (info->si_code <= 0) raise(sig);
}

void OnSegv(int sig, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const auto pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  const auto cache = reinterpret_cast<uintptr_t>(gCache.base);
  const uintptr_t lo = gRegionLo.load(std::memory_order_relaxed);
  const uintptr_t hi = gRegionHi.load(std::memory_order_relaxed);
  // Only a fault the access itself raised (not a signal sent by someone) is translated code's.
  if (info->si_code > 0 && cache != 0 && pc >= cache && pc < cache + kCacheBytes && address >= lo &&
      address < hi) {
    if (const uintptr_t resume = ResumeOf(pc)) {
      gFaults.fetch_add(1, std::memory_order_relaxed);
      uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(resume);
      return;
    }
  }
  Foreign(sig, info, context);
}

bool Install() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnSegv;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSEGV, &action, &gPrevious) == 0;
  }();
  return installed;
}

#else

bool Install() {
  return false;
}

#endif

}  // namespace

void AttachGuardedView(MachineState& m) {
  if (m.guarded || !m.views.view || m.views.refused || !Install()) return;
  m.guarded = MapGuardedView(m.views, m.limit);
}

bool UseGuard(const MachineState& m) {
  return m.guarded != nullptr && Install();
}

void SetGuardedRegion(const MachineState& m) {
  const auto lo = reinterpret_cast<uintptr_t>(m.views.reserve);
  gRegionLo.store(UseGuard(m) ? lo : 0, std::memory_order_relaxed);
  gRegionHi.store(UseGuard(m) ? lo + m.views.reserveBytes : 0, std::memory_order_relaxed);
}

void AddFaultSites(const FaultSite* sites, size_t count) {
  gSites.insert(gSites.end(), sites, sites + count);
}

void ClearFaultSites() {
  gSites.clear();
}

uint64_t GuardFaults() {
  return gFaults.load(std::memory_order_relaxed);
}

void ResetGuardFaults() {
  gFaults.store(0, std::memory_order_relaxed);
}

}  // namespace zek::jit
