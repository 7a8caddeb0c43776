#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/headless.h"
#include "service_util.h"
#include "services/display.h"
#include "services/frame.h"

namespace zek {
namespace {

using test::Regs;

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kFrame = 0x400;
constexpr uint32_t kPalette = 0x100;

// Writes pixel value v at column x of memory row `row` (0 = bottom) in the bitmap layout.
void PutPixel(uint8_t* frame, uint64_t stride, uint32_t bits, uint32_t x, uint32_t row,
              uint32_t v) {
  uint8_t* p = frame + row * stride;
  switch (bits) {
    case 1: p[x / 8] = static_cast<uint8_t>(p[x / 8] | (v & 1) << (7 - x % 8)); break;
    case 4: p[x / 2] = static_cast<uint8_t>(p[x / 2] | (v & 15) << (x % 2 ? 0 : 4)); break;
    case 8: p[x] = static_cast<uint8_t>(v); break;
    default:
      p[3 * x] = static_cast<uint8_t>(v);  // blue
      p[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      p[3 * x + 2] = static_cast<uint8_t>(v >> 16);
  }
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMachine(m, 0x10000);
    InitDisplay(256, 192, 0, 0, d);
    platform::ResetHeadless();
    // Palette entry i: blue i, green 255 - i, red 3i, reserved 0x77 (never shown).
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t entry = i | (255 - i) << 8 | (3 * i & 255) << 16 | 0x77000000;
      std::memcpy(m.memory + kPalette + 4 * i, &entry, 4);
    }
    Service({6, 256, kPalette, 0, 0});
  }
  void Service(const Regs& in) {
    test::SetRegs(m, in);
    DisplayService(m, d);
  }
  static uint32_t Shown(uint32_t index) {
    return kBlack | (3 * index & 255) << 16 | (255 - index) << 8 | index;
  }
  std::vector<uint32_t> Convert(int width, int height) {
    std::vector<uint32_t> out(size_t(width) * size_t(height), 0x12345678);
    ConvertFrame(m, d, out.data(), size_t(width) * 4, width, height);
    return out;
  }

  MachineState m{};
  DisplayState d{};
};

TEST_F(FrameTest, EachDepthIsShownTopDownThroughThePalette) {
  struct Case {
    uint32_t mode, bits, width, height;
    std::function<uint32_t(uint32_t x, uint32_t row)> value;  // index, or B | G << 8 | R << 16
  };
  // clang-format off
  const Case cases[] = {
      {2, 1,  33, 3, [](uint32_t x, uint32_t row) { return (x + row) % 3 == 0 ? 1u : 0u; }},
      {3, 4,  5,  4, [](uint32_t x, uint32_t row) { return (x * 3 + row * 5) & 15; }},
      {4, 8,  7,  3, [](uint32_t x, uint32_t row) { return (x * 37 + row * 101) & 255; }},
      {6, 24, 3,  2, [](uint32_t x, uint32_t row) { return 0x102030u * (x + 1) + row * 0x0B0000; }},
      {6, 24, 9,  2, [](uint32_t x, uint32_t row) { return 0x0E1D2Cu * (x + 1) ^ row << 22; }},
      {4, 8,  13, 2, [](uint32_t x, uint32_t row) { return (x * 19 + row) & 255; }},
      {2, 1,  64, 1, [](uint32_t x, uint32_t row) { return (x * 5 + row) % 7 < 3 ? 1u : 0u; }},
      // Rows long enough for the wide loops, with every length of tail after them.
      {4, 8,  39, 2, [](uint32_t x, uint32_t row) { return (x * 53 + row * 7) & 255; }},
      {6, 24, 22, 2, [](uint32_t x, uint32_t row) { return 0x3F5A71u * (x + 3) ^ row << 20; }},
      {6, 24, 23, 1, [](uint32_t x, uint32_t row) { return 0x01F2E3u * (x + 9) + row; }},
      {6, 24, 25, 1, [](uint32_t x, uint32_t) { return 0xA5C3E1u ^ x * 0x0A0B0C; }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const uint64_t stride = RowStride(c.bits, c.width);
    std::memset(m.memory + kFrame, 0, stride * c.height);
    for (uint32_t row = 0; row < c.height; ++row) {
      for (uint32_t x = 0; x < c.width; ++x) {
        PutPixel(m.memory + kFrame, stride, c.bits, x, row, c.value(x, row));
      }
    }
    Service({2, c.width, c.height, c.mode, kFrame});
    // One column and one row more than the frame: they stay black.
    const int w = int(c.width) + 1, h = int(c.height) + 1;
    const std::vector<uint32_t> out = Convert(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t expected = kBlack;
        if (x < int(c.width) && y < int(c.height)) {
          const uint32_t v = c.value(uint32_t(x), c.height - 1 - uint32_t(y));
          expected = c.bits == 24 ? kBlack | v : Shown(v);
        }
        ASSERT_EQ(out[size_t(y) * size_t(w) + size_t(x)], expected) << x << "," << y;
      }
    }
  }
}

TEST_F(FrameTest, DisplayOffAndUnshownModesAreBlack) {
  std::memset(m.memory + kFrame, 0x5A, 4096);
  struct Case {
    const char* what;
    Regs call;
  };
  // clang-format off
  const Case cases[] = {
      {"start-up",         {1, 0, 0, 0, 0}},
      {"16 bpp",           {2, 8, 8, 5, kFrame}},
      {"32 bpp",           {2, 8, 8, 7, kFrame}},
      {"refused set mode", {2, 8, 8, 9, kFrame}},
      {"frame moved out",  {3, 0xFFFFFF00, 0, 0, 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Service({2, 8, 8, 4, kFrame});
    Service(c.call);
    if (c.call[0] == 1) InitDisplay(256, 192, 0, 0, d);
    for (uint32_t px : Convert(8, 8)) ASSERT_EQ(px, kBlack);
  }
}

// Painting can meet any mix of old and new fields; none of them may lead it past the buffer.
TEST_F(FrameTest, InconsistentStatesNeverReadPastMemory) {
  const uint32_t limit = m.limit;
  std::memset(m.memory + 0x1000, 0x5A, limit - 0x1000);
  struct Case {
    const char* what;
    uint32_t mode, bits, width, height, frame;
    int black, shown;  // of a 16 x 16 image: rows black at the top, then rows shown
  };
  // clang-format off
  const Case cases[] = {
      // One whole row of 12,288 bytes fits, though the 16 columns shown of a second would.
      {"new mode, old bit count", 6, 24, 4096, 4,    limit - 4096 * 4, 3,  1},
      {"frame at the limit",      4, 8,  16,   16,   limit,            16, 0},
      {"frame far past",          4, 8,  16,   16,   0xFFFFFFF0,       16, 0},
      {"height beyond memory",    4, 8,  16,   4096, limit - 16 * 20,  16, 0},
      {"last row just fits",      4, 8,  16,   2,    limit - 32,       0,  2},
      {"last row one short",      4, 8,  16,   2,    limit - 31,       1,  1},
      // Rows of 2 bytes of pixels and 2 of padding: a row is drawn only with its padding.
      {"padding just fits",       2, 1,  16,   2,    limit - 8,        0,  2},
      {"padding past the limit",  2, 1,  16,   2,    limit - 6,        1,  1},
      {"bit count unknown",       4, 16, 16,   16,   0x1000,           16, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.frame.store(c.frame);
    d.hasFrame.store(true);
    d.header[kHdrWidth].store(c.width);
    d.header[kHdrHeight].store(c.height);
    d.header[kHdrPlanesBits].store(1 | c.bits << 16);
    d.mode.store(c.mode);
    const std::vector<uint32_t> out = Convert(16, 16);
    for (int y = 0; y < c.black + c.shown; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint32_t px = out[size_t(y) * 16 + size_t(x)];
        if (y < c.black) {
          ASSERT_EQ(px, kBlack) << y;
        } else {
          ASSERT_NE(px, kBlack) << y;
        }
      }
    }
  }
}

TEST_F(FrameTest, PaintingWhileTheWorkerChangesModesStaysInsideMemory) {
  // A frame that fills memory up to the limit at 24 bits but not at wider sizes.
  const uint32_t top = m.limit - 64 * 64 * 3;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    MachineState& wm = m;
    const Regs calls[] = {{2, 64, 64, 6, top},
                          {2, 64, 64, 4, top},
                          {2, 512, 8, 2, top},
                          {3, top - 100, 0, 0, 0},
                          {2, 4096, 3, 3, top - 6000}};
    for (unsigned i = 0; !stop.load(); ++i) {
      test::SetRegs(wm, calls[i % 5]);
      DisplayService(wm, d);
    }
  });
  std::vector<uint32_t> out(4096 * 64);
  for (int i = 0; i < 2000; ++i) ConvertFrame(m, d, out.data(), 4096 * 4, 4096, 64);
  stop.store(true);
  worker.join();
  SUCCEED();
}

}  // namespace
}  // namespace zek
