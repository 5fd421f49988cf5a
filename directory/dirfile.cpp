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

namespace fw {

namespace {

using E = FileEntryView;

DirectoryState g_dir;

void CloseQuietly(RecordFile& f) {
  if (f.isOpen && f.file.handle >= 0) Dos().Close(f.file.handle);
}

PackedDate EntryDate(const uint8_t* entry) {
  PackedDate d;
  d.year = entry[E::kDate];
  d.month = entry[E::kDate + 1];
  d.day = entry[E::kDate + 2];
  return d;
}

bool DescriptionInRange(int32_t first) {
  RecordFile& d = Dir().descriptions;
  return d.isOpen && first >= 1 && first <= RecordCount(d);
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
  const size_t kl = std::min<size_t>(key[E::kName], E::kNameCap);
  const size_t nl = std::min<size_t>(node[E::kName], E::kNameCap);
  const int c = std::memcmp(key + E::kName + 1, node + E::kName + 1, std::min(kl, nl));
  if (c != 0) return c < 0 ? 0 : 2;
  if (kl == nl) return 1;
  return kl < nl ? 0 : 2;
}

uint8_t DateCompare(const uint8_t* key, const uint8_t* node) {
  const int16_t d = DateDiff(EntryDate(key), EntryDate(node));
  if (d > 0) return 2;
  if (d < 0) return 0;
  return 1;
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
  ReadAt(d.entries.file, d.header, DirectoryHeaderView::kFileOffset, DirectoryHeaderView::kSize);

  if (withDescriptions && !OpenRecordFile(d.descriptions)) {
    d.descriptions.recordSize = DescriptionBlockView::kSize;
    d.descriptions.dataOffset = kDescriptionExtension;
    CreateRecordFile(d.descriptions, 0);
  }
  if (d.descriptions.isOpen) CheckRecordLayout(d.descriptions, DescriptionBlockView::kSize);

  d.areaName = name;
  d.areaPath = path;
  return true;
}

void CloseDirectory() {
  DirectoryState& d = Dir();
  d.scan = EntryScan{};
  CloseRecordFile(d.entries);
  if (d.descriptions.isOpen) CloseRecordFile(d.descriptions);
}

void ReadEntry(RecordNumber r, uint8_t* buffer) { ReadRecord(Dir().entries, r, buffer); }

void WriteEntry(RecordNumber r, const uint8_t* buffer) { WriteRecord(Dir().entries, r, buffer); }

RecordNumber FindEntry(const std::string& name, uint8_t* buffer) {
  uint8_t key[E::kSize] = {};
  StorePString(key + E::kName, E::kNameCap, name);
  const TreeSearchResult hit = TreeSearch(Dir().entries, key, NameCompare);
  if (hit.lastResult != 1) return 0;
  ReadEntry(hit.lastVisited, buffer);
  return hit.lastVisited;
}

bool InsertEntry(uint8_t* entry, RecordNumber& r, bool linkList) {
  RecordFile& f = Dir().entries;
  if (!Lock(f, 15)) return false;
  // The insert works on a copy: when the name exists, the caller's entry
  // (and the long description it names) is left as it was.
  uint8_t work[E::kSize];
  std::memcpy(work, entry, E::kSize);
  RecordNumber got = 0;
  if (!TreeInsert(f, work, NameCompare, 0, got)) {
    Unlock(f);
    return false;
  }
  if (got != 0) {
    if (linkList) ListInsert(f, work, DateCompare, got);
    std::memcpy(entry, work, E::kSize);
  }
  r = got;
  Unlock(f);
  return true;
}

bool DeleteEntry(const std::string& name, bool freeDescription) {
  RecordFile& f = Dir().entries;
  if (!Lock(f, 0)) return false;
  uint8_t entry[E::kSize];
  const RecordNumber r = FindEntry(name, entry);
  if (r == 0) {
    Unlock(f);
    return false;
  }
  RemoveEntryRecord(r, entry, true);  // FindEntry gave the tree's node
  Unlock(f);
  if (freeDescription) {
    const int32_t first = GetI32(entry + E::kLongDescription);
    if (first != 0) FreeLongDescription(first);
  }
  return true;
}

std::string EntryLocation(const std::string& filesPath, const uint8_t* entry) {
  if (entry[E::kOwnPath] == 1) {
    std::string p = LoadPString(entry + E::kFilePath, E::kFilePathCap);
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
  if (!DescriptionInRange(first)) return nullptr;
  return ReadDescriptionChain(Dir().descriptions, first);
}

int32_t WriteLongDescription(const TextLineList* list) {
  if (list == nullptr || list->count <= 0) return 0;
  RecordFile& d = Dir().descriptions;
  if (!d.isOpen) return 0;
  if (!Lock(d, 0)) return 0;
  const RecordNumber first = WriteDescriptionChain(d, list);
  Unlock(d);
  return first;
}

void FreeLongDescription(int32_t first) {
  if (!DescriptionInRange(first)) return;
  RecordFile& d = Dir().descriptions;
  if (!Lock(d, 0)) return;
  ReleaseDescriptionChain(d, first);
  Unlock(d);
}

std::string FilesPath() {
  return LoadPString(Dir().header + DirectoryHeaderView::kFilesPath, DirectoryHeaderView::kFilesPathCap);
}

std::string EntryName(const uint8_t* entry) { return LoadPString(entry + E::kName, E::kNameCap); }

}  // namespace fw
