// The admin tool's one read of an area directory, and the header probe.
#include "directory/areareader.h"

#include <algorithm>

#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "host/dos.h"
#include "recfile/recovery.h"
#include "recfile/tree.h"

namespace fw {
namespace {

using E = FileEntryView;

constexpr int32_t kEntryFileMinOffset = DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize;

// Closes both files of a snapshot (a file never opened is left alone).
void CloseBoth(RecordFile& entries, RecordFile& descriptions) {
  if (entries.isOpen) CloseRecordFile(entries);
  if (descriptions.isOpen) CloseRecordFile(descriptions);
}

// What a killed run left beside the entry file, handled as `mode` says;
// the caller holds the entry file's lock unless the file is read-only.
// The redo record of a read/write file was finished by its open already.
// Every mode is carried out here, and only here.
// `descriptions`: the description file when it is open (for writing, when
// a change of both files is to be finished), for a change of both files
// that a killed run left in the entry file's journal.
void HandleLeftBehind(RecordFile& entries, bool readOnly, Recovery mode, AreaSnapshot& out,
                      RecordFile* descriptions) {
  if (mode == Recovery::kFinish && !readOnly) {
    // A pair waits for the description file: opened here for it when the
    // snapshot did not open it for writing, as the directory's own open does.
    RecordFile own;
    InitRecordFile(own);
    if (descriptions == nullptr && PairedRecordWaits(entries) &&
        ProbeDescriptionFile(out.descriptionPath).state == HeaderState::Ok) {
      SetRecordFilePath(own, out.descriptionPath);
      const int16_t status = IoStatus();
      if (OpenRecordFile(own)) descriptions = &own;
      IoStatus() = status;
    }
    Recover(entries, RecoveryMode::kFinish, kRelinkJournal | kRedoRecord | kPairAlone, descriptions);
    if (own.isOpen) CloseRecordFile(own);
    return;
  }
  // Report only, or a file this user may not write: nothing is written;
  // read-as-finished lays what finishing would write over the reads.
  const RecoveryMode m = mode == Recovery::kReportOnly ? RecoveryMode::kReport : RecoveryMode::kReadFinished;
  out.leftBehind = Recover(entries, m, kRedoRecord | kRelinkJournal, descriptions).Any();
}

// The records of the snapshot in the order asked for, each at most once.
std::vector<RecordNumber> Order(RecordFile& entries, EntryOrder order) {
  std::vector<RecordNumber> records;
  const int32_t n = RecordCount(entries);
  if (n <= 0) return records;
  switch (order) {
    case EntryOrder::kRecords:
    case EntryOrder::kNames:
      for (RecordNumber r = 1; r <= n; ++r) records.push_back(r);
      break;
    case EntryOrder::kTree:
      records = TreeOrder(entries, TreeRoot(entries));
      break;
    case EntryOrder::kDateList: {
      std::vector<uint8_t> seen(size_t(n) + 1, 0);
      std::vector<uint8_t> buf(E::kSize);
      RecordNumber r = TreeListHead(entries);
      while (r >= 1 && r <= n && !seen[size_t(r)]) {
        seen[size_t(r)] = 1;
        records.push_back(r);
        ReadRecord(entries, r, buf.data());
        r = ConstFileEntryView(buf.data()).next();
      }
      break;
    }
  }
  return records;
}

}  // namespace

std::string DosCodeText(int code) {
  switch (code) {
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosReadFault: return "read fault";
    case kDosShortRead: return "short read";
    default: return "DOS error " + std::to_string(code);
  }
}

HeaderCheck ProbeRecordFile(const std::string& path, uint16_t recordSize, int32_t minDataOffset,
                            uint16_t smallestSize) {
  HeaderCheck h;
  int handle;
  int code = Dos().Open(path, handle, true);
  if (code == kDosFileNotFound || code == kDosPathNotFound) {
    h.state = HeaderState::Missing;
    return h;
  }
  if (code != kDosOk) {
    h.state = HeaderState::Unreadable;
    h.problem = "cannot be opened (" + DosCodeText(code) + ")";
    h.dosCode = code;
    return h;
  }
  uint8_t header[FileHeaderView::kSize] = {};
  code = Dos().FileSize(handle, h.length);
  if (code == kDosOk && h.length >= FileHeaderView::kSize)
    code = Dos().Read(handle, 0, header, FileHeaderView::kSize);
  Dos().Close(handle);
  if (code != kDosOk) {
    h.state = HeaderState::Unreadable;
    h.problem = "cannot be read (" + DosCodeText(code) + ")";
    h.dosCode = code;
    return h;
  }
  h.state = HeaderState::Damaged;
  if (h.length < FileHeaderView::kSize) {
    h.problem = "header: the file has " + std::to_string(h.length) +
                " bytes, too short for the 12-byte header";
    return h;
  }
  const ConstFileHeaderView view(header);
  h.recordSize = view.recordSize();
  h.dataOffset = view.dataOffset();
  h.firstFree = view.firstFree();
  if (smallestSize == 0 && h.recordSize != recordSize) {
    h.problem = "header: record size " + std::to_string(h.recordSize) + ", not " +
                std::to_string(recordSize);
    return h;
  }
  if (smallestSize != 0 && (h.recordSize < smallestSize || h.recordSize > recordSize)) {
    h.problem = "header: record size " + std::to_string(h.recordSize) + ", not " +
                std::to_string(smallestSize) + " to " + std::to_string(recordSize);
    return h;
  }
  if (h.dataOffset < minDataOffset || h.dataOffset > h.length) {
    h.problem = "header: data offset " + std::to_string(h.dataOffset) + " does not lie between " +
                std::to_string(minDataOffset) + " and the file's length " +
                std::to_string(h.length);
    return h;
  }
  h.partialBytes = (h.length - h.dataOffset) % h.recordSize;
  h.state = HeaderState::Ok;
  return h;
}

HeaderCheck ProbeEntryFile(const std::string& path) {
  return ProbeRecordFile(path, E::kSize, kEntryFileMinOffset);
}

HeaderCheck ProbeDescriptionFile(const std::string& path) {
  return ProbeRecordFile(path, DescriptionBlockView::kSize, FileHeaderView::kSize);
}

bool OpenForReading(RecordFile& f, bool& readOnly) {
  readOnly = false;
  if (OpenRecordFile(f)) return true;
  if (IoStatus() != kDosAccessDenied) return false;
  InitRecordFile(f);
  int handle = -1;
  const int code = Dos().Open(f.path(), handle, true);
  IoStatus() = static_cast<int16_t>(code);
  if (code != kDosOk) return false;
  f.file.handle = handle;
  f.isOpen = true;
  ReadHeader(f);
  f.recordSize = ConstFileHeaderView(f.header).recordSize();
  f.dataOffset = ConstFileHeaderView(f.header).dataOffset();
  f.readOnly = true;
  readOnly = true;
  return true;
}

bool LockForReading(RecordFile& f, bool) {
  // A read-only file takes the shared kind of the same lock (RecordFile's
  // readOnly), so a writer's change is never read half done.
  if (Lock(f, 0)) return true;
  IoStatus() = 0;  // a refusal is the caller's to report, not the run's status
  return false;
}

void UnlockForReading(RecordFile& f, bool) { Unlock(f); }

std::string PeekFilesPath(const std::string& path) {
  int handle;
  uint8_t header[DirectoryHeaderView::kSize] = {};
  if (Dos().Open(path, handle, true) == kDosOk) {
    Dos().Read(handle, DirectoryHeaderView::kFileOffset, header, sizeof header);
    Dos().Close(handle);
  }
  return ConstDirectoryHeaderView(header).filesPath();
}

std::string ReadFilesPath(RecordFile& entries) {
  uint8_t header[DirectoryHeaderView::kSize] = {};
  ReadAt(entries.file, header, DirectoryHeaderView::kFileOffset, sizeof header);
  return ConstDirectoryHeaderView(header).filesPath();
}

SnapshotStatus ReadAreaSnapshot(const std::string& directoryPath, const std::string& name,
                                const SnapshotRequest& request, AreaSnapshot& out) {
  out = AreaSnapshot{};
  out.entryPath = directoryPath + name + ".VT2";
  out.descriptionPath = directoryPath + name + ".EDF";
  out.probe = ProbeEntryFile(out.entryPath);
  if (out.probe.state == HeaderState::Missing) return SnapshotStatus::kMissing;
  if (out.probe.state != HeaderState::Ok) return SnapshotStatus::kDamaged;

  RecordFile entries, descriptions;
  InitRecordFile(entries);
  InitRecordFile(descriptions);
  SetRecordFilePath(entries, out.entryPath);
  if (!OpenForReading(entries, out.readOnly)) {
    out.dosCode = IoStatus();
    IoStatus() = 0;  // the caller says it; no exit report for it
    return SnapshotStatus::kCannotOpen;
  }
  CheckRecordLayout(entries, E::kSize);
  bool haveDescriptions = false, descriptionsReadOnly = true;
  if (request.longDescriptions) {
    // A description file that is there but refused or damaged is named,
    // and the entries are read without their long descriptions.
    const HeaderCheck d = ProbeDescriptionFile(out.descriptionPath);
    std::string why = d.dosCode != 0 ? "DOS error " + std::to_string(d.dosCode) : d.problem;
    if (d.state == HeaderState::Ok) {
      SetRecordFilePath(descriptions, out.descriptionPath);
      haveDescriptions = OpenForReading(descriptions, descriptionsReadOnly);
      if (!haveDescriptions) why = "DOS error " + std::to_string(IoStatus());
      IoStatus() = 0;  // said by the caller; no exit report for it
    }
    if (haveDescriptions) CheckRecordLayout(descriptions, DescriptionBlockView::kSize);
    if (d.state != HeaderState::Missing && !haveDescriptions) out.descriptionTrouble = why;
  }
  // A file this user may only read is read under the shared lock.
  if (!LockForReading(entries, out.readOnly)) {
    CloseBoth(entries, descriptions);
    return SnapshotStatus::kLocked;
  }
  const bool finishes = request.recovery == Recovery::kFinish && !out.readOnly;
  HandleLeftBehind(entries, out.readOnly, request.recovery, out,
                   haveDescriptions && (!finishes || !descriptionsReadOnly) ? &descriptions : nullptr);
  out.filesPath = ReadFilesPath(entries);
  LoadTreeHeader(entries);
  const int32_t descriptionCount = haveDescriptions ? RecordCount(descriptions) : 0;
  for (RecordNumber r : Order(entries, request.order)) {
    ListedEntry e;
    e.record = r;
    e.bytes.resize(E::kSize);
    ReadRecord(entries, r, e.bytes.data());
    const ConstFileEntryView view(e.bytes.data());
    if (!view.inUse()) continue;
    const int32_t first = view.longDescription();
    if (haveDescriptions && first >= 1 && first <= descriptionCount) {
      if (TextLineList* lines = ReadDescriptionChain(descriptions, first)) {
        for (int i = 1; i <= lines->count; ++i) e.longLines.push_back(GetLine(lines, i));
        DisposeLineList(lines);
      }
    }
    out.entries.push_back(std::move(e));
  }
  UnlockForReading(entries, out.readOnly);
  CloseBoth(entries, descriptions);
  if (request.order == EntryOrder::kNames) {
    std::stable_sort(out.entries.begin(), out.entries.end(), [](const ListedEntry& x, const ListedEntry& y) {
      return EntryName(x.bytes.data()) < EntryName(y.bytes.data());
    });
  }
  return SnapshotStatus::kRead;
}

}  // namespace fw
