#include "exec/fault_text.h"

#include <cstdio>
#include <string_view>

#include "core/bytes.h"
#include "isa/isa.h"

namespace zek {

namespace {

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

const char* WidthWord(std::string_view mnemonic) {
  switch (mnemonic.back()) {
    case 'b': return "byte";
    case 'h': return "half-word";
    default: return "word";
  }
}

std::string Access(const MachineState& m, const RunExit& e) {
  const uint8_t* p = m.memory + e.at;  // a faulting instruction lies below the limit + 10
  const uint8_t operand = p[0];
  const uint8_t opcode = p[1];
  const OpInfo& info = kOpTable[opcode];
  const unsigned length = OpLength(opcode);
  const uint32_t l = operand & 0xF;
  uint32_t disp = 0;
  if (length == 4) disp = static_cast<uint32_t>(static_cast<int16_t>(Load16(p + 2)));
  if (length == 6) disp = Load32(p + 2);
  const uint32_t operandAddress = m.R[l] + disp;
  const uint32_t sp = m.S[0];
  const bool push = e.address == sp + 4;
  switch (info.family) {
    case Family::Memory: {
      const std::string width = WidthWord(info.mnemonic);
      return width + (info.mnemonic.substr(0, 2) == "st" ? " store to" : " load from");
    }
    case Family::Transfer: return "word exchange with";
    case Family::Alu:
      if (info.form == Form::AluMemDst && info.mnemonic != "cmp" && info.mnemonic != "test")
        return "word store to";
      return "word load from";
    case Family::SmallAdd: return "word store to";
    case Family::Branch:
      if (push) return "stack push to";
      if (info.form == Form::CondMem && e.address == operandAddress) return "word load from";
      return std::string(info.mnemonic == "call" || info.mnemonic == "callr" ? "call" : "jump") +
             " to";
    case Family::Return:
      if (e.address == sp - 4) return "stack pop from";
      return "return to";
    case Family::Trap:
      if (push) return "stack push to";
      if (e.address == m.S[3] + 4 * uint32_t{operand}) return "trap table read at";
      return "trap handler at";
    case Family::Selector: return push ? "stack push to" : "stack read at";
    default: return "access to";
  }
}

}  // namespace

FaultFacts DescribeFault(const MachineState& m, const RunExit& e) {
  FaultFacts f;
  f.access = Access(m, e);
  const uint8_t opcode = m.memory[e.at + 1];
  const bool window2 = kOpTable[opcode].family == Family::Memory && (opcode & 0x08);
  f.limit = window2 ? m.window2Limit : m.limit;
  return f;
}

std::string FaultText(const FaultFacts& f, uint32_t address, const std::string& place) {
  return "fault at " + place + ": " + f.access + " " + Hex32(address) + " beyond the limit " +
         Hex32(f.limit);
}

}  // namespace zek
