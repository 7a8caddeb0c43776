/*
 * Calls the display service the way a guest does, with a function number and four arguments in
 * registers, and checks what comes back and what changed. A call can show itself in three places:
 * the returned registers, the display state that the painting side reads, and the headless
 * platform's counts of resizes and repaints. The tables concentrate on the last value accepted and
 * the first one refused. Since one display state serves a whole test, cases that depend on earlier
 * contents first put it into a known state.
 */
#include <gtest/gtest.h>

#include "platform/headless.h"
#include "service_util.h"
#include "services/display.h"

namespace zek {
namespace {

using test::kUntouched;
using test::Regs;

constexpr int kBorderW = 6, kBorderH = 28;
// Just enough for a 640 x 480 frame at 8 bits, 307,200 bytes, placed at 0x1000; such a frame ends
// 40 bytes below the limit.
constexpr uint32_t kMemory = 0x1000 + 307'200;  // limit = kMemory + 40

class DisplayServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadMachine(m, kMemory);
    InitDisplay(256, 192, kBorderW, kBorderH, d);
    platform::ResetHeadless();
  }
  // Returns all five registers after the call, so that a test can also prove that the service left
  // the others alone.
  Regs Call(const Regs& in) {
    test::SetRegs(m, in);
    DisplayService(m, d);
    return test::GetRegs(m);
  }
  uint32_t ImageSize() const { return d.header[kHdrImageSize].load(); }

  MachineState m{};
  DisplayState d{};
};

TEST_F(DisplayServiceTest, QueriesReportTheStartUpStateAndOthersChangeNothing) {
  // Fills the registers that a function is not expected to write. Finding the same value
  // afterwards shows that it stayed out of them, as in function 0, which sets only the first two.
  const uint32_t u = kUntouched;
  struct Case {
    uint32_t function;
    Regs out;
  };
  // clang-format off
  const Case cases[] = {
      {0,          {0x00010000, 0, u, u, u}},
      {1,          {1, 256, 192, 0, u}},
      {4,          {4, 256, 192, 0, 0}},
      {5,          {5, u, u, u, u}},
      {11,         {11, u, u, u, u}},
      {0xFFFFFFFF, {0xFFFFFFFF, u, u, u, u}},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(Call({c.function, u, u, u, u}), c.out) << "function " << c.function;
  }
  EXPECT_EQ(HeaderBitCount(d), 8u);
  EXPECT_EQ(ImageSize(), 256u * 192u);
  // Neither count can be negative, so a sum of 0 means that there was neither a resize nor a
  // repaint.
  EXPECT_EQ(platform::ResizeCount() + platform::InvalidateCount(), 0);
}

TEST_F(DisplayServiceTest, SetModeChecksSizeModeAndMemoryThenResizesAndPublishes) {
  const uint32_t limit = m.limit;
  struct Case {
    const char* what;
    uint32_t width, height, index, address;
    // Accepted does not mean shown: with index 5 or 7 the size and frame are recorded and the
    // window is resized, yet the mode ends up as 0.
    bool accepted;       // frame recorded and window resized
    uint32_t mode;       // mode afterwards
    uint32_t bits;       // header bit count afterwards
    // Height times the padded row. At 1 bit, 33 pixels take 5 bytes, padded to 8, and three rows
    // give 24; at 16 bits, ten rows of 20 bytes give 200. Indexes 0 and 1 need no bytes, which is
    // why an address equal to the limit is accepted there.
    uint32_t imageSize;  // header image size afterwards
  };
  // Every case starts from 16 x 16 at 8 bits per pixel at 0x100 (image size 256).
  // clang-format off
  const Case cases[] = {
      {"640x480 8 bpp",        640, 480, 4, 0x1000,        true,  4, 8,  307'200},
      {"4 bpp width 5",          5,   2, 3, 0x200,         true,  3, 4,  8},
      {"1 bpp width 33",        33,   3, 2, 0x200,         true,  2, 1,  24},
      {"24 bpp width 3",         3,   2, 6, 0x200,         true,  6, 24, 24},
      {"16 bpp is sized only",  10,  10, 5, 0x200,         true,  0, 8,  200},
      {"32 bpp is sized only",  10,  10, 7, 0x200,         true,  0, 8,  400},
      {"mode 0",                10,  10, 0, 0x200,         true,  0, 8,  0},
      {"mode 1",                10,  10, 1, limit,         true,  0, 8,  0},
      {"largest frame",       4096,   1, 4, limit - 4096,  true,  4, 8,  4096},
      {"ends past the limit", 4096,   1, 4, limit - 4095,  false, 0, 8,  256},
      {"width 4097",          4097,   1, 4, 0,             false, 0, 8,  256},
      {"height 4097",            1,4097, 4, 0,             false, 0, 8,  256},
      {"negative height",        1, 0xFFFFFFFF, 4, 0,      false, 0, 8,  256},
      {"mode index 8",           1,   1, 8, 0,             false, 0, 8,  256},
      {"address wraps",         16,  16, 4, 0xFFFFFFF0,    false, 0, 8,  256},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this call a refused case would see whatever the case before it left. It also raises
    // the mode to 4, so that a 0 afterwards must come from the call under test.
    Call({2, 16, 16, 4, 0x100});
    ASSERT_EQ(d.mode.load(), 4u);
    // Read after the preparing call, because that one resizes the window too.
    const int resizes = platform::ResizeCount();

    EXPECT_EQ(Call({2, c.width, c.height, c.index, c.address}),
              (Regs{2, c.width, c.height, c.index, c.address}));
    EXPECT_EQ(d.mode.load(), c.mode);
    EXPECT_EQ(HeaderBitCount(d), c.bits);
    EXPECT_EQ(ImageSize(), c.imageSize);
    EXPECT_EQ(platform::ResizeCount() - resizes, c.accepted ? 1 : 0);
    // A refusal switches the mode to 0 but keeps the former size and frame address, here 16 x 16
    // at 0x100.
    const uint32_t width = c.accepted ? c.width : 16, height = c.accepted ? c.height : 16;
    EXPECT_EQ(d.frame.load(), c.accepted ? c.address : 0x100u);
    EXPECT_EQ(d.header[kHdrWidth].load(), width);
    EXPECT_EQ(d.header[kHdrHeight].load(), height);
    EXPECT_EQ(Call({1, 0, 0, 0, 0}), (Regs{1, width, height, c.mode, 0}));
    // After a refusal the last resize is still that of the preparing call, so there is nothing new
    // to compare.
    if (c.accepted) {
      int w = 0, h = 0;
      platform::LastResize(w, h);
      EXPECT_EQ(w, static_cast<int>(c.width) + kBorderW);
      EXPECT_EQ(h, static_cast<int>(c.height) + kBorderH);
    }
  }
}

TEST_F(DisplayServiceTest, SetFrameAddressMovesTheFrameOrSwitchesTheDisplayOff) {
  const uint32_t limit = m.limit;
  struct Case {
    // The image takes 120 bytes, so limit - 120 is the last address that fits. One byte further
    // the mode drops to 0 and the frame stays at 0x100.
    uint32_t address;
    uint32_t mode, frame;
  };
  // 10 x 10 at 8 bits: stride 12, image size 120.
  // clang-format off
  const Case cases[] = {
      {0,           4, 0},
      {limit - 120, 4, limit - 120},
      {limit - 119, 0, 0x100},
      {limit,       0, 0x100},
      {0xFFFFFFFF,  0, 0x100},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Call({2, 10, 10, 4, 0x100});
    const uint32_t u = kUntouched;
    EXPECT_EQ(Call({3, c.address, u, u, u}), (Regs{3, c.address, u, u, u}));
    EXPECT_EQ(d.mode.load(), c.mode);
    EXPECT_EQ(d.frame.load(), c.frame);
  }
}

TEST_F(DisplayServiceTest, LoadPaletteCopiesWholeEntriesWithinMemoryOnly) {
  const uint32_t limit = m.limit;
  // Gives neighbouring bytes different values, so that a wrong offset or byte order is noticed.
  // The first four are 0x01, 0x08, 0x0F and 0x16, which read as a little-endian word make
  // 0x160F0801.
  for (uint32_t i = 0; i < 1024; ++i) m.memory[0x200 + i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t i = 0; i < 8; ++i) m.memory[limit - 8 + i] = static_cast<uint8_t>(0xE0 + i);
  struct Case {
    const char* what;
    uint32_t count, address;
    // A load is done in full or not at all. With two entries at limit - 7 the first would still
    // lie within memory, yet neither is copied. The count 0x40000001 is there because four times
    // that number is only 4 in 32 bits.
    uint32_t entry0, entry1, entry255;  // afterwards, from 0xEEEEEEEE each
  };
  constexpr uint32_t e = 0xEEEEEEEE;
  // clang-format off
  const Case cases[] = {
      {"two entries",        2,   0x200,      0x160F0801, 0x322B241D, e},
      {"all 256",            256, 0x200,      0x160F0801, 0x322B241D, 0xFAF3ECE5},
      {"none",               0,   0x200,      e, e, e},
      {"257 entries",        257, 0x200,      e, e, e},
      {"ends at the limit",  2,   limit - 8,  0xE3E2E1E0, 0xE7E6E5E4, e},
      {"ends past the limit",2,   limit - 7,  e, e, e},
      {"count wraps",        0x40000001, 0x200, e, e, e},
      {"address wraps",      2,   0xFFFFFFFC, e, e, e},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The marker differs from anything the cases load, so an entry that still holds it was not
    // written.
    for (auto& entry : d.palette) entry.store(e);
    const uint32_t u = kUntouched;
    EXPECT_EQ(Call({6, c.count, c.address, u, u}), (Regs{6, c.count, c.address, u, u}));
    EXPECT_EQ(d.palette[0].load(), c.entry0);
    EXPECT_EQ(d.palette[1].load(), c.entry1);
    EXPECT_EQ(d.palette[255].load(), c.entry255);
  }
}

TEST_F(DisplayServiceTest, RepaintRequestsMarkOnlyValidRectangles) {
  struct Case {
    Regs in;
    // Functions 8 and 10 need edges in order and no larger than 4,096; equal edges pass. Function
    // 7 does not look at its arguments: 9, 9, 1, 0 would be out of order as a rectangle and still
    // marks.
    bool marks;
  };
  // clang-format off
  const Case cases[] = {
      {{7, 9, 9, 1, 0},             true},
      {{9, 0, 0, 0, 0},             true},
      {{8, 0, 0, 320, 200},         true},
      {{10, 5, 5, 5, 5},            true},
      {{8, 4096, 4096, 4096, 4096}, true},
      {{8, 6, 0, 5, 10},            false},  // left > right
      {{10, 0, 6, 10, 5},           false},  // top > bottom
      {{8, 0, 0, 4097, 10},         false},
      {{8, 0, 0, 10, 0xFFFFFFFF},   false},
      {{8, 0xFFFFFFFF, 0, 10, 10},  false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in[0]);
    // The count runs on through the whole test, so each case is judged by the difference.
    const int before = platform::InvalidateCount();
    EXPECT_EQ(Call(c.in), c.in);
    EXPECT_EQ(platform::InvalidateCount() - before, c.marks ? 1 : 0);
  }
  EXPECT_EQ(platform::ResizeCount(), 0);
}

}  // namespace
}  // namespace zek
