// Hostile image files end to end: each is refused with a clear message from zekrun, or loaded
// and run to its end; never a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "hostile_util.h"

namespace zek::hostile {
namespace {

// A header with the given fields (magic "Z\0EK") followed by `body`.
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

const std::string kHalt("\x00\xFF", 2);  // halt at address 32

TEST(HostileImages, RefusedWithAMessageOrRunToTheEnd) {
  // kFifo: a FIFO that a writer fills once zekrun opens it; kStalled: one without a writer.
  enum Kind { kFile, kDirectory, kUnreadable, kMissing, kFifo, kStalled };
  struct Case {
    const char* name;
    Kind kind;
    std::string content;
    int status;
    std::string error;  // rest of stderr after "zekrun: cannot load <name>: "; empty when loaded
    uint32_t pc;        // S2 after the run
    uint64_t limit;
  };
  const std::string wrongMagic = [] {
    std::string h = Header(2, 0, 32, kHalt);
    h[3] = 'Q';
    return h;
  }();
  const std::string tooShort = "not an image (shorter than its 4-byte magic)\n";
  // clang-format off
  const Case cases[] = {
      {"empty.zek",     kFile, "",                                       1, tooShort, 0, 0},
      {"one.zek",       kFile, "Z",                                      1, tooShort, 0, 0},
      {"three.zek",     kFile, std::string("Z\0E", 3),                   1, tooShort, 0, 0},
      // Four bytes with the magic: the rest of the header reads 0, so the run starts at address
      // 0, where byte 1 (not examined) is the opcode; 0xFF halts there.
      {"four.zek",      kFile, "Z\xFF" "EK",                             0, "", 0, 40},
      {"magic.zek",     kFile, wrongMagic,                               1, "not an image (bad magic)\n", 0, 0},
      // The body is 4096 bytes by the header but 2 in the file: the rest stays as it was.
      {"shortbody.zek", kFile, Header(4096, 0, 32, kHalt),               0, "", 32, 4136},
      {"100mb.zek",     kFile, Header(2, 100'000'000, 32, kHalt),        0, "", 32, 100'000'040},
      {"toobig.zek",    kFile, Header(2, 100'000'001, 32, kHalt),        1, "memory size too large\n", 0, 0},
      {"bodybig.zek",   kFile, Header(100'000'001, 0, 32, kHalt),        1, "memory size too large\n", 0, 0},
      // Initial PC at the limit: the first fetch meets the guard bytes and halts.
      {"pclimit.zek",   kFile, Header(0, 0, 40, ""),                     0, "", 40, 40},
      {"pcpast.zek",    kFile, Header(0, 0, 41, ""),                     1, "initial PC beyond the memory limit\n", 0, 0},
      {"dir.zek",       kDirectory, "",                                  1, "Is a directory\n", 0, 0},
      {"locked.zek",    kUnreadable, Header(2, 0, 32, kHalt),            1, "Permission denied\n", 0, 0},
      {"missing.zek",   kMissing, "",                                    1, "No such file or directory\n", 0, 0},
      // Read on from the header without seeking: the whole body arrives.
      {"pipe.zek",      kFifo, Header(6, 0, 36, std::string("\0\0\0\0", 4) + kHalt), 0, "", 36, 48},
      // The reason of a refusal comes from the one open: no second open that would wait again.
      {"badpipe.zek",   kFifo, wrongMagic,                               1, "not an image (bad magic)\n", 0, 0},
      {"stalled.zek",   kStalled, "",                                    124, "timed out\n", 0, 0},
  };
  // clang-format on
  Scratch dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == kUnreadable && !PermissionsHold()) {
      std::printf("skipped %s: file permissions do not bind zekrun here\n", c.name);
      continue;
    }
    const fs::path path = dir / c.name;
    if (c.kind == kDirectory) fs::create_directory(path);
    if (c.kind == kFile || c.kind == kUnreadable) WriteAll(path, c.content);
    if (c.kind == kUnreadable) fs::permissions(path, fs::perms::none);
    if (c.kind == kFifo || c.kind == kStalled) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    }
    std::thread writer;
    if (c.kind == kFifo) {
      writer = std::thread([&] {
        // Blocks until zekrun opens the FIFO for reading.
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        [[maybe_unused]] const ssize_t n = ::write(fd, c.content.data(), c.content.size());
        ::close(fd);
      });
    }
    fs::remove(dir / "s.json");

    const char* timeout = c.kind == kStalled ? "1" : "20";
    const RunResult r = RunZekrun(dir.path, {"--timeout", timeout, "--state", "s.json", c.name});
    if (writer.joinable()) {
      // A zekrun that never opened the FIFO leaves the writer waiting: a reader releases it.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      writer.join();
      if (fd >= 0) ::close(fd);
    }
    EXPECT_EQ(r.status, c.status) << r.errors;
    if (c.error.empty()) {
      EXPECT_NE(r.errors.find(" sec.\n"), std::string::npos) << r.errors;
      EXPECT_EQ(StateBank(dir / "s.json", "S").at(2), c.pc);
      EXPECT_EQ(StateLimit(dir / "s.json"), c.limit);
    } else {
      EXPECT_EQ(r.errors, std::string("zekrun: cannot load ") + c.name + ": " + c.error);
      EXPECT_FALSE(fs::exists(dir / "s.json"));
    }
  }
}

}  // namespace
}  // namespace zek::hostile
