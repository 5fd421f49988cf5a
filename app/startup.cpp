#include "app/startup.h"

#include "app/rundriver.h"
#include "balance/rebuild.h"
#include "base/filemode.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "memory/ems.h"
#include "memory/vstore.h"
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

void ResetUnits() {
  ResetRunDriver();
  ResetRebuild();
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
