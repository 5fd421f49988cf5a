// Record files: open and create, positioned transfers with retries, the
// node-wide region lock, header access, the error line and the exit report.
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
#include "recfile/freechain.h"
#include "recfile/redo.h"

namespace fw {

namespace {

constexpr int kTransferRetryLimit = 120;  // code 5: 121 attempts in all
constexpr int kRetryWaitTicks = 9;
constexpr int kRegionLockAttempts = 46;
constexpr int kExitReportWaitTicks = 4;
constexpr int32_t kDesqViewSliceTicks = 36;
constexpr uint32_t kTailChunk = 65535;

void ResetLockState(RecordFile& f) {
  f.lockDepth = 0;
  f.holdDepth = 0;
  f.treeValid = false;
  f.headerChanged = false;
  f.lengthFresh = false;
  f.countFresh = false;
  f.file.knownLength = -1;
  f.lockRegion = 0;
  f.listOrder = ListOrder{};
  DiscardHeldWrites(f);
  f.cache.capacity = 0;
  f.cache.count = 0;
  f.cache.nextVictim = 0;
  f.cache.entries.clear();
  f.cache.index.clear();
  f.cache.store.clear();
  f.cache.changed.clear();
  f.cache.changedCount = 0;
}

// One positioned transfer as the file layer sees it.
int Transfer(BinaryFile& file, bool write, void* buffer, int64_t position, uint32_t count) {
  if (file.handle < 0) return kDosFileNotOpen;
  if (position < 0) return write ? kDosShortWrite : kDosShortRead;
  if (count == 0) return kDosOk;
  return write ? Dos().Write(file.handle, position, buffer, count)
               : Dos().Read(file.handle, position, buffer, count);
}

// Returns the final status; reports it (and ends the program) unless
// `report` is false.
int TransferWithRetries(BinaryFile& file, bool write, void* buffer, int64_t position,
                        uint32_t count, bool report = true) {
  IoStatus() = 0;
  int retries = 0;
  bool first = true;
  int status = 0;
  for (;;) {
    bool again = false;
    status = Transfer(file, write, buffer, position, count);
    IoStatus() = static_cast<int16_t>(status);
    if (status == kDosShortRead && first) {
      RefreshLength(file);
      again = true;
    }
    if (status == kDosAccessDenied || status == kDosLockViolation) {
      WaitTicks(kRetryWaitTicks);
      ++retries;
    }
    first = false;
    if (again) continue;
    if (status == kDosAccessDenied && retries <= kTransferRetryLimit) continue;
    break;
  }
  IoStatus() = static_cast<int16_t>(status);
  if (write && status == 0) {
    ++file.writes;
    if (file.knownLength >= 0) file.knownLength = std::max<int64_t>(file.knownLength, position + count);
  }
  if (Timer().multitaskerKind == kDesqView &&
      static_cast<int32_t>(Dos().BiosTicks() - static_cast<uint32_t>(Timer().lastReleaseTicks)) >=
          kDesqViewSliceTicks) {
    GiveUpTimeSlice();
  }
  if (status != 0 && report) ReportFileError(file, write ? ErrorKind::Write : ErrorKind::Read, status);
  return status;
}

// DOS function 5Ch with its retry rules, on the FileHeader when the
// installation has more than one node, else on the region of this program's
// own runs. An unlock releases the region that the lock took. Returns 0 or
// the last code after the attempts ran out; the codes that no retry can mend
// end the program.
int RegionLock(RecordFile& f, bool unlock) {
  if (!unlock) f.lockRegion = MultinodeLocking() ? 0 : kSoleNodeRegion;
  // Only the BBS's own region needs the DOS version that multinode systems do.
  if (f.lockRegion == 0 && DosVersion() < 33) {
    OutLine("DOS 3.3 or higher is required for running multinode systems.");
    Halt(2);
  }
  int code = 0;
  for (int attempt = 1; attempt <= kRegionLockAttempts; ++attempt) {
    code = Dos().LockRegion(f.file.handle, unlock, f.lockRegion, FileHeaderView::kSize);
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

EngineState& Engine() {
  static EngineState state;
  return state;
}

void StartRecordEngine() {
  ResetRecordEngine();
  RegisterExitStep("record file engine", ExitReport);
}

void ResetRecordEngine() {
  Engine() = EngineState{};
  SetRedoRecoveryOnOpen(true);
  DosVersion() = static_cast<int16_t>(Dos().DosVersion());
}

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
  FinishRedoOnOpen(f);
  return true;
}

bool CreateRecordFile(RecordFile& f, int32_t initialRecords) {
  if (f.isOpen) CloseRecordFile(f);
  f.isOpen = false;
  int handle = -1;
  int code = Dos().Create(f.file.path, handle);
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
  DiscardHeldWrites(f);
  RemoveRedoJournal(f);
  Dos().Close(f.file.handle);
  f.file.handle = -1;
  f.file.knownLength = -1;
  f.isOpen = false;
}

int64_t FileLength(BinaryFile& file) {
  file.knownLength = -1;
  if (file.handle < 0) return 0;
  int64_t size = 0;
  if (Dos().FileSize(file.handle, size) != 0) return 0;
  if (HeldWrites* h = HeldWritesOf(file)) size = HeldLength(*h, size);
  file.knownLength = size;
  return size;
}

namespace {

int32_t CountOf(const RecordFile& f, int64_t length) {
  if (f.recordSize == 0) return 0;  // corrupt header: the file holds no records
  int64_t n = (length - f.dataOffset) / f.recordSize;
  n = std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(n);
}

}  // namespace

int32_t RecordCount(RecordFile& f) {
  if (f.recordSize == 0) return 0;
  // Under the lock no other node changes the length: it is looked up once
  // per lock, and this program's own writes keep it current.
  if (f.lockDepth > 0 && f.countFresh && f.file.knownLength >= 0) return CountOf(f, f.file.knownLength);
  const int64_t length = FileLength(f.file);
  f.countFresh = f.lockDepth > 0 && f.file.knownLength >= 0;
  return CountOf(f, length);
}

int32_t RecordPosition(const RecordFile& f, RecordNumber n) {
  uint32_t p = (static_cast<uint32_t>(n) - 1u) * f.recordSize + static_cast<uint32_t>(f.dataOffset);
  return static_cast<int32_t>(p);
}

int64_t RecordOffset(const RecordFile& f, RecordNumber n) {
  return (static_cast<int64_t>(n) - 1) * f.recordSize + f.dataOffset;
}

bool RecordInFile(RecordFile& f, RecordNumber r) {
  if (r < 1) return false;
  // Files only grow: a record within the length seen last is in the file,
  // with or without the lock.
  if (f.file.knownLength >= 0 && r <= CountOf(f, f.file.knownLength)) return true;
  if (r <= RecordCount(f)) return true;
  EnsureLengthFresh(f);
  f.countFresh = false;  // asked beyond the length: look it up again
  return r <= RecordCount(f);
}

// ---- Transfers -------------------------------------------------------------------

namespace {

// Under the lock a write is held until the last Unlock; it counts as made.
bool Held(BinaryFile& file, const void* buffer, int64_t position, uint32_t count) {
  HeldWrites* h = HeldWritesOf(file);
  if (!h || file.handle < 0 || position < 0 || count == 0) return false;
  HoldWrite(*h, file, buffer, position, count);
  IoStatus() = 0;
  ++file.writes;
  if (file.knownLength >= 0) file.knownLength = std::max<int64_t>(file.knownLength, position + count);
  return true;
}

void ReadAtNoting(BinaryFile& file, void* buffer, int64_t position, uint32_t count, bool note) {
  HeldWrites* h = HeldWritesOf(file);
  if (!h || position < 0 || count == 0) {
    TransferWithRetries(file, false, buffer, position, count);
    return;
  }
  // The disk gives what the held writes do not cover at either end.
  int64_t from = 0, to = 0;
  DiskPartOfRead(*h, position, count, from, to);
  if (from < to) {
    uint8_t* part = static_cast<uint8_t*>(buffer) + (from - position);
    TransferWithRetries(file, false, part, from, static_cast<uint32_t>(to - from));
    if (note) NoteDiskRead(*h, part, from, static_cast<uint32_t>(to - from));
  } else {
    IoStatus() = 0;
  }
  ApplyHeld(*h, buffer, position, count);
}

}  // namespace

void ReadAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count) {
  ReadAtNoting(file, buffer, position, count, true);
}

void PeekAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count) {
  ReadAtNoting(file, buffer, position, count, false);
}

void WriteAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count) {
  if (Held(file, buffer, position, count)) return;
  TransferWithRetries(file, true, const_cast<void*>(buffer), position, count);
}

int TryWriteAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count) {
  if (Held(file, buffer, position, count)) return 0;
  return TransferWithRetries(file, true, const_cast<void*>(buffer), position, count, false);
}

void RefreshLength(BinaryFile& file) {
  const int64_t own = FileLength(file);
  int handle = -1;
  int code = Dos().Open(file.path, handle, false);
  IoStatus() = static_cast<int16_t>(code);
  if (code != 0) return;
  BinaryFile second{handle, file.path};
  struct Closer {
    int h;
    ~Closer() { Dos().Close(h); }
  } closer{handle};
  const int64_t other = FileLength(second);
  if (other <= own) return;
  // Moving the tail through the own handle makes it see the new length.
  std::vector<uint8_t> tail(static_cast<size_t>(std::min<int64_t>(other - own, kTailChunk)));
  for (int64_t at = own; at < other;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(other - at, kTailChunk));
    ReadAt(second, tail.data(), at, n);
    WriteAt(file, tail.data(), at, n);
    at += n;
  }
}

void EnsureLengthFresh(RecordFile& f) {
  if (f.lockDepth == 0 || !f.lengthFresh) RefreshLength(f.file);
  f.lengthFresh = true;
}

void CommitFile(BinaryFile& file) {
  // The service layer has no handle duplication; its commit gives the
  // same guarantee on every DOS version.
  if (HeldWrites* h = HeldWritesOf(file)) {
    HoldCommit(*h);  // made in its place among the held writes
    return;
  }
  if (file.handle >= 0) Dos().Commit(file.handle);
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
  BeginHeldWrites(f);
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
  EndHeldWrites(f);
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

void ReportFileError(BinaryFile& file, ErrorKind kind, int code) {
  const char* word = "LOCK";
  if (kind == ErrorKind::Unlock) word = "UNLOCK";
  if (kind == ErrorKind::Read) word = "READ";
  if (kind == ErrorKind::Write) word = "WRITE";
  OutLine(std::string(word) + " Error " + std::to_string(code) + " on file " + file.path);
  IoStatus() = static_cast<int16_t>(code);
  if (kind == ErrorKind::Lock) {
    ++Engine().lockRefusals;
    Engine().lastRefusedCode = static_cast<int16_t>(code);
    Engine().lastRefusedPath = file.path;
  }
  if (kind == ErrorKind::Read || kind == ErrorKind::Write) {
    Engine().haltStatus = static_cast<int16_t>(code);
    Halt(2);
  }
}

void ExitReport() {
  const int status = Engine().haltStatus != 0 ? Engine().haltStatus : IoStatus();
  if (status == 0) return;
  OutLine("I/O Error Code = " + std::to_string(status));
  if (status == kDosTooManyOpenFiles) {
    OutLine("This error may be due to lack of file handles. Increase the FILES= statement");
    OutLine("in your CONFIG.SYS file, reboot your system and try again.");
    OutNewLine();
  }
  if (status == kDosShortRead) {
    OutLine("This error usually indicates that a data file is corrupt. If the error occured");
    OutLine("on a message subboard or file area, use the CONFIG program to repair the area.");
    OutLine("If it occured on the User or Alias file, run User/Balance. If you cannot");
    OutLine("resolve the problem, try restoring the affected files from your last backup.");
    OutNewLine();
  }
  WaitTicks(kExitReportWaitTicks);
}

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
