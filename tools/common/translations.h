// The blocks the translating engine made, each as its machine instructions followed by the host
// code made of them: zekrun --dump-translations and zekdbg's translations command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace zek::tool {

// Whether this build can list host code (a translator and a host disassembler).
bool CanListTranslations();

// One paragraph per block in the order they were made:
//   ; block 1: 0x00000020..0x0000002C, 4 instructions, 160 bytes of host code
//   0x00000020  addq r1, 1
//   ...
//       00007F3A1C001040  sub r14, 0x04
// With `holding`, only the blocks made of the instruction bytes at that address, each under the
// number it has in the whole list.
std::string TranslationListing(const std::vector<KeptBlock>& blocks,
                               std::optional<uint32_t> holding = std::nullopt);

}  // namespace zek::tool
