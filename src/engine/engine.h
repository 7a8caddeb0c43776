// Which engine runs the machine: the translator, the fast interpreter or the reference loop. All
// three have the same observable behaviour under every run policy; they differ in speed only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace zek
