// Frame conversion: bottom-up rows of 1, 4, 8 or 24 bits per pixel into top-down ARGB8888. The
// depth is chosen once per frame; each row is a plain loop.
#include "services/frame.h"

#include <algorithm>

namespace zek {

namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// A consistent copy of what one paint uses; the worker may change the state meanwhile.
struct FrameView {
  uint64_t frame;  // machine address of the bottom row
  uint64_t stride;
  uint32_t bits;
  int width;   // drawn part of the frame, clamped to the image
  int height;  // rows of the frame
  uint32_t palette[256];
};

void FillBlack(uint32_t* row, int count) {
  std::fill(row, row + count, kBlack);
}

void Row1(const FrameView& v, const uint8_t* src, uint32_t* out) {
  const int whole = v.width / 8;
  for (int i = 0; i < whole; ++i, out += 8) {
    const unsigned b = src[i];
    out[0] = v.palette[(b >> 7) & 1];
    out[1] = v.palette[(b >> 6) & 1];
    out[2] = v.palette[(b >> 5) & 1];
    out[3] = v.palette[(b >> 4) & 1];
    out[4] = v.palette[(b >> 3) & 1];
    out[5] = v.palette[(b >> 2) & 1];
    out[6] = v.palette[(b >> 1) & 1];
    out[7] = v.palette[b & 1];
  }
  for (int x = whole * 8; x < v.width; ++x) {
    *out++ = v.palette[(src[x / 8] >> (7 - x % 8)) & 1];
  }
}

void Row4(const FrameView& v, const uint8_t* src, uint32_t* out) {
  const int whole = v.width / 2;
  for (int i = 0; i < whole; ++i, out += 2) {
    out[0] = v.palette[src[i] >> 4];
    out[1] = v.palette[src[i] & 15];
  }
  if (v.width & 1) *out = v.palette[src[whole] >> 4];
}

void Row8(const FrameView& v, const uint8_t* src, uint32_t* out) {
  for (int x = 0; x < v.width; ++x) out[x] = v.palette[src[x]];
}

void Row24(const FrameView& v, const uint8_t* src, uint32_t* out) {
  for (int x = 0; x < v.width; ++x, src += 3) {
    out[x] = kBlack | uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0];
  }
}

using RowFn = void (*)(const FrameView&, const uint8_t*, uint32_t*);

RowFn RowFor(uint32_t bits) {
  switch (bits) {
    case 1: return Row1;
    case 4: return Row4;
    case 8: return Row8;
    case 24: return Row24;
    default: return nullptr;
  }
}

uint32_t* OutRow(uint32_t* out, size_t pitch, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + pitch * size_t(y));
}

}  // namespace

void ConvertFrame(const MachineState& m, const DisplayState& d, uint32_t* out, size_t outPitchBytes,
                  int width, int height) {
  if (width <= 0 || height <= 0) return;
  constexpr auto kRelaxed = std::memory_order_relaxed;
  // The mode is published last, so it is read first.
  const uint32_t mode = d.mode.load(std::memory_order_acquire);
  FrameView v;
  v.bits = HeaderBitCount(d);
  const uint32_t frameWidth = d.header[kHdrWidth].load(kRelaxed);
  const uint32_t frameHeight = d.header[kHdrHeight].load(kRelaxed);
  v.frame = d.frame.load(kRelaxed);
  const bool shown = (mode == 2 || mode == 3 || mode == 4 || mode == 6) &&
                     d.hasFrame.load(kRelaxed) && m.memory != nullptr;
  const RowFn row = shown ? RowFor(v.bits) : nullptr;
  if (!row) {
    for (int y = 0; y < height; ++y) FillBlack(OutRow(out, outPitchBytes, y), width);
    return;
  }

  v.stride = RowStride(v.bits, frameWidth);
  v.width = static_cast<int>(std::min<uint64_t>(frameWidth, uint64_t(width)));
  v.height = static_cast<int>(std::min<uint64_t>(frameHeight, kMaxFrameSide));
  for (int i = 0; i < 256; ++i) v.palette[i] = kBlack | d.palette[i].load(kRelaxed);

  // Bytes of one row that the drawn columns use; a row is drawn only when all of them lie below
  // the memory limit.
  const uint64_t used = (uint64_t{v.bits} * uint64_t(v.width) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    uint32_t* dst = OutRow(out, outPitchBytes, y);
    if (y >= v.height) {
      FillBlack(dst, width);
      continue;
    }
    const uint64_t memoryRow = uint64_t(v.height - 1 - y);
    const uint64_t start = v.frame + memoryRow * v.stride;
    if (start + used > m.limit) {
      FillBlack(dst, v.width);
    } else {
      row(v, m.memory + start, dst);
    }
    FillBlack(dst + v.width, width - v.width);
  }
}

}  // namespace zek
