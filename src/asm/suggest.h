// Hints appended to diagnostics: the instructions a mistyped or foreign mnemonic may mean, the
// suffixes an instruction takes, and the include file that defines an undefined name.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zek::as {

// " (did you mean 'ldw'?)", " (use 'xor rN, -1')" or both for an unknown mnemonic; empty when
// nothing comes near.
std::string MnemonicHint(const std::string& op);

// The valid suffixes of `op`, as " (conditions: ...; widths: w16, w32)", with a nearest or
// familiar one first where there is one.
std::string SuffixHint(const std::string& op, const std::string& suffix);

// The names that the include files in `dirs` define, each with the file's name; the first
// directory that defines a name wins.
struct IncludeNames {
  std::map<std::string, std::string> symbols;  // .equ, .set and global labels
  std::map<std::string, std::string> macros;   // lower case
};
IncludeNames IncludeDefinitions(const std::vector<std::string>& dirs);

}  // namespace zek::as
