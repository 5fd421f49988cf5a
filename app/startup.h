// Start-up and reset of every unit of the program, in the start-up order.
#pragma once

namespace fw {

// Starts the units in order, each registering its exit step.
void StartUnits();
// Puts every unit back into its start state and empties the exit chain
// (tests drive the units in-process).
void ResetUnits();

}  // namespace fw
