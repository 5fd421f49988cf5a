// An area's entries for fwadmin's import preview, export and duplicate
// search, read under the entry file's lock held for that one read. Nothing
// is ever written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/installation.h"

namespace fw::admin {

struct AreaEntry {
  RecordNumber record = 0;
  std::vector<uint8_t> bytes;          // the 256-byte entry
  std::vector<std::string> longLines;  // when asked for
};

struct AreaContents {
  std::string filesPath;  // the directory header's files path
  std::vector<AreaEntry> entries;  // in name order
};

// Reads every entry in use. False when the entry file cannot be opened or
// its lock cannot be had (`error` says which).
bool ReadAreaContents(const Area& area, bool withLongDescriptions, AreaContents& out,
                      std::string& error);

}  // namespace fw::admin
