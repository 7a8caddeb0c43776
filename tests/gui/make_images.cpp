// Writes the images that the window tests run: frames in each pixel depth, a program that resizes
// twice (and its first half alone, which halts on its first frame: the reference for that frame),
// a program that never ends, a program that records the frame sizes the display reports. Every
// display program waits for a file to appear in vmdat before it goes on, so a test can look at
// the window while the program is still running.
//
// One program uses the clock and input services: it logs every input event it polls to
// vmdat/events.bin and the clock's figures to vmdat/pacing.bin, and halts on Escape.
//
//   make_images DIR   writes DIR/<name>.zek for every program below
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "asm/encoder.h"

namespace {

using zek::enc::Code;

// Fixed addresses: code first, then the data, then the frames.
constexpr uint32_t kTable = 0x0F00;    // jump tables, 8 words each
constexpr uint32_t kNames = 0x1000;    // NUL-terminated file names, 32 bytes each
constexpr uint32_t kPalette = 0x1400;  // 256 entries: blue, green, red, reserved
constexpr uint32_t kText = 0x1800;     // what the program writes to vmdat/out.txt
constexpr uint32_t kSizes = 0x1C00;    // frame sizes the display service reported
constexpr uint32_t kFrameA = 0x2000;
constexpr uint32_t kFrameB = 0x80000;

enum Reg : unsigned { R0, R1, R2, R3, R4 };
enum Display : uint16_t { kGetMode = 1, kSetMode = 2, kLoadPalette = 6, kRepaintAll = 7 };
enum Files : uint16_t { kCreate = 1, kOpenRead = 2, kClose = 5, kWrite = 8 };

struct Program {
  Code code;
  std::vector<uint8_t> data;  // machine address kTable onwards
  int names = 0;
  int tables = 0;
};

void Put(std::vector<uint8_t>& v, uint32_t address, const std::vector<uint8_t>& bytes) {
  const size_t at = address - kTable;
  if (v.size() < at + bytes.size()) v.resize(at + bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) v[at + i] = bytes[i];
}

void Li(Program& p, unsigned reg, uint32_t value) {
  zek::enc::Emit(p.code, 0xE8, 0, reg, value);
}
void Trap(Program& p, uint8_t number, uint16_t function) {
  zek::enc::EmitOperand(p.code, 0xBE, number, function);
}
void Jump(Program& p, uint32_t target) {
  zek::enc::EmitOperand(p.code, 0xF8, 0x00, target);
}

uint32_t Name(Program& p, const std::string& name) {
  const uint32_t at = kNames + 32 * static_cast<uint32_t>(p.names++);
  std::vector<uint8_t> bytes(name.begin(), name.end());
  bytes.push_back(0);
  Put(p.data, at, bytes);
  return at;
}

// Loops until vmdat/<name> can be opened. The first file a program opens gets slot 16 and a
// failed open leaves R2 = 0, so R2 indexes a jump table: no flags needed.
void WaitForFile(Program& p, const std::string& name) {
  const uint32_t nameAt = Name(p, name);
  const uint32_t table = kTable + 32 * static_cast<uint32_t>(p.tables++);
  const uint32_t loop = p.code.Here();
  Li(p, R1, nameAt);
  Trap(p, 3, kOpenRead);
  zek::enc::Emit(p.code, 0xFC, 0, R2, table);  // jmp word[R2 + table]
  const uint32_t after = p.code.Here();
  Trap(p, 3, kClose);  // frees slot 16 for the next wait
  std::vector<uint8_t> words(32, 0);
  for (unsigned i = 0; i < 4; ++i) {
    words[i] = static_cast<uint8_t>(loop >> (8 * i));
    words[16 + i] = static_cast<uint8_t>(after >> (8 * i));
  }
  Put(p.data, table, words);
}

void SetMode(Program& p, uint32_t width, uint32_t height, uint32_t mode, uint32_t frame) {
  Li(p, R1, width);
  Li(p, R2, height);
  Li(p, R3, mode);
  Li(p, R4, frame);
  Trap(p, 1, kSetMode);
}

void LoadPalette(Program& p) {
  std::vector<uint8_t> entries;
  for (int i = 0; i < 256; ++i) {
    entries.push_back(static_cast<uint8_t>(i));               // blue
    entries.push_back(static_cast<uint8_t>(255 - i));         // green
    entries.push_back(static_cast<uint8_t>((i * 37) & 255));  // red
    entries.push_back(0);
  }
  Put(p.data, kPalette, entries);
  Li(p, R1, 256);
  Li(p, R2, kPalette);
  Trap(p, 1, kLoadPalette);
}

// Colour index or 24-bit colour of picture pixel (x, y), y counted from the top.
using Pattern = std::function<uint32_t(int x, int y)>;

// The frame in the bottom-up layout: the first row in memory is the picture's bottom row.
void PutFrame(Program& p, uint32_t at, int width, int height, int bits, const Pattern& pixel) {
  const size_t stride =
      ((static_cast<size_t>(bits) * static_cast<size_t>(width) + 7) / 8 + 3) & ~size_t{3};
  std::vector<uint8_t> bytes(stride * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &bytes[stride * static_cast<size_t>(height - 1 - y)];
    for (int x = 0; x < width; ++x) {
      const uint32_t v = pixel(x, y);
      if (bits == 24) {
        for (int i = 0; i < 3; ++i) row[3 * x + i] = static_cast<uint8_t>(v >> (8 * i));
      } else if (bits == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        const int perByte = 8 / bits;
        const int shift = 8 - bits * (x % perByte + 1);
        row[x / perByte] |= static_cast<uint8_t>((v & ((1u << bits) - 1)) << shift);
      }
    }
  }
  Put(p.data, at, bytes);
}

// Creates vmdat/out.txt, writes `text` to it and halts, leaving the file open.
void WriteResultAndHalt(Program& p, const std::string& text) {
  Put(p.data, kText, std::vector<uint8_t>(text.begin(), text.end()));
  Li(p, R1, Name(p, "out.txt"));
  Trap(p, 3, kCreate);
  Li(p, R1, kText);
  Li(p, R3, static_cast<uint32_t>(text.size()));
  Trap(p, 3, kWrite);
  zek::enc::EmitOperand(p.code, 0xFF, 0);
}

// One picture: mode, palette, frame, repaint; then waits for vmdat/go and halts.
Program Picture(int width, int height, uint32_t mode, int bits, const Pattern& pixel,
                const std::string& result) {
  Program p;
  PutFrame(p, kFrameA, width, height, bits, pixel);
  if (bits != 24) LoadPalette(p);
  SetMode(p, static_cast<uint32_t>(width), static_cast<uint32_t>(height), mode, kFrameA);
  Trap(p, 1, kRepaintAll);
  WaitForFile(p, "go");
  WriteResultAndHalt(p, result);
  return p;
}

uint32_t Mix(int x, int y) {
  return static_cast<uint32_t>((x * 7) ^ (y * 13) ^ (x * y));
}

// Waits for vmdat/go0 on a black window, then shows two frames of different sizes one after
// the other, each until the next file appears. Only the first half: halts on the first frame.
Program ResizeTwice(bool firstHalf = false) {
  Program p;
  PutFrame(p, kFrameA, 300, 80, 4, [](int x, int y) { return Mix(x / 3, y); });
  PutFrame(p, kFrameB, 140, 220, 4, [](int x, int y) { return Mix(y, x / 5) + 5; });
  WaitForFile(p, "go0");
  LoadPalette(p);
  SetMode(p, 300, 80, 3, kFrameA);
  Trap(p, 1, kRepaintAll);
  if (firstHalf) {
    zek::enc::EmitOperand(p.code, 0xFF, 0);
    return p;
  }
  WaitForFile(p, "go1");
  SetMode(p, 140, 220, 3, kFrameB);
  Trap(p, 1, kRepaintAll);
  WaitForFile(p, "go");
  WriteResultAndHalt(p, "resize");
  return p;
}

// Stores R1 and R2 at `at` and at + 4.
void StoreSize(Program& p, uint32_t at) {
  Li(p, R4, at);
  zek::enc::Emit(p.code, 0x44, R1, R4);  // stw word[R4] = R1
  Li(p, R4, at + 4);
  zek::enc::Emit(p.code, 0x44, R2, R4);
}

// Records the frame size that the display reports at start-up and after its own set-mode call of
// 90 x 60 (4 words in vmdat/sizes.bin), shows that frame, then waits for vmdat/go and halts.
Program Sizes() {
  Program p;
  PutFrame(p, kFrameA, 90, 60, 8, [](int x, int y) { return Mix(x, y / 2) + 3; });
  Trap(p, 1, kGetMode);
  StoreSize(p, kSizes);
  LoadPalette(p);
  SetMode(p, 90, 60, 4, kFrameA);
  Trap(p, 1, kRepaintAll);
  Trap(p, 1, kGetMode);
  StoreSize(p, kSizes + 8);
  Put(p.data, kSizes, std::vector<uint8_t>(16, 0));
  Li(p, R1, Name(p, "sizes.bin"));
  Trap(p, 3, kCreate);
  Li(p, R1, kSizes);
  Li(p, R3, 16);
  Trap(p, 3, kWrite);
  Trap(p, 3, kClose);
  WaitForFile(p, "go");
  WriteResultAndHalt(p, "sizes");
  return p;
}

// Shows a frame, then appends to vmdat/log.txt for ever.
Program Forever() {
  Program p;
  PutFrame(p, kFrameA, 64, 64, 24,
           [](int x, int y) { return 0x102030u * static_cast<uint32_t>(x ^ y); });
  SetMode(p, 64, 64, 6, kFrameA);
  Trap(p, 1, kRepaintAll);
  Put(p.data, kText, {'z', 'e', 'k', '\n'});
  Li(p, R1, Name(p, "log.txt"));
  Trap(p, 3, kCreate);
  Li(p, R1, kText);
  const uint32_t loop = p.code.Here();
  Li(p, R3, 4);
  Trap(p, 3, kWrite);
  Trap(p, 1, kRepaintAll);
  Jump(p, loop);
  return p;
}

// A 4096 x 4096 frame at 1 bit per pixel (2 MiB) in memory past the image, which the program
// never fills: only the window's size matters. Waits for vmdat/go, then halts.
Program BigFrame() {
  Program p;
  SetMode(p, 4096, 4096, 2, kFrameB);
  Trap(p, 1, kRepaintAll);
  WaitForFile(p, "go");
  WriteResultAndHalt(p, "bigframe");
  return p;
}

bool Write(const std::string& dir, const std::string& name, Program p, uint32_t minMemory = 0) {
  if (p.code.Here() > kTable) {
    std::fprintf(stderr, "make_images: %s: code overlaps its data\n", name.c_str());
    return false;
  }
  std::vector<uint8_t> body = p.code.bytes;
  body.resize(kTable - zek::enc::kBodyStart, 0);
  body.insert(body.end(), p.data.begin(), p.data.end());
  zek::enc::Header header;
  header.minMemory = std::max(minMemory, static_cast<uint32_t>(body.size()) + 0x1000);
  header.initialSp = static_cast<uint32_t>(body.size()) + zek::enc::kBodyStart;
  const std::string path = dir + "/" + name + ".zek";
  if (!zek::enc::WriteFile(path, zek::enc::BuildImage(header, body))) {
    std::fprintf(stderr, "make_images: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Paced by the clock's next frame at 64 x 64, 8 bits per pixel, grey palette. Each event polled:
// 16 bytes (kind, R2, R3, slot) appended to vmdat/events.bin, and one pixel of value
// kind * 32 + R2 (low byte) in the frame, one after the other. On Escape: vmdat/pacing.bin holds
// a flag set if a frame's slots did not add up (slot != previous + missed + 1), the last slot,
// the clock's microseconds, the number of frames; then it halts.
bool WriteKeys(const std::string& dir) {
  static constexpr char kSource[] = R"(
        .extensions clock, input
        .memory 0x10000
        .equ    PAL, 0x3000
        .equ    REC, 0x2000
        .equ    FRAME, 0x4000
start:  li      r5, PAL
        li      r6, 0
pal:    mov     r7, r6
        shl     r7, 8
        or      r7, r6
        shl     r7, 8
        or      r7, r6
        stw     r7, [r5]
        add     r5, 4
        add     r6, 1
        cmp     r6, 256
        jr.nz   pal
        li      r1, 256
        li      r2, PAL
        trap    1, 6
        li      r1, 64
        li      r2, 64
        li      r3, 4
        li      r4, FRAME
        trap    1, 2
        li      r1, events
        trap    3, 1
        mov     r12, r2
        li      r13, FRAME
        li      r11, 0
        li      r10, 0
        li      r14, 0
frame:  trap    1, 7
        trap    4, 1
        add     r14, 1
        mov     r7, r11
        add     r7, r2
        add     r7, 1
        cmp     r7, r1
        jr.z    paced
        li      r10, 1
paced:  mov     r11, r1
poll:   trap    5, 0
        cmp     r1, 0
        jr.z    frame
        li      r5, REC
        stw     r1, [r5]
        stw     r2, [r5+4]
        stw     r3, [r5+8]
        stw     r4, [r5+12]
        mov     r8, r1
        mov     r9, r2
        shl     r8, 5
        add     r9, r8
        stb     r9, [r13]
        add     r13, 1
        mov     r8, r1
        mov     r9, r2
        mov     r2, r12
        li      r1, REC
        li      r3, 16
        trap    3, 8
        cmp     r8, 1
        jr.nz   poll
        cmp     r9, 27
        jr.nz   poll
        mov     r2, r12
        trap    3, 5
        trap    4, 0
        li      r5, REC
        stw     r10, [r5]
        stw     r11, [r5+4]
        stw     r1, [r5+8]
        stw     r14, [r5+12]
        li      r1, pacing
        trap    3, 1
        mov     r12, r2
        li      r1, REC
        li      r3, 16
        trap    3, 8
        mov     r2, r12
        trap    3, 5
        trap    1, 7
        halt
events: .asciz  "events.bin"
pacing: .asciz  "pacing.bin"
)";
  const zek::as::Result r = zek::as::AssembleText(kSource, "keys.zs");
  if (!r.ok) {
    std::fprintf(stderr, "make_images: keys: %s", r.diagnostics.c_str());
    return false;
  }
  return zek::enc::WriteFile(dir + "/keys.zek", r.image);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "make_images: usage: make_images DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  ok &= Write(dir, "pal8", Picture(200, 150, 4, 8, Mix, "pal8"));
  ok &= Write(dir, "rgb24",
              Picture(
                  120, 90, 6, 24,
                  [](int x, int y) {
                    return static_cast<uint32_t>((x * 2) | (y * 2) << 8 | ((x + y) & 255) << 16);
                  },
                  "rgb24"));
  ok &=
      Write(dir, "mono1",
            Picture(
                161, 97, 2, 1,
                [](int x, int y) { return static_cast<uint32_t>((x / 4 + y / 3) & 1); }, "mono1"));
  ok &= Write(dir, "tall",
              Picture(
                  100, 300, 4, 8, [](int x, int y) { return Mix(y, x); }, "tall"));
  ok &= Write(dir, "resize", ResizeTwice());
  ok &= Write(dir, "resize_first", ResizeTwice(true));
  ok &= Write(dir, "forever", Forever());
  ok &= Write(dir, "sizes", Sizes());
  ok &= Write(dir, "bigframe", BigFrame(), kFrameB + 4096 * 4096 / 8);
  ok &= WriteKeys(dir);
  return ok ? 0 : 1;
}
