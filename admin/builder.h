// Sample installations: a complete, valid set of BBS data files in one
// folder, written through the program's own record engine. fwadmin's init
// command uses it, and tests make their installations with it.
//
// Layout made in DIR (DIR taken as an absolute host path, "ROOT" below):
//   ROOT/CONFIG.VT2   configuration, DataPath "ROOT/", nothing left to upgrade
//   ROOT/NODES.VT2    NodeCount + 1 zero node records of 128 bytes
//   ROOT/USER.VT2     the sample users, SYSOP as record 1, tree by name
//   ROOT/ALIAS.VT2    one alias
//   ROOT/SUBBOARD.VT2 an empty subboard list
//   ROOT/FILEDIR.VT2  the areas UPLOADS, GAMES and UTILS, tree by name
//   ROOT/areas/<AREA>/<AREA>.VT2, <AREA>.EDF   each area's directory pair
//   ROOT/files/<AREA>/...                      each area's sample files
// With noAreas, FILEDIR.VT2 holds no area and no area folder is made.
// No FILEDIR.SQX is written: the first run of the program builds it.
//
// The builder needs no unit started: it only uses the DOS services and the
// record engine's functions on its own files. It leaves MultinodeLocking
// as it found it. A file error inside the engine ends the program the usual
// way (the error line, then fw::Halt), which tests see as fw::ProgramHalt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/dates.h"

namespace fw::admin {

constexpr int kMaxNodes = 255;

struct InstallOptions {
  int nodes = 1;               // NodeCount, 1 to kMaxNodes
  bool sampleEntries = false;  // give every area entries for its sample files
  bool overwrite = false;      // replace an installation that DIR already holds
  bool noAreas = false;        // FILEDIR.VT2 empty: no areas, no area folders, no sample files
};

struct SampleFile {
  std::string name;      // 8.3, upper case
  std::string contents;  // the file's bytes
  std::string description;
  PackedDate date;       // the entry's date with sampleEntries
};

struct SampleAlias {
  std::string alias;
  std::string user;
};

// Area names in the order they are inserted: UPLOADS, GAMES, UTILS.
const std::vector<std::string>& SampleAreaNames();
// The areas an installation is built with: the sample areas, or none.
const std::vector<std::string>& BuiltAreaNames(const InstallOptions& options);
// User names in record order (record 1 is SYSOP).
const std::vector<std::string>& SampleUserNames();
const SampleAlias& SampleAliasEntry();
// The sample files of an area (empty for an unknown area).
const std::vector<SampleFile>& SampleFiles(const std::string& area);

// DIR as an absolute host path without a trailing separator.
std::string InstallationRoot(const std::string& dir);
// ROOT + "/": the DataPath written into CONFIG.VT2.
std::string InstallDataPath(const std::string& dir);
// ROOT/areas/<AREA>/: the area's directory path (where its .VT2 and .EDF lie).
std::string AreaDirectoryPath(const std::string& dir, const std::string& area);
// ROOT/files/<AREA>/: the area's files path (filesPath of its directory header).
std::string AreaFilesPath(const std::string& dir, const std::string& area);

// Makes the installation. On a refusal (bad options, a path too long for its
// field, an existing installation without overwrite) nothing is written;
// when a folder cannot be made, no data file is written. Then `error` says
// why and the result is false.
bool BuildInstallation(const std::string& dir, const InstallOptions& options, std::string& error);

}  // namespace fw::admin
