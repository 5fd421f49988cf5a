// The one open directory: the entry file with its name tree and date list,
// and the description file that holds the long descriptions.
#include "directory/dirfile.h"

#include <algorithm>
#include <cstring>

#include "base/coding.h"
#include "base/dates.h"
#include "base/text.h"
#include "directory/descstore.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/freechain.h"
#include "recfile/held.h"
#include "recfile/recovery.h"
#include "recfile/list.h"
#include "recfile/tree.h"

namespace fw {

namespace {

using E = FileEntryView;

DirectoryState g_dir;

void CloseQuietly(RecordFile& f) {
  if (f.isOpen && f.file.handle >= 0) Dos().Close(f.file.handle);
}

// A command needs the description file. When it was asked for but could
// be neither opened nor created, that is a file error like a failed
// transfer (the error line, exit code 2), not a silent "nothing to do".
// False when the directory was opened without it.
bool DescriptionsOpen(ErrorKind kind) {
  DirectoryState& d = Dir();
  if (d.descriptions.isOpen) return true;
  if (d.descriptionsRefused != 0) ReportFileError(d.descriptions.file, kind, d.descriptionsRefused);
  return false;
}

bool DescriptionInRange(int32_t first, ErrorKind kind) {
  if (first == 0 || !DescriptionsOpen(kind)) return false;
  return first >= 1 && first <= RecordCount(Dir().descriptions);
}

// Removes record r, read into `entry`, from the tree (only when r is the
// tree's node of its name), from the date list and frees it. The caller
// holds the entry file's lock.
void RemoveEntryRecord(RecordNumber r, const uint8_t* entry, bool treeNode) {
  RecordFile& f = Dir().entries;
  uint8_t key[E::kSize];
  if (!treeNode) {
    std::memcpy(key, entry, E::kSize);
    const TreeSearchResult hit = TreeSearch(f, key, NameCompare);
    treeNode = hit.lastResult == 1 && hit.lastVisited == r;
  }
  if (treeNode) {
    std::memcpy(key, entry, E::kSize);
    TreeDelete(f, key, NameCompare);
  }
  // The record itself is unlinked, never a node found by its name: another
  // entry of the same name may be on the list. A record that is on no list
  // is left as it is.
  ListUnlink(f, r);
  ReleaseRecord(f, r);
}

// A change of both files: with the entry file locked, the description file
// is locked inside it and stays locked until the entry file's outermost
// Unlock, which writes both files' writes under one redo record. False only
// when the description file's lock was refused (its report printed); a
// description file that is not open joins nothing.
bool HoldDescriptionsWithEntries() {
  DirectoryState& d = Dir();
  if (d.pairHeld || !d.descriptions.isOpen || !IsLocked(d.entries)) return true;
  if (!Lock(d.descriptions, 0)) return false;
  JoinHeldWrites(d.entries.file, d.descriptions.file);
  d.pairHeld = true;
  return true;
}

// Unlock of the entry file; at its last level also the description file
// that a change of both files holds.
void UnlockEntries() {
  DirectoryState& d = Dir();
  const bool last = d.entries.lockDepth == 1;
  Unlock(d.entries);
  if (last && d.pairHeld) {
    d.pairHeld = false;
    Unlock(d.descriptions);
  }
}

}  // namespace

DirectoryState& Dir() { return g_dir; }

void StartDirectory() {
  InitRecordFile(g_dir.entries);
  InitRecordFile(g_dir.descriptions);
  RegisterExitStep("directory", [] {
    if (Dir().entries.isOpen) CloseDirectory();
  });
}

void ResetDirectory() {
  CloseQuietly(g_dir.entries);
  CloseQuietly(g_dir.descriptions);
  g_dir = DirectoryState{};
  InitRecordFile(g_dir.entries);
  InitRecordFile(g_dir.descriptions);
}

uint8_t NameCompare(const uint8_t* key, const uint8_t* node) {
  const std::string_view k = ConstFileEntryView(key).nameBytes();
  const std::string_view n = ConstFileEntryView(node).nameBytes();
  const size_t kl = k.size(), nl = n.size();
  const int c = std::memcmp(k.data(), n.data(), std::min(kl, nl));
  if (c != 0) return c < 0 ? 0 : 2;
  if (kl == nl) return 1;
  return kl < nl ? 0 : 2;
}

uint8_t DateCompare(const uint8_t* key, const uint8_t* node) {
  const int16_t d = DateDiff(ConstFileEntryView(key).date(), ConstFileEntryView(node).date());
  if (d > 0) return 2;
  if (d < 0) return 0;
  return 1;
}

namespace {

// The name's bytes padded with zeros, then its length: shorter names that
// start another sort before it, as NameCompare has them.
bool NameSortKey(const uint8_t* record, uint8_t* key) {
  const std::string_view n = ConstFileEntryView(record).nameBytes();
  std::memset(key, 0, kSortKeySize);
  std::memcpy(key, n.data(), n.size());
  key[E::kNameCap] = static_cast<uint8_t>(n.size());
  return true;
}

// The day number, high byte first. DateCompare takes the sign of a 16-bit
// difference, which orders day numbers as integers while they all lie in
// 0..32767; a date beyond that has no key.
bool DateSortKey(const uint8_t* record, uint8_t* key) {
  const int16_t day = DayNumber(ConstFileEntryView(record).date());
  if (day < 0) return false;
  std::memset(key, 0, kSortKeySize);
  key[0] = static_cast<uint8_t>(static_cast<uint16_t>(day) >> 8);
  key[1] = static_cast<uint8_t>(day & 0xFF);
  return true;
}

}  // namespace

SortKeyFn SortKeyOf(KeyCompare compare) {
  if (compare == NameCompare) return NameSortKey;
  if (compare == DateCompare) return DateSortKey;
  return nullptr;
}

bool OpenDirectory(const std::string& path, const std::string& name, bool withDescriptions) {
  DirectoryState& d = Dir();
  if (d.entries.isOpen) CloseDirectory();
  SetRecordFilePath(d.entries, path + name + ".VT2");
  SetRecordFilePath(d.descriptions, path + name + ".EDF");

  d.scan = EntryScan{};
  if (!OpenRecordFile(d.entries)) return false;
  // Record 1 must start behind the directory header.
  CheckRecordLayout(d.entries, E::kSize, false,
                    DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize);
  // A balance killed during its write-back left its journal: it is finished
  // (or, cut short, dropped) under the lock before anything reads the tree.
  // A lock that cannot be had is held by a balance writing back right now,
  // which removes its journal itself: nothing is reported then.
  Recover(d.entries, RecoveryMode::kFinish, kRelinkJournal);
  ReadAt(d.entries.file, d.header, DirectoryHeaderView::kFileOffset, DirectoryHeaderView::kSize);

  d.descriptionsRefused = 0;
  if (withDescriptions && !OpenRecordFile(d.descriptions)) {
    // Only a missing file is created: one that exists but was refused (no
    // access, too many files open) would be truncated with every long
    // description in it.
    if (IoStatus() == kDosFileNotFound) {
      SetRecordLayout(d.descriptions, DescriptionBlockView::kSize, kDescriptionExtension);
      CreateRecordFile(d.descriptions, 0);
    }
    if (!d.descriptions.isOpen) d.descriptionsRefused = IoStatus();
  }
  if (d.descriptions.isOpen) CheckRecordLayout(d.descriptions, DescriptionBlockView::kSize);

  // A change of both files that a killed run left is finished with both
  // files open (the entry file's open left it), even for a command that
  // does not need the descriptions.
  if (PairedRecordWaits(d.entries)) {
    bool openedHere = false;
    if (!d.descriptions.isOpen) {
      const int16_t status = IoStatus();
      openedHere = OpenRecordFile(d.descriptions);
      IoStatus() = status;
      if (openedHere) CheckRecordLayout(d.descriptions, DescriptionBlockView::kSize);
    }
    Recover(d.entries, RecoveryMode::kFinish, kRedoRecord | kPairAlone,
            d.descriptions.isOpen ? &d.descriptions : nullptr);
    ReadAt(d.entries.file, d.header, DirectoryHeaderView::kFileOffset, DirectoryHeaderView::kSize);
    if (openedHere) CloseRecordFile(d.descriptions);
  }

  d.areaName = name;
  d.areaPath = path;
  return true;
}

void CloseDirectory() {
  DirectoryState& d = Dir();
  EndAddBatch(true);
  d.scan = EntryScan{};
  CloseRecordFile(d.entries);
  if (d.descriptions.isOpen) CloseRecordFile(d.descriptions);
}

void ReadEntry(RecordNumber r, uint8_t* buffer) { ReadRecord(Dir().entries, r, buffer); }

void WriteEntry(RecordNumber r, const uint8_t* buffer) { WriteRecord(Dir().entries, r, buffer); }

RecordNumber FindEntry(const std::string& name, uint8_t* buffer) {
  uint8_t key[E::kSize] = {};
  FileEntryView(key).setName(name);
  const TreeSearchResult hit = TreeSearch(Dir().entries, key, NameCompare);
  if (hit.lastResult != 1) return 0;
  ReadEntry(hit.lastVisited, buffer);
  return hit.lastVisited;
}

RecordNumber FindListedEntry(const std::string& name, uint8_t* buffer) {
  RecordFile& f = Dir().entries;
  RecordNumber r = FindEntry(name, buffer);
  if (r != 0 || IsLocked(f)) return r;
  if (!Lock(f, 0)) return 0;
  r = FindEntry(name, buffer);
  Unlock(f);
  return r;
}

bool InsertEntry(uint8_t* entry, RecordNumber& r, bool linkList, bool releaseDescription,
                 const TextLineList* longDescription) {
  RecordFile& f = Dir().entries;
  const bool withLines = longDescription != nullptr && longDescription->count > 0;
  if (withLines) {
    releaseDescription = true;
    FileEntryView(entry).setLongDescription(0);
  }
  int32_t chain = ConstFileEntryView(entry).longDescription();
  // Nothing inserted (another node added the name meanwhile, or the lock
  // could not be had): the chain the entry names belongs to nobody.
  auto release = [&] {
    if (releaseDescription && chain != 0) FreeLongDescription(chain);
  };
  if (!Lock(f, 15)) {
    // The chain is written and given back as when it went out before the
    // entry: the description file ends as it always has after a refusal.
    if (withLines) chain = WriteLongDescription(longDescription);
    release();
    return false;
  }
  DirectoryState& d = Dir();
  if (d.batching && !d.batchHeld && Lock(f, 0)) d.batchHeld = true;  // nests: always had
  if (withLines) {
    // The chain goes out with the entry that links it, or not at all.
    if (HoldDescriptionsWithEntries()) chain = WriteLongDescription(longDescription);
    FileEntryView(entry).setLongDescription(chain);
  }
  // The insert works on a copy: when the name exists, the caller's entry
  // (and the long description it names) is left as it was.
  uint8_t work[E::kSize];
  std::memcpy(work, entry, E::kSize);
  RecordNumber got = 0;
  if (!TreeInsert(f, work, NameCompare, 0, got)) {
    if (withLines) release();
    UnlockEntries();
    if (!withLines) release();
    return false;
  }
  if (got != 0) {
    if (linkList) ListInsert(f, work, DateCompare, got);
    std::memcpy(entry, work, E::kSize);
  }
  r = got;
  // A chain written inside this change is released inside it too.
  if (got == 0 && withLines) release();
  UnlockEntries();
  if (got == 0 && !withLines) release();
  return true;
}

void BeginAddBatch() { Dir().batching = true; }

void EndAddBatch(bool stop) {
  DirectoryState& d = Dir();
  if (d.batchHeld) {
    d.batchHeld = false;
    UnlockEntries();
  }
  if (stop) d.batching = false;
}

bool AddBatchHeld() { return Dir().batchHeld; }

ChangeStatus ChangeEntry(RecordNumber r, const std::string& name, const EntryChange& change) {
  RecordFile& f = Dir().entries;
  if (!Lock(f, 0)) return ChangeStatus::kLockRefused;
  uint8_t entry[E::kSize];
  bool confirmed = false;
  if (r >= 1 && r <= RecordCount(f)) {
    ReadEntry(r, entry);
    confirmed = ConstFileEntryView(entry).inUse() && EntryName(entry) == name;
  }
  if (!confirmed) r = FindEntry(name, entry);
  if (r == 0) {
    UnlockEntries();
    return ChangeStatus::kGone;
  }
  const FileEntryView e(entry);
  if (change.wanted && !change.wanted(ConstFileEntryView(entry))) {
    UnlockEntries();
    return ChangeStatus::kUnchanged;
  }
  if (change.apply) change.apply(e);
  // The description file is locked inside the entry file's lock, never the
  // other way round, and kept until the entry file's last Unlock: the new
  // chain, the entry and the release of the old chain are one change.
  const int32_t old = e.longDescription();
  int32_t fresh = old;
  bool written = false;
  if (change.longDescription && HoldDescriptionsWithEntries()) {
    fresh = WriteLongDescription(change.longDescription);
    written = fresh != 0 || change.longDescription->count == 0;
    if (written)
      e.setLongDescription(fresh);
    else
      fresh = old;
  }
  if (change.date) {
    // The entry stays in use throughout: a run that ends half way leaves at
    // worst an entry off the list (which B links again), never a lost one.
    e.setDate(*change.date);
    ListUnlink(f, r);
    ListInsert(f, entry, DateCompare, r);
  } else {
    WriteEntry(r, entry);
  }
  if (written && old != 0 && old != fresh) FreeLongDescription(old);
  UnlockEntries();
  return ChangeStatus::kChanged;
}

bool DeleteEntry(const std::string& name, bool freeDescription) {
  RecordFile& f = Dir().entries;
  if (!Lock(f, 0)) return false;
  uint8_t entry[E::kSize];
  const RecordNumber r = FindEntry(name, entry);
  if (r == 0) {
    UnlockEntries();
    return false;
  }
  const int32_t first = freeDescription ? ConstFileEntryView(entry).longDescription() : 0;
  if (first != 0 && !Dir().descriptions.isOpen && Dir().descriptionsRefused != 0) {
    // Its long description could not be released: the entry stays.
    UnlockEntries();
    DescriptionsOpen(ErrorKind::Write);
  }
  // The removal and the release of its chain are one change of both files.
  const bool paired = first != 0 && HoldDescriptionsWithEntries();
  RemoveEntryRecord(r, entry, true);  // FindEntry gave the tree's node
  if (paired) FreeLongDescription(first);
  UnlockEntries();
  if (first != 0 && !paired) FreeLongDescription(first);
  return true;
}

ChangeStatus DeleteEntryIf(const std::string& name,
                           const std::function<bool(const ConstFileEntryView&)>& confirm) {
  RecordFile& f = Dir().entries;
  if (!Lock(f, 0)) return ChangeStatus::kLockRefused;
  uint8_t entry[E::kSize];
  ChangeStatus result = ChangeStatus::kGone;
  if (FindEntry(name, entry) != 0) {
    result = ChangeStatus::kUnchanged;
    // The lock nests: DeleteEntry finds the same entry inside this hold.
    if (confirm(ConstFileEntryView(entry)) && DeleteEntry(name, true)) result = ChangeStatus::kChanged;
  }
  UnlockEntries();
  return result;
}

std::string EntryLocation(const std::string& filesPath, const uint8_t* entry) {
  if (ConstFileEntryView(entry).ownPath() == 1) {
    std::string p = ConstFileEntryView(entry).filePath();
    NormalisePath(p);
    // An empty own path names no directory (it would mean the program's
    // current one): the area's files path is used instead.
    if (!p.empty()) {
      SearchRec rec;
      if (Dos().FindFirst(p + "*.*", kAttrPlainFiles, rec) == 0) return p;
    }
  }
  return filesPath;
}

TextLineList* ReadLongDescription(int32_t first) {
  if (!DescriptionInRange(first, ErrorKind::Read)) return nullptr;
  return ReadDescriptionChain(Dir().descriptions, first);
}

int32_t WriteLongDescription(const TextLineList* list) {
  if (list == nullptr || list->count <= 0) return 0;
  if (!DescriptionsOpen(ErrorKind::Write)) return 0;
  RecordFile& d = Dir().descriptions;
  if (!Lock(d, 0)) return 0;
  const RecordNumber first = WriteDescriptionChain(d, list);
  Unlock(d);
  return first;
}

void FreeLongDescription(int32_t first) {
  if (!DescriptionInRange(first, ErrorKind::Write)) return;
  RecordFile& d = Dir().descriptions;
  if (!Lock(d, 0)) return;
  ReleaseDescriptionChain(d, first);
  Unlock(d);
}

std::string FilesPath() {
  return ConstDirectoryHeaderView(Dir().header).filesPath();
}

std::string EntryName(const uint8_t* entry) { return ConstFileEntryView(entry).name(); }

}  // namespace fw
