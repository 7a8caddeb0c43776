// The data directory under hostile conditions, end to end with zekrun: "vmdat" that is a file or
// read-only, read-only files in it, a full disk, and names that try to leave it.
#include <sys/mount.h>

#include <set>

#include "hostile_util.h"

namespace zek::hostile {
namespace {

// Opens `name` with file function `function` (1 create, 2 read, 3 read-write, 4 append) and
// writes `text` to it. Afterwards R10 = slot (0: refused), R11 = R3 after the open (the size for
// functions 2 to 4), R12 = bytes written.
std::string OpenAndWrite(int function, const std::string& name, const std::string& text) {
  return "        .memory 0x1000\n"
         "start:  li      r1, name\n"
         "        li      r3, 0\n"
         "        trap    3, " +
         std::to_string(function) +
         "\n"
         "        mov     r10, r2\n"
         "        mov     r11, r3\n"
         "        li      r1, data\n"
         "        li      r3, " +
         std::to_string(text.size()) +
         "\n"
         "        trap    3, 8\n"
         "        mov     r12, r3\n"
         "        halt\n"
         "name:   .asciz  \"" +
         name +
         "\"\n"
         "data:   .ascii  \"" +
         text + "\"\n";
}

struct Outcome {
  uint32_t slot, size, written;
};

Outcome RunProgram(const Scratch& dir, const std::string& source) {
  WriteImage(dir / "p.zek", Assemble(source));
  const RunResult r = RunZekrun(dir.path, {"--timeout", "20", "--state", "s.json", "p.zek"});
  EXPECT_EQ(r.status, 0) << r.errors;
  const std::vector<uint32_t> regs = StateBank(dir / "s.json");
  if (regs.size() != 16) return {~0u, ~0u, ~0u};
  return {regs[10], regs[11], regs[12]};
}

TEST(HostileDataDir, RefusalsLeaveTheUsersFilesAsTheyWere) {
  enum Setup { kDirIsFile, kDirReadOnly, kFileReadOnly };
  struct Case {
    const char* what;
    Setup setup;
    int function;
    bool opens;         // slot 16, else refused with R2 = 0
    uint32_t written;   // bytes the write reports
    const char* after;  // vmdat/in.txt afterwards ("vmdat" itself for kDirIsFile)
  };
  // clang-format off
  const Case cases[] = {
      {"vmdat is a file: create",           kDirIsFile,    1, false, 0, "user data"},
      {"vmdat is a file: append",           kDirIsFile,    4, false, 0, "user data"},
      {"vmdat read-only: create",           kDirReadOnly,  1, false, 0, "hello"},
      {"vmdat read-only: append a new file", kDirReadOnly, 4, false, 0, "hello"},
      {"vmdat read-only: existing file",    kDirReadOnly,  3, true,  4, "ABCDo"},
      {"file read-only: read-write",        kFileReadOnly, 3, false, 0, "hello"},
      {"file read-only: append",            kFileReadOnly, 4, false, 0, "hello"},
      {"file read-only: create empties nothing", kFileReadOnly, 1, false, 0, "hello"},
      {"file read-only: read, write refused", kFileReadOnly, 2, true, 0, "hello"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    const fs::path vmdat = dir / "vmdat";
    // The new file for the read-only directory cases; in.txt for the others.
    const bool newFile = c.setup == kDirReadOnly && c.function != 3;
    const std::string name = newFile ? "new.txt" : "in.txt";
    if (c.setup == kDirIsFile) {
      WriteAll(vmdat, "user data");
    } else {
      fs::create_directory(vmdat);
      WriteAll(vmdat / "in.txt", "hello");
      fs::permissions(vmdat / "in.txt",
                      static_cast<fs::perms>(c.setup == kFileReadOnly ? 0444 : 0666));
      fs::permissions(vmdat, static_cast<fs::perms>(c.setup == kDirReadOnly ? 0555 : 0777));
    }
    if (c.setup != kDirIsFile && !PermissionsHold()) {
      GTEST_SKIP() << "file permissions do not bind zekrun here (root, and nobody cannot run it)";
    }

    const Outcome o = RunProgram(dir, OpenAndWrite(c.function, name, "ABCD"));
    EXPECT_EQ(o.slot, c.opens ? 16u : 0u);
    EXPECT_EQ(o.written, c.written);
    if (c.opens && c.function != 1) {
      EXPECT_EQ(o.size, 5u);
    }
    EXPECT_EQ(ReadAll(c.setup == kDirIsFile ? vmdat : vmdat / "in.txt"), c.after);
    if (newFile) {
      EXPECT_FALSE(fs::exists(vmdat / "new.txt"));
    }
  }
}

// Every entry under `root` except the data directory's, as relative paths.
std::set<std::string> EntriesOutsideDataDir(const fs::path& root) {
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (rel.rfind("vmdat/", 0) != 0) found.insert(rel);
  }
  return found;
}

TEST(HostileDataDir, NoNameThatAProgramFormsLeavesTheDirectory) {
  struct Case {
    std::string name;     // as the program stores it
    std::string created;  // the entry of vmdat it makes; empty when refused
  };
  // clang-format off
  const Case cases[] = {
      {"../escape",            ""},
      {"..",                   ""},
      {".",                    ""},
      {"./x",                  ""},
      {".hidden",              ""},
      {"/tmp/zek-escape",      ""},     // '/' ends the name at once
      {"a/../../b",            "a"},
      {"c:x",                  "c"},
      {"d\\\\..\\\\e",         "d"},    // backslashes, as the assembler string writes them
      {"..\\\\f",              ""},
      {"g\\x01h",              "g"},    // a control byte ends the name
      {"name with spaces",     "name with spaces"},
      {"-dash_1.2",            "-dash_1.2"},
      {"vmdat",                "vmdat"},
      {std::string(300, 'p'),  std::string(255, 'p')},  // at most 255 characters are read
  };
  // clang-format on
  std::string source = "        .memory 0x4000\nstart:\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    source += "        li      r1, name" + n + "\n        trap    3, 1\n" +
              "        li      r1, name" + n + "\n        li      r3, 1\n" +
              "        trap    3, 8\n        trap    3, 5\n";
  }
  source += "        halt\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    source += "name" + std::to_string(i) + ": .asciz \"" + cases[i].name + "\"\n";
  }

  Scratch dir;
  fs::create_directory(dir / "inside");  // a place a name with ".." might reach
  const std::set<std::string> before = EntriesOutsideDataDir(dir.path);
  WriteImage(dir / "p.zek", Assemble(source));
  const RunResult r = RunZekrun(dir.path, {"--timeout", "20", "p.zek"});
  EXPECT_EQ(r.status, 0) << r.errors;

  std::set<std::string> expected{"p.zek", "vmdat"};
  expected.insert(before.begin(), before.end());
  EXPECT_EQ(EntriesOutsideDataDir(dir.path), expected);
  EXPECT_FALSE(fs::exists("/tmp/zek-escape"));
  std::set<std::string> wanted, made;
  for (const Case& c : cases) {
    if (!c.created.empty()) wanted.insert(c.created);
  }
  for (const auto& e : fs::directory_iterator(dir / "vmdat")) made.insert(e.path().filename());
  EXPECT_EQ(made, wanted);
}

TEST(HostileDataDir, LinksThatTheUserPlacedAreFollowed) {
  Scratch dir;
  fs::create_directory(dir / "vmdat");
  fs::permissions(dir / "vmdat", fs::perms::all);
  WriteAll(dir / "outside.txt", "....");
  fs::permissions(dir / "outside.txt", static_cast<fs::perms>(0666));
  fs::create_symlink("../outside.txt", dir / "vmdat" / "link");

  const Outcome o = RunProgram(dir, OpenAndWrite(3, "link", "ZEK"));
  EXPECT_EQ(o.slot, 16u);
  EXPECT_EQ(o.written, 3u);
  EXPECT_EQ(ReadAll(dir / "outside.txt"), "ZEK.");
}

// A small file system mounted over the data directory, unmounted with the object.
struct SmallDisk {
  fs::path at;
  bool mounted = false;
  SmallDisk(const fs::path& where, const char* size, bool mount = true) : at(where) {
    if (!mount) return;
    fs::create_directory(at);
    const std::string options = std::string("size=") + size + ",mode=0777";
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// A write of 1 MiB that the file system or the process's limits cut short reports the bytes
// that reached the file, and the run goes on to its end: the state is written. An output of
// zekrun's own that fails the same way is not left behind half written.
TEST(HostileDataDir, AShortWriteReportsTheBytesActuallyWritten) {
  enum Limit { kSmallDisk, kFileSizeLimit, kStderrClosed };
  struct Case {
    const char* what;
    Limit limit;
    int status;        // of zekrun
    uint32_t written;  // by the first write; 0: some, fewer than asked
    bool memoryDump;   // whether --memory m.bin is left
  };
  // clang-format off
  const Case cases[] = {
      {"full disk (64 KiB tmpfs)",     kSmallDisk,     0, 0,        true},
      // The memory dump is larger than the limit: reported (status 1) and removed.
      {"file-size limit of 64 KiB",    kFileSizeLimit, 1, 0x10000,  false},
      // The machine's file must not take descriptor 2 and receive the running-time line.
      {"standard error closed (2>&-)", kStderrClosed,  0, 0x100000, true},
  };
  // clang-format on
  // One write of 1 MiB, then one more of 16 bytes. R12 and R13 are what they report.
  const std::string source =
      "        .memory 0x110000\n"
      "start:  li      r1, name\n"
      "        trap    3, 1\n"
      "        mov     r10, r2\n"
      "        li      r1, 0x1000\n"
      "        li      r3, 0x100000\n"
      "        trap    3, 8\n"
      "        mov     r12, r3\n"
      "        li      r1, 0x1000\n"
      "        li      r3, 16\n"
      "        trap    3, 8\n"
      "        mov     r13, r3\n"
      "        halt\n"
      "name:   .asciz  \"big.bin\"\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    SmallDisk disk(dir / "vmdat", "64k", c.limit == kSmallDisk);
    if (c.limit == kSmallDisk && !disk.mounted) {
      std::printf("skipped '%s': cannot mount a small tmpfs here (needs root)\n", c.what);
      continue;
    }
    WriteImage(dir / "p.zek", Assemble(source));
    ChildSetup setup;
    if (c.limit == kFileSizeLimit) setup.fileSizeLimit = 0x10000;
    setup.closeStderr = c.limit == kStderrClosed;
    const RunResult r = RunZekrun(
        dir.path, {"--timeout", "20", "--state", "s.json", "--memory", "m.bin", "p.zek"}, setup);
    EXPECT_EQ(r.status, c.status) << r.errors;
    if (c.limit == kFileSizeLimit) {
      EXPECT_NE(r.errors.find("zekrun: cannot write m.bin: File too large\n"), std::string::npos)
          << r.errors;
    }
    const std::vector<uint32_t> regs = StateBank(dir / "s.json");
    ASSERT_EQ(regs.size(), 16u);
    EXPECT_EQ(regs[10], 16u);
    if (c.written) {
      EXPECT_EQ(regs[12], c.written);
    } else {
      EXPECT_GT(regs[12], 0u);
      EXPECT_LT(regs[12], 0x100000u);
    }
    EXPECT_EQ(regs[13], c.written == 0x100000 ? 16u : 0u);
    EXPECT_EQ(fs::file_size(dir / "vmdat" / "big.bin"), regs[12] + regs[13]);
    EXPECT_EQ(fs::exists(dir / "m.bin"), c.memoryDump);
  }
}

}  // namespace
}  // namespace zek::hostile
