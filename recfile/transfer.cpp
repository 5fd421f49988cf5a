// Transfers: positioned reads and writes with the retry rules, commits,
// the error line, IoStatus and the exit report.
#include "recfile/transfer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/dos.h"
#include "host/timer.h"

namespace fw {

namespace {

// The count is raised before it is tested, so the 121st refusal makes it 121, which is over the
// limit, and the loop ends.
constexpr int kTransferRetryLimit = 120;  // code 5: 121 attempts in all
constexpr int kRetryWaitTicks = 9;
constexpr int kExitReportWaitTicks = 4;
constexpr int32_t kDesqViewSliceTicks = 36;
constexpr uint32_t kTailChunk = 65535;

// A function-local static exists from its first use, so a finder can be installed at any point of
// start-up. It stays null until SetWriteHoldFinder runs.
WriteHoldFinder& Finder() {
  static WriteHoldFinder finder = nullptr;
  return finder;
}

// Null means either that no finder is installed or that the finder has no hold for this file.
// Callers treat both alike and go straight to the disk.
WriteHold* HoldOf(const BinaryFile& file) {
  const WriteHoldFinder find = Finder();
  return find ? find(file) : nullptr;
}

// One positioned transfer as the file layer sees it.
int Transfer(BinaryFile& file, bool write, void* buffer, int64_t position, uint32_t count) {
  // The order matters: a zero-byte transfer succeeds only on an open file at a position of 0 or
  // more. A negative position gives the same code as a short transfer and never reaches DOS.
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
    // A short read gets one second chance, and only when the very first attempt was short.
    // RefreshLength may make bytes appended through another handle readable. It also changes
    // IoStatus, which the next attempt sets again.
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
  // A successful write can only raise the known length: with 100 known, 20 bytes at 90 make it
  // 110, while 20 bytes at 10 leave it at 100. An unknown length (-1) stays unknown.
  if (write && status == 0) {
    ++file.writes;
    if (file.knownLength >= 0) file.knownLength = std::max<int64_t>(file.knownLength, position + count);
  }
  // The tick difference is taken unsigned and then read as signed, so a release mark ahead of the
  // clock gives a negative gap and no release.
  if (Timer().multitaskerKind == kDesqView &&
      static_cast<int32_t>(Dos().BiosTicks() - static_cast<uint32_t>(Timer().lastReleaseTicks)) >=
          kDesqViewSliceTicks) {
    GiveUpTimeSlice();
  }
  if (status != 0 && report) ReportFileError(file, write ? ErrorKind::Write : ErrorKind::Read, status);
  return status;
}

}  // namespace

EngineState& Engine() {
  static EngineState state;
  return state;
}

void SetWriteHoldFinder(WriteHoldFinder finder) { Finder() = finder; }

int64_t FileLength(BinaryFile& file) {
  // Cleared first, so that a failure leaves the length unknown. The returned 0 alone does not tell
  // a failure from an empty file, but knownLength does: -1 against 0.
  file.knownLength = -1;
  if (file.handle < 0) return 0;
  int64_t size = 0;
  if (Dos().FileSize(file.handle, size) != 0) return 0;
  if (WriteHold* h = HoldOf(file)) size = h->Length(size);
  file.knownLength = size;
  return size;
}

namespace {

// Under the lock a write is held until the last Unlock; it counts as made.
bool Held(BinaryFile& file, const void* buffer, int64_t position, uint32_t count) {
  WriteHold* h = HoldOf(file);
  // These cases are left to Transfer, which gives each its status, so the hold is never offered an
  // empty or misplaced write.
  if (!h || file.handle < 0 || position < 0 || count == 0) return false;
  if (!h->Take(buffer, position, count)) return false;
  IoStatus() = 0;
  // The same bookkeeping as a successful disk write, so callers comparing `writes` or
  // `knownLength` see no difference.
  ++file.writes;
  if (file.knownLength >= 0) file.knownLength = std::max<int64_t>(file.knownLength, position + count);
  return true;
}

void ReadAtNoting(BinaryFile& file, void* buffer, int64_t position, uint32_t count, bool note) {
  WriteHold* h = HoldOf(file);
  if (!h || position < 0 || count == 0) {
    TransferWithRetries(file, false, buffer, position, count);
    return;
  }
  // The disk gives what the held writes do not cover at either end.
  int64_t from = 0, to = 0;
  h->DiskPart(position, count, from, to);
  if (from < to) {
    // The disk part lands at its own place in the buffer: for 50 bytes at 100 with a disk part of
    // [120, 150), 30 bytes go to buffer + 20.
    uint8_t* part = static_cast<uint8_t*>(buffer) + (from - position);
    TransferWithRetries(file, false, part, from, static_cast<uint32_t>(to - from));
    // Must come before Apply, while the buffer still holds the disk's bytes and not the held ones.
    if (note) h->NoteDiskRead(part, from, static_cast<uint32_t>(to - from));
  } else {
    // No transfer ran to set the status, so an older error would otherwise remain.
    IoStatus() = 0;
  }
  h->Apply(buffer, position, count);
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
  // For a held write, 0 means taken into memory; it says nothing yet about the disk.
  if (Held(file, buffer, position, count)) return 0;
  return TransferWithRetries(file, true, const_cast<void*>(buffer), position, count, false);
}

void RefreshLength(BinaryFile& file) {
  // The own length is taken before the second open and marks where the copied tail starts.
  const int64_t own = FileLength(file);
  int handle = -1;
  int code = Dos().Open(file.path, handle, false);
  IoStatus() = static_cast<int16_t>(code);
  if (code != 0) return;
  BinaryFile second{handle, file.path};
  // Closes the second handle on every return below, including the early one when there is no tail
  // to copy.
  struct Closer {
    int h;
    ~Closer() { Dos().Close(h); }
  } closer{handle};
  const int64_t other = FileLength(second);
  if (other <= own) return;
  // Moving the tail through the own handle makes it see the new length.
  std::vector<uint8_t> tail(static_cast<size_t>(std::min<int64_t>(other - own, kTailChunk)));
  // Copies in chunks that fit the buffer: from 1000 to 71000, the first moves 65535 bytes and the
  // second 4465. Each chunk rewrites bytes the file already holds, yet still counts in
  // file.writes.
  for (int64_t at = own; at < other;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(other - at, kTailChunk));
    ReadAt(second, tail.data(), at, n);
    WriteAt(file, tail.data(), at, n);
    at += n;
  }
}

void CommitFile(BinaryFile& file) {
  // The service layer has no handle duplication; its commit gives the
  // same guarantee on every DOS version.
  if (WriteHold* h = HoldOf(file)) {
    // A commit the hold does not take falls through to the disk.
    if (h->TakeCommit()) return;  // made in its place among the held writes
  }
  if (file.handle >= 0) Dos().Commit(file.handle);
}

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
    // Set before Halt, because ExitReport prefers this code to whatever IoStatus holds by then.
    Engine().haltStatus = static_cast<int16_t>(code);
    Halt(2);
  }
}

void ExitReport() {
  // Without a fatal transfer, the last IoStatus decides, so an error that did not end the program
  // can still be shown if nothing has reset it.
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
  // Reached only after an error was shown; a run with status 0 has returned above without waiting.
  WaitTicks(kExitReportWaitTicks);
}

}  // namespace fw

