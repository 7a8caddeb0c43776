/*
 * Defines the process-wide state behind store reporting.
 */
#include "exec/store.h"

namespace zek {

// Span starts at 0, so the null hit stays uncalled.
StoreWatch gStoreWatch;
uint64_t gUnwatchedRuns = 0;

}  // namespace zek
