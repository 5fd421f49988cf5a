// Read-only access to a file area's directory for the admin tool: a probe
// of a record file's header that never ends the program, and one snapshot
// of an area (the directory header and every entry, with the long
// descriptions when asked) read under one hold of the entry file's lock.
// Layouts: doc/file-formats.md; design: doc/architecture.md ("Reading an
// area").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recfile/recfile.h"

namespace fw {

// What a look at a record file's 12-byte header found.
enum class HeaderState { Ok, Missing, Unreadable, Damaged };
struct HeaderCheck {
  HeaderState state = HeaderState::Ok;
  std::string problem;  // what is wrong, for Unreadable and Damaged
  int dosCode = 0;      // the DOS error of an Unreadable file
  int64_t length = 0;
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  int32_t firstFree = 0;
  int64_t partialBytes = 0;  // bytes of a partial last record (Ok, but worth a word)
};

// A DOS code as the probe's messages name it ("access denied").
std::string DosCodeText(int code);

// Reads the header of `path` through a read-only handle, without the
// engine (which ends the program on a short file), and checks it against
// the layout the owner expects: the record size and a data offset from
// `minDataOffset` to the file's length. The free chain is left to the
// checker. With `smallestSize` set, any record size from it to
// `recordSize` fits.
HeaderCheck ProbeRecordFile(const std::string& path, uint16_t recordSize, int32_t minDataOffset,
                            uint16_t smallestSize = 0);
// The probe with the layouts of an entry file (.VT2: 256-byte entries
// behind the directory header) and of a description file (.EDF).
HeaderCheck ProbeEntryFile(const std::string& path);
HeaderCheck ProbeDescriptionFile(const std::string& path);

// Opens a record file for reading: read/write when this user may write it
// (as every other opener does), otherwise read-only (`readOnly` set), so
// that a command that only reads works on an installation it may not
// change. A read-only file takes the shared (read) kind of the file lock.
// False when neither open succeeds (the DOS code is in IoStatus).
bool OpenForReading(RecordFile& f, bool& readOnly);

// The lock of a file opened by OpenForReading, taken (Lock) and given up;
// a read-only file takes it shared. A refused lock returns false
// with its error line shown and IoStatus cleared: the caller says what was
// left unread, and the refusal does not become the run's exit status.
bool LockForReading(RecordFile& f, bool readOnly);
void UnlockForReading(RecordFile& f, bool readOnly);

// The directory header's files path of an open entry file.
std::string ReadFilesPath(RecordFile& entries);

// The directory header's files path of the entry file at `path`, read
// through a read-only handle without the engine; "" when it cannot be read.
std::string PeekFilesPath(const std::string& path);

// What a reader does with what a killed run left beside the entry file.
enum class Recovery {
  kFinish,          // finish it under the lock (read-only files: as kReadAsFinished)
  kReportOnly,      // leave it; say it is there (AreaSnapshot::leftBehind)
  // Read the area as the finished change leaves it, writing nothing
  // (AreaSnapshot::leftBehind set).
  kReadAsFinished,
};

// The order of AreaSnapshot::entries.
enum class EntryOrder {
  kRecords,   // every entry in use, by record number
  kNames,     // every entry in use, sorted by name (ties by record number)
  kTree,      // the name tree's order (entries off the tree are not met)
  kDateList,  // the date list from its head, newest first
};

// One entry as read: its record and bytes, and its long description.
struct ListedEntry {
  RecordNumber record = 0;
  std::vector<uint8_t> bytes;          // the 256-byte entry
  std::vector<std::string> longLines;  // as stored (code page 437), when asked for
};

struct SnapshotRequest {
  bool longDescriptions = false;
  EntryOrder order = EntryOrder::kNames;
  Recovery recovery = Recovery::kFinish;
};

enum class SnapshotStatus {
  kRead,
  kMissing,     // no entry file
  kDamaged,     // the probe refused it (AreaSnapshot::probe says why)
  kCannotOpen,  // neither read/write nor read-only (AreaSnapshot::dosCode)
  kLocked,      // another node holds the lock
};

struct AreaSnapshot {
  std::string entryPath, descriptionPath;
  HeaderCheck probe;   // of the entry file
  bool readOnly = false;  // opened without write access
  int dosCode = 0;     // of kCannotOpen
  std::string filesPath;  // the directory header's files path
  std::vector<ListedEntry> entries;
  // Long descriptions asked for, and the description file is there but
  // could not be read: why ("DOS error 5", or the probe's problem). The
  // entries are read without their long descriptions then.
  std::string descriptionTrouble;
  bool leftBehind = false;  // a killed run's journal was left as it is
};

// Reads the area directory `directoryPath` + `name` (.VT2, .EDF) as one
// snapshot. Survives a damaged file: the header is probed first, every
// walk is bounded by the record count and meets each record once, and a
// long description out of range is left out.
SnapshotStatus ReadAreaSnapshot(const std::string& directoryPath, const std::string& name,
                                const SnapshotRequest& request, AreaSnapshot& out);

}  // namespace fw
