/*
 * Builds the text that shows translated blocks as guest instructions and, when Zydis is built in,
 * the host code made of them. TranslationListing walks the blocks once, decoding each byte range
 * from its start, and CanListTranslations tells callers beforehand whether both halves can be
 * shown.
 */
#include "common/translations.h"

#include <cinttypes>
#include <cstdio>

#include "asm/disassembler.h"

#ifdef ZEK_HOST_DISASSEMBLER
#include <Zydis/Zydis.h>
#endif

namespace zek::tool {

namespace {

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
  return text;
}

#ifdef ZEK_HOST_DISASSEMBLER
std::string Hex64(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIX64, v);
  return text;
}
#endif

}  // namespace

bool CanListTranslations() {
#ifdef ZEK_HOST_DISASSEMBLER
  return EngineBuilt(Engine::Translate);
#else
  return false;
#endif
}

std::string TranslationListing(const std::vector<KeptBlock>& blocks,
                               std::optional<uint32_t> holding) {
  std::string out;
  size_t number = 0;
  for (const KeptBlock& b : blocks) {
    ++number;
    // The end is exclusive: a block 0x20..0x2C holds 0x28 but not 0x2C.
    if (holding && (*holding < b.start || *holding >= b.end)) continue;
    out += "; block " + std::to_string(number) + ": " + Hex32(b.start) + ".." + Hex32(b.end) +
           ", " + std::to_string(b.count) + " instructions, " + std::to_string(b.host.size()) +
           " bytes of host code\n";
    for (uint32_t at = 0; at < b.guest.size();) {
      const as::DisLine line =
          as::DecodeInstruction(b.guest.data() + at, b.guest.size() - at, b.start + at);
      std::string text = line.text;
      // The decoded text holds '@' where the target belongs; the address replaces the first one.
      if (const size_t mark = text.find('@'); line.target && mark != std::string::npos) {
        text.replace(mark, 1, Hex32(*line.target));
      }
      out += Hex32(b.start + at) + "  " + text + "\n";
      // A length of 0 would repeat this offset forever, so the walk moves on by at least one byte.
      at += line.length ? line.length : 1;
    }
#ifdef ZEK_HOST_DISASSEMBLER
    for (size_t at = 0; at < b.host.size();) {
      ZydisDisassembledInstruction insn;
      // Zydis needs the run-time address to print relative branch targets as absolute ones.
      const uint64_t address = b.hostAddress + at;
      if (ZYAN_SUCCESS(ZydisDisassembleIntel(ZYDIS_MACHINE_MODE_LONG_64, address,
                                             b.host.data() + at, b.host.size() - at, &insn))) {
        out += "    " + Hex64(address) + "  " + insn.text + "\n";
        at += insn.info.length;
      } else {
        // An undecodable byte is shown in decimal, and decoding is tried again at the next one.
        out += "    " + Hex64(address) + "  .byte " + std::to_string(b.host[at]) + "\n";
        ++at;
      }
    }
#endif
    out += "\n";
  }
  return out;
}

}  // namespace zek::tool
