#include "commands/startup.h"

#include "commands/options.h"
#include "base/filemode.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "memory/ems.h"
#include "memory/vstore.h"
#include "recfile/engine.h"
#include "recfile/recfile.h"
#include "host/timer.h"

namespace fw {

void StartUnits() {
  DetectMultitasker();
  StartEms();
  StartVirtualStore();
  StartRecordEngine();
  StartConfiguration();
  StartAliases();
  StartUsers();
  StartDirectory();
  ResumeTaskSwitching();
  StartConsole();
}

void ResetEngineUnits() {
  // Runs before ResetVirtualStore because it still gives the description's line list back to the
  // store.
  ResetCommandOptions();
  ResetAreaLists();
  ResetDirectory();
  ResetUserFiles();
  ResetConfiguration();
  ResetRecordEngine();
  ResetVirtualStore();
  ResetEms();
  ResetTimer();
  ResetFileModes();
  ResetConsole();
}

}  // namespace fw
