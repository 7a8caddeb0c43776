// Trap 5: the event queue, the keys held down and the pointer, fed by the host.
#include "services/input.h"

namespace zek {

// Collects scripted and window events into a bounded queue that the program polls through
// registers, and tracks keys, pointer and buttons on the way. PostInput fills a ring on the
// window's side; on the worker's side InputService first calls TakeInput, which passes the due
// script events and then the ring through Arrive into state and queue. The two threads share only
// the InputFeed, whose counters hand entries over and give their places back. ResetInput has to
// run before either side starts.
InputFeed gInputFeed;
InputState gInput;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

uint32_t Modifiers(const InputState& s) {
  return (s.down[kKeyShift] ? kModShift : 0) | (s.down[kKeyCtrl] ? kModCtrl : 0) |
         (s.down[kKeyAlt] ? kModAlt : 0);
}

// Appends to the queue; a full queue drops its oldest event.
void Queue(InputState& s, uint32_t kind, uint32_t a, uint32_t b, uint64_t slot) {
  if (s.count == kInputQueueSize) {
    // With 256 events held, moving first on frees the one place the new event then takes: the
    // write index (first + 255) % 256 is where the oldest was.
    s.first = (s.first + 1) % kInputQueueSize;
    --s.count;
    ++s.dropped;
  }
  s.queue[(s.first + s.count) % kInputQueueSize] = {kind, a, b, slot};
  ++s.count;
}

void ReleaseAllKeys(InputState& s, uint64_t slot) {
  for (uint32_t key = 0; key < kKeyCodes; ++key) {
    if (!s.down[key]) continue;
    // Cleared before Modifiers reads the set, so the event shows what is still down: with a and
    // shift held, a goes up with modifiers 1, then shift with 0.
    s.down.reset(key);
    Queue(s, kEvKeyUp, key, Modifiers(s), slot);
  }
}

// One event arrives: the state follows it, and the program sees it with the state after it.
void Arrive(InputState& s, const InputEvent& e) {
  switch (e.kind) {
    case kEvKeyDown:
    case kEvKeyUp:
      if (e.a >= kKeyCodes) return;
      s.down.set(e.a, e.kind == kEvKeyDown);
      return Queue(s, e.kind, e.a, Modifiers(s), e.slot);
    case kEvPointer: {
      // Outside the frame is -1, -1, also for a script that gives one coordinate only.
      const bool outside = static_cast<int32_t>(e.a) < 0 || static_cast<int32_t>(e.b) < 0;
      s.x = outside ? -1 : static_cast<int32_t>(e.a);
      s.y = outside ? -1 : static_cast<int32_t>(e.b);
      return Queue(s, e.kind, static_cast<uint32_t>(s.x), static_cast<uint32_t>(s.y), e.slot);
    }
    case kEvButtonDown:
    case kEvButtonUp: {
      // Checked before the shift, which button 0 would put out of range; button 3 gives bit 4.
      if (e.a < 1 || e.a > kMaxButton) return;
      const uint32_t bit = 1u << (e.a - 1);
      s.buttons = e.kind == kEvButtonDown ? s.buttons | bit : s.buttons & ~bit;
      return Queue(s, e.kind, e.a, s.buttons, e.slot);
    }
    case kEvChar: return Queue(s, e.kind, e.a, 0, e.slot);
    case kEvFocusLost: return ReleaseAllKeys(s, e.slot);
    default: return;
  }
}

void Poll(MachineState& m, InputState& s) {
  if (s.count == 0) {
    m.R[1] = kEvNone;
    m.R[2] = m.R[3] = m.R[4] = 0;
    return;
  }
  const InputEvent& e = s.queue[s.first];
  s.first = (s.first + 1) % kInputQueueSize;
  --s.count;
  m.R[1] = e.kind;
  m.R[2] = e.a;
  m.R[3] = e.b;
  m.R[4] = static_cast<uint32_t>(e.slot);
}

}  // namespace

void ResetInput(InputState& s, InputFeed& f) {
  s.first = s.count = 0;
  s.dropped = 0;
  s.down.reset();
  s.x = s.y = -1;
  s.buttons = 0;
  s.script.clear();
  s.next = 0;
  // Needed beside fedSlot: with fedSlot at 0 alone, the first call in slot 0 would look already
  // fed and skip the feed.
  s.fed = false;
  s.fedSlot = 0;
  f.written.store(0, kRelaxed);
  f.taken.store(0, kRelaxed);
  f.lost.store(0, kRelaxed);
  f.focusLost.store(false, kRelaxed);
}

void PostInput(const InputEvent& e, InputFeed& f) {
  const uint64_t at = f.written.load(kRelaxed);
  // The counters are not reduced to the ring size, so their difference is the fill level. The
  // acquire pairs with the release in TakeInput: a place is reused only after its old entry was
  // read.
  if (at - f.taken.load(std::memory_order_acquire) >= InputFeed::kSize) {
    if (e.kind == kEvFocusLost) {
      f.focusLost.store(true, std::memory_order_release);
    } else {
      f.lost.fetch_add(1, kRelaxed);
    }
    return;
  }
  InputFeed::Entry& entry = f.ring[at % InputFeed::kSize];
  entry.kind.store(e.kind, kRelaxed);
  entry.a.store(e.a, kRelaxed);
  entry.b.store(e.b, kRelaxed);
  entry.slot.store(e.slot, kRelaxed);
  // Released last, so a worker that sees the new count also sees the entry's fields.
  f.written.store(at + 1, std::memory_order_release);
}

void TakeInput(uint64_t slot, InputState& s, InputFeed& f) {
  while (s.next < s.script.size() && s.script[s.next].slot <= slot) Arrive(s, s.script[s.next++]);
  // Once a slot: an event that arrives after the slot's first call waits for the next slot, as a
  // replay of its recorded slot would show it.
  if (s.fed && s.fedSlot == slot) return;
  s.fed = true;
  s.fedSlot = slot;
  const uint64_t written = f.written.load(std::memory_order_acquire);
  uint64_t taken = f.taken.load(kRelaxed);
  for (; taken < written; ++taken) {
    InputFeed::Entry& entry = f.ring[taken % InputFeed::kSize];
    const InputEvent e{entry.kind.load(kRelaxed), entry.a.load(kRelaxed), entry.b.load(kRelaxed),
                       slot};
    entry.slot.store(slot, kRelaxed);
    Arrive(s, e);
  }
  f.taken.store(taken, std::memory_order_release);
  s.dropped += f.lost.exchange(0, kRelaxed);
  // Handled after the ring: the flag is set when the ring is full, so the entries ahead of it must
  // arrive first, or a key-down among them would leave its key held.
  if (f.focusLost.exchange(false, std::memory_order_acquire)) ReleaseAllKeys(s, slot);
}

void InputService(MachineState& m, InputState& s, InputFeed& f, const ServiceClock& c) {
  TakeInput(ClockSlot(c), s, f);
  switch (m.R[0]) {
    case kInputPoll: return Poll(m, s);
    // Codes of 256 and up read as not held; the range test keeps them from indexing the bitset.
    case kInputKeyState: m.R[1] = m.R[1] < kKeyCodes && s.down[m.R[1]] ? 1 : 0; return;
    case kInputPointer:
      m.R[1] = static_cast<uint32_t>(s.x);
      m.R[2] = static_cast<uint32_t>(s.y);
      m.R[3] = s.buttons;
      return;
    case kInputDropped: m.R[1] = s.dropped; return;
    default: return;
  }
}

}  // namespace zek
