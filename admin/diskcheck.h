// The files folder of an area beside its entries: entries whose file is
// missing, entries marked offline whose file is back, sizes that no longer
// match, files without an entry, and names that can never be an entry.
// These are findings about the disk, not damage of a data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recfile/recfile.h"

namespace fw::admin {

enum class DiskKind {
  kMissing,     // the entry's file is not there
  kBack,        // marked offline, but the file is there again
  kSize,        // the stored size (128-byte blocks) differs from the file's
  kOrphan,      // a file of the folder without an entry
  kBadName,     // a file whose name can never be an entry
  kLinkOutside,  // a symbolic link leading outside the folder (with an entry or without)
};

struct DiskFinding {
  DiskKind kind = DiskKind::kMissing;
  std::string name;          // the entry's name, or the file's host name
  RecordNumber record = 0;   // the entry's record (0 for files)
  bool offline = false;      // the entry's mark
  int32_t storedBlocks = 0;  // the entry's size
  int32_t fileBlocks = 0;    // the file's size, when it is there
  std::string reason;        // kBadName: why
};

// "missing", "offline-present", "size", "orphan", "bad-name", "link-outside".
const char* DiskKindName(DiskKind kind);
// One line about a finding, without the area.
std::string DiskFindingText(const DiskFinding& f);
nlohmann::json DiskFindingJson(const DiskFinding& f);

// What a link leading outside the files folder is called in reasons.
extern const char kLinkOutsideText[];

// A host file name as shown: valid UTF-8 as it is, anything else read as
// code page 437 (the folder's names are the host's, not stored texts).
std::string HostNameText(const std::string& hostName);

// Why a file's host name can never be an entry ("" when it can).
std::string NameProblem(const std::string& hostName);

// The size of a file in the entry's 128-byte blocks.
int32_t BlocksOf(int64_t size);

// The findings of one area: `entries` are its records (record r at r - 1;
// free ones are passed over), `filesPath` the directory header's files
// path. False when the files folder does not exist (no findings then).
bool FindDiskFindings(const std::string& filesPath, const std::vector<std::vector<uint8_t>>& entries,
                      std::vector<DiskFinding>& out);

}  // namespace fw::admin
