// zekdis on whatever a user hands it: every file is listed or refused with a one-line message
// (the system's reason for files it cannot read, the loader's for images it refuses) and status
// 1; usage errors exit 2 with one line; never a crash or a hang.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "hostile_util.h"
#include "symbols/symbols.h"

namespace zek::hostile {
namespace {

struct Output {
  int status = -1;
  std::string out, errors;
};

// Runs zekdis with `args` in `dir`, as nobody when the tests run as root and nobody may run it.
// An alarm ends a run that would hang (a FIFO opened for reading waits for a writer).
Output RunZekdis(const fs::path& dir, const std::vector<std::string>& args) {
  const fs::path outFile = dir / ".zekdis-stdout", errFile = dir / ".zekdis-stderr";
  const bool asNobody = CanRunAsNobody();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (asNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    ::alarm(120);
    std::vector<char*> argv{const_cast<char*>(ZEKDIS_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ZEKDIS_PATH, argv.data());
    ::_exit(127);
  }
  Output r;
  int raw = 0;
  if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) {
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  r.out = ReadAll(outFile);
  r.errors = ReadAll(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

std::string Header(uint32_t bodyLength, uint32_t minMemory, uint32_t pc, const std::string& body) {
  std::string h(32, '\0');
  h[0] = 'Z';
  h[2] = 'E';
  h[3] = 'K';
  std::memcpy(&h[4], &bodyLength, 4);
  std::memcpy(&h[12], &minMemory, 4);
  std::memcpy(&h[16], &pc, 4);
  return h + body;
}

TEST(HostileZekdis, ListsOrRefusesWithOneLineNeverCrashes) {
  // kSparse: `content` at the start of a file of `size` bytes.
  enum Kind { kNone, kFile, kSparse, kDirectory, kFifo, kUnreadable };
  struct Case {
    const char* name;  // the file in the scratch directory ("" for none)
    Kind kind;
    std::string content;
    uint64_t size;
    std::vector<std::string> args;  // the path comes where "@" stands
    int status;
    std::string errors;  // whole stderr; for status 2 its start
    std::string out;     // a line stdout must hold
  };
  const std::string halt("\x00\xFF", 2);
  const std::string good = Header(2, 0, 32, halt);
  const std::string badMagic = "ZXEQ" + good.substr(4);
  const std::string read = "zekdis: cannot read '";
  // clang-format off
  const Case cases[] = {
      {"dir.zek",       kDirectory,  "",                      0, {"@"}, 1, read + "dir.zek': Is a directory\n", ""},
      {"/dev/zero",     kNone,       "",                      0, {"@"}, 1, read + "/dev/zero': not a regular file\n", ""},
      {"fifo.zek",      kFifo,       "",                      0, {"@"}, 1, read + "fifo.zek': not a regular file\n", ""},
      {"missing.zek",   kNone,       "",                      0, {"@"}, 1, read + "missing.zek': No such file or directory\n", ""},
      {"locked.zek",    kUnreadable, good,                    0, {"@"}, 1, read + "locked.zek': Permission denied\n", ""},
      {"huge.zek",      kSparse,     good,            100'000'033, {"@"}, 1, read + "huge.zek': larger than an image can be (100000033 bytes, at most 100000032)\n", ""},
      {"huge.bin",      kSparse,     halt,            100'000'001, {"--raw", "@"}, 1, read + "huge.bin': larger than an image can be (100000001 bytes, at most 100000000)\n", ""},
      {"empty.zek",     kFile,       "",                      0, {"@"}, 1, "zekdis: empty.zek: not an image (shorter than its 4-byte magic)\n", ""},
      {"magic.zek",     kFile,       badMagic,                0, {"@"}, 1, "zekdis: magic.zek: not an image (bad magic)\n", ""},
      {"toobig.zek",    kFile,       Header(2, 100'000'001, 32, halt), 0, {"@"}, 1, "zekdis: toobig.zek: memory size too large\n", ""},
      {"bodybig.zek",   kFile,       Header(100'000'001, 0, 32, halt), 0, {"@"}, 1, "zekdis: bodybig.zek: memory size too large\n", ""},
      {"pcpast.zek",    kFile,       Header(0, 0, 41, ""),    0, {"@"}, 1, "zekdis: pcpast.zek: initial PC beyond the memory limit\n", ""},
      // What the loader accepts is listed, with notes where no listing can rebuild the file.
      {"four.zek",      kFile,       "Z\xFF" "EK",            0, {"@"}, 0, "", "; note: the file ends inside the header, after 4 of its 32 bytes; the loader reads the missing bytes as 0"},
      {"shortbody.zek", kFile,       Header(4096, 0, 32, halt), 0, {"@"}, 0, "", "; note: the header's body length is 4096 but the file holds 2 body bytes"},
      {"trailing.zek",  kSparse,     good,              200'000, {"@"}, 0, "", "; note: 199966 bytes after the body are ignored by the loader"},
      {"100mb.zek",     kFile,       Header(2, 100'000'000, 32, halt), 0, {"@"}, 0, "", ".memory 100000000"},
      {"ok.zek",        kFile,       good,                    0, {"--help"}, 0, "", "zekdis: disassemble a Zekora .zek image"},
      {"ok.zek",        kFile,       good,                    0, {"--version"}, 0, "", "zekdis 0.1.0"},
      {"ok.zek",        kFile,       good,                    0, {}, 2, "zekdis: ", ""},
      {"ok.zek",        kFile,       good,                    0, {"@", "@"}, 2, "zekdis: ", ""},
      {"ok.zek",        kFile,       good,                    0, {"--frobnicate", "@"}, 2, "zekdis: ", ""},
      {"ok.zek",        kFile,       good,                    0, {"--start", "12x", "@"}, 2, "zekdis: bad --start address '12x'\n", ""},
      {"ok.zek",        kFile,       good,                    0, {"--start", "0x22", "0x24", "@"}, 2, "zekdis: ", ""},
      {"ok.zek",        kFile,       good,                    0, {"@", "-o", "./ok.zek"}, 2, "zekdis: the output './ok.zek' would overwrite the image\n", ""},
  };
  // clang-format on
  Scratch dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args.size()) + " args");
    if (c.kind == kUnreadable && !PermissionsHold()) {
      std::printf("skipped %s: file permissions do not bind zekdis here\n", c.name);
      continue;
    }
    const fs::path path = dir / c.name;
    if (c.kind == kDirectory) fs::create_directory(path);
    if (c.kind == kFifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    }
    if (c.kind == kFile || c.kind == kSparse || c.kind == kUnreadable) WriteAll(path, c.content);
    if (c.kind == kSparse) fs::resize_file(path, c.size);
    if (c.kind == kUnreadable) fs::permissions(path, fs::perms::none);

    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@" ? c.name : a);
    const Output r = RunZekdis(dir.path, args);
    EXPECT_EQ(r.status, c.status) << r.errors;
    if (c.status == 2) {
      EXPECT_EQ(r.errors.rfind(c.errors, 0), 0u) << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    } else {
      EXPECT_EQ(r.errors, c.errors);
    }
    if (!c.out.empty()) {
      EXPECT_NE(r.out.find(c.out + "\n"), std::string::npos) << r.out;
    }
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
    if (c.kind == kFile && c.name == std::string("ok.zek")) {
      EXPECT_EQ(ReadAll(path), good);
    }
    if (c.kind != kNone) fs::remove(path);
  }
}

// The listing never replaces the symbol file or a source it names, and a symbol file made for
// another image is not taken for this one's.
TEST(HostileZekdis, SymbolFilesOfThisImageOnly) {
  const std::string halt("\x00\xFF", 2);
  const std::string good = Header(2, 0, 32, halt);
  const std::string other = Header(2, 0, 32, std::string("\x00\xFE", 2));
  const auto symbols = [](const std::string& image) {
    sym::Table t;
    t.files = {"prog.zs"};
    t.symbols = {{"start", 0x20, sym::Kind::Label}};
    if (!image.empty())
      t.image = sym::StampOf({reinterpret_cast<const uint8_t*>(image.data()), image.size()});
    return sym::Format(t);
  };
  struct Case {
    const char* what;
    std::string beside;  // prog.zsym; "<dir>" a directory, "" none
    std::vector<std::string> args;
    int status;
    std::string errors;  // whole stderr; for status 2 its start
    std::string out;     // a line stdout must hold, or "" for none to check
  };
  const std::string mismatch = "made for another image (same length, other bytes)";
  // clang-format off
  const Case cases[] = {
      {"its own symbol file",      symbols(good),  {"prog.zek"}, 0, "", "start:"},
      {"an older build's",         symbols(""),    {"prog.zek"}, 0, "", "start:"},
      {"another image's, beside",  symbols(other), {"prog.zek"}, 0, "zekdis: note: ignoring 'prog.zsym': " + mismatch + "\n", ""},
      {"another image's, named",   symbols(other), {"--symbols", "prog.zsym", "prog.zek"}, 1, "zekdis: cannot read 'prog.zsym': " + mismatch + "\n", ""},
      {"a directory beside",       "<dir>",        {"prog.zek"}, 0, "zekdis: note: ignoring 'prog.zsym': is a directory\n", ""},
      {"-o the symbol file",       symbols(good),  {"prog.zek", "-o", "prog.zsym"}, 2, "zekdis: the output 'prog.zsym' would overwrite the symbol file 'prog.zsym'\n", ""},
      {"-o another image's one",   symbols(other), {"prog.zek", "-o", "./prog.zsym"}, 2, "zekdis: the output './prog.zsym' would overwrite the symbol file 'prog.zsym'\n", ""},
      {"-o a source it names",     symbols(good),  {"prog.zek", "-o", "prog.zs"}, 2, "zekdis: the output 'prog.zs' would overwrite the source 'prog.zs'\n", ""},
      // Refused at once instead of waiting for a reader.
      {"-o a FIFO without a reader", symbols(good), {"prog.zek", "-o", "fifo"}, 1, "zekdis: cannot write 'fifo': a FIFO without a reader\n", ""},
  };
  // clang-format on
  Scratch dir;
  WriteAll(dir / "prog.zek", good);
  WriteAll(dir / "prog.zs", "start: halt\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "fifo").c_str(), 0666), 0);  // whoever zekdis runs as may open it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "prog.zsym");
    if (c.beside == "<dir>") fs::create_directory(dir / "prog.zsym");
    if (!c.beside.empty() && c.beside != "<dir>") WriteAll(dir / "prog.zsym", c.beside);
    const Output r = RunZekdis(dir.path, c.args);
    EXPECT_EQ(r.status, c.status) << r.errors;
    EXPECT_EQ(r.errors, c.errors);
    if (!c.out.empty()) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.status == 0 && c.out.empty()) {
      EXPECT_EQ(r.out.find("start:"), std::string::npos) << r.out;
    }
    if (c.beside != "<dir>") {
      EXPECT_EQ(ReadAll(dir / "prog.zsym"), c.beside);
    }
    EXPECT_EQ(ReadAll(dir / "prog.zs"), "start: halt\n");
  }
}

}  // namespace
}  // namespace zek::hostile
