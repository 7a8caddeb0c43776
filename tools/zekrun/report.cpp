/*
 * Describe turns the way a run ended into a RunReport, and ReportLine turns that into one line of
 * text, with Where naming the place when there are symbols. For a fault, Describe decodes the
 * instruction again from machine memory and the registers, so it has to run before either is
 * changed. The report then stands on its own, apart from the step limit and timeout, which
 * ReportLine takes from its caller.
 */
#include "report.h"

#include <csignal>
#include <cstdio>
#include <string_view>

#include "core/bytes.h"
#include "isa/isa.h"

namespace zek::run {

namespace {

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

const char* WidthWord(std::string_view mnemonic) {
  // Goes by the last letter; an empty mnemonic must not come here, as back() on it is undefined.
  switch (mnemonic.back()) {
    case 'b': return "byte";
    case 'h': return "half-word";
    default: return "word";
  }
}

// What the faulting instruction at `at` tried, from its opcode's family and form and the
// registers it left unchanged (a faulting instruction changes nothing that decides this).
std::string Access(const MachineState& m, const RunExit& e) {
  const uint8_t* p = m.memory + e.at;  // a faulting instruction lies below the limit + 10
  const uint8_t operand = p[0];
  const uint8_t opcode = p[1];
  const OpInfo& info = kOpTable[opcode];
  const unsigned length = OpLength(opcode);
  const uint32_t l = operand & 0xF;
  uint32_t disp = 0;
  // Sign-extended: 0xFFFC becomes 0xFFFFFFFC, and the wrapping addition to the base register then
  // subtracts 4.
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
      // cmp and test only read their memory operand, so they count as loads even in this form.
      if (info.form == Form::AluMemDst && info.mnemonic != "cmp" && info.mnemonic != "test")
        return "word store to";
      return "word load from";
    case Family::SmallAdd: return "word store to";
    case Family::Branch:
      if (push) return "stack push to";
      // The jump first reads its target from memory: a fault at the operand address is that read,
      // one elsewhere is the target itself.
      if (info.form == Form::CondMem && e.address == operandAddress) return "word load from";
      return std::string(info.mnemonic == "call" || info.mnemonic == "callr" ? "call" : "jump") +
             " to";
    case Family::Return:
      if (e.address == sp - 4) return "stack pop from";
      return "return to";
    case Family::Trap:
      if (push) return "stack push to";
      // The table has one word per trap number: S3 = 0x200 and operand 5 give 0x214.
      if (e.address == m.S[3] + 4 * uint32_t{operand}) return "trap table read at";
      return "trap handler at";
    case Family::Selector: return push ? "stack push to" : "stack read at";
    default: return "access to";
  }
}

}  // namespace

const char* SignalName(int signal) {
  // Any value but SIGTERM, 0 too, comes out as SIGINT, so callers test for a signal first.
  return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

RunReport Describe(const MachineState& m, const RunExit& exit, int signal,
                   std::optional<uint64_t> steps) {
  RunReport r;
  r.exit = exit;
  r.steps = steps;
  switch (exit.kind) {
    case ExitKind::Halt: r.kind = "halt"; break;
    case ExitKind::Trap: r.kind = "trap"; break;
    case ExitKind::Budget: r.kind = "steps"; break;
    case ExitKind::Breakpoint:  // zekrun sets none
    case ExitKind::Stop:
      // A signal counts only for a stop; one caught as the machine halted or faulted leaves no
      // mark in the report.
      r.kind = signal ? "signal" : "timeout";
      r.signal = signal;
      break;
    case ExitKind::Fault: {
      r.kind = "fault";
      r.access = Access(m, exit);
      const uint8_t opcode = m.memory[exit.at + 1];
      // Memory opcodes with bit 3 set are held to window2Limit: one ending in hex A has the bit,
      // one ending in 2 does not.
      const bool window2 = kOpTable[opcode].family == Family::Memory && (opcode & 0x08);
      r.limit = window2 ? m.window2Limit : m.limit;
      break;
    }
  }
  return r;
}

std::string Where(const sym::Table* symbols, uint32_t address) {
  if (!symbols) return {};
  std::string where = sym::LabelText(*symbols, address);
  const std::string location = sym::LocationText(*symbols, address);
  if (!location.empty()) where += (where.empty() ? "" : ", ") + location;
  return where;
}

std::string ReportLine(const RunReport& r, const sym::Table* symbols, double timeoutSeconds,
                       uint64_t maxSteps) {
  const std::string_view kind = r.kind;
  if (kind == "halt" || (kind == "trap" && r.exit.code == 0)) return {};
  const uint32_t at = kind == "fault" ? r.exit.at : r.exit.pc;
  std::string where = Where(symbols, at);
  where = Hex32(at) + (where.empty() ? "" : " (" + where + ")");
  if (kind == "fault")
    return "zekrun: fault at " + where + ": " + r.access + " " + Hex32(r.exit.address) +
           " beyond the limit " + Hex32(r.limit);
  if (kind == "steps")
    return "zekrun: stopped after " + std::to_string(maxSteps) + " instructions at " + where;
  if (kind == "signal")
    return std::string("zekrun: stopped by ") + SignalName(r.signal) + " at " + where;
  if (kind == "timeout") {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
    return std::string("zekrun: timed out after ") + seconds + " s at " + where;
  }
  return "zekrun: trap " + std::to_string(r.exit.code) + " without a handler at " + where;
}

}  // namespace zek::run
