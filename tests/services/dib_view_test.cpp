/*
 * Checks how the frame in machine memory is turned into a view that a paint can draw from: a
 * pointer to the bits, a count of rows, a stride and a block of header words with the palette
 * behind it. Most states are set up through the display service, as a guest program would, and
 * then read with ViewFrame. The last test writes the display fields directly instead, to reach
 * mixtures of old and new values, and checks that the rows offered still end within memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/headless.h"
#include "service_util.h"
#include "services/dib_view.h"
#include "services/display.h"

namespace zek {
namespace {

using test::Regs;

class DibViewTest : public ::testing::Test {
 protected:
  // The view is not reset between calls within a test, so ViewFrame has to overwrite what the
  // previous case left in it.
  void SetUp() override {
    test::LoadMachine(m, 0x10000);
    InitDisplay(256, 192, 0, 0, d);
    platform::ResetHeadless();
  }
  void Service(const Regs& in) {
    test::SetRegs(m, in);
    DisplayService(m, d);
  }
  MachineState m{};
  DisplayState d{};
  DibView v{};
};

TEST_F(DibViewTest, AcceptedModesShowTheWholeFrameWithHeaderAndPalette) {
  struct Case {
    // Rows are padded to a multiple of four bytes: 33 pixels at 1 bit need 5 bytes and take 8, and
    // 5 pixels at 4 bits need 3 and take 4.
    uint32_t mode, width, height, frame, bits, stride;
  };
  // clang-format off
  const Case cases[] = {
      {2, 33,  10,  0x100, 1,  8},
      {3, 5,   7,   0x200, 4,  4},
      {4, 320, 200, 0x400, 8,  320},
      {6, 100, 150, 0x0,   24, 300},
  };
  // clang-format on
  const uint32_t entry = 0x00112233;
  std::memcpy(m.memory + 0x40, &entry, 4);
  // Loads a single palette entry from address 0x40. It must turn up in info[10], the first word
  // after the 40 bytes of header.
  Service({6, 1, 0x40, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Service({2, c.width, c.height, c.mode, c.frame});
    ViewFrame(m, d, v);
    EXPECT_EQ(v.mode, c.mode);
    EXPECT_EQ(v.bits, m.memory + c.frame);
    EXPECT_EQ(v.rows, c.height);
    EXPECT_EQ(v.stride, c.stride);
    EXPECT_EQ(v.width, int32_t(c.width));
    EXPECT_EQ(v.height, int32_t(c.height));
    EXPECT_EQ(v.info[0], 40u);
    EXPECT_EQ(v.info[1], c.width);
    EXPECT_EQ(v.info[2], c.height);
    // One word holds two 16-bit fields, the planes (1) in the low half and the bits per pixel in
    // the high half.
    EXPECT_EQ(v.info[3], 1u | c.bits << 16);
    EXPECT_EQ(v.info[5], c.stride * c.height);
    EXPECT_EQ(v.info[10], entry);
  }
}

TEST_F(DibViewTest, NothingIsDrawnWithoutAShownModeOrFrame) {
  ViewFrame(m, d, v);  // start-up: mode 0
  EXPECT_EQ(v.bits, nullptr);
  EXPECT_EQ(v.width, 256);
  EXPECT_EQ(v.height, 192);
  // The service is called with a valid size and address here, so it is the mode alone that keeps
  // the frame from being drawn.
  for (uint32_t mode : {0u, 1u, 5u, 7u}) {
    SCOPED_TRACE(mode);
    Service({2, 16, 16, mode, 0x100});
    ViewFrame(m, d, v);
    EXPECT_EQ(v.bits, nullptr);
    EXPECT_EQ(v.rows, 0u);
  }
}

// A paint that meets a mix of fields, as when it falls between two steps of the service, still
// draws only rows that lie wholly below the memory limit.
TEST_F(DibViewTest, MixedFieldsNeverReachPastTheLimit) {
  const uint32_t limit = m.limit;
  struct Case {
    const char* what;
    uint32_t headerWidth, headerHeight, bits, frame;
    // The whole rows that fit between the frame and the limit, at most the height. For "new depth,
    // old frame" a row takes 64 * 3 = 192 bytes and 4,096 are left, which makes 21.
    uint32_t rows;  // 0: no frame drawn
  };
  // clang-format off
  const Case cases[] = {
      {"consistent",                 64,   64,   8,  limit - 64 * 64,     64},
      {"new height, old frame",      64,   4096, 8,  limit - 64 * 64,     64},
      {"new width, old frame",       4096, 64,   8,  limit - 64 * 64,     1},
      {"new depth, old frame",       64,   64,   24, limit - 64 * 64,     21},
      {"less than a row left",       64,   64,   8,  limit - 63,          0},
      // The same boundary as the SDL conversion: a row is drawn only with its padding.
      {"padding just fits",          16,   2,    1,  limit - 8,           2},
      {"padding past the limit",     16,   2,    1,  limit - 6,           1},
      {"frame at the limit",         64,   64,   8,  limit,               0},
      {"frame far past the limit",   64,   64,   8,  0xFFFFFF00,          0},
      {"depth without a shown mode", 64,   64,   16, 0,                   0},
      {"width 0",                    0,    64,   8,  0,                   0},
      {"height 0",                   64,   0,    8,  0,                   0},
      {"height past 4,096",          64,   4097, 8,  0,                   0},
      {"negative height",            64,   0xFFFFFFC0, 8, 0,              0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stored field by field because the service checks a mode as a whole and would not leave such
    // combinations behind.
    d.mode.store(4);
    d.hasFrame.store(true);
    d.frame.store(c.frame);
    d.header[kHdrWidth].store(c.headerWidth);
    d.header[kHdrHeight].store(c.headerHeight);
    d.header[kHdrPlanesBits].store(1u | c.bits << 16);
    ViewFrame(m, d, v);
    EXPECT_EQ(v.rows, c.rows);
    if (c.rows == 0) {
      EXPECT_EQ(v.bits, nullptr);
    } else {
      ASSERT_EQ(v.bits, m.memory + c.frame);
      // Summed in 64 bits, so that a large frame address cannot wrap round and pass as a small
      // one.
      EXPECT_LE(uint64_t{c.frame} + uint64_t{v.rows} * v.stride, limit);
      EXPECT_EQ(v.stride, RowStride(c.bits, c.headerWidth));
    }
  }
}

}  // namespace
}  // namespace zek
