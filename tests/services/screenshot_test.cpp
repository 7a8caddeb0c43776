// Screenshot files: the time-stamped name, and a new file for every shot, never one replaced.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/screenshot.h"

namespace zek {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The string is sized from the file before reading, so the path must exist: file_size throws
  // otherwise.
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TEST(ScreenshotStem, DateAndTimeWithLeadingZeros) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;  // January
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(ScreenshotStem(t), "zekora-20260102-030405");
  t.tm_mon = 11;
  t.tm_mday = 22;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 60;  // a leap second
  EXPECT_EQ(ScreenshotStem(t), "zekora-20261222-235960");
}

TEST(WriteNewFile, TakenNamesGetTheNextSuffixAndKeepTheirContents) {
  const fs::path dir = fs::path(::testing::TempDir()) / "zek_screenshot_names";
  // Clears what an earlier run may have left, since a leftover shot-1.png would shift the suffixes
  // expected below.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The plain name and -2 are taken already (-2 by a directory): -1, then -3.
  { std::ofstream(dir / "shot.png") << "mine"; }
  fs::create_directory(dir / "shot-2.png");
  const std::vector<uint8_t> first{1, 2, 3}, second{4, 5};
  std::string path;
  // An empty result means success, and path then holds the name that was really used.
  ASSERT_EQ(WriteNewFile(dir.string(), "shot", first, path), "");
  EXPECT_EQ(fs::path(path), dir / "shot-1.png");
  EXPECT_EQ(Contents(path), "\x01\x02\x03");
  // The same stem again: the plain name, -1 and -2 are now taken, so the search ends at -3.
  ASSERT_EQ(WriteNewFile(dir.string(), "shot", second, path), "");
  EXPECT_EQ(fs::path(path), dir / "shot-3.png");
  EXPECT_EQ(Contents(path), "\x04\x05");
  EXPECT_EQ(Contents(dir / "shot.png"), "mine");
  EXPECT_TRUE(fs::is_directory(dir / "shot-2.png"));
  fs::remove_all(dir);
}

TEST(WriteNewFile, AnUnwritableDirectoryIsReportedAndLeavesNothing) {
  const fs::path dir = fs::path(::testing::TempDir()) / "zek_screenshot_missing" / "below";
  // With the parent gone as well, the target directory cannot be opened for a new file.
  fs::remove_all(dir.parent_path());
  // A marker value, to show that a failed write leaves the caller's path alone.
  std::string path = "unchanged";
  const std::string why = WriteNewFile(dir.string(), "shot", {1}, path);
  EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
  EXPECT_NE(why.find("shot.png"), std::string::npos) << why;
  EXPECT_EQ(path, "unchanged");
  // The parent is still absent, so the failed write made no directories on the way.
  EXPECT_FALSE(fs::exists(dir.parent_path()));
}

}  // namespace
}  // namespace zek
