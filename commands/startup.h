// Start-up and reset of the units that both programs use, in the start-up
// order.
// Design: doc/architecture.md ("Units, their state, start and reset").
#pragma once

namespace fw {

// Starts the units in order, each registering its exit step.
void StartUnits();
// Puts every unit up to the commands back into its start state and empties
// the exit chain (tests drive the units in-process). fileward's ResetUnits
// also resets its run driver and the balance.
void ResetEngineUnits();

}  // namespace fw
