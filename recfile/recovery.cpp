// Recovery of what a killed run leaves behind: the redo record of a locked
// change, the relink journal of a balance and a partial record, each
// finished, reported or read as finished.
#include "recfile/recovery.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/text.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/held.h"

namespace fw {

namespace {

// The longest redo record that is read: one locked change writes at most
// kRedoMostWriteBytes, and its regions' old bytes are no more than that.
constexpr int64_t kLongestRedoRecord =
    2 * int64_t(kRedoMostWriteBytes) + RedoHeaderView::kSize +
    int64_t(kRedoMostWrites) * (RedoRegionView::kSize + RedoWriteView::kSize);

RecoveryMode& ModeOnOpen() {
  static RecoveryMode mode = RecoveryMode::kFinish;
  return mode;
}

bool Same(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// The journal opened without following a link; a link or a file with a
// second name is not ours and is left alone, with a note on stderr.
bool OpenJournal(BinaryFile& j, bool readOnly, std::string& note) {
  const int code = Dos().OpenOwn(j.path, j.handle, readOnly);
  if (code == kDosOk) return true;
  j.handle = -1;
  if (code == kDosLinkRefused) {
    note = VisibleText(j.path) + " is a link or has another name; left alone, not read";
    ErrLine(note);
  }
  return false;
}

// Removes the journal's name; a link is removed itself, never its target.
void CloseAndRemove(BinaryFile& j) {
  if (j.handle >= 0) Dos().Close(j.handle);
  j.handle = -1;
  Dos().Delete(j.path);
}

// ---- The redo record ---------------------------------------------------------------

// A record that a real locked change of this file could have written: its
// regions start inside the file as it was (or at its first record, for a
// file cut short before it), so that they reach no further than one
// change's growth; the file is at least that long now; and each region's
// old bytes are exactly those the file held there.
bool MadeByAChange(const RecordFile& f, const RedoRecord& rec, int64_t diskLength, std::string& why) {
  if (rec.fileLength > diskLength) {
    why = "it is for a longer file than this one";
    return false;
  }
  const int64_t lastStart = std::max<int64_t>(rec.fileLength, f.dataOffset);
  for (const RedoRegion& r : rec.regions) {
    if (r.offset > lastStart) {
      why = "a region lies beyond the end of the file";
      return false;
    }
    const int64_t held = std::clamp<int64_t>(rec.fileLength - r.offset, 0, r.length);
    if (int64_t(r.before.size()) != held) {
      why = "a region's old bytes do not match the file's length";
      return false;
    }
  }
  return true;
}

// The disk's bytes of each region (shorter where the file ends).
std::vector<std::vector<uint8_t>> RegionsOnDisk(RecordFile& f, const RedoRecord& rec, int64_t length) {
  std::vector<std::vector<uint8_t>> disk;
  disk.reserve(rec.regions.size());
  for (const RedoRegion& r : rec.regions) {
    const size_t onDisk = static_cast<size_t>(std::clamp<int64_t>(length - r.offset, 0, int64_t(r.length)));
    disk.emplace_back(onDisk, 0);
    if (onDisk > 0) PeekAt(f.file, disk.back().data(), r.offset, static_cast<uint32_t>(onDisk));
  }
  return disk;
}

// The bytes of the regions differ somewhere from the record's old bytes:
// some of its writes reached the file.
bool AnyWriteMade(const RedoRecord& rec, const std::vector<std::vector<uint8_t>>& disk) {
  for (size_t i = 0; i < rec.regions.size() && i < disk.size(); ++i) {
    if (disk[i] != rec.regions[i].before) return true;
  }
  return false;
}

// Writes (kFinish) or lays over the reads (kReadFinished) what the record
// makes of the regions; the DOS code of a write that failed.
int ApplyRedo(RecordFile& f, const RedoRecord& rec, const std::vector<std::vector<uint8_t>>& disk,
              RecoveryMode mode) {
  const std::vector<std::vector<uint8_t>> after = RedoAfter(rec);
  for (size_t i = 0; i < rec.regions.size(); ++i) {
    if (after[i] == disk[i]) continue;
    if (mode == RecoveryMode::kReadFinished) {
      ReadAsFinished(f.file, rec.regions[i].offset, after[i]);
      continue;
    }
    const int code =
        TryWriteAt(f.file, after[i].data(), rec.regions[i].offset, static_cast<uint32_t>(after[i].size()));
    if (code != 0) return code;
  }
  if (mode == RecoveryMode::kFinish) CommitFile(f.file);
  f.treeValid = false;
  f.countFresh = false;
  return 0;
}

void ReloadHeader(RecordFile& f) {
  ReadHeader(f);
  f.recordSize = ConstFileHeaderView(f.header).recordSize();
  f.dataOffset = ConstFileHeaderView(f.header).dataOffset();
}

JournalOutcome RecoverRedo(RecordFile& f, RecoveryMode mode, std::string& note, RecordFile* partner,
                           bool pairAlone, JournalOutcome& partnerOutcome) {
  const bool writes = mode == RecoveryMode::kFinish;
  BinaryFile j{-1, RedoJournalPath(f.path())};
  if (!OpenJournal(j, !writes, note)) return JournalOutcome::kNone;
  std::optional<DirectWrites> direct;
  if (writes) direct.emplace(f.file);
  // A record that is dealt with is cleared (a run keeping the journal open
  // writes its next one over it), and the journal goes when no run keeps it.
  const auto done = [&](JournalOutcome o, bool clear) {
    if (writes && clear) {
      static const uint8_t kCleared[RedoHeaderView::kMagicSize] = {};
      TryWriteAt(j, kCleared, 0, sizeof kCleared);
    }
    if (writes) RemoveRedoJournalIfUnused(j);
    Dos().Close(j.handle);
    return o;
  };
  const int16_t status = IoStatus();
  const int64_t size = FileLength(j);
  if (size > kLongestRedoRecord) {
    note = VisibleText(j.path) + ": longer than any change writes; dropped";
    ErrLine(note);
    return done(JournalOutcome::kDropped, true);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (!bytes.empty() && Dos().Read(j.handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) {
    IoStatus() = status;
    return done(JournalOutcome::kDropped, false);
  }
  IoStatus() = status;
  const bool cleared = bytes.size() < size_t(RedoHeaderView::kMagicSize) ||
                       (!ConstRedoHeaderView(bytes.data()).hasMagic() && !IsRedoPair(bytes));
  if (cleared) return done(JournalOutcome::kNone, false);
  if (IsRedoPair(bytes)) {
    // A change of both files: the partner's writes went out first, then
    // the lead's. Finished only by a run that has both files open.
    const bool both = partner != nullptr && partner->isOpen;
    if (!both && !pairAlone) {
      Dos().Close(j.handle);
      // Said to be there, to finish; a reader sees both files as they were.
      return writes ? JournalOutcome::kNone : JournalOutcome::kFinished;
    }
    RedoRecord rec, other;
    if (!DecodeRedoPair(bytes, rec, other)) return done(JournalOutcome::kDropped, true);
    std::vector<uint8_t>().swap(bytes);
    bool partnerLocked = false;
    if (both && writes && !IsLocked(*partner)) {
      if (!LockQuietly(*partner)) {
        Dos().Close(j.handle);
        return JournalOutcome::kNone;  // the run holding it finishes its own change
      }
      partnerLocked = true;
    }
    std::optional<DirectWrites> directOther;
    if (both && writes) directOther.emplace(partner->file);
    std::string why;
    bool otherFits = false;
    std::vector<std::vector<uint8_t>> otherDisk;
    if (both) {
      const int64_t otherLength = FileLength(partner->file);
      if (!MadeByAChange(*partner, other, otherLength, why)) {
        partnerOutcome = JournalOutcome::kDropped;
      } else {
        otherDisk = RegionsOnDisk(*partner, other, otherLength);
        otherFits = RedoFits(other, otherDisk) || RedoFitsAnyOrder(other, otherDisk);
        partnerOutcome = otherFits ? JournalOutcome::kFinished : JournalOutcome::kOvertaken;
      }
    }
    const int64_t length = FileLength(f.file);
    JournalOutcome lead = JournalOutcome::kFinished;
    std::vector<std::vector<uint8_t>> disk;
    if (!MadeByAChange(f, rec, length, why)) {
      note = VisibleText(j.path) + ": not a change this file could have had (" + why + "); dropped";
      ErrLine(note);
      lead = JournalOutcome::kDropped;
    } else {
      disk = RegionsOnDisk(f, rec, length);
      // The lead names what the partner's writes made: it is finished when
      // they are there too, or when its own writes had begun (the
      // partner's were all made before them). Without the partner at hand
      // only a lead already begun is finished.
      // After a power loss the writes that reached the disk may be any of
      // them, in any order (RedoFitsAnyOrder), as for one file.
      if (!RedoFits(rec, disk) && !RedoFitsAnyOrder(rec, disk)) {
        lead = JournalOutcome::kOvertaken;
      } else if (!otherFits && !AnyWriteMade(rec, disk)) {
        lead = JournalOutcome::kOvertaken;
      }
    }
    if (mode != RecoveryMode::kReport) {
      int code = 0;
      BinaryFile* failed = nullptr;
      if (partnerOutcome == JournalOutcome::kFinished && (code = ApplyRedo(*partner, other, otherDisk, mode)) != 0)
        failed = &partner->file;
      if (failed == nullptr && lead == JournalOutcome::kFinished && (code = ApplyRedo(f, rec, disk, mode)) != 0)
        failed = &f.file;
      if (partnerOutcome == JournalOutcome::kFinished && writes) ReloadHeader(*partner);
      directOther.reset();
      if (partnerLocked) Unlock(*partner);
      if (failed != nullptr) {
        done(JournalOutcome::kDropped, true);
        ReportFileError(*failed, ErrorKind::Write, code);
        return JournalOutcome::kDropped;
      }
    } else {
      directOther.reset();
      if (partnerLocked) Unlock(*partner);
    }
    return done(lead, mode != RecoveryMode::kReport);
  }
  RedoRecord rec;
  if (!DecodeRedo(bytes, rec)) return done(JournalOutcome::kDropped, true);
  std::vector<uint8_t>().swap(bytes);
  const int64_t length = FileLength(f.file);
  std::string why;
  if (!MadeByAChange(f, rec, length, why)) {
    note = VisibleText(j.path) + ": not a change this file could have had (" + why + "); dropped";
    ErrLine(note);
    return done(JournalOutcome::kDropped, true);
  }
  const std::vector<std::vector<uint8_t>> disk = RegionsOnDisk(f, rec, length);
  if (!RedoFits(rec, disk) && !RedoFitsAnyOrder(rec, disk)) return done(JournalOutcome::kOvertaken, true);
  const std::vector<std::vector<uint8_t>> after = RedoAfter(rec);
  if (mode == RecoveryMode::kReport) return done(JournalOutcome::kFinished, false);
  if (mode == RecoveryMode::kReadFinished) {
    for (size_t i = 0; i < rec.regions.size(); ++i) {
      if (after[i] != disk[i]) ReadAsFinished(f.file, rec.regions[i].offset, after[i]);
    }
    f.treeValid = false;
    f.countFresh = false;
    return done(JournalOutcome::kFinished, false);
  }
  for (size_t i = 0; i < rec.regions.size(); ++i) {
    if (after[i] == disk[i]) continue;
    const int code = TryWriteAt(f.file, after[i].data(), rec.regions[i].offset, static_cast<uint32_t>(after[i].size()));
    if (code != 0) {
      // A write that fails now would fail for every run: the record goes,
      // and the failure is reported as every failed write is.
      done(JournalOutcome::kDropped, true);
      ReportFileError(f.file, ErrorKind::Write, code);
      return JournalOutcome::kDropped;
    }
  }
  CommitFile(f.file);
  f.treeValid = false;
  f.countFresh = false;
  return done(JournalOutcome::kFinished, true);
}

// ---- The relink journal ---------------------------------------------------------------

// The heads and headers on disk are each either as the journal found them
// or as it makes them; anything else is a change made after the journal
// was written. `runs` receives the records of every run as they are now.
bool FileStillFits(RecordFile& f, const RelinkPlan& plan, uint8_t* headers,
                   std::vector<std::vector<uint8_t>>& runs) {
  PeekAt(f.file, headers, 0, kRelinkHeaderBytes);
  if (!Same(headers, plan.headersBefore, kRelinkHeaderBytes) &&
      !Same(headers, plan.headersAfter, kRelinkHeaderBytes)) {
    return false;
  }
  if (!plan.changes.empty() && plan.changes.back().record > RecordCount(f)) return false;
  const size_t rs = f.recordSize;
  bool fits = true;
  ForEachRelinkRun(plan.changes, [&](size_t first, size_t end) {
    if (!fits) return;
    std::vector<uint8_t> run((end - first) * rs);
    PeekAt(f.file, run.data(), RecordOffset(f, plan.changes[first].record), static_cast<uint32_t>(run.size()));
    for (size_t i = first; i < end && fits; ++i) {
      const uint8_t* head = run.data() + (i - first) * rs;
      fits = Same(head, plan.changes[i].before, kRelinkHeadBytes) || Same(head, plan.changes[i].after, kRelinkHeadBytes);
    }
    runs.push_back(std::move(run));
  });
  return fits;
}

JournalOutcome RecoverRelink(RecordFile& f, RecoveryMode mode, std::string& note) {
  const bool writes = mode == RecoveryMode::kFinish;
  BinaryFile j{-1, JournalPath(f.path())};
  if (!OpenJournal(j, true, note)) return JournalOutcome::kNone;
  std::optional<DirectWrites> direct;
  if (writes) direct.emplace(f.file);
  const auto done = [&](JournalOutcome o) {
    if (writes) {
      CloseAndRemove(j);
    } else {
      Dos().Close(j.handle);
    }
    return o;
  };
  // A journal of this file names each record at most once: anything longer
  // is not one, and is not read into memory.
  const int64_t length = FileLength(j);
  const int64_t longest =
      JournalHeaderView::kSize + int64_t(std::max<int32_t>(RecordCount(f), 0)) * JournalRecordView::kSize;
  if (length > longest) return done(JournalOutcome::kDropped);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(length, 0)));
  if (!bytes.empty()) ReadAt(j, bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  RelinkPlan plan;
  if (!DecodeJournal(bytes, recordSize, dataOffset, plan)) return done(JournalOutcome::kDropped);
  uint8_t headers[kRelinkHeaderBytes];
  std::vector<std::vector<uint8_t>> runs;
  if (recordSize != f.recordSize || dataOffset != f.dataOffset || recordSize < kRelinkHeadBytes ||
      (!plan.changes.empty() && plan.changes.front().record < 1) || !FileStillFits(f, plan, headers, runs)) {
    return done(JournalOutcome::kOvertaken);
  }
  if (mode == RecoveryMode::kReport) return done(JournalOutcome::kFinished);
  const size_t rs = f.recordSize;
  size_t run = 0;
  ForEachRelinkRun(plan.changes, [&](size_t first, size_t end) {
    std::vector<uint8_t>& bytesOfRun = runs[run++];
    for (size_t i = first; i < end; ++i) {
      std::memcpy(bytesOfRun.data() + (i - first) * rs, plan.changes[i].after, kRelinkHeadBytes);
    }
    const int64_t at = RecordOffset(f, plan.changes[first].record);
    if (writes) {
      WriteAt(f.file, bytesOfRun.data(), at, static_cast<uint32_t>(bytesOfRun.size()));
    } else {
      ReadAsFinished(f.file, at, bytesOfRun);
    }
  });
  if (writes) {
    WriteAt(f.file, plan.headersAfter, 0, kRelinkHeaderBytes);
    CommitFile(f.file);
  } else {
    ReadAsFinished(f.file, 0, std::vector<uint8_t>(plan.headersAfter, plan.headersAfter + kRelinkHeaderBytes));
  }
  std::memcpy(f.header, plan.headersAfter, FileHeaderView::kSize);
  std::memcpy(f.tree, plan.headersAfter + FileHeaderView::kSize, TreeHeaderView::kSize);
  f.treeValid = false;
  return done(JournalOutcome::kFinished);
}

// ---- The partial record -----------------------------------------------------------------

int64_t PartialBytes(RecordFile& f) {
  if (f.recordSize == 0) return 0;
  const int64_t length = FileLength(f.file);
  if (length <= f.dataOffset) return 0;
  return (length - f.dataOffset) % f.recordSize;
}

// Under the lock: cuts the partial record off the end of the file.
void CutPartialRecord(RecordFile& f) {
  DirectWrites direct(f.file);
  const int64_t length = FileLength(f.file);
  const int64_t partial = PartialBytes(f);
  if (partial == 0) return;
  const int code = Dos().Truncate(f.file.handle, length - partial);
  if (code != 0) {
    ReportFileError(f.file, ErrorKind::Write, code);
    return;
  }
  f.file.knownLength = length - partial;
  f.countFresh = false;
}

// Something of `what` lies there (looked at without the lock).
bool AnythingThere(RecordFile& f, uint8_t what) {
  // A journal of ours is there (a cleared or cut one too: it goes); a
  // link is left alone (Recover's own open says so).
  for (const uint8_t kind : {kRedoRecord, kRelinkJournal}) {
    if (!(what & kind)) continue;
    int handle = -1;
    const std::string path = kind == kRedoRecord ? RedoJournalPath(f.path()) : JournalPath(f.path());
    const int code = Dos().OpenOwn(path, handle, true);
    if (code == kDosOk) Dos().Close(handle);
    if (code == kDosOk || code == kDosLinkRefused) return true;
  }
  return (what & kPartialRecord) && PartialBytes(f) != 0;
}

}  // namespace

RecoveryReport Recover(RecordFile& f, RecoveryMode mode, uint8_t what, RecordFile* partner) {
  RecoveryReport out;
  if (!f.isOpen) return out;
  bool locked = false;
  if (mode == RecoveryMode::kFinish && !IsLocked(f)) {
    if (!AnythingThere(f, what)) return out;
    // A lock that cannot be had is held by a run writing its change right
    // now, which finishes or clears it itself.
    if (!LockQuietly(f)) {
      out.lockRefused = true;
      return out;
    }
    locked = true;
  }
  if (what & kRedoRecord) {
    out.redo = RecoverRedo(f, mode, out.note, partner, (what & kPairAlone) != 0, out.partnerRedo);
    if (out.redo == JournalOutcome::kFinished && mode != RecoveryMode::kReport) {
      // The record may have changed the file header.
      ReadHeader(f);
      f.recordSize = ConstFileHeaderView(f.header).recordSize();
      f.dataOffset = ConstFileHeaderView(f.header).dataOffset();
    }
  }
  if (what & kRelinkJournal) out.relink = RecoverRelink(f, mode, out.note);
  if (what & kPartialRecord) {
    out.partialBytes = PartialBytes(f);
    if (out.partialBytes != 0 && mode == RecoveryMode::kFinish) CutPartialRecord(f);
  }
  if (locked) Unlock(f);
  return out;
}

bool PairedRecordWaits(RecordFile& f) {
  if (!f.isOpen) return false;
  int handle = -1;
  if (Dos().OpenOwn(RedoJournalPath(f.path()), handle, true) != kDosOk) return false;
  std::vector<uint8_t> head(RedoHeaderView::kSize, 0);
  const int16_t status = IoStatus();
  const bool read = Dos().Read(handle, 0, head.data(), static_cast<uint32_t>(head.size())) == 0;
  IoStatus() = status;
  Dos().Close(handle);
  return read && IsRedoPair(head);
}

void SetRecoveryOnOpen(RecoveryMode mode) { ModeOnOpen() = mode; }

void RecoverOnOpen(RecordFile& f) {
  // Report mode is for a check, which reports under its own lock.
  if (ModeOnOpen() == RecoveryMode::kReport) return;
  Recover(f, ModeOnOpen(), kRedoRecord);
}

}  // namespace fw
