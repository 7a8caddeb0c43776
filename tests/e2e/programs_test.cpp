/*
 * Builds small machine programs instruction by instruction, runs them through zekrun in a scratch
 * directory and checks what is left behind: state JSON, screenshot, memory dump and host files.
 * One test draws a frame in several colour depths, with one pixel function feeding both the frame
 * bytes and the expected picture; the other drives the file services. Code comes first in the body
 * and data sits at fixed addresses above it, so both tests assert that the code ends below its
 * data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "program.h"
#include "run_util.h"

namespace zek::test {
namespace {

constexpr uint32_t kPalette = 0x100;
constexpr uint32_t kFrame = 0x600;

struct Depth {
  uint32_t mode, bits, width, height;
  // Pixel value at column x of memory row `row` (0 = bottom): a palette index, or B | G<<8 | R<<16.
  std::function<uint32_t(uint32_t x, uint32_t row)> value;
};

uint32_t Stride(uint32_t bits, uint32_t width) {
  // Rows are whole bytes padded to a multiple of four: 33 one-bit pixels need 5 bytes and take 8,
  // three 24-bit pixels need 9 and take 12.
  return ((bits * width + 7) / 8 + 3) & ~3u;
}

// The frame bytes of a depth in the bottom-up bitmap layout.
std::vector<uint8_t> FrameBytes(const Depth& d) {
  const uint32_t stride = Stride(d.bits, d.width);
  std::vector<uint8_t> bytes(size_t{stride} * d.height);
  for (uint32_t row = 0; row < d.height; ++row) {
    uint8_t* p = bytes.data() + size_t{row} * stride;
    for (uint32_t x = 0; x < d.width; ++x) {
      const uint32_t v = d.value(x, row);
      // The leftmost pixel takes the highest bit, so x = 9 lands in bit 6 of byte 1. Bits are ORed
      // in, which relies on the buffer starting zeroed.
      if (d.bits == 1) p[x / 8] = static_cast<uint8_t>(p[x / 8] | (v & 1) << (7 - x % 8));
      if (d.bits == 4) p[x / 2] = static_cast<uint8_t>(p[x / 2] | (v & 15) << (x % 2 ? 0 : 4));
      if (d.bits == 8) p[x] = static_cast<uint8_t>(v);
      if (d.bits == 24) {
        p[3 * x] = static_cast<uint8_t>(v);
        p[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        p[3 * x + 2] = static_cast<uint8_t>(v >> 16);
      }
    }
  }
  return bytes;
}

// Palette entry i as the program stores it (blue, green, red, reserved) and as it is shown.
uint32_t PaletteEntry(uint32_t i) {
  // Green, 255 - i, differs for every index, so a wrong index cannot yield the right colour. Entry
  // 1 is 0x54FE05: red 0x54, green 0xFE, blue 5.
  return (i * 5 & 255) | (255 - i) << 8 | (i ^ 0x55) << 16;
}
uint32_t PaletteColour(uint32_t i) {
  return PaletteEntry(i) & 0xFFFFFF;
}

TEST(Programs, DrawFramesInEveryDepth) {
  // clang-format off
  const Depth depths[] = {
      {2, 1,  33, 5, [](uint32_t x, uint32_t row) { return (x / 3 + row) & 1; }},
      {3, 4,  5,  7, [](uint32_t x, uint32_t row) { return (x + 5 * row) & 15; }},
      {4, 8,  20, 9, [](uint32_t x, uint32_t row) { return (x * 13 + row * 29) & 255; }},
      {6, 24, 3,  4, [](uint32_t x, uint32_t row) { return 0x0F1E2Du * (x + 1) ^ row << 20; }},
  };
  // clang-format on
  for (const Depth& d : depths) {
    SCOPED_TRACE(d.bits);
    ScratchDir dir;
    enc::Code code;
    Li(code, 1, 256);
    Li(code, 2, kPalette);
    Trap(code, 1, 6);  // load palette
    Li(code, 1, d.width);
    Li(code, 2, d.height);
    Li(code, 3, d.mode);
    Li(code, 4, kFrame);
    Trap(code, 1, 2);  // set mode
    Trap(code, 1, 7);  // repaint
    Halt(code);
    // Place overwrites what is at its address, so longer code would be replaced by palette
    // entries. The 256 entries end at 0x500, short of the frame.
    ASSERT_LE(code.Here(), kPalette);
    for (uint32_t i = 0; i < 256; ++i) {
      // The reserved byte is nonzero so that the picture would differ if it leaked into a colour.
      const uint32_t entry = PaletteEntry(i) | 0xAB000000;
      Place(code, kPalette + 4 * i, &entry, 4);
    }
    const std::vector<uint8_t> frame = FrameBytes(d);
    Place(code, kFrame, frame.data(), frame.size());
    WriteImage(dir / "draw.zek", code);

    const RunResult r = RunZekrun(dir, "--state s.json --screenshot s.png draw.zek");
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string display =
        "\"display\": {\"mode\": " + std::to_string(d.mode) +
        ", \"width\": " + std::to_string(d.width) + ", \"height\": " + std::to_string(d.height) +
        ", \"bits\": " + std::to_string(d.bits) + ", \"frame\": " + std::to_string(kFrame) + "}}";
    // The closing braces make this match only when display is the last member of the state.
    EXPECT_NE(ReadFile(dir / "s.json").find(display), std::string::npos);

    std::vector<uint32_t> expected;
    for (uint32_t y = 0; y < d.height; ++y) {
      for (uint32_t x = 0; x < d.width; ++x) {
        // Picture rows run from the top, memory rows from the bottom: with height 5, y = 0 takes
        // row 4.
        const uint32_t v = d.value(x, d.height - 1 - y);
        expected.push_back(d.bits == 24 ? v & 0xFFFFFF : PaletteColour(v));
      }
    }
    const Picture screen = ReadPng(dir / "s.png");
    EXPECT_EQ(screen.width, d.width);
    EXPECT_EQ(screen.height, d.height);
    EXPECT_EQ(screen.pixels, expected);
  }
}

TEST(Programs, CreateWriteSeekReadAppendAndList) {
  constexpr uint32_t kName = 0x200, kLogName = 0x210, kText = 0x220, kRead = 0x240;
  constexpr uint32_t kList = 0x260, kListSize = 64;
  ScratchDir dir;
  enc::Code code;
  Li(code, 1, kName);
  Trap(code, 3, 1);  // create: R2 = slot
  Li(code, 1, kText);
  Li(code, 3, 11);
  // The program does not load R2 between create and close, so write, seek, read and close rely on
  // the slot create left there.
  Trap(code, 3, 8);  // write "hello world"
  Li(code, 1, 6);
  Trap(code, 3, 6);  // seek to 6
  Li(code, 1, kRead);
  Li(code, 3, 100);
  Trap(code, 3, 7);  // read: "world", R3 = 5
  Li(code, 5, 0);
  // Saves the read count, because R3 is reloaded for the next write.
  enc::Emit(code, 0x00, 5, 3);  // R5 = R3
  Trap(code, 3, 5);             // close
  Li(code, 1, kLogName);
  Trap(code, 3, 4);  // append to a missing file: created, slot 16 again
  Li(code, 1, kText);
  Li(code, 3, 3);
  Trap(code, 3, 8);  // "hel", left open for zekrun to close
  Li(code, 1, kList);
  Li(code, 2, kListSize);
  Trap(code, 3, 9);  // list: R2 = size of the whole list
  Halt(code);
  ASSERT_LE(code.Here(), kName);
  Place(code, kName, "out.txt");
  Place(code, kLogName, "log");
  Place(code, kText, "hello world");
  // Extends the body with zeros over the read buffer and the list area, up to 0x2A0.
  code.bytes.resize(kList + kListSize - code.origin);
  WriteImage(dir / "files.zek", code);

  const RunResult r = RunZekrun(dir, "--state s.json --memory m.bin files.zek");
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(ReadFile(dir / "vmdat/out.txt"), "hello world");
  EXPECT_EQ(ReadFile(dir / "vmdat/log"), "hel");

  const std::string memory = ReadFile(dir / "m.bin");
  ASSERT_GE(memory.size(), kList + kListSize);
  // The sixth byte must still be zero: 100 bytes were requested but only 5 remained after the
  // seek.
  EXPECT_EQ(memory.substr(kRead, 6), std::string("world\0", 6));
  std::multiset<std::string> names;
  // Names are NUL-terminated and an empty one ends the list; "." at 0x260 puts the next at 0x262.
  // The multiset ignores order but keeps duplicates.
  for (size_t p = kList; memory[p] != 0; p += names.insert(memory.c_str() + p)->size() + 1) {
  }
  EXPECT_EQ(names, (std::multiset<std::string>{".", "..", "log", "out.txt"}));

  // R2 = 1 + 2 + 3 + 4 + 8 and R5 = the bytes read.
  const std::string state = ReadFile(dir / "s.json");
  // R0 = 9 is the last function number and 608 is kList.
  EXPECT_NE(state.find("\"R\": [9, 608, 18, 3, 0, 5,"), std::string::npos) << state;
}

}  // namespace
}  // namespace zek::test
