// The translating engine: hot machine code translated into host code, with the interpreter
// running everything the translator leaves out. Its observable behaviour under every policy is
// the interpreter's: registers, S1, S2, counters, memory and the exit.
//
// The translations are process-wide, like the machine: one translating run at a time, and a new
// machine or memory buffer drops them. Code whose bytes changed since it was translated is
// never run: every write into machine memory goes through the store path, which drops the
// translations it touches and unlinks the exits chained to them (the bytes are compared too
// whenever the dispatcher enters a block). A rewritten immediate that is a plain operand (an
// add's, a constant load's) is read from machine memory by the translations made after the
// write, so that writing it again drops nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/machine.h"
#include "exec/run.h"

namespace zek {

// Runs from S2 until an exit, as Run does, translating code that ran often enough.
RunExit RunTranslated(MachineState& m, const RunPolicy& policy);

// Drops every translation (and the code cache), e.g. before a new image is loaded.
void ResetTranslations();

// Whether this build translates at all (x86-64); elsewhere RunTranslated is the interpreter.
bool TranslatorAvailable();

// Executions of a block's first instruction before it is translated (0: at once).
void SetTranslationThreshold(uint32_t executions);

struct TranslationStats {
  uint64_t blocks = 0;              // blocks translated since the last reset
  uint64_t guest_instructions = 0;  // machine instructions in them
  uint64_t cache_bytes = 0;         // host code bytes in the cache now
  uint64_t translate_ns = 0;        // time spent translating
  uint64_t invalidations = 0;       // blocks dropped because their bytes were written
  uint64_t live_immediates = 0;     // instructions whose rewritten immediate is read as code runs
  uint64_t flushes = 0;             // times the full cache was flushed whole
  uint64_t entries = 0;             // blocks entered from the dispatcher
  uint64_t stretches = 0;           // times the interpreter ran code
  uint64_t guard_faults = 0;        // accesses that left translated code through the guard page
};

TranslationStats GetTranslationStats();

// A translation as it was made, for review: the guest bytes it was made from and its host code.
struct KeptTranslation {
  uint32_t start = 0, end = 0;  // guest bytes [start, end)
  uint32_t count = 0;           // instructions
  std::vector<uint8_t> guest;
  uint64_t hostAddress = 0;  // where the host code ran
  std::vector<uint8_t> host;
};

// From now on keeps a copy of every translation made (true), or stops and drops them (false).
void KeepTranslations(bool keep);
// The translations kept, in the order they were made (also those dropped or flushed since).
const std::vector<KeptTranslation>& KeptTranslations();

}  // namespace zek
