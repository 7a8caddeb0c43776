// Decoding of instructions into the assembly language, and the listing of an image.
#include "asm/disassembler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "asm/forms.h"
#include "core/bytes.h"
#include "core/image.h"
#include "isa/isa.h"

namespace zek::as {

namespace {

// mingw's "printf" checks msvcrt's formats; the build uses the C99 ones (gnu_printf).
#ifdef __MINGW32__
#define ZEK_PRINTF gnu_printf
#else
#define ZEK_PRINTF printf
#endif

__attribute__((format(ZEK_PRINTF, 1, 2))) std::string Format(const char* fmt, ...) {
  char buf[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

std::string Hex(uint32_t v) {
  return Format("0x%x", v);
}

// Immediates read best as small signed decimals or as hex; both assemble to the same bits.
std::string Imm(uint32_t v) {
  const int32_t s = static_cast<int32_t>(v);
  if (s >= -4096 && s <= 4096) return std::to_string(s);
  return Hex(v);
}

std::string R(unsigned n) {
  return "r" + std::to_string(n);
}

std::string Mem(unsigned reg, uint32_t disp, unsigned length, bool window2) {
  std::string s = window2 ? "w2:[" : "[";
  s += R(reg);
  if (length > 2) {
    const int64_t d = static_cast<int32_t>(disp);
    const uint64_t mag = static_cast<uint64_t>(d < 0 ? -d : d);
    s += d < 0 ? "-" : "+";
    s += mag < 256 ? std::to_string(mag) : Format("0x%llx", static_cast<unsigned long long>(mag));
  }
  return s + "]";
}

// Width suffix that makes the assembler choose this form rather than a shorter one.
const char* MemWidth(unsigned length, uint32_t disp) {
  if (length == 4 && disp == 0) return ".w16";
  if (length == 6 && FitsS16(disp)) return ".w32";
  return "";
}
const char* ImmWidth(unsigned length, uint32_t v) {
  return length == 6 && FitsS16(v) ? ".w32" : "";
}

std::string Cond(unsigned h) {
  return h == 0 ? "" : "." + std::string(kConditions[h].mnemonic);
}
std::string CondByte(unsigned c) {
  if (c < 16) return Cond(c);
  return "." + std::string(kConditions[c >> 4].mnemonic) + "." +
         std::string(kConditions[c & 15].mnemonic);
}

std::string Bytes(const uint8_t* p, size_t n) {
  std::string s = ".byte ";
  for (size_t i = 0; i < n; ++i) s += (i ? ", " : "") + Format("0x%02x", p[i]);
  return s;
}

// A condition byte always holds when both nibbles are 0 and never when either is 1; a basic
// condition H reads as the byte 0x0H.
bool Always(unsigned c) {
  return c == 0;
}
bool Never(unsigned c) {
  return (c >> 4) == 1 || (c & 15u) == 1;
}

// How control leaves the instruction: calls come back, an undefined opcode ends the code.
void SetFlow(DisLine& line, const OpInfo& info, uint8_t operand) {
  const bool conditionByte = info.form == Form::CondTarget || info.form == Form::CondReturn;
  const unsigned c = conditionByte ? operand : operand >> 4u;
  switch (info.family) {
    case Family::Undefined:
      line.code = false;
      line.falls = false;
      break;
    case Family::Halt: line.falls = false; break;
    case Family::Return: line.falls = !Always(c); break;
    case Family::Branch: {
      const bool call = info.mnemonic.substr(0, 4) == "call";
      line.taken = line.target.has_value() && !Never(c);
      line.falls = call || !Always(c);
      break;
    }
    default: break;
  }
}

std::string Insn(uint8_t op, uint8_t operand, uint32_t imm, unsigned length, const char* note) {
  std::string s = Format(".insn 0x%02x, 0x%02x", op, operand);
  if (length > 2) s += ", " + Hex(imm);
  return s + "  ; " + note;
}

}  // namespace

DisLine DecodeInstruction(const uint8_t* p, size_t available, uint32_t address) {
  DisLine line;
  line.address = address;
  if (available < 2) {
    line.length = static_cast<uint32_t>(available);
    line.text = Bytes(p, available);
    line.code = false;
    return line;
  }
  const uint8_t operand = p[0], op = p[1];
  const OpInfo& info = kOpTable[op];
  const unsigned length = OpLength(op);
  line.length = length;
  if (available < length) {
    line.length = static_cast<uint32_t>(available);
    line.text = Bytes(p, available);
    line.code = false;
    return line;
  }
  const unsigned h = operand >> 4, l = operand & 15u;
  const uint32_t imm = length == 4   ? static_cast<uint32_t>(static_cast<int16_t>(Load16(p + 2)))
                       : length == 6 ? Load32(p + 2)
                                     : 0;
  const uint32_t raw16 = length == 4 ? Load16(p + 2) : imm;
  const std::string m(info.mnemonic);
  std::string& t = line.text;
  switch (info.form) {
    case Form::None:
      if (info.family == Family::Halt && operand == 0)
        t = "halt";
      else if (info.family == Family::Halt)
        t = Insn(op, operand, 0, 2, "halt");
      else
        t = Bytes(p, 2);
      break;
    case Form::RegReg: t = m + " " + R(h) + ", " + R(l); break;
    case Form::RegMem: t = m + " " + R(h) + ", [" + R(l) + "]"; break;
    case Form::RegSys: t = m + " " + R(h) + ", s" + std::to_string(l); break;
    case Form::SysReg: t = m + " s" + std::to_string(h) + ", " + R(l); break;
    case Form::RegExt: t = m + " " + R(h) + ", x" + std::to_string(l); break;
    case Form::ExtReg: t = m + " x" + std::to_string(h) + ", " + R(l); break;
    case Form::Mem:
      t = m + MemWidth(length, imm) + " " + R(h) + ", " + Mem(l, imm, length, op & 8);
      break;
    case Form::AluMemDst:
      t = m + MemWidth(length, imm) + " " + Mem(l, imm, length, false) + ", " + R(h);
      break;
    case Form::AluMemSrc:
      t = m + MemWidth(length, imm) + " " + R(h) + ", " + Mem(l, imm, length, false);
      break;
    case Form::SmallConst: {
      const std::string c = std::to_string(kSmallConstants[h]);
      if (OpcodeRow(op) == 0)
        t = m + " " + R(l) + ", " + c;
      else
        t = m + MemWidth(length, imm) + " " + Mem(l, imm, length, false) + ", " + c;
      break;
    }
    case Form::Perm:
      t = m + " " + R(l) + ", " + std::string(kPermPatterns[(op & 1) * 16 + h]);
      break;
    case Form::ShortBranch:
      line.target = op == ShortBranchOpcode(false) ? address - 2 * l : address + 4 + 2 * l;
      t = m + Cond(h) + " @";
      break;
    case Form::CondReturn: t = m + CondByte(operand); break;
    case Form::CondTarget: {
      const bool relative = m == "jr" || m == "callr";
      const uint32_t target = relative ? address + imm : raw16;
      line.target = target;
      const char* width = "";
      uint8_t shortOp;
      unsigned distance;
      const bool canShort =
          m == "jr" && operand < 16 && ShortBranch(address, target, shortOp, distance);
      if (length == 4 && canShort) width = ".w16";
      if (length == 6 && (relative ? canShort || FitsS16(imm) : target <= 0xFFFF)) width = ".w32";
      t = m + CondByte(operand) + width + " @";
      break;
    }
    case Form::CondReg: t = m + Cond(h) + " " + R(l); break;
    case Form::CondMem:
      t = m + Cond(h) + MemWidth(length, imm) + " " + Mem(l, imm, length, false);
      break;
    case Form::CondMove:
      if (length == 2)
        t = m + Cond(h) + " " + R(l);
      else
        t = m + Cond(h) + ImmWidth(length, imm) + " " + R(l) + ", " + Imm(imm);
      break;
    case Form::Selector: {
      const std::string s(kSelectorOps[h].mnemonic);
      if (length == 2)
        t = s + " " + R(l);
      else if (h <= 3 && l == 0)
        t = s + ImmWidth(length, imm) + " " + Imm(imm);
      else if (h >= 8)
        t = s + ImmWidth(length, imm) + " " + R(l) + ", " + Imm(imm);
      else
        t = Insn(op, operand, raw16, length, h <= 3 ? "L field ignored" : "no operation");
      break;
    }
    case Form::AluImm:
      if (h < kAluOps.size())
        t = std::string(kAluOps[h].mnemonic) + ImmWidth(length, imm) + " " + R(l) + ", " + Imm(imm);
      else
        t = Insn(op, operand, raw16, length, "acts as add");
      break;
    case Form::PackedImm:
      if (h < kPackedOps.size())
        t = std::string(kPackedOps[h].mnemonic) + ImmWidth(length, imm) + " " + R(l) + ", " +
            Imm(imm);
      else
        t = Insn(op, operand, raw16, length, "acts as nadd");
      break;
    case Form::Trap:
      if (OpcodeRow(op) == 0)
        t = "trap " + std::to_string(operand);
      else if (OpcodeRow(op) == 1)
        t = "trap " + std::to_string(operand) + ", 0";
      else if (length == 4)
        t = std::string(imm == 0 ? "trap.w16 " : "trap ") + std::to_string(operand) + ", " +
            Imm(imm);
      else
        t = "trap" + std::string(ImmWidth(length, imm)) + " " + std::to_string(operand) + ", " +
            Imm(imm);
      break;
  }
  SetFlow(line, info, operand);
  return line;
}

namespace {

constexpr uint32_t kBody = 32;                // machine address of the first body byte
constexpr uint32_t kMaxMemory = 100'000'000;  // the loader refuses larger images

// Names of addresses: the symbol file's labels where it has one, else L followed by the address
// in hex, kept apart from the symbol file's names.
struct Names {
  const sym::Table* symbols = nullptr;

  // The symbol file's labels at `a` that begin a line of the listing, first defined first.
  std::vector<const sym::Symbol*> At(uint32_t a) const {
    std::vector<const sym::Symbol*> out;
    if (!symbols) return out;
    for (uint32_t i : symbols->labelsByAddress) {
      const sym::Symbol& s = symbols->symbols[i];
      if (s.value == int64_t{a}) out.push_back(&s);
    }
    return out;
  }

  std::string Label(uint32_t a) const {
    if (symbols) {
      const std::optional<sym::LabelOffset> at = sym::LabelAt(*symbols, a);
      if (at && at->offset == 0) return at->label->name;
    }
    std::string name = Format("L%04X", a);
    while (symbols && sym::Find(*symbols, name)) name += "_";
    return name;
  }

  // " loop+0x6" for the address comment, where a label lies before `a` (not at it).
  std::string Offset(uint32_t a) const {
    if (!symbols) return {};
    const std::optional<sym::LabelOffset> at = sym::LabelAt(*symbols, a);
    if (!at || at->offset == 0) return {};
    return " " + sym::LabelText(*symbols, a);
  }
};

// The body as instructions and data: `lines` holds the decoded instructions in address order.
struct Listing {
  std::vector<DisLine> lines;
  std::set<uint32_t> labels;
};

// Recursive descent from `roots`: follows fall-through and every branch or call target that may
// be taken, and stops at unconditional transfers, returns, halts, undefined opcodes and at bytes
// that an instruction already holds (a path into the middle of one ends there).
Listing Descend(const std::vector<uint8_t>& body, const std::vector<uint32_t>& roots) {
  enum : uint8_t { kFree, kStart, kInside };
  std::vector<uint8_t> owner(body.size(), kFree);
  const uint32_t end = kBody + static_cast<uint32_t>(body.size());
  const auto inBody = [&](uint32_t a) { return a >= kBody && a < end; };
  Listing listing;
  std::vector<uint32_t> work(roots.rbegin(), roots.rend());  // the first root on top
  while (!work.empty()) {
    uint32_t a = work.back();
    work.pop_back();
    while (inBody(a) && owner[a - kBody] == kFree) {
      const size_t at = a - kBody;
      DisLine line = DecodeInstruction(body.data() + at, body.size() - at, a);
      if (!line.code) break;
      bool free = true;
      for (uint32_t i = 1; i < line.length; ++i) free = free && owner[at + i] == kFree;
      if (!free) break;
      owner[at] = kStart;
      for (uint32_t i = 1; i < line.length; ++i) owner[at + i] = kInside;
      if (line.taken && inBody(*line.target)) work.push_back(*line.target);
      const bool falls = line.falls;
      a += line.length;
      listing.lines.push_back(std::move(line));
      if (!falls) break;
    }
  }
  std::sort(listing.lines.begin(), listing.lines.end(),
            [](const DisLine& x, const DisLine& y) { return x.address < y.address; });
  for (const DisLine& l : listing.lines) {
    if (l.target && inBody(*l.target) && owner[*l.target - kBody] == kStart)
      listing.labels.insert(*l.target);
  }
  return listing;
}

// One listing line: the text, then a comment with the address and up to six of its bytes.
void Row(std::string& out, const std::string& text, uint32_t address, const uint8_t* bytes,
         size_t length, const Names* names = nullptr) {
  std::string row = "    " + text;
  if (row.size() < 40) row.resize(40, ' ');
  row += Format(" ; %04x", address);
  if (names) row += names->Offset(address);
  row += ":";
  for (size_t i = 0; i < length && i < 6; ++i) row += Format(" %02x", bytes[i]);
  out += row + "\n";
}

// Body bytes [from, to) (offsets in the body) as .word (words) or .byte lines.
void DataLines(std::string& out, const uint8_t* p, uint32_t from, uint32_t to, bool words,
               const Names& names) {
  const uint32_t unit = words ? 4 : 1;
  for (uint32_t a = from; a < to;) {
    const uint32_t e = std::min(to, a + 8 * unit / (words ? 2 : 1));
    std::string text = words ? ".word " : ".byte ";
    for (uint32_t i = a; i < e; i += unit) {
      if (i != a) text += ", ";
      text += words ? Format("0x%08x", Load32(p + i)) : Format("0x%02x", p[i]);
    }
    Row(out, text, kBody + a, p + a, e - a, &names);
    a = e;
  }
}

// Body bytes [from, to) that no path reaches: runs of one value as .space, the whole words
// between them as .word lines (tables of addresses and constants read best so), the bytes around
// those as .byte lines. The body starts at a word boundary, so offsets align as addresses do.
void Data(std::string& out, const std::vector<uint8_t>& body, uint32_t from, uint32_t to,
          const Names& names) {
  constexpr uint32_t kRun = 16;
  static_assert(kBody % 4 == 0);
  const uint8_t* p = body.data();
  const auto mixed = [&](uint32_t a, uint32_t e) {
    const uint32_t first = (a + 3) & ~3u, last = e & ~3u;
    if (first >= last) return DataLines(out, p, a, e, false, names);
    DataLines(out, p, a, first, false, names);
    DataLines(out, p, first, last, true, names);
    DataLines(out, p, last, e, false, names);
  };
  uint32_t a = from;
  for (uint32_t r = from; r < to;) {
    uint32_t n = 1;
    while (r + n < to && p[r + n] == p[r]) ++n;
    // A run that starts inside a word leaves that word whole when it stays long enough.
    const uint32_t skip = ((r + 3) & ~3u) - r;
    if (r > a && n >= kRun + skip) {
      r += skip;
      n -= skip;
    }
    if (n < kRun) {
      r += n;
      continue;
    }
    if (a < r) mixed(a, r);
    const std::string text = p[r] ? Format(".space %u, 0x%02x", n, p[r]) : Format(".space %u", n);
    Row(out, text, kBody + r, p + r, 0, &names);
    a = r = r + n;
  }
  if (a < to) mixed(a, to);
}

// Width suffix for a jump or call to a label after it, where DecodeInstruction saw none needed:
// in a shorter form the label moves back by the bytes saved, and that shorter distance or
// address may fit the shorter form, which the assembler would then pick.
const char* ForwardWidth(const uint8_t* p, uint32_t address, uint32_t target) {
  const uint8_t operand = p[0], op = p[1];
  const OpInfo& info = kOpTable[op];
  const unsigned length = OpLength(op);
  if (info.form != Form::CondTarget || target <= address || length == 2) return "";
  if (info.mnemonic == "jmp" || info.mnemonic == "call")
    return length == 6 && target - 2 <= 0xFFFF ? ".w32" : "";
  uint8_t shortOp;
  unsigned distance;
  const bool canShort = info.mnemonic == "jr" && operand < 16 &&
                        ShortBranch(address, target - (length - 2), shortOp, distance);
  if (length == 4) return canShort ? ".w16" : "";
  return canShort || FitsS16(target - 2 - address) ? ".w32" : "";
}

// The tag's feature word as the directive that writes it: the services by name, reserved bits as
// one number.
std::string ExtensionsDirective(uint32_t word) {
  std::vector<std::string> parts;
  if (word & kExtClock) parts.push_back("clock");
  if (word & kExtInput) parts.push_back("input");
  if (word & ~kExtKnown) parts.push_back(Hex(word & ~kExtKnown));
  std::string out = ".extensions";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : " ") + parts[i];
  return out;
}

}  // namespace

bool Disassemble(const std::vector<uint8_t>& file, const DisOptions& options, std::string& out,
                 std::string& error) {
  std::vector<uint8_t> body;
  std::string notes;
  uint32_t bodyLength = 0, minMemory = 0, entry = 0, stack = 0;
  std::optional<uint32_t> extensions;
  if (options.raw) {
    if (file.size() > kMaxMemory) {
      error = Format("larger than an image body can be (%zu bytes, at most %u)", file.size(),
                     kMaxMemory);
      return false;
    }
    body = file;
  } else {
    // The loader's checks, in its order and with its words.
    if (file.size() < 4) {
      error = "not an image (shorter than its 4-byte magic)";
      return false;
    }
    if (file[0] != 'Z' || file[2] != 'E' || file[3] != 'K') {
      error = "not an image (bad magic)";
      return false;
    }
    uint8_t bytes[kHeaderBytes] = {};
    std::copy_n(file.begin(), std::min<size_t>(file.size(), kHeaderBytes), bytes);
    const ImageHeader header = ReadImageHeader(bytes);
    bodyLength = header.bodyLength;
    minMemory = header.minMemory;
    entry = header.initialPc;
    stack = header.initialSp;
    const uint32_t size = MemorySizeOf(header);
    if (size > kMaxMemory) {
      error = "memory size too large";
      return false;
    }
    if (entry > MemoryLimitFor(size)) {
      error = "initial PC beyond the memory limit";
      return false;
    }
    if (file.size() < kBody)
      notes += Format(
          "; note: the file ends inside the header, after %zu of its 32 bytes; the "
          "loader reads the missing bytes as 0\n",
          file.size());
    const size_t have = file.size() > kBody ? file.size() - kBody : 0;
    const size_t from = std::min<size_t>(file.size(), kBody);
    body.assign(file.begin() + static_cast<long>(from),
                file.begin() + static_cast<long>(from + std::min<size_t>(have, bodyLength)));
    if (have < bodyLength)
      notes += Format("; note: the header's body length is %u but the file holds %zu body bytes\n",
                      bodyLength, have);
    if (have > bodyLength)
      notes +=
          Format("; note: %zu bytes after the body are ignored by the loader\n", have - bodyLength);
    if (HasExtensionTag(header)) extensions = header.unused28;
    const bool extra = header.magic[1] != 0 || header.unused8 != 0 ||
                       (!extensions && (header.unused24 != 0 || header.unused28 != 0));
    if (extra)
      notes += "; note: unexamined header bytes are not zero; zekasm writes them as zero\n";
  }

  const uint32_t end = kBody + static_cast<uint32_t>(body.size());
  for (uint32_t start : options.starts) {
    if (start < kBody || start >= end)
      notes += Format("; note: start 0x%x lies outside the body (%zu bytes from 0x20)\n", start,
                      body.size());
  }
  std::vector<uint32_t> roots;
  if (!options.raw) roots.push_back(entry);
  roots.insert(roots.end(), options.starts.begin(), options.starts.end());
  if (options.raw && options.starts.empty()) roots.push_back(kBody);
  // Every instruction of the symbol file's line table is code, reached or not.
  const Names names{options.symbols};
  const size_t labelledRoots = roots.size();
  if (options.symbols) {
    for (const sym::Line& l : options.symbols->lines) {
      if (l.address >= kBody && l.address < end) roots.push_back(l.address);
    }
  }
  Listing listing = Descend(body, roots);
  std::set<uint32_t>& labels = listing.labels;
  // The entry point and the starts carry labels too, where they begin an instruction.
  for (size_t i = 0; i < labelledRoots; ++i) {
    const uint32_t root = roots[i];
    const auto line =
        std::lower_bound(listing.lines.begin(), listing.lines.end(), root,
                         [](const DisLine& l, uint32_t address) { return l.address < address; });
    if (line != listing.lines.end() && line->address == root) labels.insert(root);
  }
  // Symbol labels that no listed instruction starts at: data labels, and labels at the end.
  std::set<uint32_t> dataLabels;
  if (options.symbols) {
    for (uint32_t i : options.symbols->labelsByAddress) {
      const int64_t v = options.symbols->symbols[i].value;
      if (v < kBody || v > end) continue;
      const uint32_t a = static_cast<uint32_t>(v);
      const auto line =
          std::lower_bound(listing.lines.begin(), listing.lines.end(), a,
                           [](const DisLine& l, uint32_t address) { return l.address < address; });
      if (line != listing.lines.end() && line->address == a)
        labels.insert(a);
      else if (line == listing.lines.begin() ||
               std::prev(line)->address + std::prev(line)->length <= a)
        dataLabels.insert(a);  // not inside an instruction
    }
  }
  // Every name that stands for `a`: the symbol file's labels there, else the generated one.
  const auto defineLabels = [&](uint32_t a) {
    const std::vector<const sym::Symbol*> named = names.At(a);
    if (named.empty()) {
      out += names.Label(a) + ":\n";
      return;
    }
    for (const sym::Symbol* s : named) out += s->name + ":\n";
  };
  // Body bytes [from, to) (machine addresses) as data, with the data labels among them.
  const auto data = [&](uint32_t from, uint32_t to) {
    auto it = dataLabels.lower_bound(from);
    for (; it != dataLabels.end() && *it < to; ++it) {
      if (from < *it) Data(out, body, from - kBody, *it - kBody, names);
      defineLabels(*it);
      from = *it;
    }
    if (from < to) Data(out, body, from - kBody, to - kBody, names);
  };
  const auto known = [&](uint32_t a) { return labels.count(a) || dataLabels.count(a); };

  out = "; " + (options.name.empty() ? std::string("image") : options.name) + "\n";
  if (!options.raw)
    out += Format("; header: body length %u, minimum memory %u, initial PC 0x%x, initial SP 0x%x\n",
                  bodyLength, minMemory, entry, stack);
  out += notes;
  if (!options.raw) {
    out += Format(".memory %u\n", minMemory);
    out += ".entry " + (known(entry) ? names.Label(entry) : Hex(entry)) + "\n";
    out += ".stack " + Hex(stack) + "\n";
    if (extensions) out += ExtensionsDirective(*extensions) + "\n";
  }
  out += "\n";
  uint32_t a = kBody;
  for (const DisLine& l : listing.lines) {
    if (a < l.address) data(a, l.address);
    if (labels.count(l.address)) defineLabels(l.address);
    std::string text = l.text;
    if (l.target) {
      const bool label = known(*l.target);
      const uint8_t* p = body.data() + (l.address - kBody);
      if (label && text.find(".w16") == std::string::npos && text.find(".w32") == std::string::npos)
        text.insert(text.find(" @"), ForwardWidth(p, l.address, *l.target));
      const size_t at = text.find('@');
      text.replace(at, 1, label ? names.Label(*l.target) : Hex(*l.target));
    }
    Row(out, text, l.address, body.data() + (l.address - kBody), l.length, &names);
    a = l.address + l.length;
  }
  if (a < end) data(a, end);
  if (dataLabels.count(end)) defineLabels(end);
  return true;
}

}  // namespace zek::as
