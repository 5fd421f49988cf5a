// Record files: open and create, the 12-byte file header, positioned
// transfers with retries, the node-wide region lock, header holds, the
// error line, IoStatus and the exit report.
// Design: doc/architecture.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recfile/cache.h"
#include "recfile/layout.h"

namespace fw {

// Any binary file opened for byte-addressed transfers.
struct BinaryFile {
  int handle = -1;
  std::string path;  // path name as given (DOS or host form)
  // The length as the own handle last saw it, moved on by this program's
  // own writes; -1 when not known.
  int64_t knownLength = -1;
  // Writes made through this object: a copy of bytes read before is still
  // what this program last left there while the count is the same.
  uint32_t writes = 0;
};

// The order of the ordered list as this run last saw it (recfile/list.cpp):
// with it, an insert far down the list finds its place in a few reads,
// checked under the lock, instead of a walk from the head.
struct ListOrder {
  std::vector<int32_t> nodes;  // from the head
  const void* compare = nullptr;  // the comparison the list is ordered by
  bool valid = false;
  int32_t longWalks = 0;  // inserts that walked far from the head
};

struct RecordFile {
  BinaryFile file;
  bool isOpen = false;
  int16_t lockDepth = 0;
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  uint8_t header[12] = {};
  int16_t holdDepth = 0;
  uint8_t tree[12] = {};
  bool treeValid = false;
  bool headerChanged = false;
  bool lengthFresh = false;
  // The length was looked up inside the current lock: RecordCount uses it
  // (with this program's own writes) until the last Unlock.
  bool countFresh = false;
  int64_t lockRegion = 0;  // offset of the region that the file lock holds
  RecordCache cache;  // valid only inside the outermost lock (recfile/cache.h)
  ListOrder listOrder;

  const std::string& path() const { return file.path; }
};

// ---- Shared engine state ---------------------------------------------------------

struct EngineState {
  int16_t ioStatus = 0;
  // The code of the READ or WRITE failure that ended the program: the exit
  // report shows it even when closing files at exit changed IoStatus.
  int16_t haltStatus = 0;
  bool multinodeLocking = false;  // the file lock is the BBS's own, on the file header
  int16_t dosVersion = 0;
  // LOCK errors reported so far (each one a change that was skipped) and
  // the file of the last one; the program above reads them to say what
  // it skipped.
  int32_t lockRefusals = 0;
  int16_t lastRefusedCode = 0;
  std::string lastRefusedPath;
};
EngineState& Engine();
// Convenience accessors under the names the other units use.
inline int16_t& IoStatus() { return Engine().ioStatus; }
inline bool& MultinodeLocking() { return Engine().multinodeLocking; }
inline int16_t& DosVersion() { return Engine().dosVersion; }
constexpr int32_t kDefaultGrowth = 16;

// Where the runs of this program exclude each other when the installation
// has one node. The BBS takes no lock there, so the FileHeader is left
// alone and the region lies where no DOS program reads, writes or locks:
// a DOS lock has a 32-bit offset and a 32-bit length and so ends below
// 8 GiB (DOS programs lock ranges beyond a file's end as semaphores, and
// the emulators keep their share modes at 4 GiB); 1 TiB is beyond all of
// it and beyond the end of any record file, whose positions are 32-bit.
constexpr int64_t kSoleNodeRegion = int64_t{1} << 40;

// Engine start-up (registers ExitReport) and reset for tests.
void StartRecordEngine();
void ResetRecordEngine();

// ---- Record file operations ----------------------------------------------------
//
// Records are numbered from 1. Unless it says otherwise, an operation that
// fails to read or write the file ends the program: it reports the READ or
// WRITE error line (ReportFileError) and exits with code 2.

// A closed file with no header, no lock and no cache (the path is kept).
void InitRecordFile(RecordFile& f);
void SetRecordFilePath(RecordFile& f, const std::string& path);
// The record size and data offset that CreateRecordFile gives a new file.
void SetRecordLayout(RecordFile& f, uint16_t recordSize, int32_t dataOffset);
// Opens the file at f's path read/write, closing it first when open, and
// reads its header (record size and data offset). False when the open
// fails (the code is in IoStatus); the header is not checked (see
// CheckRecordLayout).
bool OpenRecordFile(RecordFile& f);
// Creates (or truncates) the file with f.recordSize and an extension area
// of f.dataOffset zero bytes behind the header, then `initialRecords` free
// records (kDefaultGrowth when negative). False when the create fails.
bool CreateRecordFile(RecordFile& f, int32_t initialRecords);
// Writes a held header, gives up every lock level and closes; a closed file
// is left as it is.
void CloseRecordFile(RecordFile& f);
// Whole records behind the data offset by the file's length; 0 when the
// record size is 0, below 0 when the file is shorter than its data offset.
int32_t RecordCount(RecordFile& f);
// File position of record n in the 32 bits of the BBS (wraps; see RecordOffset).
int32_t RecordPosition(const RecordFile& f, RecordNumber n);

// Positioned transfers with the retry rules; a final failure reports the
// READ or WRITE error line and ends the program with exit code 2.
void ReadAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count);
// ReadAt for a walk that only looks: under the lock the bytes it reads from
// the disk are not kept as the "before" of the change.
void PeekAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count);
void WriteAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count);
// WriteAt's retries, but the final status is returned, not reported, so
// that the caller can clean up before it reports the failure.
int TryWriteAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count);
// Makes the own handle see a length that another node's handle wrote, by
// copying the tail through it. Does nothing when a second open fails.
void RefreshLength(BinaryFile& file);
// RefreshLength once per lock (every time when the file is not locked).
void EnsureLengthFresh(RecordFile& f);
// Commits the file's writes to disk; a closed file is ignored.
void CommitFile(BinaryFile& file);
int64_t FileLength(BinaryFile& file);  // as the file's own handle sees it; 0 on failure

// Takes the node-wide region lock (nested calls count levels) and, at the
// outermost level, a record cache of up to `cacheCapacity` records (0:
// none). False when the lock could not be had after the retries: the LOCK
// error line is shown and nothing is held. The region is the file header
// when MultinodeLocking(), else kSoleNodeRegion; a missing SHARE ends the
// program, and so does DOS before 3.3 on the file header.
bool Lock(RecordFile& f, int16_t cacheCapacity);
// Lock with no cache, for work that may be left to a later run: a lock
// that cannot be had shows no error line and leaves IoStatus as it was.
bool LockQuietly(RecordFile& f);
// Gives up one lock level; the last writes the cache back first and shows
// the UNLOCK error line when the region cannot be released. Unlocked: no-op.
void Unlock(RecordFile& f);
// True while the file is locked (at any level); the levels held.
bool IsLocked(const RecordFile& f);
int16_t LockDepth(const RecordFile& f);
// The offset of the region the lock holds (valid while locked).
int64_t LockedRegion(const RecordFile& f);
// For tests that leave a file damaged or a lock broken on purpose: forgets
// the lock levels (or the header holds) without releasing anything, so
// that closing the file writes nothing back.
void ResetLockDepthForTest(RecordFile& f);
void ResetHoldDepthForTest(RecordFile& f);

// Reads the file header into f.header, unless a hold keeps it.
void ReadHeader(RecordFile& f);
// Writes f.header under the lock, after the cache; while held it is only
// marked changed (ReleaseHeader writes it). Does nothing when the lock fails.
void WriteHeader(RecordFile& f);
// Locks (as Lock), reads the header and keeps it in memory until the
// matching ReleaseHeader. False when the lock could not be had.
bool HoldHeader(RecordFile& f, int16_t cacheCapacity);
// Ends one hold; the last writes a changed header. Unlocks once.
void ReleaseHeader(RecordFile& f);
// True while a held header was changed and is not yet written.
bool HeaderWritePending(const RecordFile& f);
// The first record of the free chain in f.header (0: none), and its change
// in memory (WriteHeader writes it).
int32_t HeaderFirstFree(const RecordFile& f);
void SetHeaderFirstFree(RecordFile& f, int32_t r);

// Record r (from 1) into or from a buffer of f.recordSize bytes, through the
// cache while the file is locked. r < 1 or a record size of 0 reports a
// READ (WRITE) error; a read past the end of the file is a READ error.
void ReadRecord(RecordFile& f, RecordNumber r, void* buffer);
// ReadRecord of one record alone, for walks: no read-ahead and nothing put
// in the cache (a cached image still comes from the cache).
void PeekRecord(RecordFile& f, RecordNumber r, void* buffer);
void WriteRecord(RecordFile& f, RecordNumber r, const void* buffer);

enum class ErrorKind { Lock, Unlock, Read, Write };
// Shows "<KIND> Error <code> on file <path>" and sets IoStatus; READ and
// WRITE errors end the program with exit code 2, LOCK and UNLOCK return.
void ReportFileError(BinaryFile& file, ErrorKind kind, int code);
// The exit step: shows the I/O error code of the run (and a hint for codes
// 4 and 100), if any.
void ExitReport();

// Owners that open a file whose header does not fit their layout report it
// as a READ error with code 100 (exit code 2). The record size must equal
// `recordSize`, or lie in 1..recordSize when `atMost` is set; the data offset
// must lie between `minDataOffset` (at least 12) and the file length.
void CheckRecordLayout(RecordFile& f, uint16_t recordSize, bool atMost = false,
                       int32_t minDataOffset = FileHeaderView::kSize);

// File position of record n in 64 bits (never wraps; below 0 for n < 1 in
// files whose data offset is smaller than a record).
int64_t RecordOffset(const RecordFile& f, RecordNumber n);
// True when 1 <= r <= RecordCount (the length is refreshed before a record
// beyond the count is refused).
bool RecordInFile(RecordFile& f, RecordNumber r);

// Scratch space for one record: inline up to 1024 bytes, so that the
// per-access paths allocate nothing for the usual record sizes.
class RecordBuffer {
 public:
  explicit RecordBuffer(size_t size) : size_(size) {
    if (size > kInline) heap_.assign(size, 0);
  }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  uint8_t* data() { return size_ > kInline ? heap_.data() : inline_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kInline = 1024;
  size_t size_;
  uint8_t inline_[kInline] = {};
  std::vector<uint8_t> heap_;
};

}  // namespace fw
