// An installation as fwadmin reads it: the configuration parsed in place
// (no upgrade, no node-file extension), the areas read from FILEDIR.VT2's
// tree (no index file is rebuilt), and a look at a record file's header
// before the engine opens it. Nothing is ever written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directory/areareader.h"
#include "recfile/recfile.h"

namespace fw::admin {

// One area of FILEDIR.VT2.
struct Area {
  RecordNumber record = 0;
  std::string name;           // capacity 8
  std::string directoryPath;  // capacity 60, as stored: the folder of its .VT2 and .EDF
};

struct Installation {
  std::string home;        // the folder CONFIG.VT2 was found in ("" = current directory)
  std::string configPath;  // home + "CONFIG.VT2"
  std::string dataPath;    // DataPath of the configuration
  int16_t nodes = 1;
  int16_t version = 0;         // configuration version
  uint8_t dataPathLength = 0;  // the data path's stored length byte
  std::vector<Area> areas;     // the named areas in name order, once ReadAreaList has read them
};

// Finds CONFIG.VT2 (in `home`, or in the current directory and then in
// VTBBS), reads the data path and node count from it and sets the locking
// for that many nodes. On failure says why on standard error (missing,
// unreadable, not a configuration) and returns false.
bool FindInstallation(const std::string& home, Installation& out);

// Reads the named areas of the found installation's FILEDIR.VT2 into
// `inst.areas`. On failure (the file missing, damaged or refused) says why
// on standard error and returns false.
bool ReadAreaList(Installation& inst);

// The areas among `areas` whose names match the DirName-style `pattern`
// (wildcards allowed, case ignored), in their order. When none matches,
// says so on standard error, naming the areas there are, and returns
// false: the command ends with exit code 2.
bool MatchAreas(const std::vector<Area>& areas, const std::string& pattern, std::vector<Area>& out);
// The message of a pattern that matches no area (MatchAreas says it).
std::string NoAreaMatches(const std::vector<Area>& areas, const std::string& pattern);

// The areas of an open area file, in its tree's order.
std::vector<Area> ReadAreas(RecordFile& areas);

// The one message of an area file that cannot be used (Missing,
// Unreadable, Damaged, or Ok but refused by the engine), with what to do.
std::string AreaFileTrouble(const Installation& inst, const std::string& areaPath,
                            const HeaderCheck& h);

}  // namespace fw::admin
