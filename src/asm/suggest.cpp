/*
 * Builds the hints added to messages about unknown mnemonics and suffixes, and collects the names
 * that include files define. A hint joins two sources: a fixed table of words from other
 * instruction sets, looked up exactly by Use, and the known names closest in spelling, found by
 * Nearest through Distance. IncludeDefinitions works apart from these: it runs the lexer over the
 * .inc files of the given directories and notes which file defines which symbol or macro, without
 * assembling anything.
 */
#include "asm/suggest.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "asm/assembler.h"
#include "asm/lexer.h"
#include "asm/pseudo.h"
#include "isa/isa.h"

namespace zek::as {

namespace {

namespace fs = std::filesystem;

// Words from other instruction sets, and what does their job here.
struct Instead {
  std::string_view word;
  std::string_view use;
};

// clang-format off
constexpr Instead kInstead[] = {
  {"not", "xor rN, -1"}, {"negate", "neg"}, {"incr", "inc"}, {"decr", "dec"},
  {"ldi", "li"}, {"movi", "li"}, {"mvi", "li"}, {"lda", "li"}, {"la", "li"}, {"movl", "li"},
  {"ld", "ldw"}, {"lw", "ldw"}, {"lb", "ldb"}, {"lbu", "ldb"}, {"lh", "ldh"}, {"lhu", "ldh"},
  {"st", "stw"}, {"sw", "stw"}, {"sb", "stb"},
  {"lsl", "shl"}, {"asl", "shl"}, {"sal", "shl"}, {"lsr", "shr"}, {"asr", "sar"},
  {"b", "jr"}, {"bra", "jr"}, {"jp", "jmp"}, {"j", "jmp"},
  {"jz", "jr.z"}, {"je", "jr.z"}, {"beq", "jr.z"}, {"jnz", "jr.nz"}, {"jne", "jr.nz"}, {"bne", "jr.nz"},
  {"jc", "jr.c"}, {"jnc", "jr.nc"}, {"loop", "jr.d14"},
  {"bl", "call"}, {"jsr", "call"}, {"jal", "call"}, {"rts", "ret"}, {"rtn", "ret"},
  {"hlt", "halt"}, {"stop", "halt"}, {"int", "trap"}, {"syscall", "trap"}, {"svc", "trap"},
  {"swap", "xchg"}, {"xch", "xchg"}, {"clear", "clr"}, {"zero", "clr"},
};

constexpr Instead kConditionInstead[] = {
  {"eq", "z"}, {"ne", "nz"}, {"cs", "c"}, {"cc", "nc"}, {"vs", "o"}, {"vc", "no"},
  {"always", "al"}, {"never", "nv"},
};
// clang-format on

// Edits between two words, a swap of neighbours counting as one.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of dropping a character, adding one, or keeping or replacing one.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // 'mvo' against 'mov' costs 1 through this case; as two replacements it would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Gathers the names from the instruction tables, each once, since a mnemonic may occur in several
// rows. The sort gives suggestions of equal distance a fixed, alphabetical order.
std::vector<std::string> Mnemonics() {
  std::vector<std::string> all;
  auto add = [&](std::string_view m) {
    if (!m.empty() && std::find(all.begin(), all.end(), m) == all.end()) all.emplace_back(m);
  };
  for (const OpInfo& info : kOpTable) add(info.mnemonic);
  for (const NamedOp& op : kAluOps) add(op.mnemonic);
  for (const NamedOp& op : kPackedOps) add(op.mnemonic);
  for (const NamedOp& op : kSelectorOps) add(op.mnemonic);
  for (const char* p : {"nop", "neg", "inc", "dec"}) add(p);
  std::sort(all.begin(), all.end());
  return all;
}

// The words of `names` nearest to `word`: one edit for words up to four letters, two for longer
// ones.
std::vector<std::string> Nearest(const std::string& word, const std::vector<std::string>& names) {
  const size_t most = word.size() <= 4 ? 1 : 2;
  // Starts one above the limit so that the first word within it is taken.
  size_t best = most + 1;
  std::vector<std::string> found;
  for (const std::string& n : names) {
    const size_t d = Distance(word, n);
    // Only words at the smallest distance seen so far are kept: a closer word clears the list, an
    // equally close one joins it.
    if (d > most || d > best) continue;
    if (d < best) found.clear();
    best = d;
    found.push_back(n);
  }
  // `names` is sorted for mnemonics, so the alphabetically first three remain.
  if (found.size() > 3) found.resize(3);
  return found;
}

// Gives "'a'", "'a' or 'b'" or "'a', 'b' or 'c'".
std::string Quoted(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += "'" + words[i] + "'";
  }
  return out;
}

// The table size is deduced, so both tables share this lookup. The result is empty when the word
// is not listed.
template <size_t N>
std::string_view Use(const Instead (&table)[N], const std::string& word) {
  for (const Instead& i : table)
    if (i.word == word) return i.use;
  return {};
}

}  // namespace

std::string MnemonicHint(const std::string& op) {
  // Built on the first call and reused afterwards.
  static const std::vector<std::string> names = Mnemonics();
  const std::string_view use = Use(kInstead, op);
  std::vector<std::string> nearest = Nearest(op, names);
  // Keeps one name from being offered twice: 'incr' is listed with 'inc', which is also one edit
  // away.
  nearest.erase(std::remove(nearest.begin(), nearest.end(), std::string(use)), nearest.end());
  if (use.empty() && nearest.empty()) return "";
  std::string out = " (";
  if (!use.empty()) out += "use '" + std::string(use) + "'";
  if (!nearest.empty())
    out += (use.empty() ? "did you mean " : "; or did you mean ") + Quoted(nearest) + "?";
  return out + ")";
}

std::string SuffixHint(const std::string& op, const std::string& suffix) {
  // Stays empty for a mnemonic that takes no condition. Both lookups below then find nothing, and
  // the hint is just ' (widths: w16 w32)'.
  std::vector<std::string> conditions;
  if (MnemonicTakesCondition(op))
    for (const NamedOp& c : kConditions) conditions.emplace_back(c.mnemonic);
  std::string out = " (";
  std::string_view use = conditions.empty() ? std::string_view{} : Use(kConditionInstead, suffix);
  // Condition names are so short that several are often one edit away. A guess is therefore made
  // only when a single one is nearest; the full list follows in any case.
  std::vector<std::string> nearest = Nearest(suffix, conditions);
  if (!use.empty())
    out += "use '." + std::string(use) + "'; ";
  else if (nearest.size() == 1)
    out += "did you mean '." + nearest[0] + "'? ";
  if (!conditions.empty()) {
    out += "conditions:";
    for (const std::string& c : conditions) out += " " + c;
    out += "; ";
  }
  return out + "widths: w16 w32)";
}

// The limits keep a hint cheap: at most 256 files over all directories together, each no larger
// than 1 MiB. When the file limit is reached, the names found so far are returned.
IncludeNames IncludeDefinitions(const std::vector<std::string>& dirs) {
  constexpr size_t kMaxFiles = 256;
  constexpr uintmax_t kMaxSize = uintmax_t{1} << 20;
  IncludeNames found;
  size_t files = 0;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    std::vector<fs::path> names;
    // A directory that cannot be opened or read further sets `ec`, which ends the loop; the names
    // gathered until then are still used.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      std::error_code sizeError;
      if (p.extension() == ".inc" && fs::is_regular_file(p, sizeError) &&
          fs::file_size(p, sizeError) <= kMaxSize && !sizeError)
        names.push_back(p);
    }
    // Directory iteration has no defined order. Sorting makes it repeatable which files come first
    // and which fall beyond the limit.
    std::sort(names.begin(), names.end());
    for (const fs::path& p : names) {
      if (++files > kMaxFiles) return found;
      std::string text, reason;
      if (!ReadSourceFile(p.string(), text, reason)) continue;
      const std::string file = p.filename().string();
      size_t at = 0;
      std::vector<Token> toks;
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        LexError error;
        // More than two tokens means at least two besides Tok::End, so toks[1] is a real token
        // below. Lines that do not lex are skipped.
        if (LexLine(std::string_view(text).substr(at, end - at), toks, error) && toks.size() > 2) {
          std::string first = toks[0].text;
          // Directives are compared in lower case, so '.EQU' counts too.
          for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (toks[0].kind == Tok::Ident && (first == ".equ" || first == ".set") &&
              toks[1].kind == Tok::Ident) {
            found.symbols.emplace(toks[1].text, file);
          } else if (toks[0].kind == Tok::Ident && first == ".macro" &&
                     toks[1].kind == Tok::Ident) {
            std::string name = toks[1].text;
            // Macro names are stored in lower case but symbols as written, so a lookup in `macros`
            // needs a lower-case name.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            found.macros.emplace(name, file);
          } else if (toks[0].kind == Tok::Ident && toks[0].text[0] != '.' &&
                     toks[1].kind == Tok::Punct && toks[1].text == ":") {
            // A label, as in 'start:'. Names beginning with a dot are local labels and are left
            // out.
            found.symbols.emplace(toks[0].text, file);
          }
        }
        at = end + 1;
      }
    }
  }
  return found;
}

}  // namespace zek::as
