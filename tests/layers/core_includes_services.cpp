// Must not compile: the machine core sees no header of the services above it.
#include "core/machine.h"
#include "services/display.h"
