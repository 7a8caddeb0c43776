// Which engine runs the machine: the translator, the fast interpreter or the reference loop. All
// three have the same observable behaviour under every run policy; they differ in speed only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.h"
#include "exec/run.h"

namespace zek {

enum class Engine : uint8_t {
  Translate,  // hot code translated into host code, the interpreter for the rest
  Interpret,  // the fast loop
  Reference,  // the reference loop: one switch, flags written at once
};

// "translate", "interpret", "reference".
const char* EngineName(Engine engine);

// The engine a name on the command line or in ZEK_ENGINE stands for; nullopt for any other text.
std::optional<Engine> ParseEngine(std::string_view name);

// Whether this build has the engine: the translator only where it is compiled in (x86-64).
bool EngineBuilt(Engine engine);

// The engine of a run that names none.
Engine DefaultEngine();

// The engine named by `name` (a command-line value or ZEK_ENGINE's), DefaultEngine for nullptr.
// Otherwise nullopt, with what is wrong in `why`: an unknown name, or an engine this build lacks.
std::optional<Engine> ChooseEngine(const char* name, std::string& why);

// The environment variable that names the engine when the command line does not.
inline constexpr char kEngineVariable[] = "ZEK_ENGINE";

// ZEK_ENGINE's value; nullptr when it is unset or empty.
const char* EngineVariable();

// Runs from S2 on `engine` under `policy` until an exit, as Run does.
RunExit RunEngine(MachineState& m, const RunPolicy& policy, Engine engine);

// Forgets what the engines learnt of the machine's code (the translations, how hot code is, the
// blocks kept), before another image is loaded: its memory may come at the address of the old one.
void ForgetCode();

// A block the translating engine made, kept for review: the machine bytes it was made from and
// its host code.
struct KeptBlock {
  uint32_t start = 0, end = 0;  // machine bytes [start, end)
  uint32_t count = 0;           // instructions
  std::vector<uint8_t> guest;
  uint64_t hostAddress = 0;  // where the host code ran
  std::vector<uint8_t> host;
};

// From now on keeps a copy of every block the translating engine makes (true), or stops and drops
// them (false). Nothing is kept in builds without the translator.
void KeepBlocks(bool keep);
// The blocks kept, in the order they were made (also those dropped or flushed since, but none
// from before the last ForgetCode).
std::vector<KeptBlock> KeptBlocks();

}  // namespace zek
