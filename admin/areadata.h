// An area's entries for fwadmin's import and sync previews, export, the
// duplicate search and the file list: the area reader's snapshot in name
// order, with the reason in fwadmin's words when it cannot be read.
// Nothing is ever written but a killed balance's journal, finished.
// Design: doc/architecture.md ("Reading an area (fwadmin)").
#pragma once

#include <string>
#include <vector>

#include "admin/installation.h"
#include "directory/areareader.h"

namespace fw::admin {

struct AreaContents {
  std::string filesPath;  // the directory header's files path
  std::vector<ListedEntry> entries;  // in name order
};

// Reads every entry in use. False when the entry file cannot be opened or
// its lock cannot be had (`error` says which).
bool ReadAreaContents(const Area& area, bool withLongDescriptions, AreaContents& out,
                      std::string& error);

}  // namespace fw::admin
