// Frame conversion: bottom-up rows of 1, 4, 8 or 24 bits per pixel into top-down ARGB8888. The
// depth is chosen once per frame; each row is a plain loop.
#include "services/frame.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "core/bytes.h"
#include "services/frame_rows.h"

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

// Both conversions are bound by stores (one per cycle on common cores) more than by arithmetic, so
// they write two or four pixels at a time.

void Row8(const FrameView& v, const uint8_t* __restrict src, uint32_t* __restrict out) {
  const uint32_t* __restrict palette = v.palette;
  const int width = v.width;
  int x = 0;
#if defined(__SSE2__)
  // Four indices from one word, four pixels per store.
  const auto pixel = [palette](uint32_t index) {
    return _mm_cvtsi32_si128(static_cast<int>(palette[index]));
  };
  for (; x + 4 <= width; x += 4) {
    const uint32_t four = Load32(src + x);
    const __m128i low = _mm_unpacklo_epi32(pixel(four & 255), pixel((four >> 8) & 255));
    const __m128i high = _mm_unpacklo_epi32(pixel((four >> 16) & 255), pixel(four >> 24));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi64(low, high));
  }
#endif
  for (; x + 4 <= width; x += 4) {
    const uint32_t four = Load32(src + x);
    out[x] = palette[four & 255];
    out[x + 1] = palette[(four >> 8) & 255];
    out[x + 2] = palette[(four >> 16) & 255];
    out[x + 3] = palette[four >> 24];
  }
  for (; x < width; ++x) out[x] = palette[src[x]];
}

// Two pixels (B, G, R in memory order) from the low six bytes of a word, as one 64-bit store.
inline void TwoPixels24(const uint8_t* src, uint32_t* out) {
  uint64_t six;
  std::memcpy(&six, src, sizeof six);
  const uint64_t pair =
      (six & 0xFFFFFFu) | ((six & 0xFFFFFF000000u) << 8) | (uint64_t{kBlack} << 32 | kBlack);
  std::memcpy(out, &pair, sizeof pair);
}

void Row24(const FrameView& v, const uint8_t* __restrict src, uint32_t* __restrict out) {
  const int width = v.width;
  int x = 0;
  // Each pair reads eight bytes: stop while at least three pixels (nine bytes) remain.
  for (; x + 3 <= width; x += 2, src += 6) TwoPixels24(src, out + x);
  for (; x < width; ++x, src += 3) {
    out[x] = kBlack | uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0];
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define ZEK_FRAME_SSSE3 1
// Four pixels per byte shuffle, where the processor has one (checked once at run time). Each
// group loads sixteen bytes for its twelve: the loop stops while six pixels remain.
__attribute__((target("ssse3"))) void Row24Shuffle(const FrameView& v,
                                                   const uint8_t* __restrict src,
                                                   uint32_t* __restrict out) {
  const int width = v.width;
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(kBlack));
  int x = 0;
  for (; x + 6 <= width; x += 4, src += 12) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i pixels = _mm_or_si128(_mm_shuffle_epi8(bytes, spread), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), pixels);
  }
  FrameView rest = v;
  rest.width = width - x;
  Row24(rest, src, out + x);
}
#endif

using RowFn = void (*)(const FrameView&, const uint8_t*, uint32_t*);

RowFn RowFor(uint32_t bits) {
  switch (bits) {
    case 1: return Row1;
    case 4: return Row4;
    case 8: return Row8;
    case 24:
#ifdef ZEK_FRAME_SSSE3
      if (__builtin_cpu_supports("ssse3")) return Row24Shuffle;
#endif
      return Row24;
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

  // The bottom rows that lie wholly below the memory limit are drawn, the rest is black.
  const uint64_t drawn = RowsBelowLimit(v.frame, v.stride, uint64_t(v.height), m.limit);
  for (int y = 0; y < height; ++y) {
    uint32_t* dst = OutRow(out, outPitchBytes, y);
    if (y >= v.height) {
      FillBlack(dst, width);
      continue;
    }
    const uint64_t memoryRow = uint64_t(v.height - 1 - y);
    const uint64_t start = v.frame + memoryRow * v.stride;
    if (memoryRow >= drawn) {
      FillBlack(dst, v.width);
    } else {
      row(v, m.memory + start, dst);
    }
    FillBlack(dst + v.width, width - v.width);
  }
}

}  // namespace zek
