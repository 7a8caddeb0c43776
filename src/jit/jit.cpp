// The translating engine's dispatcher: runs translated blocks where they exist, translates code
// that ran often enough, and lets the interpreter run everything else, a stretch up to the next
// transfer at a time. Direct exits of translated code chain straight to the blocks at their
// targets and returns find theirs in a lookup table, so hot code comes back here only when its
// allowance runs out, for code not translated, or for a fault. S2 keeps its value as a plain
// register while the machine runs and receives the PC only when RunTranslated returns, as in one
// interpreter run.
#include "jit/jit.h"

#if defined(ZEK_TRANSLATOR)

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xbyak/xbyak.h>

#include "exec/policy.h"
#include "exec/store.h"
#include "isa/isa.h"
#include "jit/code_cache.h"
#include "jit/decode.h"
#include "jit/emitter.h"
#include "jit/guard.h"
#include "jit/interpret.h"

namespace zek {

namespace {

using jit::gCache;

// The immediate of an instruction that translated code could read from memory as it runs
// (jit::PlainImmediate): bytes [from, to) of the instruction at pc. A live one is read so: its
// bytes are not marked as translated and not compared, and stores into them leave the block be.
struct Immediate {
  uint32_t pc = 0, from = 0, to = 0;
  bool live = false;
};

// A translation: the guest range it was made from (with a copy of those bytes, compared before
// every entry from the dispatcher) and its host code.
struct Block {
  uint32_t start = 0, end = 0;  // guest bytes [start, end)
  uint32_t count = 0;           // instructions
  const void* code = nullptr;
  std::vector<uint8_t> guest;
  std::vector<std::pair<uint32_t, uint8_t*>> exits;  // chainable exits: target and jump site
  std::vector<Immediate> immediates;                 // ascending
  bool valid = false;
};

// Calls f(from, to) for each run of b's bytes within [lo, hi) that its translation depends on:
// all of them but the live immediates.
template <class F>
void ForEachFixedSpan(const Block& b, uint32_t lo, uint32_t hi, F&& f) {
  uint32_t at = std::max(b.start, lo);
  const uint32_t end = std::min(b.end, hi);
  for (const Immediate& imm : b.immediates) {
    if (at >= end) return;
    if (!imm.live || imm.to <= at) continue;
    if (imm.from >= end) break;
    if (imm.from > at) f(at, imm.from);
    at = imm.to;
  }
  if (at < end) f(at, end);
}

// The plain immediate of b that holds the byte at a, or null.
const Immediate* ImmediateAt(const Block& b, uint32_t a) {
  for (const Immediate& imm : b.immediates) {
    if (a >= imm.from && a < imm.to) return &imm;
  }
  return nullptr;
}

constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kMaxInvalidations = 2;    // then the code is left to the interpreter
constexpr size_t kMaxBlockCode = 64 * 1024;  // host bytes one block may take
constexpr uint32_t kGranuleShift = 6;
constexpr uint32_t kMaxBlockBytes = jit::kMaxBlockInsns * 6;
constexpr int64_t kUnboundedSlice = int64_t{1} << 40;
constexpr int64_t kDebuggerSlice = int64_t{1} << 22;
constexpr uint64_t kDeclinedChunk = 1024;
constexpr uint32_t kDeclinedPasses = 2048;
// Stretches through code not yet hot grow while they keep ending at code never seen before (code
// that runs once, or a few passes and dies), up to kMaxReach stop points, and shrink when a block
// is translated; they end early anyway where translated code takes over.
constexpr uint32_t kMaxReach = 1024;
constexpr uint64_t kInstructionsPerPass = 8;  // what a budgeted stretch runs for one stop point
// Translation is paid from a credit that the interpreted stop points earn, one each: a block
// costs kCreditPerInsn for each of its instructions (translating one takes about as long as
// interpreting a few hundred passes), so a flood of new code spends a bounded share of its time
// translating. The credit starts at, and saves up to, kInitialCredit.
constexpr int64_t kCreditPerInsn = 1024;
constexpr int64_t kInitialCredit = 256 * kCreditPerInsn;
// Executions after which a block has paid for its translation in interpretation alone.
constexpr uint32_t kSelfPaid = 1024;
// Translating a short block costs nearly what a long one does, for less work per execution: a
// block of n instructions waits kShortBlockPasses / n executions more than the threshold.
constexpr uint32_t kShortBlockPasses = 128;
constexpr size_t kMinFallbackBlock = 16;  // shorter blocks ending in a fallback are declined

// One bit per machine byte (and 2 bytes more, which translated code's 16-bit read may reach), set
// where a valid translation lies, but on its live immediates. Zeroed memory from the system, so
// untouched pages cost nothing.
struct CodeBits {
  uint8_t* bits = nullptr;
  size_t bytes = 0;
  CodeBits() = default;
  CodeBits(const CodeBits&) = delete;
  CodeBits& operator=(const CodeBits&) = delete;
  ~CodeBits() { std::free(bits); }
  bool Assign(uint64_t machineBytes) {
    std::free(bits);
    bytes = static_cast<size_t>((machineBytes + 7) / 8 + 2);
    bits = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!bits) bytes = 0;
    return bits != nullptr;
  }
  // Whether a byte of [from, to) is translated.
  bool Any(uint32_t from, uint64_t to) const {
    for (uint64_t a = from; a < to && a / 8 < bytes; ++a) {
      if (bits[a / 8] & (1u << (a & 7))) return true;
    }
    return false;
  }
  void Set(uint32_t from, uint32_t to, bool on) {
    for (uint32_t a = from; a < to && a / 8 < bytes; ++a) {
      const auto bit = static_cast<uint8_t>(1u << (a & 7));
      bits[a / 8] = on ? bits[a / 8] | bit : bits[a / 8] & ~bit;
    }
  }
};

struct Engine {
  const MachineState* machine = nullptr;
  const uint8_t* memory = nullptr;
  const uint8_t* guarded = nullptr;
  uint32_t limit = 0;
  bool cacheReady = false;
  bool cacheFailed = false;
  uint32_t threshold = 8;
  uint32_t reach = 1;               // stop points the next stretch through young code may pass
  int64_t credit = kInitialCredit;  // what translation may spend
  jit::Counting counting = jit::Counting::Budget;  // what the blocks in the cache count
  std::deque<Block> storage;
  std::unordered_map<uint32_t, Block*> byStart;
  std::map<uint32_t, Block*> ordered;
  std::unordered_map<uint32_t, uint32_t> heat;  // executions seen, or kNever
  std::unordered_map<uint32_t, uint32_t> invalidated;
  // Instructions (ascending) whose plain immediate a store rewrote: translated code reads it from
  // memory from then on.
  std::vector<uint32_t> liveImmediates;
  jit::CodeMapBytes codeMap;  // translations per 64-byte granule (saturating)
  uint32_t codeEnd = 0;       // every marked granule's bytes lie below it
  CodeBits codeBits;          // the bytes of the valid translations, one bit each
  CodeBits starts;            // the first bytes of the valid translations
  // The chainable exit jumps that go to each PC, chained while a valid block starts there.
  std::unordered_map<uint32_t, std::vector<uint8_t*>> links;
  std::array<jit::LookupEntry, jit::kLookupEntries> lookup{};
  uint32_t watchLo = 0, watchHi = 0;
  // The breakpoints of the last debugger's run (ascending): no block starts at one or holds one
  // after its first instruction, so translated code never runs an instruction at one.
  std::vector<uint32_t> breaks;
  // The debugger's watched ranges as marked in the code map (with the 3 bytes below each), so
  // that a translated store into one leaves for the interpreter, which reports it.
  std::vector<std::pair<uint32_t, uint32_t>> watched;
  // The same ranges without those 3 bytes: their bits are set in codeBits as well.
  std::vector<std::pair<uint32_t, uint32_t>> watchedBytes;
  uint64_t unwatchedRuns = 0;  // gUnwatchedRuns when the blocks were last known current
  TranslationStats stats;
  bool keep = false;
  std::vector<KeptTranslation> kept;
};

Engine gEngine;

void Unwatch() {
  gStoreWatch.lo = 0;
  gStoreWatch.span = 0;
  gStoreWatch.bytes = nullptr;
  gEngine.watchLo = gEngine.watchHi = 0;
}

void MarkGranules(uint32_t from, uint32_t to, int delta);

// Sets the bits of [from, to) from what covers it: the valid translations, and the watched
// ranges, so that a translated store into either leaves for the interpreter.
void RemarkBits(uint32_t from, uint32_t to) {
  Engine& e = gEngine;
  e.codeBits.Set(from, to, false);
  for (auto it = e.ordered.lower_bound(from >= kMaxBlockBytes ? from - kMaxBlockBytes : 0);
       it != e.ordered.end() && it->first < to; ++it) {
    ForEachFixedSpan(*it->second, from, to,
                     [&](uint32_t lo, uint32_t hi) { e.codeBits.Set(lo, hi, true); });
  }
  for (const auto& [lo, hi] : e.watchedBytes)
    e.codeBits.Set(std::max(lo, from), std::min(hi, to), true);
}

// Drops every block and empties the cache; heat and invalidation counts survive a flush.
void Flush() {
  Engine& e = gEngine;
  for (const auto& [start, b] : e.ordered) {
    e.codeBits.Set(b->start, b->end, false);
    e.starts.Set(b->start, b->start + 1, false);
  }
  e.storage.clear();
  e.byStart.clear();
  e.ordered.clear();
  e.links.clear();
  e.lookup.fill({});
  std::fill(e.codeMap.begin(), e.codeMap.end(), 0);
  e.codeEnd = 0;
  for (const auto& [from, to] : e.watched) MarkGranules(from, to, 1);
  for (const auto& [from, to] : e.watchedBytes) e.codeBits.Set(from, to, true);
  Unwatch();
  if (!e.codeBits.bits || !e.codeMap.data()) {
    e.cacheReady = false;
  } else if (!e.cacheFailed) {
    e.cacheReady = jit::ResetCache(e.codeMap.data(), e.codeBits.bits, e.lookup.data(), &e.codeEnd);
    e.cacheFailed = !e.cacheReady;
  }
}

void MarkGranules(uint32_t from, uint32_t to, int delta) {
  Engine& e = gEngine;
  if (to <= from) return;
  // Only grows (until a flush): a store at or above it touches nothing marked.
  if (delta > 0) e.codeEnd = std::max(e.codeEnd, to);
  for (uint32_t g = from >> kGranuleShift; g <= (to - 1) >> kGranuleShift && g < e.codeMap.size();
       ++g) {
    uint8_t& c = e.codeMap[g];
    if (c == 255) continue;  // saturated: stays marked
    c = static_cast<uint8_t>(c + delta);
  }
}

// Points every exit chained to pc back at its way to the dispatcher.
void Unlink(uint32_t pc) {
  Engine& e = gEngine;
  const auto found = e.links.find(pc);
  if (found != e.links.end()) {
    for (uint8_t* site : found->second) jit::PatchJump(site, site + 5);
  }
  jit::LookupEntry& entry = e.lookup[jit::LookupIndex(pc)];
  if (entry.pc == pc) entry = {};
}

// Points the exits that go to b's start at it, and b's own exits at the blocks there.
void Link(Block& b) {
  Engine& e = gEngine;
  for (const auto& [target, site] : b.exits) {
    e.links[target].push_back(site);
    const auto found = e.byStart.find(target);
    if (found != e.byStart.end()) jit::PatchJump(site, found->second->code);
  }
  for (uint8_t* site : e.links[b.start]) jit::PatchJump(site, b.code);
}

// Drops b; `written` when its bytes changed (code that keeps changing is left to the
// interpreter, unless `counted` is false: a rewritten immediate that is read from memory from now
// on), not when a breakpoint came to lie in it.
void Invalidate(Block& b, bool written = true, bool counted = true) {
  Engine& e = gEngine;
  b.valid = false;
  e.byStart.erase(b.start);
  e.ordered.erase(b.start);
  Unlink(b.start);
  // The dead code keeps its jumps, but they no longer take part in linking.
  for (const auto& [target, site] : b.exits) {
    std::vector<uint8_t*>& sites = e.links[target];
    sites.erase(std::remove(sites.begin(), sites.end(), site), sites.end());
  }
  MarkGranules(b.start >= 3 ? b.start - 3 : 0, b.end, -1);
  e.starts.Set(b.start, b.start + 1, false);
  // Its bytes stay marked where another valid translation or a watched range covers them.
  RemarkBits(b.start, b.end);
  if (!written) return;
  ++e.stats.invalidations;
  if (counted && ++e.invalidated[b.start] >= kMaxInvalidations) e.heat[b.start] = kNever;
}

// Drops b, whose bytes in [from, to) for which `changed` holds were written. When each of those
// lies in a plain immediate, the instructions they belong to read their immediates from memory in
// the translations made from now on, and the drop does not count against the block.
template <class Changed>
void Rewritten(Block& b, uint32_t from, uint32_t to, Changed&& changed) {
  Engine& e = gEngine;
  std::vector<uint32_t> pcs;
  bool immediates = true;
  for (uint32_t a = std::max(from, b.start); a < std::min(to, b.end) && immediates; ++a) {
    if (!changed(a)) continue;
    const Immediate* imm = ImmediateAt(b, a);
    immediates = imm != nullptr;
    if (imm && !imm->live && (pcs.empty() || pcs.back() != imm->pc)) pcs.push_back(imm->pc);
  }
  if (immediates) {
    for (const uint32_t pc : pcs) {
      const auto at = std::lower_bound(e.liveImmediates.begin(), e.liveImmediates.end(), pc);
      if (at != e.liveImmediates.end() && *at == pc) continue;
      e.liveImmediates.insert(at, pc);
      ++e.stats.live_immediates;
    }
  }
  Invalidate(b, true, !immediates);
}

// Whether b's bytes differ from the copy it was made from, live immediates aside.
bool Changed(const MachineState& m, const Block& b) {
  bool changed = false;
  ForEachFixedSpan(b, b.start, b.end, [&](uint32_t lo, uint32_t hi) {
    changed = changed || std::memcmp(m.memory + lo, b.guest.data() + (lo - b.start), hi - lo) != 0;
  });
  return changed;
}

// Drops b when its bytes changed (see Rewritten).
bool DropIfChanged(const MachineState& m, Block& b) {
  if (!Changed(m, b)) return false;
  Rewritten(b, b.start, b.end, [&](uint32_t a) { return m.memory[a] != b.guest[a - b.start]; });
  return true;
}

// Drops the blocks that hold an instruction at `at` (those that start there too, so no chained
// exit enters one), or with `ending`, those that end there.
void DropAt(uint32_t at, bool ending) {
  Engine& e = gEngine;
  auto it = e.ordered.lower_bound(at >= kMaxBlockBytes ? at - kMaxBlockBytes : 0);
  while (it != e.ordered.end() && it->first <= at) {
    Block& b = *it->second;
    ++it;
    if (ending ? b.end == at : b.end > at) Invalidate(b, false);
  }
}

// Makes the blocks fit the run's breakpoints: a new one drops the blocks it lies in, a removed one
// those cut short before it (so they are made again whole).
void UseBreakpoints(std::span<const uint32_t> want) {
  Engine& e = gEngine;
  if (std::equal(want.begin(), want.end(), e.breaks.begin(), e.breaks.end())) return;
  std::vector<uint32_t> added, removed;
  std::set_difference(want.begin(), want.end(), e.breaks.begin(), e.breaks.end(),
                      std::back_inserter(added));
  std::set_difference(e.breaks.begin(), e.breaks.end(), want.begin(), want.end(),
                      std::back_inserter(removed));
  e.breaks.assign(want.begin(), want.end());
  for (const uint32_t a : added) DropAt(a, false);
  for (const uint32_t a : removed) DropAt(a, true);
}

// Marks the watched ranges of gWatchRanges in the code map (`on`), or none.
void UseWatchRanges(bool on) {
  Engine& e = gEngine;
  std::vector<std::pair<uint32_t, uint32_t>> want, bytes;
  if (on) {
    for (uint32_t i = 0; i < gWatchRanges.count; ++i) {
      const uint32_t from = gWatchRanges.from[i];
      want.emplace_back(from >= 3 ? from - 3 : 0, gWatchRanges.to[i]);
      bytes.emplace_back(from, gWatchRanges.to[i]);
    }
  }
  if (want == e.watched) return;
  for (const auto& [from, to] : e.watched) MarkGranules(from, to, -1);
  for (const auto& [from, to] : want) MarkGranules(from, to, 1);
  e.watched = std::move(want);
  const std::vector<std::pair<uint32_t, uint32_t>> old = std::exchange(e.watchedBytes, bytes);
  for (const auto& [from, to] : old) RemarkBits(from, to);
  for (const auto& [from, to] : bytes) e.codeBits.Set(from, to, true);
}

// A write into [address, address + size) from the interpreter or a service.
void StoreHit(uint32_t address, uint32_t size) {
  Engine& e = gEngine;
  const uint64_t end = uint64_t{address} + size;
  // Most writes near code (data beside it, code no longer translated) touch none of it.
  if (size <= 4 && !e.codeBits.Any(address, end)) return;
  auto it = e.ordered.lower_bound(address >= kMaxBlockBytes ? address - kMaxBlockBytes : 0);
  while (it != e.ordered.end() && it->first < end) {
    Block& b = *it->second;
    ++it;
    if (b.end <= address) continue;
    // A write into b's live immediates only leaves it be: its code reads them as it runs.
    const auto to = static_cast<uint32_t>(std::min<uint64_t>(end, b.end));
    bool touches = false;
    ForEachFixedSpan(b, address, to, [&](uint32_t, uint32_t) { touches = true; });
    if (touches) Rewritten(b, address, to, [](uint32_t) { return true; });
  }
}

void Watch(uint32_t from, uint32_t to) {
  Engine& e = gEngine;
  if (e.watchHi == 0) {
    e.watchLo = from;
    e.watchHi = to;
  } else {
    e.watchLo = std::min(e.watchLo, from);
    e.watchHi = std::max(e.watchHi, to);
  }
  gStoreWatch.hit = StoreHit;
  gStoreWatch.bytes = e.codeBits.bits;
  gStoreWatch.lo = e.watchLo;
  gStoreWatch.span = e.watchHi - e.watchLo;
}

// Starts over when the machine is another one, or its memory moved.
void Prepare(const MachineState& m) {
  Engine& e = gEngine;
  if (e.machine == &m && e.memory == m.memory && e.guarded == m.guarded && e.limit == m.limit &&
      e.cacheReady)
    return;
  ResetTranslations();
  e.machine = &m;
  e.memory = m.memory;
  e.guarded = m.guarded;
  e.limit = m.limit;
  jit::SetGuardedRegion(m);
  e.codeMap.assign(((uint64_t{m.limit} + kBufferSlack) >> kGranuleShift) + 1,
                   jit::UseGuard(m) ? jit::kGuardedMapReach : 0);
  e.codeBits.Assign(uint64_t{m.limit} + kBufferSlack);  // without it nothing is translated
  e.starts.Assign(uint64_t{m.limit} + kBufferSlack);    // without it stretches never hand over
  Flush();
}

// A short block that ends at an instruction the translator leaves out pays two transitions
// every time it runs; the interpreter runs such code faster on its own.
bool FallsBackSoon(const MachineState& m, const std::vector<jit::Insn>& insns) {
  const jit::Insn& last = insns.back();
  if (insns.size() >= kMinFallbackBlock || jit::EndsBlock(last) || last.next > m.limit)
    return false;
  const Family next = kOpTable[m.memory[last.next + 1]].family;
  if (next == Family::Halt || next == Family::Trap) return false;  // the run leaves there anyway
  return jit::Decode(m, last.next).op == jit::Op::Unsupported;
}

Block* Translate(const MachineState& m, uint32_t pc) {
  Engine& e = gEngine;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<jit::Insn> insns = jit::PlanBlock(m, pc, e.breaks, e.liveImmediates);
  if (insns.empty() || FallsBackSoon(m, insns)) {
    e.heat[pc] = kNever;
    return nullptr;
  }
  if (gCache.used + kMaxBlockCode > jit::kCacheBytes) {
    Flush();
    ++e.stats.flushes;
    if (!e.cacheReady) return nullptr;
  }
  uint8_t* const at = gCache.base + gCache.used;
  if (!jit::MakeWritable(at, kMaxBlockCode)) return nullptr;
  size_t size = 0;
  bool ok = true;
  std::vector<std::pair<uint32_t, uint8_t*>> exits;
  try {
    // For a block with a loop that may keep its flag bytes unbuilt, a walk without code finds
    // the bytes its back edges bring (see emit_flags.cpp); the block is emitted with them, again
    // with what came should a state come out other than assumed (an inner loop that keeps its
    // state changes what the outer one's back edge brings), and else building the bytes at every
    // loop head.
    const auto take = [&](const Xbyak::CodeGenerator& g, const jit::Emitter& emitter) {
      size = g.getSize();
      for (const jit::Emitter::Stub& s : emitter.stubs) {
        if (s.site) exits.emplace_back(s.pc, s.site);
      }
    };
    using Loops = std::vector<std::optional<jit::FlagBytes>>;
    const auto none = [](const Loops& l) {
      return std::none_of(l.begin(), l.end(), [](const auto& s) { return s.has_value(); });
    };
    Loops loops;
    bool done = false;
    Xbyak::CodeGenerator g(kMaxBlockCode, jit::Writable(at));
    if (jit::LoopsMayKeepFlags(insns)) {
      jit::Emitter finder(g, m, insns, e.counting, {}, true);
      finder.FindLoopStates();
      loops = std::move(finder.found);
    }
    for (int attempt = 0; !done && attempt < 3 && !none(loops); ++attempt) {
      g.reset();
      jit::Emitter emitter(g, m, insns, e.counting, loops);
      ok = emitter.EmitBlock();
      if (ok) {
        take(g, emitter);
        done = true;
      } else {
        loops = std::move(emitter.found);
      }
    }
    if (!done) {
      g.reset();
      jit::Emitter emitter(g, m, insns, e.counting);
      ok = emitter.EmitBlock();
      take(g, emitter);
    }
  } catch (const Xbyak::Error&) {
    ok = false;
  }
  jit::MakeExecutable(at, kMaxBlockCode);
  if (!ok) {
    e.heat[pc] = kNever;
    return nullptr;
  }
  gCache.used += (size + 15) & ~size_t{15};

  Block& b = e.storage.emplace_back();
  b.start = pc;
  b.end = insns.back().next;
  b.count = static_cast<uint32_t>(insns.size());
  b.code = at;
  b.guest.assign(m.memory + b.start, m.memory + b.end);
  b.exits = std::move(exits);
  for (const jit::Insn& i : insns) {
    if (jit::PlainImmediate(i)) b.immediates.push_back({i.pc, i.pc + 2, i.next, i.live});
  }
  b.valid = true;
  e.byStart[pc] = &b;
  e.ordered[pc] = &b;
  Link(b);
  const uint32_t from = pc >= 3 ? pc - 3 : 0;
  MarkGranules(from, b.end, 1);
  ForEachFixedSpan(b, b.start, b.end,
                   [&](uint32_t lo, uint32_t hi) { e.codeBits.Set(lo, hi, true); });
  e.starts.Set(b.start, b.start + 1, true);
  Watch(from, b.end);

  if (e.keep) {
    const auto* code = static_cast<const uint8_t*>(b.code);
    e.kept.push_back({b.start, b.end, b.count, b.guest, reinterpret_cast<uintptr_t>(code),
                      std::vector<uint8_t>(code, code + size)});
  }
  ++e.stats.blocks;
  e.stats.guest_instructions += b.count;
  e.stats.cache_bytes = gCache.used - gCache.head;
  e.stats.translate_ns +=
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count());
  return &b;
}

bool Declined(uint32_t pc) {
  const auto it = gEngine.heat.find(pc);
  return it != gEngine.heat.end() && it->second == kNever;
}

// The block to run at pc: an existing one whose bytes are unchanged, or a new one when pc has
// run often enough; `exited` when a block has just left for pc, which costs a trip through here
// every time until pc is translated. Without one, `declined` tells whether the translator
// declined pc.
Block* BlockAt(const MachineState& m, uint32_t pc, bool exited, bool& declined) {
  Engine& e = gEngine;
  if (std::binary_search(e.breaks.begin(), e.breaks.end(), pc)) {
    declined = Declined(pc);
    return nullptr;
  }
  const auto found = e.byStart.find(pc);
  if (found != e.byStart.end()) {
    Block& b = *found->second;
    if (!DropIfChanged(m, b)) {
      e.lookup[jit::LookupIndex(pc)] = {pc, 0, b.code};
      return &b;
    }
  }
  uint32_t& heat = e.heat[pc];
  declined = heat == kNever;
  if (declined) return nullptr;
  if (heat < e.threshold) {
    ++heat;
    return nullptr;
  }
  // Hot: translated while the credit lasts, once it has run more the shorter it is (unless blocks
  // leave for it) and, among code that dies young (the stretches are long), as many passes as a
  // stretch may; or at any time once it has run long enough to pay on its own.
  const bool paid = e.threshold == 0 || heat >= kSelfPaid;
  if (!paid && (e.credit <= 0 || heat < e.reach ||
                (!exited && heat < e.threshold + kShortBlockPasses / jit::ChunkLength(m, pc)))) {
    ++heat;
    return nullptr;
  }
  Block* const b = Translate(m, pc);
  if (!b) {
    declined = e.heat[pc] == kNever;
    return nullptr;
  }
  if (!paid) e.credit -= int64_t{b->count} * kCreditPerInsn;
  e.reach = std::max<uint32_t>(e.reach / 2, 1);
  e.lookup[jit::LookupIndex(pc)] = {pc, 0, b->code};
  return b;
}

// Other loops may have run on the machine since the last translated run without reporting their
// stores: every block whose bytes changed is dropped.
void CheckBlocks(const MachineState& m) {
  Engine& e = gEngine;
  if (e.unwatchedRuns == gUnwatchedRuns) return;
  e.unwatchedRuns = gUnwatchedRuns;
  std::vector<Block*> changed;
  for (const auto& [start, b] : e.ordered) {
    if (Changed(m, *b)) changed.push_back(b);
  }
  for (Block* b : changed) DropIfChanged(m, *b);
}

// After a stretch from `from` that ended at `to` having passed `passes` stop points: the credit
// they earned; a loop that stayed at its head has run that many passes there; and a stretch that
// ended at code never seen before makes the next one longer.
void Ran(uint32_t from, uint32_t to, uint64_t passes) {
  Engine& e = gEngine;
  e.credit = std::min(e.credit + static_cast<int64_t>(passes), kInitialCredit);
  const auto it = e.heat.find(to);
  if (it == e.heat.end()) {
    e.reach = std::min(e.reach * 2, kMaxReach);
  } else if (to == from && passes > 1 && it->second != kNever) {
    it->second = static_cast<uint32_t>(std::min<uint64_t>(it->second + passes - 1, kNever - 1));
  }
}

// Where a stretch hands over to translated code: at a stop point to a translation's start.
jit::Handover TranslatedCode() {
  const CodeBits& bits = gEngine.starts;
  if (gEngine.ordered.empty()) return {};
  return {bits.bits, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{bits.bytes} * 8, kNever))};
}

// What the run's translations must count. Translations made for another kind of run are dropped
// (their heat survives, so hot code is translated again at once).
void UseCounting(const RunPolicy& policy) {
  Engine& e = gEngine;
  const bool debugger = policy.kind == RunPolicy::Kind::Breakpoints;
  const jit::Counting want =
      policy.kind == RunPolicy::Kind::Budget || (debugger && policy.budget) ? jit::Counting::Budget
      : policy.kind == RunPolicy::Kind::Stop || (debugger && policy.stop)   ? jit::Counting::Stop
                                                                            : jit::Counting::None;
  if (want == e.counting) return;
  if (!e.storage.empty()) Flush();
  e.counting = want;
}

bool StopRequested(const RunPolicy& policy) {
  return policy.kind != RunPolicy::Kind::Budget && policy.stop &&
         policy.stop->load(std::memory_order_relaxed);
}

}  // namespace

bool TranslatorAvailable() {
  return true;
}

void SetTranslationThreshold(uint32_t executions) {
  gEngine.threshold = executions;
}

TranslationStats GetTranslationStats() {
  TranslationStats s = gEngine.stats;
  s.guard_faults = jit::GuardFaults();
  return s;
}

void KeepTranslations(bool keep) {
  gEngine.keep = keep;
  if (!keep) gEngine.kept.clear();
}

const std::vector<KeptTranslation>& KeptTranslations() {
  return gEngine.kept;
}

void ResetTranslations() {
  Engine& e = gEngine;
  e.storage.clear();
  e.byStart.clear();
  e.ordered.clear();
  e.links.clear();
  e.lookup.fill({});
  e.heat.clear();
  e.invalidated.clear();
  e.liveImmediates.clear();
  e.machine = nullptr;
  e.memory = nullptr;
  e.guarded = nullptr;
  e.stats = {};
  e.reach = 1;
  e.credit = kInitialCredit;
  jit::ResetGuardFaults();
  e.breaks.clear();
  e.watched.clear();
  e.watchedBytes.clear();
  Unwatch();
  e.cacheReady = false;
}

RunExit RunTranslated(MachineState& m, const RunPolicy& policy) {
  jit::AttachGuardedView(m);
  Prepare(m);
  if (!gEngine.cacheReady) return Run(m, policy);
  CheckBlocks(m);
  if (StopRequested(policy)) return RunExit{ExitKind::Stop, 0, m.S[kSavedPC], 0, 0};
  UseCounting(policy);
  if (!gEngine.cacheReady) return Run(m, policy);

  // A debugger's run: blocks never hold a breakpoint, and a translated store into a watched range
  // leaves for the interpreter, whose stretches run under the breakpoint policy.
  const bool debugger = policy.kind == RunPolicy::Kind::Breakpoints;
  UseBreakpoints(debugger ? policy.breakpoints : std::span<const uint32_t>{});
  UseWatchRanges(debugger);
  uint8_t filter[policy::Breakpoints::kFilterMask + 1];
  uint64_t unusedLeft = 0;
  bool unusedSpent = false;
  policy::Breakpoints stops{};
  if (debugger) stops = BreakpointPolicy(policy, filter, unusedLeft, unusedSpent);

  uint64_t* const left =
      policy.kind == RunPolicy::Kind::Budget || debugger ? policy.budget : nullptr;
  // r14 in translated code: the allowance, or where stoppable code looks for a request.
  const int64_t r14 = gEngine.counting == jit::Counting::Stop
                          ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(policy.stop))
                          : 0;
  // Counting code looks at no stop request: a debugger's run that has one comes back to the
  // dispatcher after a slice of its budget to look.
  const uint64_t slice = debugger && policy.stop ? kDebuggerSlice : kUnboundedSlice;
  uint32_t pc = m.S[kSavedPC];
  bool fresh = true;    // nothing has run yet: a breakpoint at pc is passed
  bool exited = false;  // a block has just left for pc
  RunExit exit{};
  for (;;) {
    bool declined = false;
    const bool wasExited = std::exchange(exited, false);
    if (Block* b = BlockAt(m, pc, wasExited, declined)) {
      int64_t fuel = left ? static_cast<int64_t>(std::min<uint64_t>(*left, slice)) : r14;
      const int64_t before = fuel;
      ++gEngine.stats.entries;
      const uint64_t r = gCache.enter(&m, jit::TranslatedBase(m), b->code, &fuel);
      if (left) *left -= static_cast<uint64_t>(before - fuel);
      pc = static_cast<uint32_t>(r);
      fresh = false;
      const uint32_t code = static_cast<uint32_t>(r >> 32);
      if (StopRequested(policy)) {
        exit = RunExit{ExitKind::Stop, 0, pc, 0, 0};
        break;
      }
      if (code == jit::kExitNext || code == jit::kExitStop || (code == jit::kExitFuel && !left)) {
        exited = code == jit::kExitNext;
        continue;
      }
      declined = Declined(pc);
      // A fault or a store into code or a watched range (the interpreter runs that instruction),
      // or too little budget for the block (the interpreter spends the rest).
    }
    if (debugger) {
      ++gEngine.stats.stretches;
      // Exact as above; the stretch also decides a breakpoint or a watched store before the
      // budget, as the fast loop does.
      uint64_t chunk = declined ? kDeclinedChunk : jit::ChunkLength(m, pc);
      if (left) chunk = std::min(chunk, *left);
      uint64_t rest = 0;
      bool spent = false;
      policy::Breakpoints stretch = stops;
      stretch.left = chunk;
      stretch.out = &rest;
      stretch.spent = &spent;
      stretch.passFirst = fresh;
      fresh = false;
      exit = RunBreakpointStretch(m, pc, stretch);
      if (left) *left -= chunk - rest;
      exit.pc = pc;
      if (exit.kind != ExitKind::Breakpoint) break;
      if (!spent) break;  // a breakpoint or a watched store
      if (left && *left == 0) {
        exit = RunExit{ExitKind::Budget, 0, pc, 0, 0};
        break;
      }
    } else if (left) {
      if (*left == 0) {
        exit = RunExit{ExitKind::Budget, 0, pc, 0, 0};
        break;
      }
      ++gEngine.stats.stretches;
      // Exact: up to the next transfer, longer through young code and longer still through
      // declined code, within the budget; it ends early where translated code takes over.
      const uint64_t length = declined ? 0 : jit::ChunkLength(m, pc);
      uint64_t chunk = declined ? kDeclinedChunk
                                : std::max<uint64_t>(length, gEngine.reach * kInstructionsPerPass);
      chunk = std::min(chunk, *left);
      uint64_t ran = 0;
      const uint32_t from = pc;
      exit = jit::Interpret(m, pc, chunk, ran, TranslatedCode());
      *left -= ran;
      pc = exit.pc;
      if (exit.kind != ExitKind::Budget && exit.kind != ExitKind::Stop) break;
      if (!declined) Ran(from, pc, ran / std::max<uint64_t>(length, 1));
    } else {
      ++gEngine.stats.stretches;
      // To the next loop head or callee, where a block may start, or further through young code;
      // many passes through code the translator declined. It ends early where translated code
      // takes over.
      const uint32_t passes = declined ? kDeclinedPasses : gEngine.reach;
      uint32_t unused = passes;
      const uint32_t from = pc;
      exit = jit::InterpretPasses(m, pc, unused, policy.stop, TranslatedCode());
      pc = exit.pc;
      if (exit.kind != ExitKind::Stop) break;
      if (!declined) Ran(from, pc, passes - unused);
    }
    if (StopRequested(policy)) {
      exit = RunExit{ExitKind::Stop, 0, pc, 0, 0};
      break;
    }
  }
  m.S[kSavedPC] = pc;
  exit.pc = pc;
  return exit;
}

}  // namespace zek

#else

namespace zek {

// Without the translator the engine is the interpreter.
RunExit RunTranslated(MachineState& m, const RunPolicy& policy) {
  return Run(m, policy);
}
void ResetTranslations() {}
bool TranslatorAvailable() {
  return false;
}
void SetTranslationThreshold(uint32_t) {}
TranslationStats GetTranslationStats() {
  return {};
}
void KeepTranslations(bool) {}
const std::vector<KeptTranslation>& KeptTranslations() {
  static const std::vector<KeptTranslation> none;
  return none;
}

}  // namespace zek

#endif
