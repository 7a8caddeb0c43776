/*
 * Runs the zekrun program on small images written to a scratch directory and checks what its
 * caller sees: exit status, standard error, standard output and the files left behind. Each test
 * makes its own directory, writes its images there first, runs the program with that directory and
 * reads the results back from it. One test ends in a halt, one is cut off by a timeout, and the
 * last walks a table of images and command lines that must not run. A run that took place reports
 * its time on stderr, while a refused one gives a message and writes no state file.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "program.h"
#include "run_util.h"

namespace zek::test {
namespace {

// "<digits>.<two digits> sec." and a newline, the start of stderr.
bool StartsWithRunningTime(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // The size test comes before the indexing: nine characters must follow the i digits, namely the
  // point, two digits and the six of " sec.\n". For "0.20 sec.\n", i is 1 and 10 characters are
  // needed.
  return i > 0 && text.size() >= i + 9 && text[i] == '.' &&
         std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
         std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
         text.compare(i + 3, 6, " sec.\n") == 0;
}

TEST(Zekrun, WritesStateMemoryAndABlackScreenAfterAHalt) {
  ScratchDir dir;
  enc::Code code;
  Li(code, 3, 7);
  // All bits set, so the state file has to print registers as unsigned: 4294967295, not -1.
  Li(code, 15, 0xFFFFFFFF);
  Halt(code);
  enc::Header header;
  // Comes back as S[0] in the state, since nothing in this program moves the stack pointer.
  header.initialSp = 64;
  WriteImage(dir / "halt.zek", code, header);

  const RunResult r = RunZekrun(dir, "--state s.json --memory m.bin --screenshot s.png halt.zek");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(StartsWithRunningTime(r.errors)) << r.errors;
  // The first newline is also the last character, so the running time is all that stderr holds.
  EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << r.errors;

  // Body of 14 bytes: limit (14 + 43) & ~3 = 56; the halt at 32 + 12 stays the PC.
  EXPECT_EQ(ReadFile(dir / "s.json"),
            "{\"R\": [0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4294967295], "
            "\"S\": [64, 0, 44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "
            "\"X\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], \"limit\": 56, "
            "\"exit\": {\"kind\": \"halt\", \"code\": 0, \"pc\": 44, \"at\": null, "
            "\"address\": null, \"access\": null, \"limit\": null, \"signal\": null, "
            "\"steps\": null}, "
            "\"display\": {\"mode\": 0, \"width\": 256, \"height\": 192, \"bits\": 8, "
            "\"frame\": null}}\n");

  const std::string memory = ReadFile(dir / "m.bin");
  // The dump goes past the limit of 56 by 31 guard bytes, which line up with the 0xFF check below.
  ASSERT_EQ(memory.size(), 56u + 31u);
  const std::string image = ReadFile(dir / "halt.zek");
  // The image is loaded at address 0 with its header, so the dump begins with the file's own
  // bytes.
  EXPECT_EQ(memory.substr(0, image.size()), image);
  EXPECT_EQ(memory.substr(56), std::string(31, '\xFF'));

  const Picture screen = ReadPng(dir / "s.png");
  EXPECT_EQ(screen.width, 256u);
  EXPECT_EQ(screen.height, 192u);
  // Nothing was drawn, yet the picture still has the full 256 x 192 = 49152 pixels, each of them
  // 0.
  EXPECT_EQ(screen.pixels, std::vector<uint32_t>(256 * 192, 0));
}

TEST(Zekrun, TimeoutEndsARunThatNeverStopsWithASnapshot) {
  ScratchDir dir;
  enc::Code code;
  // 0x5EED is 24301 in decimal, the value looked for in R9 below; it shows that work done before
  // the timeout reaches the snapshot.
  Li(code, 9, 0x5EED);
  JumpToSelf(code);
  WriteImage(dir / "loop.zek", code);

  const RunResult r = RunZekrun(dir, "--timeout 0.2 --state s.json loop.zek");
  EXPECT_EQ(r.status, 124) << r.errors;
  // The format check runs first, so r.errors[0] is read only from a non-empty text. A leading 0
  // means the run ended within a second, as a limit of 0.2 should.
  EXPECT_TRUE(StartsWithRunningTime(r.errors) && r.errors[0] == '0') << r.errors;
  const std::string state = ReadFile(dir / "s.json");
  EXPECT_NE(state.find("\"R\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 24301, 0,"), std::string::npos) << state;
  // Stopped at the jump, an instruction boundary, which S2 holds.
  const std::string stopAt = std::to_string(code.Here() - 4);
  EXPECT_NE(state.find("\"exit\": {\"kind\": \"timeout\", \"code\": 0, \"pc\": " + stopAt + ","),
            std::string::npos)
      << state;
}

TEST(Zekrun, RefusedImagesAndBadUsage) {
  ScratchDir dir;
  // Builds an image whose header claims a body size. Above 64 bytes the body is left out and the
  // size field at offset 4 is overwritten afterwards, so a claim of 100,000,001 bytes needs no
  // such file.
  const auto header = [](uint32_t body, uint32_t minMemory, uint32_t pc) {
    enc::Header h;
    h.minMemory = minMemory;
    h.initialPc = pc;
    std::vector<uint8_t> image = enc::BuildImage(h, std::vector<uint8_t>(body > 64 ? 0 : body));
    std::memcpy(image.data() + 4, &body, 4);
    return image;
  };
  std::vector<uint8_t> badMagic = header(0, 0, 32);
  badMagic[2] = 'X';
  ASSERT_TRUE(enc::WriteFile((dir / "magic.zek").string(), badMagic));
  ASSERT_TRUE(enc::WriteFile((dir / "big.zek").string(), header(0, 100'000'001, 32)));
  ASSERT_TRUE(enc::WriteFile((dir / "bigbody.zek").string(), header(100'000'001, 0, 32)));
  // With no body the limit is (0 + 43) & ~3 = 40, so an initial PC of 41 is the first one refused.
  ASSERT_TRUE(enc::WriteFile((dir / "pc.zek").string(), header(0, 0, 41)));
  // A loadable image, kept in memory as well so that each case can check the file is unchanged.
  const std::vector<uint8_t> halt = header(2, 0, 32);
  ASSERT_TRUE(enc::WriteFile((dir / "halt.zek").string(), halt));

  struct Case {
    std::string args;
    int status;
    std::string error;        // beginning of stderr; a usage error (status 2) is one line
    std::string output = {};  // beginning of out.txt, where a case sends its standard output
  };
  // Loading failures exit with 1 and name the file. The file x.zek is never created, so status 2
  // in its cases shows that the usage error wins over the missing file.
  const std::string load = "zekrun: cannot load ";
  // clang-format off
  const Case cases[] = {
      {"--state s.json missing.zek",  1, load + "missing.zek: No such file or directory\n"},
      {"--state s.json magic.zek",    1, load + "magic.zek: not an image (bad magic)\n"},
      {"--state s.json big.zek",      1, load + "big.zek: memory size too large\n"},
      {"--state s.json bigbody.zek",  1, load + "bigbody.zek: memory size too large\n"},
      {"--state s.json pc.zek",       1, load + "pc.zek: initial PC beyond the memory limit\n"},
      {"",                            2, "zekrun: "},
      {"--state",                     2, "zekrun: "},
      {"--frobnicate x.zek",          2, "zekrun: "},
      {"--timeout soon x.zek",        2, "zekrun: "},
      {"--timeout -1 x.zek",          2, "zekrun: "},
      {"a.zek b.zek",                 2, "zekrun: "},
      {"--timeout nan halt.zek",      2, "zekrun: --timeout: 'nan' is not a number"},
      {"--timeout -0.5 halt.zek",     2, "zekrun: --timeout: '-0.5' is not a number"},
      {"--timeout inf halt.zek",      2, "zekrun: --timeout: 'inf' is not a number"},
      {"--timeout 2s halt.zek",       2, "zekrun: --timeout: '2s' is not a number"},
      // Outputs that would overwrite the image or each other, also under another spelling.
      {"--state halt.zek halt.zek",   2, "zekrun: --state 'halt.zek' would overwrite the image"},
      {"--memory ./halt.zek halt.zek", 2, "zekrun: --memory './halt.zek' would overwrite the image"},
      {"--state s.json --memory s.json --screenshot s.json halt.zek",
                                      2, "zekrun: --memory 's.json' names the same file as --state"},
      {"--state s.json --screenshot ../$(basename \"$PWD\")/s.json halt.zek",
                                      2, "zekrun: --screenshot '../"},
      {"--version > out.txt",         0, "",                 "zekrun 0.1.0\n"},
      {"--help > out.txt",            0, "",                 "Runs a Zekora image"},
      {"--version --state s.json halt.zek > out.txt", 0, "", "zekrun 0.1.0\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The arguments go through a shell, which the redirections and the $(basename ...) case depend
    // on.
    const RunResult r = RunZekrun(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.errors.substr(0, c.error.size()), c.error);
    if (c.status == 2) {
      // A non-empty prefix was required above, so this cannot pass on an empty text, where npos
      // would equal size() - 1.
      EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << r.errors;
    }
    if (c.status == 0) {
      EXPECT_EQ(r.errors, "");
    }
    // Cases without an expected output compare two empty strings here, whatever out.txt holds.
    EXPECT_EQ(ReadFile(dir / "out.txt").substr(0, c.output.size()), c.output);
    // Also covers --version, which must win over a --state given with it.
    EXPECT_FALSE(std::filesystem::exists(dir / "s.json"));
    EXPECT_EQ(ReadFile(dir / "halt.zek"), std::string(halt.begin(), halt.end()));
    // Keeps one case's output from being read by the next; removing a file that does not exist is
    // not an error.
    std::filesystem::remove(dir / "out.txt");
  }
}

}  // namespace
}  // namespace zek::test
