// Input scripts: every event read, written back and read again the same; malformed lines named
// by their number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/input_script.h"

namespace zek {
namespace {

// Each row goes from text to event, to text, to event again. A single character names its own key,
// while two or more digits give a code: 5 is the key '5', but 05 is code 5 and 35 is '#'. A '#'
// after a space begins a comment, so the rows reach that character through 35 and U+0023.
TEST(InputScript, ReadsEveryEventAndWritesItBack) {
  const std::string text =
      "# a session\n"
      "\n"
      "0 key-down left   # arrow\n"
      "0 key-up LEFT\n"  // names are lower case: not a key
      ;
  std::vector<InputEvent> events;
  std::string error;
  EXPECT_FALSE(ParseInputScript(text, events, error));
  EXPECT_EQ(error, "line 4: 'LEFT' is not a key");

  // clang-format off
  const struct { const char* line; InputEvent event; } cases[] = {
      {"0 key-down left",        {kEvKeyDown, kKeyLeft, 0, 0}},
      {"1 key-up right",         {kEvKeyUp, kKeyRight, 0, 1}},
      {"1 key-down a",           {kEvKeyDown, 'a', 0, 1}},
      {"1 key-down A",           {kEvKeyDown, 'a', 0, 1}},
      {"2 key-down ;",           {kEvKeyDown, ';', 0, 2}},
      {"2 key-down 5",           {kEvKeyDown, '5', 0, 2}},
      {"2 key-down 05",          {kEvKeyDown, 5, 0, 2}},
      {"2 key-down 35",          {kEvKeyDown, '#', 0, 2}},
      {"2 key-down 255",         {kEvKeyDown, 255, 0, 2}},
      {"3 key-down f1",          {kEvKeyDown, kKeyF1, 0, 3}},
      {"3 key-down f11",         {kEvKeyDown, kKeyF1 + 10, 0, 3}},
      {"3 key-down pagedown",    {kEvKeyDown, kKeyPageDown, 0, 3}},
      {"3 key-up shift",         {kEvKeyUp, kKeyShift, 0, 3}},
      {"3 key-up space",         {kEvKeyUp, kKeySpace, 0, 3}},
      {"4 char a",               {kEvChar, 'a', 0, 4}},
      {"4 char U+0023",          {kEvChar, '#', 0, 4}},
      {"4 char \xC3\xA9",        {kEvChar, 0xE9, 0, 4}},
      {"4 char U+1F600",         {kEvChar, 0x1F600, 0, 4}},
      {"5 pointer 10 20",        {kEvPointer, 10, 20, 5}},
      {"5 pointer -1 -1",        {kEvPointer, 0xFFFFFFFF, 0xFFFFFFFF, 5}},
      {"6 button-down 1",        {kEvButtonDown, 1, 0, 6}},
      {"6\tbutton-up  3\r",      {kEvButtonUp, 3, 0, 6}},
      {"99999999999 focus-lost", {kEvFocusLost, 0, 0, 99999999999}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(ParseInputScript(c.line, events, error)) << error;
    // The vector is shared by all rows and not cleared here, so a size of 1 also shows that a
    // parse replaces earlier events. It must hold before events[0] is read, hence ASSERT.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], c.event);
    // The written text may differ from the row, since 'A' and 'a' give the same event, so it is
    // judged by what it parses back to.
    const std::string written = FormatInputEvent(events[0]);
    std::vector<InputEvent> again;
    ASSERT_TRUE(ParseInputScript(written, again, error)) << written << ": " << error;
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], c.event) << written;
  }
}

// Several rows sit just past a limit: f12 after f11, 256 after 255, 4096 after 4095, and U+110000
// after the last code point. U+D800 is a surrogate, and a lone \xC3 is a UTF-8 sequence cut short.
TEST(InputScript, MalformedLinesAreNamedByTheirNumber) {
  // clang-format off
  const struct { const char* text; const char* error; } cases[] = {
      {"key-down left\n",                 "line 1: 'key-down' is not a frame slot"},
      {"\n# x\n-1 key-down left\n",       "line 3: '-1' is not a frame slot"},
      {"5\n",                             "line 1: an event must follow the slot"},
      {"5 jump\n",                        "line 1: unknown event 'jump'"},
      {"5 key-down\n",                    "line 1: 'key-down' takes 1 operand"},
      {"5 key-down a b\n",                "line 1: 'key-down' takes 1 operand"},
      {"5 key-down f12\n",                "line 1: 'f12' is not a key"},
      {"5 key-down 256\n",                "line 1: '256' is not a key"},
      {"5 key-down \xC3\xA9\n",           "line 1: '\xC3\xA9' is not a key"},
      {"5 char ab\n",                     "line 1: 'ab' is not one character or U+XXXX"},
      {"5 char U+D800\n",                 "line 1: 'U+D800' is not one character or U+XXXX"},
      {"5 char U+110000\n",               "line 1: 'U+110000' is not one character or U+XXXX"},
      {"5 char \xC3\n",                   "line 1: '\xC3' is not one character or U+XXXX"},
      {"5 pointer 1\n",                   "line 1: 'pointer' takes 2 operands"},
      {"5 pointer 1 4096\n",              "line 1: '4096' is not a coordinate from -1 to 4095"},
      {"5 pointer -2 0\n",                "line 1: '-2' is not a coordinate from -1 to 4095"},
      {"5 button-down 0\n",               "line 1: '0' is not a button from 1 to 5"},
      {"5 button-up 6\n",                 "line 1: '6' is not a button from 1 to 5"},
      {"5 focus-lost now\n",              "line 1: 'focus-lost' takes 0 operands"},
      {"5 char a\n4 char b\n",            "line 2: slot 4 is before the previous line's 5"},
      {"1 char a\n2 char b\n3 chr c\n",   "line 3: unknown event 'chr'"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each row, so the emptiness checked below is this parse's own result.
    std::vector<InputEvent> events;
    std::string error;
    EXPECT_FALSE(ParseInputScript(c.text, events, error));
    // The whole message is compared, so rewording one in the parser means changing its row here.
    EXPECT_EQ(error, c.error);
    // A failure leaves no partial script: in the last row two good events precede the bad line,
    // and neither may remain.
    EXPECT_TRUE(events.empty());
  }
}

}  // namespace
}  // namespace zek
