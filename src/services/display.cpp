// Trap 1: frame size and depth, frame address, palette and repaint requests.
#include "services/display.h"

#include <algorithm>

#include "core/bytes.h"
#include "services/host_window.h"

namespace zek {

// Serves a machine program's display calls by turning register arguments into atomic fields that
// painting reads, and into window repaint requests. DisplayService dispatches on R0; frame and
// palette ranges are checked against the memory limit before anything from them is recorded or
// read. Setting a mode takes the display off, fills in the fields and publishes the new mode last.
// Repaint requests go straight to the window, or gather in the one shared hold until it is
// released.
DisplayState gDisplay{};
RepaintHold gRepaintHold;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Modes that show a frame, and their bit counts; every other mode leaves the display off.
uint32_t ShownBits(uint32_t mode) {
  switch (mode) {
    case 2: return 1;
    case 3: return 4;
    case 4: return 8;
    case 6: return 24;
    default: return 0;
  }
}

// [address, address + size) lies below the memory limit; no wrap-around.
bool WithinMemory(const MachineState& m, uint64_t address, uint64_t size) {
  // Both operands are 64-bit, so a 32-bit address plus a size cannot wrap to a small sum. A range
  // ending exactly at the limit passes.
  return address + size <= m.limit;
}

void SetHeaderBits(DisplayState& d, uint32_t bits) {
  // Planes is 1 in the low half; 24 bits per pixel gives 0x00180001.
  d.header[kHdrPlanesBits].store(1u | (bits << 16), kRelaxed);
}

void SetMode(MachineState& m, DisplayState& d) {
  const uint32_t width = m.R[1], height = m.R[2], index = m.R[3], address = m.R[4];
  // The display goes off before the checks, so a refused request leaves it off while the old frame
  // fields stay.
  d.mode.store(0, std::memory_order_release);
  if (width > kMaxFrameSide || height > kMaxFrameSide || index > 7) return;
  // At index 2, a width of 100 takes 13 bytes, padded to 16 per row; 50 rows make 800 bytes.
  const uint64_t size = RowStride(kModeBits[index], width) * height;
  if (!WithinMemory(m, address, size)) return;

  d.frame.store(address, kRelaxed);
  d.hasFrame.store(true, kRelaxed);
  d.header[kHdrWidth].store(width, kRelaxed);
  d.header[kHdrHeight].store(height, kRelaxed);
  d.header[kHdrImageSize].store(static_cast<uint32_t>(size), kRelaxed);

  // The window takes the new size before the frame is shown in it.
  window::RequestResize(static_cast<int>(width) + d.borderWidth,
                        static_cast<int>(height) + d.borderHeight);

  d.frameWidth.store(static_cast<int32_t>(width), kRelaxed);
  d.frameHeight.store(static_cast<int32_t>(height), kRelaxed);
  // The bit count goes out before the mode, so a paint never pairs the new mode with the old
  // depth. Modes without a shown depth keep the old bit count and leave the display off.
  if (const uint32_t bits = ShownBits(index)) {
    SetHeaderBits(d, bits);
    d.mode.store(index, std::memory_order_release);
  }
}

void SetFrameAddress(MachineState& m, DisplayState& d) {
  const uint32_t address = m.R[1];
  // The new frame is measured with the image size already recorded. Success leaves the mode as it
  // was, so this call cannot turn the display on.
  if (WithinMemory(m, address, d.header[kHdrImageSize].load(kRelaxed))) {
    d.frame.store(address, kRelaxed);
    d.hasFrame.store(true, kRelaxed);
  } else {
    d.mode.store(0, std::memory_order_release);
  }
}

void LoadPalette(MachineState& m, DisplayState& d) {
  const uint32_t count = m.R[1], address = m.R[2];
  // The whole range is checked first, so a refused load changes no entry. A shorter load keeps the
  // entries from count upward.
  if (count > 256 || !WithinMemory(m, address, uint64_t{count} * 4)) return;
  for (uint32_t i = 0; i < count; ++i) {
    d.palette[i].store(Load32(m.memory + address + 4 * i), kRelaxed);
  }
}

void RepaintAll() {
  RepaintHold& h = gRepaintHold;
  if (!h.active) return window::InvalidateAll();
  h.pending = h.all = true;
}

void Repaint(int left, int top, int right, int bottom) {
  RepaintHold& h = gRepaintHold;
  if (!h.active) return window::InvalidateRect(left, top, right, bottom);
  // The held rectangle grows to cover both: (0, 0, 10, 10) with (20, 5, 30, 8) becomes (0, 0, 30,
  // 10).
  if (h.pending && !h.all) {
    left = std::min(left, h.left);
    top = std::min(top, h.top);
    right = std::max(right, h.right);
    bottom = std::max(bottom, h.bottom);
  }
  // Release leaves the all flag set, so the first request of a new batch clears it; within a batch
  // it stays.
  if (!h.pending) h.all = false;
  h.pending = true;
  h.left = left;
  h.top = top;
  h.right = right;
  h.bottom = bottom;
}

void RepaintRect(const MachineState& m) {
  const uint32_t left = m.R[1], top = m.R[2], right = m.R[3], bottom = m.R[4];
  // The values are unsigned, so a negative coordinate arrives as a huge one and is refused.
  if (left > kMaxFrameSide || top > kMaxFrameSide || right > kMaxFrameSide ||
      bottom > kMaxFrameSide || left > right || top > bottom) {
    return;
  }
  Repaint(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
          static_cast<int>(bottom));
}

void GetMode(MachineState& m, const DisplayState& d) {
  m.R[1] = static_cast<uint32_t>(d.frameWidth.load(kRelaxed));
  m.R[2] = static_cast<uint32_t>(d.frameHeight.load(kRelaxed));
  m.R[3] = d.mode.load(kRelaxed);
}

}  // namespace

void InitDisplay(int clientWidth, int clientHeight, int borderWidth, int borderHeight,
                 DisplayState& d) {
  d.mode.store(0, kRelaxed);
  d.frame.store(0, kRelaxed);
  d.hasFrame.store(false, kRelaxed);
  for (auto& word : d.header) word.store(0, kRelaxed);
  for (auto& entry : d.palette) entry.store(0, kRelaxed);
  const auto width = static_cast<uint32_t>(clientWidth);
  const auto height = static_cast<uint32_t>(clientHeight);
  d.header[kHdrSize].store(40, kRelaxed);
  d.header[kHdrWidth].store(width, kRelaxed);
  d.header[kHdrHeight].store(height, kRelaxed);
  SetHeaderBits(d, 8);
  d.header[kHdrImageSize].store(width * height, kRelaxed);
  d.frameWidth.store(clientWidth, kRelaxed);
  d.frameHeight.store(clientHeight, kRelaxed);
  d.borderWidth = borderWidth;
  d.borderHeight = borderHeight;
}

void DisplayService(MachineState& m, DisplayState& d) {
  switch (m.R[0]) {
    case 0:
      m.R[0] = 0x00010000;
      m.R[1] = 0;
      break;
    case 1: GetMode(m, d); break;
    case 2: SetMode(m, d); break;
    case 3: SetFrameAddress(m, d); break;
    case 4:
      GetMode(m, d);
      m.R[4] = 0;
      break;
    case 6: LoadPalette(m, d); break;
    case 7:
    case 9: RepaintAll(); break;
    case 8:
    case 10: RepaintRect(m); break;
    default: break;
  }
}

void HoldRepaints(bool on) {
  // Held requests are shown before holding ends; turning it on again keeps what is pending.
  if (!on) ReleaseRepaints();
  gRepaintHold.active = on;
}

void ResetRepaintHold() {
  gRepaintHold = RepaintHold{};
}

void ReleaseRepaints() {
  RepaintHold& h = gRepaintHold;
  if (!h.pending) return;
  h.pending = false;
  if (h.all) {
    window::InvalidateAll();
  } else {
    window::InvalidateRect(h.left, h.top, h.right, h.bottom);
  }
}

}  // namespace zek
