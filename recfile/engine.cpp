// Start-up and reset of the record-file engine.
#include "recfile/engine.h"

#include "host/console.h"
#include "host/dos.h"
#include "host/durability.h"
#include "recfile/recfile.h"
#include "recfile/recovery.h"

namespace fw {

void StartRecordEngine() {
  // Start-up goes through the same reset that tests use, so both begin from the same settings.
  ResetRecordEngine();
  RegisterExitStep("record file engine", ExitReport);
}

// Leaves the exit step alone, so repeated resets do not register ExitReport again.
void ResetRecordEngine() {
  Engine() = EngineState{};
  SetOpenRecoveryStep(RecoverOnOpen);
  SetRecoveryOnOpen(RecoveryMode::kFinish);
  ResetDurability();
  DosVersion() = static_cast<int16_t>(Dos().DosVersion());
}

}  // namespace fw
