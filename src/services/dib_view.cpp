// One reading of the display state for the platform's bitmap drawing, bounded by machine memory.
#include "services/dib_view.h"

#include <algorithm>

#include "services/frame_rows.h"

namespace zek {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

bool DrawnMode(uint32_t mode) {
  return mode == 2 || mode == 3 || mode == 4 || mode == 6;
}

bool DrawnBits(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24;
}

int32_t Side(int32_t n) {
  return std::clamp<int32_t>(n, 0, static_cast<int32_t>(kMaxFrameSide));
}

}  // namespace

void ViewFrame(const MachineState& m, const DisplayState& d, DibView& v) {
  // The mode first (acquire): a mode that is set comes with the fields it was set with.
  v.mode = d.mode.load(std::memory_order_acquire);
  for (unsigned i = 0; i < 10; ++i) v.info[i] = d.header[i].load(kRelaxed);
  for (unsigned i = 0; i < 256; ++i) v.info[10 + i] = d.palette[i].load(kRelaxed);
  v.width = Side(d.frameWidth.load(kRelaxed));
  v.height = Side(d.frameHeight.load(kRelaxed));
  v.bits = nullptr;
  v.rows = 0;
  v.stride = 0;

  const uint32_t headerWidth = v.info[kHdrWidth], headerHeight = v.info[kHdrHeight];
  const uint32_t bits = v.info[kHdrPlanesBits] >> 16;
  const uint32_t frame = d.frame.load(kRelaxed);
  if (!DrawnMode(v.mode) || !d.hasFrame.load(kRelaxed) || !m.memory || !DrawnBits(bits) ||
      headerWidth == 0 || headerWidth > kMaxFrameSide || headerHeight == 0 ||
      headerHeight > kMaxFrameSide || frame >= m.limit) {
    return;
  }
  // The drawing takes these words as they are; the ones it must not misread are pinned here.
  v.info[kHdrSize] = 40;
  v.info[kHdrPlanesBits] = 1u | (bits << 16);
  v.info[4] = 0;  // no compression
  v.stride = static_cast<uint32_t>(RowStride(bits, headerWidth));
  v.rows = static_cast<uint32_t>(RowsBelowLimit(frame, v.stride, headerHeight, m.limit));
  if (v.rows > 0) v.bits = m.memory + frame;
}

}  // namespace zek
