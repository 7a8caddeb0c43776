// The input service (trap 5, for images tagged with the input extension): a queue of keyboard,
// pointer and character events, the keys held down and the pointer. Events come through the
// host: the window thread posts them into a feed it never waits on (the desktop host), or a
// script lists them with the frame slot at which each becomes visible (zekrun, zekdbg).
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/machine.h"
#include "services/clock.h"

namespace zek {

// Function codes (R0).
// clang-format off
inline constexpr uint32_t kInputPoll     = 0;  // -> R1 kind, R2 key/x/char/button, R3 modifiers/y/buttons, R4 slot
inline constexpr uint32_t kInputKeyState = 1;  // R1 key code -> R1 1 while down, else 0
inline constexpr uint32_t kInputPointer  = 2;  // -> R1 x, R2 y (-1, -1 outside the frame), R3 buttons
inline constexpr uint32_t kInputDropped  = 3;  // -> R1 events dropped because the queue was full

// Event kinds.
inline constexpr uint32_t kEvNone       = 0;
inline constexpr uint32_t kEvKeyDown    = 1;  // key code, modifier bits
inline constexpr uint32_t kEvKeyUp      = 2;  // key code, modifier bits
inline constexpr uint32_t kEvPointer    = 3;  // x, y
inline constexpr uint32_t kEvButtonDown = 4;  // button number, button bits after the event
inline constexpr uint32_t kEvButtonUp   = 5;  // button number, button bits after the event
inline constexpr uint32_t kEvChar       = 6;  // Unicode code point
inline constexpr uint32_t kEvFocusLost  = 7;  // from the host only: every key down goes up

// Key codes: printable keys by their unshifted ASCII code, and these.
inline constexpr uint32_t kKeyBackspace = 8;
inline constexpr uint32_t kKeyTab       = 9;
inline constexpr uint32_t kKeyEnter     = 13;
inline constexpr uint32_t kKeyEscape    = 27;
inline constexpr uint32_t kKeySpace     = 32;
inline constexpr uint32_t kKeyDelete    = 127;
inline constexpr uint32_t kKeyUp        = 0x80;
inline constexpr uint32_t kKeyDown      = 0x81;
inline constexpr uint32_t kKeyLeft      = 0x82;
inline constexpr uint32_t kKeyRight     = 0x83;
inline constexpr uint32_t kKeyHome      = 0x84;
inline constexpr uint32_t kKeyEnd       = 0x85;
inline constexpr uint32_t kKeyPageUp    = 0x86;
inline constexpr uint32_t kKeyPageDown  = 0x87;
inline constexpr uint32_t kKeyInsert    = 0x88;
inline constexpr uint32_t kKeyF1        = 0x91;  // F1..F11: 0x91..0x9B
inline constexpr uint32_t kKeyShift     = 0xA0;
inline constexpr uint32_t kKeyCtrl      = 0xA1;
inline constexpr uint32_t kKeyAlt       = 0xA2;
inline constexpr uint32_t kKeyCodes     = 256;   // codes are below this

inline constexpr uint32_t kModShift = 1;
inline constexpr uint32_t kModCtrl  = 2;
inline constexpr uint32_t kModAlt   = 4;
inline constexpr uint32_t kMaxButton = 5;        // button numbers 1..5; bit 1 << (number - 1)
// clang-format on

inline constexpr size_t kInputQueueSize = 256;

struct InputEvent {
  uint32_t kind = kEvNone;
  uint32_t a = 0;  // key code, x, button number or code point
  uint32_t b = 0;  // y; the host leaves it 0 for the others, the service fills in the state
  uint64_t slot = 0;
  bool operator==(const InputEvent&) const = default;
};

// What the window thread posts and the worker takes: a ring with one writer and one reader,
// never waited on. A full ring loses the new event (counted as dropped); a lost focus change is
// kept by a flag of its own, so no key can stick down. The worker writes the slot at which it
// took an entry into its `slot` before counting it in `taken`, for the window thread to record.
struct InputFeed {
  static constexpr size_t kSize = 4096;
  struct Entry {
    std::atomic<uint32_t> kind, a, b;
    std::atomic<uint64_t> slot;
  };
  Entry ring[kSize];
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> taken{0};
  std::atomic<uint32_t> lost{0};
  std::atomic<bool> focusLost{false};
};

// The worker's side: the queue the program polls, the keys down, the pointer and the buttons.
struct InputState {
  InputEvent queue[kInputQueueSize];
  size_t first = 0, count = 0;
  uint32_t dropped = 0;
  std::bitset<kKeyCodes> down;
  int32_t x = -1, y = -1;
  uint32_t buttons = 0;
  // Scripted events, slots non-decreasing; each is visible once the clock reaches its slot.
  std::vector<InputEvent> script;
  size_t next = 0;
  // The slot of the last take from the feed; the feed is taken once a slot.
  bool fed = false;
  uint64_t fedSlot = 0;
};

extern InputFeed gInputFeed;
extern InputState gInput;

// Forgets every event and state; before the worker starts.
void ResetInput(InputState& s = gInput, InputFeed& f = gInputFeed);

// The host posts an event (the window thread; never waits). Its slot is the one it is taken at.
void PostInput(const InputEvent& event, InputFeed& f = gInputFeed);

// Moves the events visible at `slot` from the script and the feed into the queue, updating the
// keys, pointer and buttons as each arrives. The feed's events become visible together at the
// first call in a slot, stamped with that slot: so a script of them, written with those stamps,
// shows each to the program at the same call as the window did.
void TakeInput(uint64_t slot, InputState& s = gInput, InputFeed& f = gInputFeed);

// Trap 5: the function code in R0, arguments and results in R1..R4.
void InputService(MachineState& m = gMachine, InputState& s = gInput, InputFeed& f = gInputFeed,
                  const ServiceClock& c = gClock);

}  // namespace zek
