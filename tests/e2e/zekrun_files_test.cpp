// The files around a zekrun run: outputs never replace what the run reads nor remove what zekrun
// did not create, a FIFO never blocks it, number options are strictly decimal, and a symbol file
// of another build is never taken for the image's own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "asm/assembler.h"
#include "run_util.h"
#include "symbols/symbols.h"

namespace zek::test {
namespace {

constexpr char kSource[] = "start:  li r1, 1\n        li r2, 2\n        halt\n";

// prog.zs, and prog.zek with prog.zsym as zekasm writes them (the symbol file records the image).
void Build(const ScratchDir& dir, const std::string& source, bool symbols = true) {
  std::ofstream(dir / "prog.zs") << source;
  const as::Result r = as::AssembleText(source, "prog.zs");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  ASSERT_TRUE(enc::WriteFile((dir / "prog.zek").string(), r.image));
  if (!symbols) return;
  sym::Table table = r.symbols;
  table.image = sym::StampOf(r.image);
  std::ofstream(dir / "prog.zsym") << sym::Format(table);
}

bool IsCharacterDevice(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

TEST(ZekrunFiles, OutputsNeverReplaceWhatTheRunReadsNorRemoveWhatItDidNotMake) {
  ScratchDir dir;
  Build(dir, kSource);
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string source = ReadFile(dir / "prog.zs");
  const std::string symbols = ReadFile(dir / "prog.zsym");
  const std::string image = ReadFile(dir / "prog.zek");

  struct Case {
    std::string args;
    int status;
    std::string error;  // the line that ends stderr
  };
  // clang-format off
  const Case cases[] = {
      // The symbol file and the sources it names are read by the run: usage errors, as for the
      // image, under any spelling.
      {"--state prog.zsym prog.zek",       2, "zekrun: --state 'prog.zsym' would overwrite the symbol file 'prog.zsym'"},
      {"--trace prog.zs prog.zek",         2, "zekrun: --trace 'prog.zs' would overwrite the source 'prog.zs'"},
      {"--memory sub/../prog.zs prog.zek", 2, "zekrun: --memory 'sub/../prog.zs' would overwrite the source 'prog.zs'"},
      {"--screenshot prog.zsym --symbols ./prog.zsym prog.zek",
                                           2, "zekrun: --screenshot 'prog.zsym' would overwrite the symbol file './prog.zsym'"},
      // A device that cannot take the data stays a device; the write's own reason.
      {"--trace /dev/full prog.zek",       1, "zekrun: cannot write /dev/full: No space left on device"},
      {"--state /dev/full prog.zek",       1, "zekrun: cannot write /dev/full: No space left on device"},
      // A FIFO without a reader is refused at once instead of blocking the run.
      {"--state fifo prog.zek",            1, "zekrun: cannot write fifo: a FIFO without a reader"},
      {"--trace fifo prog.zek",            1, "zekrun: cannot write fifo: a FIFO without a reader"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunZekrun(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.errors.size(), c.error.size() + 1) << r.errors;
    EXPECT_EQ(r.errors.substr(r.errors.size() - c.error.size() - 1), c.error + "\n");
    if (c.status == 2) {
      EXPECT_EQ(r.errors, c.error + "\n");
    }
    EXPECT_EQ(ReadFile(dir / "prog.zs"), source);
    EXPECT_EQ(ReadFile(dir / "prog.zsym"), symbols);
    EXPECT_EQ(ReadFile(dir / "prog.zek"), image);
    EXPECT_TRUE(IsCharacterDevice("/dev/full"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
  }
}

TEST(ZekrunFiles, NumberOptionsAreDecimalAndInRange) {
  ScratchDir dir;
  Build(dir, kSource, false);
  struct Case {
    std::string args;
    int status;
  };
  // clang-format off
  const Case cases[] = {
      {"--max-steps -1",                    2},
      {"--max-steps +5",                    2},
      {"--max-steps 0x10",                  2},
      {"--max-steps 18446744073709551616",  2},  // 2^64
      {"--max-steps 99999999999999999999999", 2},
      {"--trace t.txt --trace-limit -1000", 2},
      {"--trace t.txt --trace-limit 1e3",   2},
      {"--timeout 0x10",                    2},
      {"--timeout 1e1",                     2},
      {"--timeout .5",                      2},
      {"--timeout 5.",                      2},
      {"--timeout 10000001",                2},
      {"--fault-status 0x10",               2},
      {"--fault-status 256",                2},
      {"--fault-status -1",                 2},
      // The largest values are taken.
      {"--max-steps 18446744073709551615",  0},
      {"--trace t.txt --trace-limit 18446744073709551615", 0},
      {"--timeout 10000000",                0},
      {"--timeout 0.25",                    0},
      {"--fault-status 255",                0},
      {"--max-steps 2",                     125},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunZekrun(dir, c.args + " prog.zek");
    EXPECT_EQ(r.status, c.status) << r.errors;
    if (c.status == 2) {
      const size_t at = c.args.rfind("--");
      const std::string option = c.args.substr(at, c.args.find(' ', at) - at);
      EXPECT_EQ(r.errors.rfind("zekrun: " + option + ": '", 0), 0u) << r.errors;
      EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << r.errors;
    }
  }
}

// A symbol file beside the image is used only when it was made for this image; one named with
// --symbols must be. Files of older builds, without the record, are still read.
TEST(ZekrunFiles, ASymbolFileOfAnotherBuildIsNotUsed) {
  ScratchDir dir;
  const std::string stop = "zekrun: stopped after 1 instructions at 0x00000024";
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::vector<std::string> lines;  // stderr after the running time
  };
  const std::string steps = "--max-steps 1 ";
  // clang-format off
  const std::vector<Case> cases = {
      {"its own",                   steps + "prog.zek", 125, {stop + " (start+0x4, prog.zs:2:9)"}},
      {"another build's, beside",   steps + "prog.zek", 125,
       {"zekrun: note: ignoring prog.zsym: made for another image (same length, other bytes)", stop}},
      {"another build's, named",    steps + "--symbols prog.zsym prog.zek", 1,
       {"zekrun: cannot use prog.zsym: made for another image (same length, other bytes)"}},
      {"a label of another build's", steps + "--trace - --trace-from start prog.zek", 2,
       {"zekrun: note: ignoring prog.zsym: made for another image (same length, other bytes)",
        "zekrun: --trace-from: 'start' is a label of the ignored symbol file"}},
      {"an older build's, without the record", steps + "prog.zek", 125, {stop + " (start+0x4, prog.zs:2:9)"}},
      {"a directory beside",        steps + "prog.zek", 125, {"zekrun: note: ignoring prog.zsym: is a directory", stop}},
      {"a FIFO beside",             steps + "prog.zek", 125, {"zekrun: note: ignoring prog.zsym: not a regular file", stop}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "prog.zsym");
    Build(dir, kSource);
    const std::string what = c.what;
    if (what.find("another build") != std::string::npos) {
      // The same length, other bytes: an image built from an edited source.
      Build(dir, "start:  li r1, 3\n        li r2, 2\n        halt\n", false);
    } else if (what.find("older") != std::string::npos) {
      const as::Result r = as::AssembleText(kSource, "prog.zs");
      std::ofstream(dir / "prog.zsym") << sym::Format(r.symbols);
    } else if (what.find("directory") != std::string::npos) {
      std::filesystem::remove(dir / "prog.zsym");
      std::filesystem::create_directory(dir / "prog.zsym");
    } else if (what.find("FIFO") != std::string::npos) {
      std::filesystem::remove(dir / "prog.zsym");
      ASSERT_EQ(::mkfifo((dir / "prog.zsym").c_str(), 0600), 0);
    }
    const RunResult r = RunZekrun(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.errors;
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    // Every line but the running time, where the machine ran.
    std::string got;
    std::istringstream in(r.errors);
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 5 || line.compare(line.size() - 5, 5, " sec.") != 0) got += line + "\n";
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace zek::test
