// Record files: open and create, the node-wide region lock, header access
// and records.
#include "recfile/recfile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/coding.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/timer.h"
#include "recfile/cache.h"
#include "recfile/held.h"

namespace fw {

namespace {

constexpr int kRetryWaitTicks = 9;
constexpr int kRegionLockAttempts = 46;

OpenRecoveryStep& RecoveryStep() {
  static OpenRecoveryStep step = nullptr;
  return step;
}

void ResetLockState(RecordFile& f) {
  f.lockDepth = 0;
  f.holdDepth = 0;
  f.treeValid = false;
  f.headerChanged = false;
  f.lengthFresh = false;
  f.countFresh = false;
  f.file.knownLength = -1;
  f.lockRegion = 0;
  f.readOnly = false;
  f.listOrder = ListOrder{};
  DiscardHeldWrites(f.file);
  f.cache.capacity = 0;
  f.cache.count = 0;
  f.cache.nextVictim = 0;
  f.cache.entries.clear();
  f.cache.index.clear();
  f.cache.store.clear();
  f.cache.changed.clear();
  f.cache.changedCount = 0;
}

// DOS function 5Ch with its retry rules, on the FileHeader when the
// installation has more than one node, else on the region of this program's
// own runs. An unlock releases the region that the lock took. Returns 0 or
// the last code after the attempts ran out; the codes that no retry can mend
// end the program. A read-only file takes the region shared: it excludes
// the writers' lock as another writer does, but not other readers.
int RegionLock(RecordFile& f, bool unlock) {
  if (!unlock) f.lockRegion = MultinodeLocking() ? 0 : kSoleNodeRegion;
  // Only the BBS's own region needs the DOS version that multinode systems do.
  if (f.lockRegion == 0 && DosVersion() < 33) {
    OutLine("DOS 3.3 or higher is required for running multinode systems.");
    Halt(2);
  }
  int code = 0;
  for (int attempt = 1; attempt <= kRegionLockAttempts; ++attempt) {
    code = f.readOnly ? Dos().LockRegionShared(f.file.handle, unlock, f.lockRegion, FileHeaderView::kSize)
                      : Dos().LockRegion(f.file.handle, unlock, f.lockRegion, FileHeaderView::kSize);
    if (code == 0) return 0;
    const char* fatal = nullptr;
    if (code == kDosInvalidFunction) fatal = "Share not detected.  Load SHARE.EXE or equivalent.";
    if (code == kDosInvalidHandle) fatal = "Invalid file handle";
    if (code == kDosSharingBufferExceeded) fatal = "SHARE buffer overflow";
    if (fatal) {
      OutNewLine();
      OutLine(fatal);
      Halt(2);
    }
    if (attempt < kRegionLockAttempts) WaitTicks(kRetryWaitTicks);
  }
  return code;
}

// The header goes to disk after every record changed in the cache, so that
// a free chain head never names a record whose free mark is not yet written.
void WriteHeaderNow(RecordFile& f) {
  FlushCache(f);
  WriteAt(f.file, f.header, 0, FileHeaderView::kSize);
}

}  // namespace

void SetOpenRecoveryStep(OpenRecoveryStep step) { RecoveryStep() = step; }

// ---- Objects -------------------------------------------------------------------

void InitRecordFile(RecordFile& f) {
  f.isOpen = false;
  f.file.handle = -1;
  f.recordSize = 0;
  f.dataOffset = 0;
  std::memset(f.header, 0, sizeof f.header);
  std::memset(f.tree, 0, sizeof f.tree);
  ResetLockState(f);
}

void SetRecordFilePath(RecordFile& f, const std::string& path) { f.file.path = path; }

void SetRecordLayout(RecordFile& f, uint16_t recordSize, int32_t dataOffset) {
  f.recordSize = recordSize;
  f.dataOffset = dataOffset;
}

bool OpenRecordFile(RecordFile& f) {
  if (f.isOpen) CloseRecordFile(f);
  f.isOpen = false;
  int handle = -1;
  int code = Dos().Open(f.file.path, handle, false);
  IoStatus() = static_cast<int16_t>(code);
  if (code != 0) return false;
  f.file.handle = handle;
  ResetLockState(f);
  f.isOpen = true;
  ReadHeader(f);
  f.recordSize = ConstFileHeaderView(f.header).recordSize();
  f.dataOffset = ConstFileHeaderView(f.header).dataOffset();
  if (OpenRecoveryStep step = RecoveryStep()) step(f);
  return true;
}

bool CreateRecordFile(RecordFile& f, int32_t initialRecords) {
  if (f.isOpen) CloseRecordFile(f);
  f.isOpen = false;
  int handle = -1;
  // Never through a link: a new file where nothing is, else a plain file
  // of one name there cut to nothing (a link, or a file with another name
  // besides, is refused).
  int code = Dos().CreateNew(f.file.path, handle);
  if (code == kDosFileExists) {
    code = Dos().OpenOwn(f.file.path, handle, false);
    if (code == kDosOk) code = Dos().Truncate(handle, 0);
    if (code != kDosOk && handle >= 0) {
      Dos().Close(handle);
      handle = -1;
    }
  }
  IoStatus() = static_cast<int16_t>(code);
  if (code != 0) return false;
  f.file.handle = handle;
  const int32_t extension = std::max<int32_t>(f.dataOffset, 0);
  f.dataOffset = extension + FileHeaderView::kSize;
  std::memset(f.header, 0, sizeof f.header);
  FileHeaderView(f.header).setFormat(FileHeaderView::kFormatWord);
  FileHeaderView(f.header).setRecordSize(f.recordSize);
  FileHeaderView(f.header).setDataOffset(f.dataOffset);
  FileHeaderView(f.header).setFirstFree(0);
  ResetLockState(f);
  f.isOpen = true;
  WriteHeader(f);
  if (extension > 0) {
    std::vector<uint8_t> zeros(static_cast<size_t>(extension), 0);
    WriteAt(f.file, zeros.data(), FileHeaderView::kSize, static_cast<uint32_t>(extension));
  }
  ExtendFile(f, initialRecords >= 0 ? initialRecords : kDefaultGrowth);
  return true;
}

void ExtendFile(RecordFile& f, int32_t count) {
  if (count <= 0) return;
  if (f.recordSize == 0) {
    ReportFileError(f.file, ErrorKind::Write, kDosShortWrite);
    return;
  }
  const size_t rs = f.recordSize;
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * rs, 0);
  EnsureLengthFresh(f);
  ReadHeader(f);
  int32_t c = RecordCount(f);
  if (c < 0) c = 0;  // a file shorter than its data offset grows from record 1
  const int32_t oldHead = HeaderFirstFree(f);
  for (int32_t i = 1; i <= count; ++i) {
    // The free mark (status 255, byte 1 zero, the next free record), cut to
    // the record size.
    uint8_t link[RecordHeadView::kLinkSize] = {};
    RecordHeadView(link).setStatus(RecordHeadView::kFree);
    RecordHeadView(link).setFreeNext(i == count ? oldHead : c + i + 1);
    std::memcpy(buffer.data() + static_cast<size_t>(i - 1) * rs, link,
                std::min<size_t>(rs, sizeof link));
  }
  WriteAt(f.file, buffer.data(), RecordOffset(f, c + 1), static_cast<uint32_t>(buffer.size()));
  CommitFile(f.file);
  SetHeaderFirstFree(f, c + 1);
  WriteHeader(f);
}

void CloseRecordFile(RecordFile& f) {
  if (!f.isOpen) return;
  if (f.lockDepth > 0) {
    // A hold still open keeps a deferred header write; it goes out while the
    // region is still ours, so no node sees records without their header.
    if (f.holdDepth > 0) {
      f.holdDepth = 0;
      if (f.headerChanged) WriteHeaderNow(f);
      f.headerChanged = false;
    }
    f.lockDepth = 1;
    Unlock(f);
  }
  DiscardHeldWrites(f.file);
  // The redo journal this run kept goes when no other run keeps it open;
  // its removal is decided under the file's lock.
  BinaryFile journal = LetGoOfRedoJournal(f.file);
  if (journal.handle >= 0) {
    if (LockQuietly(f)) {
      RemoveRedoJournalIfUnused(journal);
      Unlock(f);
      ForgetHeldWrites(f.file);
    }
    Dos().Close(journal.handle);
  }
  Dos().Close(f.file.handle);
  f.file.handle = -1;
  f.file.knownLength = -1;
  f.isOpen = false;
}

int32_t RecordPosition(const RecordFile& f, RecordNumber n) {
  uint32_t p = (static_cast<uint32_t>(n) - 1u) * f.recordSize + static_cast<uint32_t>(f.dataOffset);
  return static_cast<int32_t>(p);
}


bool RecordInFile(RecordFile& f, RecordNumber r) {
  if (r < 1) return false;
  // Files only grow: a record within the length seen last is in the file,
  // with or without the lock.
  if (f.file.knownLength >= 0 && r <= RecordCountOfLength(f, f.file.knownLength)) return true;
  if (r <= RecordCount(f)) return true;
  EnsureLengthFresh(f);
  f.countFresh = false;  // asked beyond the length: look it up again
  return r <= RecordCount(f);
}

// ---- Transfers -------------------------------------------------------------------

void EnsureLengthFresh(RecordFile& f) {
  if (f.lockDepth == 0 || !f.lengthFresh) RefreshLength(f.file);
  f.lengthFresh = true;
}

// ---- Lock ----------------------------------------------------------------------------

namespace {

bool TakeLock(RecordFile& f, int16_t cacheCapacity, bool report) {
  if (f.lockDepth > 0) {
    ++f.lockDepth;
    return true;
  }
  int code = RegionLock(f, false);
  if (code != 0) {
    if (report) ReportFileError(f.file, ErrorKind::Lock, code);
    return false;
  }
  f.lockDepth = 1;
  f.lengthFresh = false;
  f.countFresh = false;
  NoteLockTaken();
  BeginHeldWrites(f.file);
  SetUpCache(f, cacheCapacity);
  return true;
}

}  // namespace

bool Lock(RecordFile& f, int16_t cacheCapacity) { return TakeLock(f, cacheCapacity, true); }

bool LockQuietly(RecordFile& f) { return TakeLock(f, 0, false); }

void Unlock(RecordFile& f) {
  if (f.lockDepth <= 0) return;
  --f.lockDepth;
  if (f.lockDepth > 0) return;
  f.treeValid = false;
  f.lengthFresh = false;
  f.countFresh = false;
  DropCache(f);
  EndHeldWrites(f.file);
  int code = RegionLock(f, true);
  if (code != 0) ReportFileError(f.file, ErrorKind::Unlock, code);
  NoteLockReleased();
}

// ---- Header ----------------------------------------------------------------------------

void ReadHeader(RecordFile& f) {
  if (f.holdDepth > 0) return;
  ReadAt(f.file, f.header, 0, FileHeaderView::kSize);
}

void WriteHeader(RecordFile& f) {
  if (f.holdDepth > 0) {
    f.headerChanged = true;
    return;
  }
  if (!Lock(f, 0)) return;
  WriteHeaderNow(f);
  Unlock(f);
}

bool HoldHeader(RecordFile& f, int16_t cacheCapacity) {
  if (!Lock(f, cacheCapacity)) return false;
  ReadHeader(f);
  ++f.holdDepth;
  return true;
}

void ReleaseHeader(RecordFile& f) {
  if (f.holdDepth <= 0) return;
  --f.holdDepth;
  if (f.holdDepth == 0 && f.headerChanged) {
    WriteHeaderNow(f);
    f.headerChanged = false;
  }
  Unlock(f);
}

int32_t HeaderFirstFree(const RecordFile& f) { return ConstFileHeaderView(f.header).firstFree(); }

void SetHeaderFirstFree(RecordFile& f, int32_t r) { FileHeaderView(f.header).setFirstFree(r); }

// ---- Reports ----------------------------------------------------------------------------

void CheckRecordLayout(RecordFile& f, uint16_t recordSize, bool atMost, int32_t minDataOffset) {
  bool fits = atMost ? (f.recordSize >= 1 && f.recordSize <= recordSize)
                     : f.recordSize == recordSize;
  const int64_t lowest = std::max<int32_t>(minDataOffset, FileHeaderView::kSize);
  if (f.dataOffset < lowest || f.dataOffset > FileLength(f.file)) fits = false;
  if (!fits) ReportFileError(f.file, ErrorKind::Read, kDosShortRead);
}

bool IsLocked(const RecordFile& f) { return f.lockDepth > 0; }
int16_t LockDepth(const RecordFile& f) { return f.lockDepth; }
int64_t LockedRegion(const RecordFile& f) { return f.lockRegion; }
void ResetLockDepthForTest(RecordFile& f) { f.lockDepth = 0; }
void ResetHoldDepthForTest(RecordFile& f) { f.holdDepth = 0; }
bool HeaderWritePending(const RecordFile& f) { return f.headerChanged; }

}  // namespace fw
