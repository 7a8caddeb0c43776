// The display service and the display state that painting reads. The worker writes the state
// between two runs of the machine; the window thread reads it while painting, without a lock.
// Every field that both threads touch is an atomic with relaxed order, and the mode is published
// last (release) so a paint that sees a mode also sees the frame it was set with. A paint may
// still meet a mix of old and new fields, so the reader bounds every access by machine memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/machine.h"

namespace zek {

// Mode index -> bits per pixel.
inline constexpr uint32_t kModeBits[8] = {0, 0, 1, 4, 8, 16, 24, 32};
inline constexpr uint32_t kMaxFrameSide = 4096;

// Words of the 40-byte bitmap header (little-endian, 10 words).
inline constexpr unsigned kHdrSize = 0;        // 40
inline constexpr unsigned kHdrWidth = 1;       // frame width
inline constexpr unsigned kHdrHeight = 2;      // frame height, positive: rows stored bottom-up
inline constexpr unsigned kHdrPlanesBits = 3;  // planes (low half) and bit count (high half)
inline constexpr unsigned kHdrImageSize = 5;   // row stride x height

struct DisplayState {
  std::atomic<uint32_t> mode;          // 0 display off; 2, 3, 4 or 6 after a set-mode call
  std::atomic<uint32_t> frame;         // machine address of the frame, valid when hasFrame
  std::atomic<bool> hasFrame;          // false until a frame address was recorded
  std::atomic<uint32_t> header[10];    // the bitmap header, word by word
  std::atomic<uint32_t> palette[256];  // entries as bytes blue, green, red, reserved (LE word)
  std::atomic<int32_t> frameWidth;
  std::atomic<int32_t> frameHeight;
  int32_t borderWidth;   // outer width less client width, set once at start-up
  int32_t borderHeight;  // outer height less client height
};

extern DisplayState gDisplay;

// Start-up values: frame size = client size, bit count 8, image size width x height; mode 0, no
// frame, palette all zero. Call before the worker starts.
void InitDisplay(int clientWidth, int clientHeight, int borderWidth, int borderHeight,
                 DisplayState& d = gDisplay);

// Row stride in bytes: whole bytes of a row rounded up to a multiple of 4.
constexpr uint64_t RowStride(uint32_t bits, uint32_t width) {
  return ((uint64_t{bits} * width + 7) / 8 + 3) & ~uint64_t{3};
}

inline uint32_t HeaderBitCount(const DisplayState& d) {
  return d.header[kHdrPlanesBits].load(std::memory_order_relaxed) >> 16;
}

// Trap 1: the function code in R0, arguments and results in R1..R4.
void DisplayService(MachineState& m = gMachine, DisplayState& d = gDisplay);

// Repaints held for the next frame slot. Once a program paces itself with the clock's next
// frame, its repaint requests are collected and shown at the slot, as a screen's refresh would
// show the frame; a sleep and the end of the run show them too. Worker thread only.
struct RepaintHold {
  bool active = false;   // requests are held
  bool pending = false;  // one is held
  bool all = false;      // the whole client area, else the rectangle below
  int left = 0, top = 0, right = 0, bottom = 0;
};

extern RepaintHold gRepaintHold;

// Starts or ends holding (ending shows what is held); Reset forgets everything.
void HoldRepaints(bool on);
void ResetRepaintHold();
// Shows the held request, if any.
void ReleaseRepaints();

}  // namespace zek
