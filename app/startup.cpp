/*
 * Resets the driver before the store that takes back its /X list.
 */
#include "app/startup.h"

#include "app/rundriver.h"
#include "balance/rebuild.h"

namespace fw {

void ResetUnits() {
  ResetRunDriver();
  ResetRebuild();
  ResetEngineUnits();
}

}  // namespace fw
