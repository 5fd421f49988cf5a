// Unit start-ups shared by the tests: the sequence of a helper process
// (the record-file worker, the node stand-in) and the EMS driver with the
// virtual store on it for in-process tests. Header only: the helper
// processes link nothing but the units they start.
#pragma once

#include "directory/dirfile.h"
#include "host/console.h"
#include "host/timer.h"
#include "memory/ems.h"
#include "memory/vstore.h"
#include "recfile/engine.h"
#include "recfile/recfile.h"

namespace fw::test {

// The units of a helper process, started in the programs' order, with the
// locking of a multinode installation.
inline void StartHelperProcessUnits() {
  DetectMultitasker();
  StartEms();
  StartVirtualStore();
  StartRecordEngine();
  StartDirectory();
  StartConsole();
  MultinodeLocking() = true;
}

// A fresh EMS driver with `emsPages` free pages and a fresh virtual store.
inline void StartStore(int emsPages) {
  EmsConfig().pages = emsPages;
  ResetEms();
  StartEms();
  ResetVirtualStore();
  StartVirtualStore();
}

// Drops both and puts the EMS settings back.
inline void StopStore() {
  ResetVirtualStore();
  ResetEms();
  EmsConfig() = EmsSettings();
}

}  // namespace fw::test
