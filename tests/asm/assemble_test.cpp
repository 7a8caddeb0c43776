// Form selection and the language: each source line against the bytes it must give.
#include <gtest/gtest.h>

#include "asm/assembler.h"
#include "core/bytes.h"

namespace zek::as {
namespace {

std::vector<uint8_t> Body(const std::string& source) {
  Result r = AssembleText(source, "test.zs");
  EXPECT_TRUE(r.ok) << source << "\n" << r.diagnostics;
  if (!r.ok) return {};
  return std::vector<uint8_t>(r.image.begin() + 32, r.image.end());
}

struct Case {
  const char* source;
  std::vector<uint8_t> bytes;
};

// clang-format off
const Case kForms[] = {
  {"ldw r1, [r4]",              {0x14, 0x40}},
  {"ldw r1, [r4+0]",            {0x14, 0x40}},
  {"ldsb r1, [r4+8]",           {0x14, 0x83, 0x08, 0x00}},
  {"stw r1, [r4-0x10]",         {0x14, 0x84, 0xF0, 0xFF}},
  {"ldh r1, [r4+0x8000]",       {0x14, 0xC2, 0x00, 0x80, 0x00, 0x00}},
  {"ldh r1, [r4-0x8000]",       {0x14, 0x82, 0x00, 0x80}},
  {"stb r2, w2:[r3]",           {0x23, 0x4D}},
  {"ldw.w16 r1, [r4]",          {0x14, 0x80, 0x00, 0x00}},
  {"ldw.w32 r1, [r4+8]",        {0x14, 0xC0, 0x08, 0x00, 0x00, 0x00}},
  {"mov r1, s2",                {0x12, 0x04}},
  {"mov s14, r3",               {0xE3, 0x05}},
  {"mov x3, r1",                {0x31, 0x07}},
  {"xchg r1, [r2]",             {0x12, 0x02}},
  {"div r1, r2",                {0x12, 0x24}},
  {"cmp r1, [r2+4]",            {0x12, 0xA1, 0x04, 0x00}},
  {"sub [r2], r1",              {0x12, 0x54}},
  {"add r1, 1000",              {0x01, 0xAA, 0xE8, 0x03}},
  {"add r1, 0xFFFF",            {0x01, 0xEA, 0xFF, 0xFF, 0x00, 0x00}},
  {"add r1, 0xFFFFFFFF",        {0x01, 0xAA, 0xFF, 0xFF}},
  {"add r1, -32768",            {0x01, 0xAA, 0x00, 0x80}},
  {"xor.w32 r5, 1",             {0x65, 0xEA, 0x01, 0x00, 0x00, 0x00}},
  {"li r1, 0x12345678",         {0x01, 0xE8, 0x78, 0x56, 0x34, 0x12}},
  {"li.z r1, 5",                {0x61, 0xA8, 0x05, 0x00}},
  {"clr.nz r1",                 {0x71, 0x68}},
  {"addq r3, -4",               {0xA3, 0x2D}},
  {"addq [r3+8], 24",           {0x73, 0xAD, 0x08, 0x00}},
  {"addq [r3], 1",              {0x03, 0x6D}},
  {"shl r1, r2",                {0x12, 0x0A}},
  {"shl r1",                    {0xA1, 0x69}},
  {"rcr r1, 5",                 {0xF1, 0xA9, 0x05, 0x00}},
  {"push 100",                  {0x00, 0xA9, 0x64, 0x00}},
  {"subsp 0x10000",             {0x30, 0xE9, 0x00, 0x00, 0x01, 0x00}},
  {"pop r7",                    {0x47, 0x69}},
  {"nsub r1, r2",               {0x12, 0x15}},
  {"bmixc r1, 3",               {0x71, 0xAB, 0x03, 0x00}},
  {"perm r1, 0123",             {0x41, 0x2E}},
  {"perm r9, sss0",             {0xF9, 0x2F}},
  {"jmp r3",                    {0x03, 0x78}},
  {"jr.c r3",                   {0x23, 0x79}},
  {"callr r3",                  {0x03, 0x7B}},
  {"jmp [r3+4]",                {0x03, 0xBC, 0x04, 0x00}},
  {"call.nz [r3]",              {0x73, 0x7D}},
  {"ret",                       {0x00, 0x3A}},
  {"ret.d14.z",                 {0x86, 0x3A}},
  {"trap 3",                    {0x03, 0x3E}},
  {"trap 3, 0",                 {0x03, 0x7E}},
  {"trap 1, 7",                 {0x01, 0xBE, 0x07, 0x00}},
  {"trap 1, 0x10000",           {0x01, 0xFE, 0x00, 0x00, 0x01, 0x00}},
  {"trap.w16 3, 0",             {0x03, 0xBE, 0x00, 0x00}},
  {"halt",                      {0x00, 0xFF}},
  {".insn 0xA9, 0x41, 0x1234",  {0x41, 0xA9, 0x34, 0x12}},
  // $ is the address of the statement, for every value of a data line.
  {"first: .word $, $, $ - first", {0x20, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0}},
  // Symbols of this pass and of the last one answer a reference (the first one forward).
  {"start: jr later\nlater: jr start", {0x00, 0xB9, 0x04, 0x00, 0x02, 0x38}},
  // A symbol defined by a later one is known from the third pass on; its form grows then.
  {"li r1, X\n.equ X, Y\n.equ Y, 0x12345", {0x01, 0xE8, 0x45, 0x23, 0x01, 0x00}},
  {"  .byte 0xF_F, 1_000 % 256, 0b1_0", {0xFF, 1000 % 256, 2}},
};
// clang-format on

TEST(Forms, EachLineGivesItsEncoding) {
  for (const Case& c : kForms) EXPECT_EQ(Body(c.source), c.bytes) << c.source;
}

// Branches at 0x20: the short form reaches 0..30 bytes back and 4..34 ahead, even distances only.
TEST(Forms, BranchesPickTheShortestReach) {
  // clang-format off
  const Case cases[] = {
    {"here: jr here",                     {0x00, 0x38}},
    {"jr.nz 0x20 + 34",                   {0x7F, 0x39}},
    {"jr.nz 0x20 + 36",                   {0x07, 0xB9, 0x24, 0x00}},
    {"jr 0x20 + 2",                       {0x00, 0xB9, 0x02, 0x00}},
    {"jr 0x21",                           {0x00, 0xB9, 0x01, 0x00}},
    {"jr.c.nz 0x24",                      {0x27, 0xB9, 0x04, 0x00}},
    {"jr 0x20 + 0x8000",                  {0x00, 0xF9, 0x00, 0x80, 0x00, 0x00}},
    {"jr.w16 0x24",                       {0x00, 0xB9, 0x04, 0x00}},
    {"callr 0x24",                        {0x00, 0xBB, 0x04, 0x00}},
    {"jmp 0xFFFF",                        {0x00, 0xB8, 0xFF, 0xFF}},
    {"call.c.nz 0x10000",                 {0x27, 0xFA, 0x00, 0x00, 0x01, 0x00}},
    {"jmp.w32 0x20",                      {0x00, 0xF8, 0x20, 0x00, 0x00, 0x00}},
    // Measured against where `next` lay before the first branch grew, the second one saw a
    // distance of 2, which no short form takes, and kept the 16-bit form for good.
    {"jr FAR\njr.z next\nhalt\nnext: halt\n.equ FAR, 0x100",
                                          {0x00, 0xB9, 0xE0, 0x00, 0x60, 0x39, 0x00, 0xFF,
                                           0x00, 0xFF}},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(Body(c.source), c.bytes) << c.source;
}

// A forward branch over code whose own size depends on later labels settles to the short form
// where it fits, and grows where the code in between grows.
TEST(Forms, ForwardReferencesSettle) {
  std::vector<uint8_t> b = Body(
      "start: jr.z next\n"
      "       li r1, later\n"  // 0xE8 once `later` is known to lie beyond 0x7FFF
      "next:  halt\n"
      "       .org 0x9000\n"
      "later: halt\n");
  ASSERT_GE(b.size(), 10u);
  EXPECT_EQ(b[0], 0x62);  // 0x39, condition z, distance 2 + 6 - 4 = 4 -> L = 2
  EXPECT_EQ(b[1], 0x39);
  EXPECT_EQ(b[3], 0xE8);
  EXPECT_EQ(Load32(b.data() + 4), 0x9000u);
  EXPECT_EQ(b.size(), 0x9000u + 2 - 32);
}

TEST(Language, NumbersExpressionsAndSymbols) {
  std::vector<uint8_t> b = Body(
      "        .equ  BASE, 0x10\n"
      "        .set  N, 2\n"
      "        .byte 'A', '\\n', 0b101, -1, 255\n"
      "        .byte (1 + 2) * 3, 7 / 2, -7 % 3 + 10, 1 << 4 | 1, 0xF0 & 0x3C, 6 ^ 3, ~0 & 0xFF\n"
      "        .half 0x1234, -2\n"
      "        .word BASE * N, LATER - $\n"  // $ is 0x30, the start of the line
      "        .set  N, 3\n"
      "        .byte N\n"
      "LATER:  .byte 0\n");
  const std::vector<uint8_t> expected = {'A',  '\n', 5,    0xFF, 255,  9,    3,    9,    0x11,
                                         0x30, 5,    0xFF, 0x34, 0x12, 0xFE, 0xFF, 0x20, 0,
                                         0,    0,    9,    0,    0,    0,    3,    0};
  EXPECT_EQ(b, expected);
}

TEST(Language, LocalLabelsBelongToTheirGlobalLabel) {
  std::vector<uint8_t> b = Body(
      "one:   jr .loop\n"
      ".loop: jr .loop\n"
      "two:   jr .loop\n"
      ".loop: jr one.loop\n");
  EXPECT_EQ(b, (std::vector<uint8_t>{0x00, 0xB9, 0x04, 0x00, 0x00, 0x38, 0x00, 0xB9, 0x04, 0x00,
                                     0x03, 0x38}));
}

TEST(Language, DataAndLayoutDirectives) {
  std::vector<uint8_t> b = Body(
      "        .ascii \"ab\", \"c\"\n"
      "        .asciz \"d\"\n"
      "        .align 4, 0xEE\n"
      "        .fill 2, 2, 0x1234\n"
      "        .space 3, 7\n"
      "        .org 0x34\n"
      "        .byte \"z\"\n");
  const std::vector<uint8_t> expected = {'a',  'b', 'c', 'd', 0, 0xEE, 0xEE, 0xEE, 0x34, 0x12, 0x34,
                                         0x12, 7,   7,   7,   0, 0,    0,    0,    0,    'z'};
  EXPECT_EQ(b, expected);
}

// Header: magic, computed body length, the three given fields, zero elsewhere; entry defaults.
TEST(Language, HeaderFieldsAndEntryDefaults) {
  auto header = [](const std::string& source) {
    Result r = AssembleText(source, "test.zs");
    EXPECT_TRUE(r.ok) << r.diagnostics;
    return r.image;
  };
  std::vector<uint8_t> img =
      header(".memory 0x10000\n.stack 0x8000\n.entry go\n.byte 1\ngo: halt\n");
  ASSERT_EQ(img.size(), 35u);
  EXPECT_EQ(std::string(img.begin(), img.begin() + 4), std::string("Z\0EK", 4));
  EXPECT_EQ(Load32(&img[4]), 3u);
  EXPECT_EQ(Load32(&img[8]), 0u);
  EXPECT_EQ(Load32(&img[12]), 0x10000u);
  EXPECT_EQ(Load32(&img[16]), 0x21u);
  EXPECT_EQ(Load32(&img[20]), 0x8000u);
  for (size_t i = 24; i < 32; ++i) EXPECT_EQ(img[i], 0) << i;
  EXPECT_EQ(Load32(&header(".byte 1, 2\nfirst: halt\nstart: halt\n")[16]), 0x24u);
  EXPECT_EQ(Load32(&header(".byte 1, 2, 3\n halt\n")[16]), 0x23u);
}

TEST(Language, ListingShowsAddressesAndBytes) {
  Options o;
  o.listing = true;
  Result r = AssembleText("start: li r1, 0x12345678\n  halt ; done\n", "t.zs", o);
  ASSERT_TRUE(r.ok) << r.diagnostics;
  EXPECT_NE(r.listing.find("00000020  01 E8 78 56 34 12"), std::string::npos) << r.listing;
  EXPECT_NE(r.listing.find("start: li r1, 0x12345678"), std::string::npos) << r.listing;
  EXPECT_NE(r.listing.find("00000026  00 FF"), std::string::npos) << r.listing;
}

}  // namespace
}  // namespace zek::as
