// A read-only view of an installation for fwadmin's import preview, export
// and duplicate search: the configuration is parsed in place (no upgrade),
// the areas are read from FILEDIR.VT2 (no index file is rebuilt), and an
// area's entries are read under the entry file's lock held for that one
// read. Nothing is ever written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw::admin {

struct AreaPlace {
  std::string name;
  std::string directoryPath;  // of the area's .VT2 and .EDF
};

struct Installed {
  std::string dataPath;
  int16_t nodes = 1;
  std::vector<AreaPlace> areas;  // in name order
};

// Finds CONFIG.VT2 in `home` (empty: the current directory, then VTBBS) and
// reads the area list. On failure says why on standard error.
bool ReadInstallation(const std::string& home, Installed& out);

struct AreaEntry {
  int32_t record = 0;                  // its record number in the entry file
  std::vector<uint8_t> bytes;          // the 256-byte entry
  std::vector<std::string> longLines;  // when asked for
};

struct AreaContents {
  std::string filesPath;  // the directory header's files path
  std::vector<AreaEntry> entries;  // in name order
};

// Reads every entry in use. False when the entry file cannot be opened or
// its lock cannot be had (`error` says which).
bool ReadAreaContents(const AreaPlace& area, bool withLongDescriptions, AreaContents& out,
                      std::string& error);

}  // namespace fw::admin
