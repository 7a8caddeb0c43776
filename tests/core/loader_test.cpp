// Image loading: refusals and the state each leaves, memory size and rounding, initial PC and SP,
// guard area, zero fill, short files.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#undef LoadImage  // windows.h names LoadImageA so; the machine has its own
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "asm/encoder.h"
#include "core/bytes.h"
#include "core/image.h"
#include "core/machine.h"
#include "support/machine_util.h"
#include "support/run_util.h"

namespace zek {
namespace {

using test::MachineTest;

// Open descriptors of this process; a refusal must not leak the image file.
size_t OpenDescriptors() {
#ifdef _WIN32
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return n;
#else
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
#endif
}

std::vector<uint8_t> Image(uint32_t minMemory, std::vector<uint8_t> body = {},
                           uint32_t initialPc = enc::kBodyStart, uint32_t initialSp = 0) {
  enc::Header h;
  h.minMemory = minMemory;
  h.initialPc = initialPc;
  h.initialSp = initialSp;
  return enc::BuildImage(h, body);
}

// Overwrites the little-endian word at file offset `at`.
std::vector<uint8_t> WithWord(std::vector<uint8_t> image, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) image.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  return image;
}

std::vector<uint8_t> WithByte(std::vector<uint8_t> image, size_t at, uint8_t v) {
  image[at] = v;
  return image;
}

using LoaderTest = MachineTest;

TEST_F(LoaderTest, RefusalsLeaveTheLoadingBitSetAndCloseTheFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    bool memoryObtained;
  };
  const std::vector<Case> cases = {
      {"magic byte 0", WithByte(Image(0), 0, 'z'), false},
      {"magic byte 2", WithByte(Image(0), 2, 'F'), false},
      {"magic byte 3", WithByte(Image(0), 3, 'k'), false},
      {"three-byte file", {'Z', 0, 'E'}, false},
      {"empty file", {}, false},
      {"minimum memory 100000001", Image(100'000'001), false},
      {"body length 100000001", WithWord(Image(0), 4, 100'000'001), false},
      {"minimum memory 0xFFFFFFFF", Image(0xFFFFFFFFu), false},
      {"initial PC limit + 1", Image(0, {}, 41), true},
      {"initial PC 0xFFFFFFFF", Image(0, {}, 0xFFFFFFFFu), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMachine(m);
    const size_t fds = OpenDescriptors();
    EXPECT_FALSE(test::LoadBytes(m, c.image));
    EXPECT_EQ(OpenDescriptors(), fds);
    EXPECT_TRUE(m.status.load() & kLoading);
    EXPECT_EQ(m.memory != nullptr, c.memoryObtained);
    if (!c.memoryObtained) {
      EXPECT_EQ(m.limit, 0u);
    }
    // The state cannot be loaded again, not even with a good image.
    EXPECT_FALSE(test::LoadBytes(m, Image(0, {0xFF, 0xFF})));
  }
}

TEST_F(LoaderTest, RefusedWhileLoadingAndForAMissingFile) {
  m.status.store(kLoading);
  m.S[kSP] = 7;
  EXPECT_FALSE(test::LoadBytes(m, Image(0)));
  EXPECT_EQ(m.memory, nullptr);
  EXPECT_EQ(m.S[kSP], 7u);

  ResetMachine(m);
  EXPECT_FALSE(LoadImage(test::ScratchPath("zek-missing"), m));
  EXPECT_EQ(m.status.load(), kLoading);
}

TEST_F(LoaderTest, WrongMagicKeepsTheHeaderBytesRead) {
  EXPECT_FALSE(test::LoadBytes(m, {'Z', 7, 'E', 'X', 0x11}));
  const uint8_t expected[6] = {'Z', 7, 'E', 'X', 0x11, 0};
  EXPECT_EQ(std::memcmp(m.header, expected, sizeof expected), 0);
}

TEST_F(LoaderTest, InitialPcBeyondTheLimitLeavesMemoryAttached) {
  m.S[kSP] = 0x55;
  std::vector<uint8_t> image = Image(4, {}, 45, 0x1234);
  ASSERT_FALSE(test::LoadBytes(m, image));
  ASSERT_NE(m.memory, nullptr);
  EXPECT_EQ(m.limit, 44u);
  EXPECT_EQ(m.window2, m.memory);
  EXPECT_EQ(m.window2Limit, 44u);
  EXPECT_EQ(std::memcmp(m.memory, image.data(), 32), 0);
  EXPECT_EQ(m.S[kSavedPC], 45u);
  EXPECT_EQ(m.S[kSP], 0x55u);
}

TEST_F(LoaderTest, LimitIsTheLargerSizePlus43RoundedDownToFour) {
  struct Case {
    uint32_t bodyLength;
    uint32_t minMemory;
    uint32_t limit;
  };
  // clang-format off
  const Case cases[] = {
    {0,  0,   40},
    {0,  1,   44},
    {0,  4,   44},
    {0,  5,   48},
    {10, 3,   52},   // the body decides
    {3,  100, 140},  // the minimum decides
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "body " << c.bodyLength << " min " << c.minMemory);
    ResetMachine(m);
    std::vector<uint8_t> body(c.bodyLength, 0xA5);
    ASSERT_TRUE(test::LoadBytes(m, Image(c.minMemory, body)));
    EXPECT_EQ(m.status.load(), 0);
    EXPECT_EQ(m.limit, c.limit);
    EXPECT_EQ(m.window2Limit, c.limit);
    EXPECT_EQ(m.window2, m.memory);
    // Body in place, then zeros up to the limit, then 31 guard bytes.
    for (uint32_t a = 32; a < 32 + c.bodyLength; ++a) ASSERT_EQ(m.memory[a], 0xA5) << a;
    for (uint32_t a = 32 + c.bodyLength; a < c.limit; ++a) ASSERT_EQ(m.memory[a], 0) << a;
    for (uint32_t a = c.limit; a < c.limit + kGuardBytes; ++a) ASSERT_EQ(m.memory[a], 0xFF) << a;
  }
}

TEST_F(LoaderTest, LargestMemoryIsAccepted) {
  ASSERT_TRUE(test::LoadBytes(m, Image(100'000'000)));
  EXPECT_EQ(m.limit, 100'000'040u);
  EXPECT_EQ(Load32(m.memory + m.limit), 0xFFFFFFFFu);
  EXPECT_EQ(m.memory[m.limit + 30], 0xFF);
  EXPECT_EQ(m.memory[m.limit - 1], 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEK_TEST_SANITIZED 1
#endif
#endif

#if defined(_WIN32) && !defined(ZEK_TEST_SANITIZED)
#define ZEK_TEST_NO_ADDRESS_LIMIT 1
#endif

#if !defined(ZEK_TEST_SANITIZED) && !defined(ZEK_TEST_NO_ADDRESS_LIMIT)
// In a child process: leaves less address space than the machine needs, loads, and exits 3 when
// LoadImage threw std::bad_alloc with the file closed and no memory attached.
[[noreturn]] void LoadWithoutRoom(const std::string& path, MachineState& m) {
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (48u << 20);
  const rlimit limit{room, room};
  setrlimit(RLIMIT_AS, &limit);
  const size_t fds = OpenDescriptors();
  try {
    LoadImage(path, m);
  } catch (const std::bad_alloc&) {
    const bool clean =
        OpenDescriptors() == fds && (m.status.load() & kLoading) && m.memory == nullptr;
    std::_Exit(clean ? 3 : 4);
  }
  std::_Exit(5);
}
#endif

// Without memory for the machine LoadImage throws instead of returning false.
TEST_F(LoaderTest, MemoryThatCannotBeObtainedThrows) {
#if defined(ZEK_TEST_SANITIZED)
  GTEST_SKIP() << "sanitizer allocators do not return null";
#elif defined(ZEK_TEST_NO_ADDRESS_LIMIT)
  GTEST_SKIP() << "no address-space limit for a child process here";
#else
  const std::string path = test::ScratchPath("zek-big");
  ASSERT_TRUE(enc::WriteFile(path, Image(100'000'000)));
  EXPECT_EXIT(LoadWithoutRoom(path, m), testing::ExitedWithCode(3), "");
  std::filesystem::remove(path);
#endif
}

TEST_F(LoaderTest, HeaderLandsAtAddressZeroWithItsUnexaminedFields) {
  std::vector<uint8_t> image = Image(0, {1, 2, 3}, 33, 0xDEADBEEF);
  image[1] = 0xEE;  // not part of the magic
  image = WithWord(image, 8, 0x01020304);
  image = WithWord(image, 24, 0x05060708);
  image = WithWord(image, 28, 0x090A0B0C);
  image.push_back(0x77);  // past the body: ignored
  ASSERT_TRUE(test::LoadBytes(m, image));
  EXPECT_EQ(std::memcmp(m.memory, image.data(), 35), 0);
  EXPECT_EQ(m.memory[35], 0);
  EXPECT_EQ(m.S[kSavedPC], 33u);
  EXPECT_EQ(m.S[kSP], 0xDEADBEEFu);  // not checked until the stack is used
  EXPECT_EQ(std::memcmp(m.header, image.data(), 32), 0);
}

TEST_F(LoaderTest, ShortBodyLoadsWithTheMissingBytesZero) {
  std::vector<uint8_t> image = Image(0, {9, 9, 9, 9, 9, 9, 9, 9});
  image.resize(32 + 3);
  ASSERT_TRUE(test::LoadBytes(m, image));
  EXPECT_EQ(m.limit, 48u);  // from the header's body length, 8
  EXPECT_EQ(Load32(m.memory + 32), 0x00090909u);
  EXPECT_EQ(Load32(m.memory + 36), 0u);
}

TEST_F(LoaderTest, FourByteFileRunsFromTheHeader) {
  // Other header fields read as zero: limit 40, PC 0. "Z\0" is mov r5, r10; "EK" loads the
  // sign-extended byte at r5 = 0 through the second window into r4; zeros are movs up to the halt
  // in the guard area.
  ASSERT_TRUE(test::LoadBytes(m, {'Z', 0, 'E', 'K'}));
  EXPECT_EQ(m.limit, 40u);
  EXPECT_EQ(m.S[kSavedPC], 0u);
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], 40u);
  EXPECT_EQ(m.R[4], uint32_t{'Z'});
}

// Loading from bytes and from a file give the same state and the same reason.
TEST(ImageLoad, BytesAndFileAgreeOnStateAndReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    LoadStatus status;
  };
  std::vector<uint8_t> tail = Image(0, {1, 2, 3, 4});
  tail.push_back(0x77);  // past the body: ignored
  std::vector<uint8_t> shortBody = Image(0, {9, 9, 9, 9, 9, 9, 9, 9});
  shortBody.resize(32 + 3);
  // clang-format off
  const std::vector<Case> cases = {
      {"empty file",         {},                                  LoadStatus::kShortMagic},
      {"three bytes",        {'Z', 0, 'E'},                       LoadStatus::kShortMagic},
      {"four bytes",         {'Z', 0xFF, 'E', 'K'},               LoadStatus::kLoaded},
      {"bad magic",          WithByte(Image(0), 3, 'k'),          LoadStatus::kBadMagic},
      {"memory too large",   Image(100'000'001),                  LoadStatus::kTooLarge},
      {"PC past the limit",  Image(0, {}, 41, 9),                 LoadStatus::kPcBeyondLimit},
      {"short header",       {'Z', 0, 'E', 'K', 4, 0, 0, 0, 1},   LoadStatus::kLoaded},
      {"short body",         shortBody,                           LoadStatus::kLoaded},
      {"bytes after body",   tail,                                LoadStatus::kLoaded},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static MachineState fromFile, fromBytes;
    ResetMachine(fromFile);
    ResetMachine(fromBytes);
    const std::string path = test::ScratchPath("zek-image");
    ASSERT_TRUE(enc::WriteFile(path, c.image));
    const LoadResult file = LoadImageFile(path, fromFile);
    std::filesystem::remove(path);
    const LoadResult bytes = LoadImageBytes(c.image, fromBytes);
    EXPECT_EQ(file.status, c.status) << LoadFailureText(file);
    EXPECT_EQ(bytes.status, c.status) << LoadFailureText(bytes);
    EXPECT_EQ(fromFile.status.load(), fromBytes.status.load());
    EXPECT_EQ(std::memcmp(fromFile.header, fromBytes.header, 32), 0);
    EXPECT_EQ(std::memcmp(fromFile.S, fromBytes.S, sizeof fromFile.S), 0);
    ASSERT_EQ(fromFile.limit, fromBytes.limit);
    ASSERT_EQ(fromFile.memory != nullptr, fromBytes.memory != nullptr);
    if (fromFile.memory) {
      EXPECT_EQ(std::memcmp(fromFile.memory, fromBytes.memory, fromFile.limit + kGuardBytes), 0);
    }
  }
}

TEST(ImageLoad, ReasonsOfAFileThatCannotBeRead) {
  static MachineState m;
  ResetMachine(m);
  const LoadResult missing = LoadImageFile(test::ScratchPath("zek-missing"), m);
  EXPECT_EQ(missing.status, LoadStatus::kCannotRead);
  EXPECT_EQ(LoadFailureText(missing), std::strerror(ENOENT));

  ResetMachine(m);
  const LoadResult directory = LoadImageFile(std::filesystem::temp_directory_path().string(), m);
  EXPECT_EQ(directory.status, LoadStatus::kCannotRead);
  EXPECT_EQ(LoadFailureText(directory), std::strerror(EISDIR));
  EXPECT_TRUE(m.status.load() & kLoading);
  ResetMachine(m);
}

#ifndef _WIN32
// A pipe cannot seek: the body is read on from the header, and arrives in many pieces.
TEST(ImageLoad, PipeLoadsTheWholeBody) {
  std::vector<uint8_t> body(300'000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::vector<uint8_t> image = Image(0, body);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    // Small writes, so the reader meets a pipe that is empty for a while.
    for (size_t at = 0; at < image.size();) {
      const ssize_t n =
          ::write(fds[1], image.data() + at, std::min<size_t>(4096, image.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  static MachineState m;
  ResetMachine(m);
  const LoadResult r = LoadImageFile("/dev/fd/" + std::to_string(fds[0]), m);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(r.ok()) << LoadFailureText(r);
  EXPECT_EQ(std::memcmp(m.memory + 32, body.data(), body.size()), 0);
  EXPECT_EQ(m.memory[32 + body.size()], 0);
  ResetMachine(m);
}
#endif

TEST_F(LoaderTest, InitialPcAtTheLimitHaltsAtOnce) {
  ASSERT_TRUE(test::LoadBytes(m, Image(0, {}, 40)));
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], 40u);
}

}  // namespace
}  // namespace zek
