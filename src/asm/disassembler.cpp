// Decoding of instructions into the assembly language, and the listing of an image.
#include "asm/disassembler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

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
    return line;
  }
  const uint8_t operand = p[0], op = p[1];
  const OpInfo& info = kOpTable[op];
  const unsigned length = OpLength(op);
  line.length = length;
  if (available < length) {
    line.length = static_cast<uint32_t>(available);
    line.text = Bytes(p, available);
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
      if (op == 0x2D)
        t = m + " " + R(l) + ", " + c;
      else
        t = m + MemWidth(length, imm) + " " + Mem(l, imm, length, false) + ", " + c;
      break;
    }
    case Form::Perm:
      t = m + " " + R(l) + ", " + std::string(kPermPatterns[(op & 1) * 16 + h]);
      break;
    case Form::ShortBranch:
      line.target = op == 0x38 ? address - 2 * l : address + 4 + 2 * l;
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
      if (op == 0x68)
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
      if (op == 0x3E)
        t = "trap " + std::to_string(operand);
      else if (op == 0x7E)
        t = "trap " + std::to_string(operand) + ", 0";
      else if (op == 0xBE)
        t = std::string(imm == 0 ? "trap.w16 " : "trap ") + std::to_string(operand) + ", " +
            Imm(imm);
      else
        t = "trap" + std::string(ImmWidth(length, imm)) + " " + std::to_string(operand) + ", " +
            Imm(imm);
      break;
  }
  return line;
}

namespace {

std::string Label(uint32_t a) {
  return Format("L%04X", a);
}

}  // namespace

bool Disassemble(const std::vector<uint8_t>& file, const DisOptions& options, std::string& out,
                 std::string& error) {
  constexpr uint32_t kBody = 32;
  std::vector<uint8_t> body;
  std::string notes;
  uint32_t bodyLength = 0, minMemory = 0, entry = 0, stack = 0;
  if (options.raw) {
    body = file;
  } else {
    if (file.size() < 4 || file[0] != 'Z' || file[2] != 'E' || file[3] != 'K') {
      error = "not an image (no Z?EK magic)";
      return false;
    }
    uint8_t bytes[kHeaderBytes] = {};
    std::copy_n(file.begin(), std::min<size_t>(file.size(), kHeaderBytes), bytes);
    const ImageHeader header = ReadImageHeader(bytes);
    bodyLength = header.bodyLength;
    minMemory = header.minMemory;
    entry = header.initialPc;
    stack = header.initialSp;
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
    const bool extra =
        header.magic[1] != 0 || header.unused8 != 0 || header.unused24 != 0 || header.unused28 != 0;
    if (extra)
      notes += "; note: unexamined header bytes are not zero; zekasm writes them as zero\n";
  }

  // First sweep: lines and the branch targets they name.
  std::vector<DisLine> lines;
  const uint32_t end = kBody + static_cast<uint32_t>(body.size());
  const uint32_t start = std::max(options.start, kBody);
  uint32_t a = kBody;
  while (a < end) {
    DisLine line;
    const size_t left = end - a;
    const uint8_t* p = body.data() + (a - kBody);
    if (a < start) {
      const size_t n = std::min<size_t>({8, left, static_cast<size_t>(start - a)});
      line.address = a;
      line.length = static_cast<uint32_t>(n);
      line.text = Bytes(p, n);
    } else {
      line = DecodeInstruction(p, left, a);
    }
    lines.push_back(line);
    a += line.length;
  }
  std::set<uint32_t> starts, targets;
  for (const DisLine& l : lines) starts.insert(l.address);
  for (const DisLine& l : lines)
    if (l.target && starts.count(*l.target)) targets.insert(*l.target);
  if (!options.raw && starts.count(entry)) targets.insert(entry);

  out = "; " + (options.name.empty() ? std::string("image") : options.name) + "\n";
  if (!options.raw) {
    out += Format("; header: body length %u, minimum memory %u, initial PC 0x%x, initial SP 0x%x\n",
                  bodyLength, minMemory, entry, stack);
    out += notes;
    out += Format(".memory %u\n", minMemory);
    out += ".entry " + (targets.count(entry) ? Label(entry) : Hex(entry)) + "\n";
    out += ".stack " + Hex(stack) + "\n";
  }
  out += "\n";
  for (const DisLine& l : lines) {
    if (targets.count(l.address)) out += Label(l.address) + ":\n";
    std::string text = l.text;
    if (l.target) {
      size_t at = text.find('@');
      text.replace(at, 1, targets.count(*l.target) ? Label(*l.target) : Hex(*l.target));
    }
    std::string row = "    " + text;
    if (row.size() < 40) row.resize(40, ' ');
    row += Format(" ; %04x:", l.address);
    for (uint32_t i = 0; i < l.length && i < 6; ++i)
      row += Format(" %02x", body[l.address - kBody + i]);
    out += row + "\n";
  }
  return true;
}

}  // namespace zek::as
