// Reset of every unit of fileward (the start-up is commands/startup.h).
// Design: doc/architecture.md ("Units, their state, start and reset").
#pragma once

#include "commands/startup.h"

namespace fw {

// Puts every unit back into its start state and empties the exit chain
// (tests drive the units in-process).
void ResetUnits();

}  // namespace fw
