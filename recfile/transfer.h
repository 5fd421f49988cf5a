// Transfers: any binary file opened for byte-addressed reads and writes,
// with the retry rules, commits, the READ/WRITE/LOCK error line, IoStatus
// and the exit report. The bottom of the record-file stack.
// Design: doc/architecture.md ("The record-file stack").
#pragma once

#include <cstdint>
#include <string>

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

// ---- Holding -------------------------------------------------------------------------

// While a record file is locked, the layer above (recfile/held.h) holds its
// writes in memory. It answers here for the files it holds, so that this
// layer needs nothing of it: a write it takes does not reach the disk, and a
// read sees the held bytes over the disk's.
class WriteHold {
 public:
  // Takes a write; false when it is not held (it goes to the disk).
  virtual bool Take(const void* buffer, int64_t position, uint32_t count) = 0;
  // A commit in its place among the held writes; false when not held.
  virtual bool TakeCommit() = 0;
  // The part [from, to) of a read that the disk must give (from >= to: none).
  virtual void DiskPart(int64_t position, uint32_t count, int64_t& from, int64_t& to) const = 0;
  // Bytes the disk gave to a read (`note`: kept as the "before" of a change).
  virtual void NoteDiskRead(const void* buffer, int64_t position, uint32_t count) = 0;
  // Puts the held bytes over a read.
  virtual void Apply(void* buffer, int64_t position, uint32_t count) const = 0;
  // The length once the held writes are made, from the disk's.
  virtual int64_t Length(int64_t diskLength) = 0;

 protected:
  ~WriteHold() = default;
};
// Finds the hold of a file (nullptr: none); installed by the holding layer.
using WriteHoldFinder = WriteHold* (*)(const BinaryFile& file);
void SetWriteHoldFinder(WriteHoldFinder finder);

// ---- Transfers ---------------------------------------------------------------------------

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
// Commits the file's writes to disk; a closed file is ignored.
void CommitFile(BinaryFile& file);
int64_t FileLength(BinaryFile& file);  // as the file's own handle sees it; 0 on failure

// ---- Reports ---------------------------------------------------------------------------

enum class ErrorKind { Lock, Unlock, Read, Write };
// Shows "<KIND> Error <code> on file <path>" and sets IoStatus; READ and
// WRITE errors end the program with exit code 2, LOCK and UNLOCK return.
void ReportFileError(BinaryFile& file, ErrorKind kind, int code);
// The exit step: shows the I/O error code of the run (and a hint for codes
// 4 and 100), if any.
void ExitReport();

}  // namespace fw
