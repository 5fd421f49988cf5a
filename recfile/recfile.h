// Record files: open and create, the 12-byte file header, the node-wide
// region lock, header holds and records. Transfers, IoStatus and the error
// line are the layer below (recfile/transfer.h).
// Design: doc/architecture.md ("The record-file stack").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recfile/cache.h"
#include "recfile/filestate.h"
#include "recfile/layout.h"
#include "recfile/transfer.h"

namespace fw {

constexpr int32_t kDefaultGrowth = 16;

// Where the runs of this program exclude each other when the installation
// has one node. The BBS takes no lock there, so the FileHeader is left
// alone and the region lies where no DOS program reads, writes or locks:
// a DOS lock has a 32-bit offset and a 32-bit length and so ends below
// 8 GiB (DOS programs lock ranges beyond a file's end as semaphores, and
// the emulators keep their share modes at 4 GiB); 1 TiB is beyond all of
// it and beyond the end of any record file, whose positions are 32-bit.
constexpr int64_t kSoleNodeRegion = int64_t{1} << 40;

// What an open does about a change that a killed run left behind: the
// recovery unit (recfile/recovery.h) installs its step when the engine
// starts (recfile/engine.h); without one an open does nothing about it.
using OpenRecoveryStep = void (*)(RecordFile& f);
void SetOpenRecoveryStep(OpenRecoveryStep step);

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
// Creates the file with f.recordSize and an extension area of f.dataOffset
// zero bytes behind the header, then `initialRecords` free records
// (kDefaultGrowth when negative). An existing plain file of one name is cut
// to nothing first; a link, or a file with another name besides, is never
// opened (kDosLinkRefused). False when the create fails.
bool CreateRecordFile(RecordFile& f, int32_t initialRecords);
// Appends `count` free records at the end of the file, chained in front of
// the old chain, and writes the header. A record size of 0 is a WRITE error.
void ExtendFile(RecordFile& f, int32_t count);
// Writes a held header, gives up every lock level and closes; a closed file
// is left as it is.
void CloseRecordFile(RecordFile& f);
// File position of record n in the 32 bits of the BBS (wraps; see RecordOffset).
int32_t RecordPosition(const RecordFile& f, RecordNumber n);

// RefreshLength once per lock (every time when the file is not locked).
void EnsureLengthFresh(RecordFile& f);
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

// Owners that open a file whose header does not fit their layout report it
// as a READ error with code 100 (exit code 2). The record size must equal
// `recordSize`, or lie in 1..recordSize when `atMost` is set; the data offset
// must lie between `minDataOffset` (at least 12) and the file length.
void CheckRecordLayout(RecordFile& f, uint16_t recordSize, bool atMost = false,
                       int32_t minDataOffset = FileHeaderView::kSize);

// True when 1 <= r <= RecordCount (the length is refreshed before a record
// beyond the count is refused).
bool RecordInFile(RecordFile& f, RecordNumber r);

}  // namespace fw
