// Frame conversion: bottom-up rows of 1, 4, 8 or 24 bits per pixel into top-down ARGB8888. The
// depth is chosen once per frame; each row is a plain loop.
#include "services/frame.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"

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
  uint32_t expand[256][8];  // 1 and 4 bits per pixel: the pixels of each source byte
};

void BuildExpansion(FrameView& v) {
  for (unsigned b = 0; b < 256; ++b) {
    if (v.bits == 1) {
      for (unsigned k = 0; k < 8; ++k) v.expand[b][k] = v.palette[(b >> (7 - k)) & 1];
    } else {
      v.expand[b][0] = v.palette[b >> 4];
      v.expand[b][1] = v.palette[b & 15];
    }
  }
}

void FillBlack(uint32_t* row, int count) {
  std::fill(row, row + count, kBlack);
}

// Row converters. Locals and __restrict keep the palette and the count in registers: the output
// is uint32_t and could otherwise alias them.
// At 1 and 4 bits per pixel a source byte expands to 8 or 2 pixels through a table of all 256
// bytes, built once per paint.
void Row1(const FrameView& v, const uint8_t* __restrict src, uint32_t* __restrict out) {
  const int width = v.width, whole = width / 8;
  for (int i = 0; i < whole; ++i) std::memcpy(out + 8 * i, v.expand[src[i]], 32);
  for (int x = whole * 8; x < width; ++x) out[x] = v.palette[(src[x / 8] >> (7 - x % 8)) & 1];
}

void Row4(const FrameView& v, const uint8_t* __restrict src, uint32_t* __restrict out) {
  const int width = v.width, whole = width / 2;
  for (int i = 0; i < whole; ++i) std::memcpy(out + 2 * i, v.expand[src[i]], 8);
  if (width & 1) out[width - 1] = v.palette[src[whole] >> 4];
}

void Row8(const FrameView& v, const uint8_t* __restrict src, uint32_t* __restrict out) {
  const uint32_t* __restrict palette = v.palette;
  const int width = v.width;
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const uint32_t four = Load32(src + x);
    out[x] = palette[four & 255];
    out[x + 1] = palette[(four >> 8) & 255];
    out[x + 2] = palette[(four >> 16) & 255];
    out[x + 3] = palette[four >> 24];
  }
  for (; x < width; ++x) out[x] = palette[src[x]];
}

void Row24(const FrameView& v, const uint8_t* __restrict src, uint32_t* __restrict out) {
  const int width = v.width;
  // Four pixels from three whole-word loads of their 12 bytes.
  int x = 0;
  for (; x + 4 <= width; x += 4, src += 12) {
    const uint32_t w0 = Load32(src), w1 = Load32(src + 4), w2 = Load32(src + 8);
    out[x] = kBlack | w0;
    out[x + 1] = kBlack | w0 >> 24 | w1 << 8;
    out[x + 2] = kBlack | w1 >> 16 | w2 << 16;
    out[x + 3] = kBlack | w2 >> 8;
  }
  for (; x < width; ++x, src += 3) {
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
  if (v.bits < 8) BuildExpansion(v);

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
