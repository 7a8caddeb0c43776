// The file dialog: the pickers' argument vectors, and how a picker's end decides the choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/file_dialog.h"

namespace zek::shell {
namespace {

// Matches whole elements only: text that merely occurs inside a longer argument does not count, so
// callers pass the complete argument, including the part after an equals sign.
bool Has(const std::vector<std::string>& argv, const std::string& arg) {
  return std::find(argv.begin(), argv.end(), arg) != argv.end();
}

// No picker is started here; the argument vectors are compared as data. The order of the list
// matters: zenity is expected at index 0 and kdialog at index 1, each vector beginning with its
// program name.
TEST(PickerCommands, ZenityFirstWithFiltersInitialNameAndOwner) {
  // The directory comes without a trailing slash, and test.zek has to be joined to it with one.
  // The owner must appear in decimal: 0x400008 is 4 * 1048576 + 8 = 4194312.
  const auto commands = PickerCommands("/home/u/work", 0x400008);
  ASSERT_EQ(commands.size(), 2u);
  const auto& zenity = commands[0];
  EXPECT_EQ(zenity[0], "zenity");
  EXPECT_TRUE(Has(zenity, "--file-selection"));
  EXPECT_TRUE(Has(zenity, "--filename=/home/u/work/test.zek"));
  EXPECT_TRUE(Has(zenity, "--attach=4194312"));
  // The first filter is the one selected.
  const auto zek = std::find(zenity.begin(), zenity.end(), "--file-filter=ZEK files | *.zek");
  const auto all = std::find(zenity.begin(), zenity.end(), "--file-filter=All files | *");
  // Both searches must have succeeded before the positions are compared: a missing "All files"
  // filter would yield end(), which lies after a found element, and the order check would still
  // pass.
  ASSERT_NE(zek, zenity.end());
  ASSERT_NE(all, zenity.end());
  EXPECT_LT(zek, all);
  // Open mode only: no option that would allow naming a file that does not exist.
  EXPECT_FALSE(Has(zenity, "--save"));

  const auto& kdialog = commands[1];
  EXPECT_EQ(kdialog[0], "kdialog");
  EXPECT_EQ(kdialog[1], "--getopenfilename");
  EXPECT_EQ(kdialog[2], "/home/u/work/test.zek");
  // One argument holds both filters, separated by a newline, with the pattern before the label;
  // zenity's filters above are one option each, with the label first.
  EXPECT_EQ(kdialog[3], "*.zek|ZEK files\n*|All files");
}

TEST(PickerCommands, NoOwnerNoAttach) {
  for (const auto& argv : PickerCommands("/tmp", 0)) {
    // Searches for a substring instead of using Has, because an attach option carries a value
    // after its equals sign and an exact match on the bare name would miss it.
    for (const std::string& a : argv) EXPECT_EQ(a.find("--attach"), std::string::npos) << a;
  }
}

// One row of the table below: what names the row in failure messages, argv is run as a real
// process, and path counts only when the outcome is kChosen, so the other rows leave it empty.
struct PickerCase {
  const char* what;
  std::vector<std::string> argv;
  PickerOutcome outcome;
  const char* path;
};

// A choice needs both exit status 0 and a path on the output: the row with status 255 prints a
// path and is still cancelled, and so is the row that exits with 0 but prints nothing. kMissing is
// kept for a program that cannot be found and for an empty vector, which has no argv[0] to run.
TEST(RunPicker, OutcomeFromStatusAndOutput) {
  // Stand-ins for a picker: sh prints what a picker would print and exits as it would.
  // clang-format off
  const PickerCase cases[] = {
    {"chosen",          {"sh", "-c", "echo '/data/my prog.zek'"},         PickerOutcome::kChosen,    "/data/my prog.zek"},
    {"no newline",      {"sh", "-c", "printf /data/a.zek"},               PickerOutcome::kChosen,    "/data/a.zek"},
    {"cancelled",       {"sh", "-c", "exit 1"},                           PickerOutcome::kCancelled, ""},
    {"failed, output",  {"sh", "-c", "echo /data/a.zek; exit 255"},       PickerOutcome::kCancelled, ""},
    {"ok, no path",     {"sh", "-c", "exit 0"},                           PickerOutcome::kCancelled, ""},
    {"killed",          {"sh", "-c", "kill -9 $$"},                       PickerOutcome::kCancelled, ""},
    {"not installed",   {"zek-no-such-picker-program"},                   PickerOutcome::kMissing,   ""},
    {"empty",           {},                                               PickerOutcome::kMissing,   ""},
  };
  // clang-format on
  for (const PickerCase& c : cases) {
    const PickerResult r = RunPicker(c.argv);
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    // The line end is not part of the path: the echo row and the printf row both have to give the
    // bare name, and the space in "my prog.zek" must survive.
    if (c.outcome == PickerOutcome::kChosen) {
      EXPECT_EQ(r.path, c.path) << c.what;
    }
  }
}

TEST(RunPicker, ArgumentsReachThePickerUnchangedWithoutAShell) {
  // Quotes, spaces and shell syntax in an argument arrive as they are.
  const std::string tricky = "a b;$(echo x)'\"*";
  // printf gets the format and the text as two separate arguments and adds no newline, so the
  // output equals the argument byte for byte. A shell in between would have acted on the
  // semicolon, the $(echo x) and the quotes.
  const PickerResult r = RunPicker({"printf", "%s", tricky});
  ASSERT_EQ(r.outcome, PickerOutcome::kChosen);
  EXPECT_EQ(r.path, tricky);
}

// The dialog opens exactly when the image argument (the first, or the one after --scale and its
// value) is missing or empty; --help and --version only as the whole first argument; a bad
// --scale is a usage error whatever follows it.
TEST(HostCommandLine, TheFirstArgumentAloneChoosesBetweenImageDialogAndTexts) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    HostRequest request;
    const char* image;  // nullptr: the file dialog
    int scale;          // with kRun
    const char* error;  // with kBadUsage: the start of the message
  };
  constexpr int kAuto = kScaleAuto;
  // clang-format off
  const Case cases[] = {
      {{},                              HostRequest::kRun,      nullptr,     1,     nullptr},
      {{""},                            HostRequest::kRun,      nullptr,     1,     nullptr},
      {{"", "x.zek"},                   HostRequest::kRun,      nullptr,     1,     nullptr},
      {{"a.zek", "b.zek"},              HostRequest::kRun,      "a.zek",     1,     nullptr},
      {{"--help"},                      HostRequest::kHelp,     nullptr,     1,     nullptr},
      {{"--version", "a.zek"},          HostRequest::kVersion,  nullptr,     1,     nullptr},
      {{"a.zek", "--help"},             HostRequest::kRun,      "a.zek",     1,     nullptr},
      {{"--help=x"},                    HostRequest::kRun,      "--help=x",  1,     nullptr},
      {{"-h"},                          HostRequest::kRun,      "-h",        1,     nullptr},
      {{"", "--version"},               HostRequest::kRun,      nullptr,     1,     nullptr},
      // --scale comes first; the argument after its value is the image.
      {{"--scale", "2", "demo.zek"},    HostRequest::kRun,      "demo.zek",  2,     nullptr},
      {{"--scale=16", "demo.zek", "x"}, HostRequest::kRun,      "demo.zek",  16,    nullptr},
      {{"--scale", "1"},                HostRequest::kRun,      nullptr,     1,     nullptr},
      {{"--scale", "auto", ""},         HostRequest::kRun,      nullptr,     kAuto, nullptr},
      {{"--scale=auto", "", "x.zek"},   HostRequest::kRun,      nullptr,     kAuto, nullptr},
      {{"--scale", "3", "--help"},      HostRequest::kRun,      "--help",    3,     nullptr},
      {{"--scale", "2", "--scale"},     HostRequest::kRun,      "--scale",   2,     nullptr},
      {{"a.zek", "--scale", "2"},       HostRequest::kRun,      "a.zek",     1,     nullptr},
      {{"", "--scale", "x"},            HostRequest::kRun,      nullptr,     1,     nullptr},
      {{"--scaled"},                    HostRequest::kRun,      "--scaled",  1,     nullptr},
      // Bad values.
      {{"--scale"},                     HostRequest::kBadUsage, nullptr,     1,     "--scale: a value is required"},
      {{"--scale", "0", "a.zek"},       HostRequest::kBadUsage, nullptr,     1,     "--scale: '0' is not"},
      {{"--scale", "17"},               HostRequest::kBadUsage, nullptr,     1,     "--scale: '17' is not"},
      {{"--scale", "99999999999"},      HostRequest::kBadUsage, nullptr,     1,     "--scale: '99999999999' is not"},
      {{"--scale", "-2"},               HostRequest::kBadUsage, nullptr,     1,     "--scale: '-2' is not"},
      {{"--scale", "+2"},               HostRequest::kBadUsage, nullptr,     1,     "--scale: '+2' is not"},
      {{"--scale", "2x"},               HostRequest::kBadUsage, nullptr,     1,     "--scale: '2x' is not"},
      {{"--scale", "1.5"},              HostRequest::kBadUsage, nullptr,     1,     "--scale: '1.5' is not"},
      {{"--scale", "AUTO"},             HostRequest::kBadUsage, nullptr,     1,     "--scale: 'AUTO' is not"},
      {{"--scale", ""},                 HostRequest::kBadUsage, nullptr,     1,     "--scale: '' is not"},
      {{"--scale="},                    HostRequest::kBadUsage, nullptr,     1,     "--scale: '' is not"},
      {{"--scale", "a.zek"},            HostRequest::kBadUsage, nullptr,     1,     "--scale: 'a.zek' is not"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Index 0 is the program name, so the parser's first argument is at index 1. No null pointer
    // ends the array and the count is the only bound, which matters for a lone --scale: index 2
    // does not exist there.
    std::vector<const char*> argv{"zekora"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string what;
    // Each argument is quoted in the trace so that an empty one still shows in a failure message.
    for (const char* a : c.args) what += std::string(" '") + a + "'";
    SCOPED_TRACE(what);
    const HostCommandLine line = ParseHostCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.request, c.request);
    // An empty image argument and an absent one must both come out as no value, not as an empty
    // string.
    if (c.image) {
      EXPECT_EQ(line.image, std::optional<std::string>(c.image));
    } else {
      EXPECT_FALSE(line.image.has_value());
    }
    if (c.request == HostRequest::kRun) {
      EXPECT_EQ(line.scale, c.scale);
    }
    if (c.error) {
      // With start position 0, rfind can only match at the front, so this is a prefix test: for
      // the value 17 the message must begin with "--scale: '17' is not", and the rest is left
      // open.
      EXPECT_EQ(line.error.rfind(c.error, 0), 0u) << line.error;
    } else {
      EXPECT_EQ(line.error, "");
    }
  }
}

// --fps and --record-input: before the image, in any order with --scale, each once.
TEST(HostCommandLine, FrameRateAndRecordingOptions) {
  // Rows without an fps option expect 60, and an empty record means that no recording was asked
  // for. A repeated option does not overwrite the first: in --fps 30 --fps 40 the second --fps is
  // taken as the image and the rate stays 30.
  struct Case {
    std::vector<const char*> args;
    HostRequest request;
    const char* image;
    int scale;
    uint32_t fps;
    const char* record;
    const char* error;
  };
  // clang-format off
  const Case cases[] = {
      {{"a.zek"},                                     HostRequest::kRun, "a.zek", 1, 60,   "",      nullptr},
      {{"--fps", "30", "a.zek"},                      HostRequest::kRun, "a.zek", 1, 30,   "",      nullptr},
      {{"--fps=1000", "--scale", "2", "a.zek"},       HostRequest::kRun, "a.zek", 2, 1000, "",      nullptr},
      {{"--record-input", "s.txt", "--fps", "1", ""}, HostRequest::kRun, nullptr, 1, 1,    "s.txt", nullptr},
      {{"--scale=3", "--record-input=r", "a.zek"},    HostRequest::kRun, "a.zek", 3, 60,   "r",     nullptr},
      {{"a.zek", "--fps", "30"},                      HostRequest::kRun, "a.zek", 1, 60,   "",      nullptr},
      {{"--fps", "30", "--fps", "40"},                HostRequest::kRun, "--fps", 1, 30,   "",      nullptr},
      {{"--fpsx"},                                    HostRequest::kRun, "--fpsx", 1, 60,  "",      nullptr},
      {{"--fps"},              HostRequest::kBadUsage, nullptr, 1, 60, "", "--fps: a value is required (1 to 1000)"},
      {{"--fps", "0", "a.zek"}, HostRequest::kBadUsage, nullptr, 1, 60, "", "--fps: '0' is not a whole number from 1 to 1000"},
      {{"--fps", "1001"},      HostRequest::kBadUsage, nullptr, 1, 60, "", "--fps: '1001' is not"},
      {{"--fps", "99999999999"}, HostRequest::kBadUsage, nullptr, 1, 60, "", "--fps: '99999999999' is not"},
      {{"--fps=-5"},           HostRequest::kBadUsage, nullptr, 1, 60, "", "--fps: '-5' is not"},
      {{"--record-input"},     HostRequest::kBadUsage, nullptr, 1, 60, "", "--record-input: a value is required"},
      {{"--record-input="},    HostRequest::kBadUsage, nullptr, 1, 60, "", "--record-input: the file name is empty"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<const char*> argv{"zekora"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string what;
    for (const char* a : c.args) what += std::string(" '") + a + "'";
    SCOPED_TRACE(what);
    const HostCommandLine line = ParseHostCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.image, c.image ? std::optional<std::string>(c.image) : std::nullopt);
    // The bad usage rows hold 1, 60 and an empty name only as fillers; after an error these three
    // fields are not compared.
    if (c.request == HostRequest::kRun) {
      EXPECT_EQ(line.scale, c.scale);
      EXPECT_EQ(line.fps, c.fps);
      EXPECT_EQ(line.recordInput, c.record);
    }
    // For a row without an error the prefix is empty and matches whatever the message is, so the
    // exact comparison below is what demands an empty message.
    EXPECT_EQ(line.error.rfind(c.error ? c.error : "", 0), 0u) << line.error;
    if (!c.error) {
      EXPECT_EQ(line.error, "");
    }
  }
}

}  // namespace
}  // namespace zek::shell
