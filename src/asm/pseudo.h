// Pseudo-instructions: names for one real instruction with some operands filled in. They are
// rewritten as the source is read, so the image, the listing and zekdis show the real one.
#pragma once

#include <string>

#include "asm/syntax.h"

namespace zek::as {

// Whether `op` names a pseudo-instruction (some, like mov, are also real instructions).
bool IsPseudo(const std::string& op);

// Rewrites `st` into the instruction its pseudo-instruction stands for. A statement that is no
// pseudo-instruction (a real mov) stays as it is. False, with the reason, when the operands fit
// no form of a name that only stands for another instruction.
bool RewritePseudo(Statement& st, ParseError& error);

// The table of pseudo-instructions for the language document.
std::string PseudoTableMarkdown();

}  // namespace zek::as
