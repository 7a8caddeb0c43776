/*
 * Drives the file service through its registers: Call loads R0..R4, runs FileService once and
 * hands back the five registers, so results and untouched registers are compared together. R0
 * picks the function, and the slot number an open returns in R2 is passed in R2 again to seek,
 * read, write or close. Names and data travel through the machine's memory, while the host helpers
 * prepare and inspect the same files under "vmdat" directly. Slots and the shutdown gate live in a
 * FileTable; ResetFiles frees the slots and lets the next call make the directory again, so tests
 * use it to start over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "service_util.h"
#include "services/file_ops.h"
#include "services/files.h"

namespace zek {
namespace {

namespace fs = std::filesystem;
using test::kUntouched;
using test::Regs;

constexpr uint32_t kName = 0x100;  // where the tests put file names
constexpr uint32_t kData = 0x400;  // and data

// Each test runs in a fresh current directory, so "vmdat" lands in a scratch place.
class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = fs::current_path();
    dir = fs::path(test::ScratchPath("zek-files"));
    fs::create_directory(dir);
    fs::current_path(dir);
    ResetFiles(t);
    // The limit becomes (0x1000 + 43) rounded down to 4, which is 0x1028, so kName and kData both
    // lie below it.
    test::LoadMachine(m, 0x1000);
  }
  void TearDown() override {
    // The order matters: slots are reset first and the directory is left before it is removed,
    // because some hosts, Windows for one, refuse to delete an open file or the current directory.
    ResetFiles(t);
    fs::current_path(previous);
    fs::remove_all(dir);
  }

  Regs Call(const Regs& in) {
    test::SetRegs(m, in);
    FileService(m, t);
    return test::GetRegs(m);
  }
  void PutName(const std::string& name, uint32_t at = kName) {
    // The + 1 copies the terminating zero too. There is no bounds check: the caller must pick an
    // address with enough room behind it.
    std::memcpy(m.memory + at, name.c_str(), name.size() + 1);
  }
  // Opens `name` with function 1..4; returns R2.
  uint32_t Open(uint32_t function, const std::string& name) {
    PutName(name);
    // R2 is the slot number, 16 down to 1, or 0 when the open is refused.
    return Call({function, kName, kUntouched, kUntouched, 0})[2];
  }
  static void WriteHostFile(const std::string& name, const std::string& content) {
    fs::create_directory("vmdat");
    std::FILE* f = std::fopen(("vmdat/" + name).c_str(), "wb");
    // A fatal assertion leaves only this helper, not the calling test, and needs a function that
    // returns void.
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  // `count` bytes from `offset` on (64-bit), fewer at the end.
  static std::string ReadHostBytes(const std::string& name, uint64_t offset, size_t count) {
    std::ifstream in("vmdat/" + name, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // gcount is what the last read really delivered, so a range that runs past the end of the file
    // is cut instead of padded with zeros.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
  }
  // A missing file and an empty one both give an empty string.
  static std::string ReadHostFile(const std::string& name) {
    std::string content;
    if (std::FILE* f = std::fopen(("vmdat/" + name).c_str(), "rb")) {
      char buf[256];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) content.append(buf, n);
      std::fclose(f);
    }
    return content;
  }

  fs::path previous, dir;
  MachineState m{};
  // The test's own table, handed to each call.
  FileTable t{};
};

TEST_F(FileServiceTest, FirstCallOfAnyFunctionMakesTheDataDirectory) {
  const uint32_t u = kUntouched;
  ASSERT_FALSE(fs::exists("vmdat"));
  // Function 0 answers in R0, R1 and R2 and leaves R3 and R4 alone.
  EXPECT_EQ(Call({0, u, u, u, u}), (Regs{0x00010000, 0, 16, u, u}));
  EXPECT_TRUE(fs::is_directory("vmdat"));

  // Made once only: a later call does not make it again.
  fs::remove("vmdat");
  EXPECT_EQ(Call({12, u, u, u, u}), (Regs{12, u, u, u, u}));
  EXPECT_FALSE(fs::exists("vmdat"));

  // After a reset the next call counts as the first again. Function 12 changes no register, yet it
  // still makes the directory.
  ResetFiles(t);
  EXPECT_EQ(Call({12, u, u, u, u}), (Regs{12, u, u, u, u}));
  EXPECT_TRUE(fs::is_directory("vmdat"));
}

TEST_F(FileServiceTest, FetchFileNameKeepsTheLeadingRunOfAllowedCharacters) {
  // 200 + 55 = 255 allowed characters. The case below adds four more allowed ones, so only the
  // length cap can end the name there.
  const std::string allowed255 = std::string(200, 'x') + std::string(55, '7');
  struct Case {
    const char* what;
    std::string bytes;
    std::string name;
  };
  // clang-format off
  const Case cases[] = {
      {"plain",          "data.bin",          "data.bin"},
      {"every kind",     "A-z 0_9.Q",         "A-z 0_9.Q"},
      {"parent",         "../x",              ""},
      {"hidden",         ".hidden",           ""},
      {"slash ends it",  "a/b",               "a"},
      {"colon ends it",  "c:x",               "c"},
      {"backslash",      "d\\e",              "d"},
      {"empty",          "",                  ""},
      {"control char",   "\x01" "abc",        ""},
      {"high byte",      "ab\xC3\xA9",        "ab"},
      {"255 allowed",    allowed255 + "yyyy", allowed255},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutName(c.bytes);
    EXPECT_EQ(FetchFileName(m, kName), c.name);
  }
}

TEST_F(FileServiceTest, FetchFileNameNeverReadsAtOrPastTheLimit) {
  // No zero byte stands before the limit in this set-up, so the limit alone has to end the name.
  const uint32_t limit = m.limit;
  // Allowed characters up to and into the guard area: only the 10 below the limit count.
  std::memset(m.memory + limit - 10, 'n', 10 + 20);
  EXPECT_EQ(FetchFileName(m, limit - 10), std::string(10, 'n'));
  EXPECT_EQ(FetchFileName(m, limit - 1), "n");
  EXPECT_EQ(FetchFileName(m, limit), "");
  EXPECT_EQ(FetchFileName(m, 0xFFFFFFFF), "");
}

TEST_F(FileServiceTest, OpensTakeTheHighestFreeSlot) {
  EXPECT_EQ(Open(1, "a"), 16u);
  EXPECT_EQ(Open(1, "b"), 15u);
  EXPECT_EQ(Open(1, "c"), 14u);
  // Slot 15 is now free above the still unused 13 to 1, so the next open must take it and not go
  // on with 13.
  Call({5, 0, 15, 0, 0});
  EXPECT_EQ(Open(1, "d"), 15u);
  // Thirteen opens of the same file fill slots 13 to 1: one host file may be held by several slots
  // at once. The unsigned counter stops at 0 and does not wrap.
  for (uint32_t expected = 13; expected >= 1; --expected) EXPECT_EQ(Open(4, "e"), expected);

  // All 16 in use: refused, and R3 keeps its value.
  PutName("f");
  EXPECT_EQ(Call({2, kName, 7, kUntouched, 0}), (Regs{2, kName, 0, kUntouched, 0}));
  Call({5, 0, 3, 0, 0});
  EXPECT_EQ(Open(1, "f"), 3u);
}

TEST_F(FileServiceTest, OpenFunctionsOnPresentAndMissingFiles) {
  struct Case {
    const char* what;
    uint32_t function;
    const char* name;
    bool present;  // "five.txt" holds "12345" before the call when present
    bool opened;
    uint32_t r3;          // R3 afterwards (kUntouched when the function leaves it)
    const char* after;    // content afterwards, nullptr when the file must not exist
    // The rows that leave this out get 5, the length of "12345"; a different value also selects
    // the write check further down.
    uint64_t length = 5;  // of the present file: "12345", then zeros (a sparse file)
  };
  const uint32_t u = kUntouched;
  // Past 4 GiB the size saturates; an append still lands at the real end.
  constexpr uint64_t kHuge = (uint64_t{1} << 32) + 32;
  // clang-format off
  const Case cases[] = {
      {"create new",          1, "five.txt", false, true,  u, ""},
      {"create empties",      1, "five.txt", true,  true,  u, ""},
      {"read existing",       2, "five.txt", true,  true,  5, "12345"},
      {"read missing",        2, "five.txt", false, false, u, nullptr},
      {"read-write existing", 3, "five.txt", true,  true,  5, "12345"},
      {"read-write missing",  3, "five.txt", false, false, u, nullptr},
      {"append existing",     4, "five.txt", true,  true,  5, "12345"},
      {"append missing",      4, "five.txt", false, true,  0, ""},
      {"refused name",        1, ".five",    false, false, u, nullptr},
      {"directory",           2, "sub",      false, false, u, nullptr},
      {"append past 4 GiB",   4, "five.txt", true,  true,  0xFFFFFFFF, "12345XY", kHuge},
      {"read past 4 GiB",     2, "five.txt", true,  true,  0xFFFFFFFF, "12345", kHuge},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frees slot 16 for this row and lets go of the previous row's file before its directory is
    // deleted.
    ResetFiles(t);
    fs::remove_all("vmdat");
    // "sub" exists for the "directory" row, where opening a directory must be refused like a
    // missing file.
    fs::create_directories("vmdat/sub");
    if (c.present) WriteHostFile("five.txt", "12345");
    if (c.length != 5) {
      std::error_code ec;
      fs::resize_file("vmdat/five.txt", c.length, ec);
      // Some file systems cannot hold a file this long. Such a row is reported and skipped, not
      // failed.
      if (ec) {
        std::printf("skipped '%s': no file of %llu bytes here (%s)\n", c.what,
                    static_cast<unsigned long long>(c.length), ec.message().c_str());
        continue;
      }
    }
    PutName(c.name);
    const Regs out = Call({c.function, kName, u, u, 0});
    EXPECT_EQ(out[2], c.opened ? 16u : 0u);
    // For the huge rows the real size is 4 GiB + 32; cut to 32 bits it would read 32, so the
    // expected 0xFFFFFFFF tells saturation from truncation.
    EXPECT_EQ(out[3], c.r3);
    EXPECT_EQ(out[1], kName);
    if (c.length != 5) {
      // A write of "XY": appended at the end, or refused; the first bytes stay.
      std::memcpy(m.memory + kData, "XY", 2);
      const uint32_t wrote = Call({8, kData, 16, 2, 0})[3];
      // The length of the expected text beyond "12345": 2 for "12345XY", where the append
      // succeeds, and 0 for "12345", where the slot is read-only.
      const uint64_t added = std::strlen(c.after) - 5;
      EXPECT_EQ(wrote, added);
      EXPECT_EQ(fs::file_size("vmdat/five.txt"), c.length + added);
      ResetFiles(t);
      EXPECT_EQ(ReadHostBytes("five.txt", 0, 5), "12345");
      // Reads from two bytes before the old end: two zeros and then "XY" after an append, just the
      // two zeros after the refused write. An append at a truncated offset would fail here.
      EXPECT_EQ(ReadHostBytes("five.txt", c.length - 2, 2 + added),
                std::string(2, '\0') + (c.after + 5));
      fs::remove("vmdat/five.txt");
    } else if (c.after) {
      EXPECT_EQ(ReadHostFile("five.txt"), c.after);
    } else {
      EXPECT_FALSE(fs::exists("vmdat/five.txt"));
    }
  }
  EXPECT_FALSE(fs::exists("vmdat/.five"));
}

TEST_F(FileServiceTest, OpenModesAllowTheirOperationsOnly) {
  struct Case {
    uint32_t function;
    bool read, write, seek;
  };
  // clang-format off
  const Case cases[] = {
      {1, true,  true,  true},
      {2, true,  false, true},
      {3, true,  true,  true},
      {4, false, true,  false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ResetFiles(t);
    // Written afresh for each row, so the last one, append, starts from "abcdef" whatever the
    // earlier rows did.
    WriteHostFile("f", "abcdef");
    const uint32_t slot = Open(c.function, "f");
    ASSERT_EQ(slot, 16u);
    std::memcpy(m.memory + kData, "XY", 2);
    // The write has to come first: function 1 empties the file, so without "XY" in it the read
    // would find nothing. The seek goes to 1 because a refused seek returns 0.
    EXPECT_EQ(Call({8, kData, slot, 2, 0})[3], c.write ? 2u : 0u);
    EXPECT_EQ(Call({6, 1, slot, 0, 0})[1], c.seek ? 1u : 0u);
    EXPECT_EQ(Call({7, kData, slot, 1, 0})[3], c.read ? 1u : 0u);
  }
  // Append writes at the end.
  EXPECT_EQ(ReadHostFile("f"), "abcdefXY");
}

TEST_F(FileServiceTest, InvalidOrFreeSlotsAreRefused) {
  const uint32_t u = kUntouched;
  ASSERT_EQ(Open(1, "f"), 16u);
  // 0 and 17 lie just outside 1..16, and 15 is in range but free. 0x80000010 has 16 in its low
  // bits, so it would pass as the open slot if its high bits were dropped.
  for (uint32_t slot : {0u, 17u, 0xFFFFFFFFu, 0x80000010u, 15u}) {
    SCOPED_TRACE(slot);
    // Closing has no failure result, while a refused seek clears R1 and a refused read or write
    // clears R3.
    EXPECT_EQ(Call({5, u, slot, u, u}), (Regs{5, u, slot, u, u}));
    EXPECT_EQ(Call({6, 5, slot, u, u}), (Regs{6, 0, slot, u, u}));
    EXPECT_EQ(Call({7, kData, slot, 4, u}), (Regs{7, kData, slot, 0, u}));
    EXPECT_EQ(Call({8, kData, slot, 4, u}), (Regs{8, kData, slot, 0, u}));
  }
  // Slot 16 stayed open through all of that; closing it frees it.
  EXPECT_EQ(Call({8, kData, 16, 4, u})[3], 4u);
  Call({5, u, 16, u, u});
  EXPECT_EQ(Call({8, kData, 16, 4, u})[3], 0u);
}

TEST_F(FileServiceTest, SeekClampsAndAllowsPositionsPastTheEnd) {
  WriteHostFile("f", "0123456789");
  const uint32_t slot = Open(3, "f");
  // clang-format off
  const std::pair<uint32_t, uint32_t> cases[] = {
      {4,             4},
      {0,             0},
      {1000,          1000},
      {2'000'000'000, 2'000'000'000},
      {3'000'000'000, 2'000'000'000},
      {0xFFFFFFFF,    2'000'000'000},
  };
  // clang-format on
  for (const auto& [to, position] : cases) EXPECT_EQ(Call({6, to, slot, 0, 0})[1], position) << to;

  // From position 7 of ten bytes only "789" is left, so a read of 100 moves 3 and the next one 0.
  Call({6, 7, slot, 0, 0});
  EXPECT_EQ(Call({7, kData, slot, 100, 0})[3], 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.memory + kData), 3), "789");
  EXPECT_EQ(Call({7, kData, slot, 100, 0})[3], 0u);  // at the end
}

TEST_F(FileServiceTest, TransfersAreClampedAtTheMemoryLimit) {
  const uint32_t limit = m.limit;
  WriteHostFile("f", std::string(200, 'r'));
  const uint32_t slot = Open(3, "f");
  struct Case {
    uint32_t function, address, count, moved;
  };
  // clang-format off
  const Case cases[] = {
      {7, limit - 40, 100,        40},
      {7, limit - 1,  100,        1},
      {7, limit,      100,        0},
      {7, 0xFFFFFFFF, 1,          0},
      {7, limit - 8,  0xFFFFFFFF, 8},   // address + count wraps
      {8, limit - 10, 100,        10},
      {8, limit,      1,          0},
      {8, 0x10,       0,          0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.function << " at limit - " << limit - c.address);
    // Back to the start each time: the file's 200 bytes exceed the usual count of 100, so a short
    // read comes from the memory limit and not from the end of the file.
    Call({6, 0, slot, 0, 0});
    std::memset(m.memory + limit, 0xFF, kGuardBytes);
    EXPECT_EQ(Call({c.function, c.address, slot, c.count, 0})[3], c.moved);
    // The guard area is never written.
    EXPECT_EQ(std::count(m.memory + limit, m.memory + limit + kGuardBytes, 0xFF), kGuardBytes);
  }
  // The last byte below the limit was filled, so the clamp does not stop one byte early.
  EXPECT_EQ(m.memory[limit - 1], 'r');
}

TEST_F(FileServiceTest, ListingCopiesNamesThatFitAndReportsTheWholeSize) {
  WriteHostFile("a", "");
  constexpr uint32_t kList = 0x200;
  const auto names = [&](uint32_t size) {
    std::vector<std::string> out;
    const char* p = reinterpret_cast<const char*>(m.memory + kList);
    while (*p) {
      out.emplace_back(p);
      p += out.back().size() + 1;
    }
    // p rests on the empty name that ends the list, and that zero must still lie inside the
    // buffer, at offset size - 1 at most.
    EXPECT_LE(p - reinterpret_cast<const char*>(m.memory + kList), std::ptrdiff_t(size) - 1);
    return out;
  };

  std::memset(m.memory + kList, 0x55, 64);
  // ".", ".." and "a" take 2 + 3 + 2 bytes with their zeros, and the closing zero makes 8.
  EXPECT_EQ(Call({9, kList, 64, 0, 0})[2], 8u);
  std::vector<std::string> all = names(64);
  // The host yields directory entries in no fixed order, so the names are sorted before comparing.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{".", "..", "a"}));

  // A buffer of exactly the whole size: the name yielded last no longer fits.
  std::memset(m.memory + kList, 0x55, 64);
  EXPECT_EQ(Call({9, kList, 8, 0, 0})[2], 8u);
  const std::vector<std::string> some = names(8);
  EXPECT_EQ(some.size(), 2u);
  EXPECT_EQ(m.memory[kList + 8], 0x55);
  // Which two names fitted depends on the host's order, so any of the three is accepted.
  for (const std::string& n : some) EXPECT_TRUE(n == "." || n == ".." || n == "a") << n;
}

TEST_F(FileServiceTest, ListingRefusalsWriteNothing) {
  const uint32_t limit = m.limit;
  struct Case {
    uint32_t address, size;
  };
  // clang-format off
  const Case cases[] = {
      {0x200,      1},
      {0x200,      0},
      {limit - 7,  8},
      {limit,      2},
      {0xFFFFFFF0, 0x20},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Both areas are refilled for each row so that a stray write shows. In the last row 0xFFFFFFF0
    // + 0x20 wraps to 0x10, which a check of the plain sum would accept.
    std::memset(m.memory + 0x200, 0x55, 16);
    std::memset(m.memory + limit - 8, 0x55, 8);
    EXPECT_EQ(Call({9, c.address, c.size, 3, 4}), (Regs{9, c.address, 0, 3, 4}));
    EXPECT_EQ(m.memory[0x200], 0x55);
    EXPECT_EQ(m.memory[limit - 7], 0x55);
  }
  // Directory gone: two zero bytes and 0.
  fs::remove_all("vmdat");
  // R2 is 0 as in a refusal, but here the buffer is usable and gets an empty list. The directory
  // stays gone because it is made only on the first call.
  EXPECT_EQ(Call({9, 0x200, 16, 0, 0})[2], 0u);
  EXPECT_EQ(m.memory[0x200], 0);
  EXPECT_EQ(m.memory[0x201], 0);
  EXPECT_EQ(m.memory[0x202], 0x55);
}

bool IsOpen(FileHandle f) {
  return file_ops::IsOpen(f);
}

TEST_F(FileServiceTest, ShutdownClosesEveryFileAndBarsTheWorker) {
  ASSERT_EQ(Open(1, "a"), 16u);
  ASSERT_EQ(Open(1, "b"), 15u);
  // Slot numbers start at 1 and the array at 0, so slot 16 is slot[15]. The handles are copied
  // first, to be checked after the shutdown has dealt with the table.
  const FileHandle fd16 = t.slot[15].file, fd15 = t.slot[14].file;
  CloseFilesAtShutdown(t);
  EXPECT_FALSE(IsOpen(fd16));
  EXPECT_FALSE(IsOpen(fd15));
  // Barred: no call is served any more; each fails with its refusal result.
  const uint32_t u = kUntouched;
  // Before the shutdown this query would have set R0, R1 and R2; now they come back as they went
  // in.
  EXPECT_EQ(Call({0, u, u, u, u}), (Regs{0, u, u, u, u}));
  PutName("c");
  EXPECT_EQ(Call({1, kName, u, u, u}), (Regs{1, kName, 0, u, u}));
  EXPECT_FALSE(fs::exists("vmdat/c"));
}

TEST_F(FileServiceTest, ShutdownDuringACallLeavesTheClosingToTheWorker) {
  ASSERT_EQ(Open(1, "a"), 16u);
  const FileHandle fd = t.slot[15].file;
  t.gate.store(FileGate::InCall);  // as if the worker were inside FileService
  CloseFilesAtShutdown(t);
  // Closing now would pull the file from under a call in progress, so the shutdown only sets the
  // gate.
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_EQ(t.gate.load(), FileGate::Barred);
}

}  // namespace
}  // namespace zek
