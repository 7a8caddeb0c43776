// The input script: one event a line, "SLOT EVENT ARGS", read by zekrun and zekdbg (--input) and
// written by the desktop host (--record-input). '#' starts a comment; blank lines are allowed.
//   key-down KEY, key-up KEY   KEY: a printable character, a name (left, enter, f1, shift ...)
//                              or a decimal key code of two or more digits ("05")
//   char C                     one character, or U+XXXX
//   pointer X Y                frame pixels, -1 -1 outside the frame
//   button-down N, button-up N 1 left, 2 middle, 3 right, 4, 5
//   focus-lost                 every key down goes up
// Slots never decrease from one line to the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/input.h"

namespace zek {

// The events of a script; false with "line N: what is wrong" in `error`.
bool ParseInputScript(std::string_view text, std::vector<InputEvent>& events, std::string& error);

// Reads and parses the file; false with the reason (the file's error, or the line's).
bool LoadInputScript(const std::string& path, std::vector<InputEvent>& events, std::string& error);

// One line of the script for the event, without the newline; the parser reads it back as the
// same event.
std::string FormatInputEvent(const InputEvent& event);

// The key code of a KEY operand, nullopt when it names none.
std::optional<uint32_t> KeyFromText(std::string_view text);

}  // namespace zek
