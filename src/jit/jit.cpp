#include "jit/jit.h"

namespace zek {

RunExit RunTranslated(MachineState& m, const RunPolicy& policy) {
  return Run(m, policy);
}
void ResetTranslations() {}
bool TranslatorAvailable() {
  return false;
}
void SetTranslationThreshold(uint32_t) {}
TranslationStats GetTranslationStats() {
  return {};
}

}  // namespace zek
