// The directory of one file area: the entry file (.VT2) with its name tree
// and date list, and the description file (.EDF).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recfile/recfile.h"
#include "directory/textlines.h"

namespace fw {

// FileEntry: one 256-byte record of the entry file.
struct FileEntryView {
  static constexpr int kSize = 256;
  static constexpr int kStatus = 0;
  static constexpr int kLeft = 1, kRight = 5, kPrev = 9, kNext = 13;
  static constexpr int kName = 17;  // PString capacity 12
  static constexpr int kNameCap = 12;
  static constexpr int kDescription = 30;  // PString capacity 40
  static constexpr int kDescriptionCap = 40;
  static constexpr int kFilePath = 132;  // PString capacity 60
  static constexpr int kFilePathCap = 60;
  static constexpr int kBlocks = 194;     // int32
  static constexpr int kUploader = 198;   // int32
  static constexpr int kDate = 204;       // 3 bytes
  static constexpr int kDownloads = 207;  // int32
  static constexpr int kPasswordHash = 211;  // 3 bytes
  static constexpr int kOffline = 214;
  static constexpr int kLongDescription = 215;  // int32
  static constexpr int kOwnPath = 219;
};

// DirectoryHeader: 256 bytes from file offset 12 of the entry file.
struct DirectoryHeaderView {
  static constexpr int kFileOffset = 12;
  static constexpr int kSize = 256;
  static constexpr int kAttribute = 12;
  static constexpr int kFlags = 13;
  static constexpr int kFilesPath = 85;  // PString capacity 60
  static constexpr int kFilesPathCap = 60;
};

constexpr int kDescriptionExtension = 128;

// Entries read ahead by the scan for matching names (outside the lock):
// records first .. first + count - 1 as they were read, valid while the
// entry file has seen no write of this program since.
struct EntryScan {
  int handle = -1;
  uint32_t writes = 0;
  int32_t first = 0;
  int32_t count = 0;
  int32_t nextSize = 0;  // records to read at the next refill
  std::vector<uint8_t> bytes;
};

struct DirectoryState {
  EntryScan scan;
  RecordFile entries;
  RecordFile descriptions;
  uint8_t header[DirectoryHeaderView::kSize] = {};
  std::string areaName;  // capacity 8
  std::string areaPath;  // capacity 60
};
DirectoryState& Dir();

void StartDirectory();  // unit start-up: registers the exit step
void ResetDirectory();

uint8_t NameCompare(const uint8_t* key, const uint8_t* node);
uint8_t DateCompare(const uint8_t* key, const uint8_t* node);

// Opens the entry file path + name + ".VT2" (and, when asked, the description
// file path + name + ".EDF", created when missing), closing the directory
// that was open. Returns false when the entry file cannot be opened.
bool OpenDirectory(const std::string& path, const std::string& name, bool withDescriptions);
void CloseDirectory();
void ReadEntry(RecordNumber r, uint8_t* buffer);
void WriteEntry(RecordNumber r, const uint8_t* buffer);
RecordNumber FindEntry(const std::string& name, uint8_t* buffer);
// Returns false when the lock could not be had (r untouched); otherwise r is
// the new record or 0 when the name exists.
bool InsertEntry(uint8_t* entry, RecordNumber& r, bool linkList);
bool DeleteEntry(const std::string& name, bool freeDescription);
std::string EntryLocation(const std::string& filesPath, const uint8_t* entry);
TextLineList* ReadLongDescription(int32_t first);
int32_t WriteLongDescription(const TextLineList* list);
void FreeLongDescription(int32_t first);
std::string FilesPath();

// Entry field helpers.
std::string EntryName(const uint8_t* entry);

}  // namespace fw
