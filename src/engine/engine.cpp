/*
 * Maps engine names to engines, picks one that this build contains, and dispatches a run to it.
 * ZEK_JIT decides whether the translator exists; without it the block-keeping calls do nothing
 * visible and KeptBlocks returns an empty list.
 */
#include "engine/engine.h"

#include <cstdlib>

#include "exec/reference.h"
#ifdef ZEK_JIT
#include "jit/jit.h"
#endif

namespace zek {

namespace {

// The engine that runs when none is named: the translator where it is built (it runs every
// cross-engine test alike), else the interpreter.
constexpr Engine kPreferred = Engine::Translate;

}  // namespace

const char* EngineName(Engine engine) {
  switch (engine) {
    case Engine::Translate: return "translate";
    case Engine::Interpret: return "interpret";
    case Engine::Reference: return "reference";
  }
  return "?";
}

// Compares against EngineName, so the spellings live in one place.
std::optional<Engine> ParseEngine(std::string_view name) {
  for (Engine e : {Engine::Translate, Engine::Interpret, Engine::Reference}) {
    if (name == EngineName(e)) return e;
  }
  return std::nullopt;
}

bool EngineBuilt(Engine engine) {
#ifdef ZEK_JIT
  static_cast<void>(engine);
  return true;
#else
  return engine != Engine::Translate;
#endif
}

Engine DefaultEngine() {
  return EngineBuilt(kPreferred) ? kPreferred : Engine::Interpret;
}

// A null name means no choice was made and gives the default; an unknown or unbuilt engine gives
// nullopt with the reason in `why`, which stays empty on success.
std::optional<Engine> ChooseEngine(const char* name, std::string& why) {
  why.clear();
  if (name == nullptr) return DefaultEngine();
  const std::optional<Engine> engine = ParseEngine(name);
  if (!engine) {
    why = std::string("'") + name + "' is not an engine (translate, interpret or reference)";
    return std::nullopt;
  }
  if (!EngineBuilt(*engine)) {
    why = std::string("this build has no '") + name + "' engine";
    return std::nullopt;
  }
  return engine;
}

// Set but empty counts as unset, so the result can go straight to ChooseEngine.
const char* EngineVariable() {
  const char* value = std::getenv(kEngineVariable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Translate in a build without the translator falls through to the interpreter instead of failing,
// so callers who must have the translator check EngineBuilt first.
RunExit RunEngine(MachineState& m, const RunPolicy& policy, Engine engine) {
  switch (engine) {
    case Engine::Translate:
#ifdef ZEK_JIT
      return RunTranslated(m, policy);
#else
      break;
#endif
    case Engine::Interpret: break;
    case Engine::Reference: return RunReference(m, policy);
  }
  return Run(m, policy);
}

namespace {
bool gKeeping = false;  // KeepBlocks's
}  // namespace

// Call after the machine's code is replaced, since translations describe the old code.
void ForgetCode() {
#ifdef ZEK_JIT
  ResetTranslations();
  // The blocks kept so far are of the old code: drop them, keeping on.
  if (gKeeping) {
    KeepTranslations(false);
    KeepTranslations(true);
  }
#endif
}

// The flag is remembered here because ForgetCode must know whether to switch keeping on again.
void KeepBlocks(bool keep) {
  gKeeping = keep;
#ifdef ZEK_JIT
  KeepTranslations(keep);
#else
  static_cast<void>(keep);
#endif
}

std::vector<KeptBlock> KeptBlocks() {
  std::vector<KeptBlock> blocks;
#ifdef ZEK_JIT
  for (const KeptTranslation& t : KeptTranslations()) {
    blocks.push_back({t.start, t.end, t.count, t.guest, t.hostAddress, t.host});
  }
#endif
  return blocks;
}

}  // namespace zek
