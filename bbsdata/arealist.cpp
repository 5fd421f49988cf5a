// Area lists: SUBBOARD.VT2 and FILEDIR.VT2 with their name-ordered index
// tables. A table lives in a virtual-store block and is cached on disk in
// SUBBOARD.SQX / FILEDIR.SQX; the cached copy is used while its time stamp
// is not older than the area file's, and rebuilt from the tree otherwise.
#include "bbsdata/arealist.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/config.h"
#include "host/console.h"
#include "host/dos.h"
#include "memory/vstore.h"
#include "recfile/tree.h"

namespace fw {

namespace {

using E = AreaIndexEntryView;
using A = AreaRecordView;

struct KindNames {
  const char* areaFile;
  const char* indexFile;
  // The index is written to a file of this stem and the process id, then
  // renamed into place: runs that rebuild at the same moment never share it.
  const char* tempStem;
};
constexpr KindNames kNames[2] = {
    {"SUBBOARD.VT2", "SUBBOARD.SQX", "SB"},
    {"FILEDIR.VT2", "FILEDIR.SQX", "FD"},
};
constexpr const char* kTempExtension = "SQ$";

constexpr uint16_t kMaxEntries = 0xFFFF;
constexpr int64_t kTransferReserve = 4096;  // heap left free by a transfer
constexpr int64_t kTransferMax = 65520;

struct KindState {
  RecordFile file;
  VsHandle block = 0;
  uint16_t count = 0;
  uint32_t indexTime = 0;
  bool changed = false;
  // The index file on disk holds exactly the table in memory (it was loaded
  // or written by this run), so re-stamping it is safe.
  bool onDisk = false;
};

struct AreaListState {
  bool initialised = false;
  KindState kinds[2];
  uint8_t record[A::kSize] = {};
  int cacheKind = 0;  // 0 = empty
  int32_t cacheEntry = 0;
  int32_t published[2] = {};
};

AreaListState g;

bool ValidKind(int kind) { return kind == kSubboards || kind == kFileDirectories; }
KindState& K(int kind) { return g.kinds[kind - 1]; }
const KindNames& Names(int kind) { return kNames[kind - 1]; }

// Packed DOS date-times: high words signed, then low words unsigned.
bool Later(uint32_t a, uint32_t b) {
  int16_t ah = static_cast<int16_t>(a >> 16), bh = static_cast<int16_t>(b >> 16);
  if (ah != bh) return ah > bh;
  return static_cast<uint16_t>(a) > static_cast<uint16_t>(b);
}

std::string EntryName(const uint8_t* e) { return ConstAreaIndexEntryView(e).name(); }

void ReadIndexEntry(const KindState& k, int32_t n, uint8_t* out) {
  VsReadElement(k.block, out, n, E::kSize);
}

// Frees the kind's table and makes room for n entries.
void AllocateBlock(KindState& k, uint16_t n) {
  if (k.block != 0) VsFree(k.block);
  k.block = 0;
  k.count = 0;
  if (n == 0) return;
  k.block = VsAllocate(int32_t{n} * E::kSize);
  if (k.block == 0) RuntimeError(kRuntimeHeapOverflow);
  k.count = n;
}

// Entries per transfer, as the free heap allows.
uint32_t TransferChunk() {
  int64_t bytes = std::min(Dos().LargestFreeBlock() - kTransferReserve, kTransferMax);
  int64_t chunk = bytes / E::kSize;
  if (chunk < 1) RuntimeError(kRuntimeHeapOverflow);
  return static_cast<uint32_t>(chunk);
}

void CheckedClose(int handle) {
  int rc = Dos().Close(handle);
  if (rc != kDosOk) RuntimeError(rc);
}

// Ends the program with an I/O error after releasing the handle.
[[noreturn]] void IndexIoError(int handle, int rc) {
  Dos().Close(handle);
  RuntimeError(rc);
}

// Moves `from` into place as `to`, replacing an older `to`.
bool ReplaceFile(const std::string& from, const std::string& to) {
  if (Dos().Rename(from, to) == kDosOk) return true;
  Dos().Delete(to);
  return Dos().Rename(from, to) == kDosOk;
}

void WriteIndexFile(int kind) {
  KindState& k = K(kind);
  k.onDisk = false;
  std::string temp = DataPath() + ProcessFileName(Names(kind).tempStem, kTempExtension);
  // A failed write leaves the old index in place and no temporary file.
  auto fail = [&](int handle, int rc) {
    Dos().Close(handle);
    Dos().Delete(temp);
    RuntimeError(rc);
  };
  int handle = -1;
  // A name left there (a killed run's, or planted) goes first: removing a
  // link removes the link; the new file is made only where nothing is.
  Dos().Delete(temp);
  if (Dos().CreateNew(temp, handle) != kDosOk) return;  // the table stays in memory only
  uint32_t chunk = TransferChunk();
  std::vector<uint8_t> buffer(size_t{chunk} * E::kSize);
  for (uint32_t i = 1; i <= k.count;) {
    uint32_t n = std::min<uint32_t>(chunk, k.count - i + 1);
    VsRead(k.block, buffer.data(), static_cast<int32_t>((i - 1) * E::kSize + 1),
           static_cast<uint16_t>(n * E::kSize));
    int rc = Dos().Write(handle, int64_t{i - 1} * E::kSize, buffer.data(), n * E::kSize);
    if (rc != kDosOk) fail(handle, rc);
    i += n;
  }
  BinaryFile file{handle, temp};
  CommitFile(file);
  uint32_t stamp = 0;
  int rc = Dos().GetFileStamp(handle, stamp);
  if (rc != kDosOk) fail(handle, rc);
  rc = Dos().Close(handle);
  if (rc != kDosOk) {
    Dos().Delete(temp);
    RuntimeError(rc);
  }
  if (!ReplaceFile(temp, DataPath() + Names(kind).indexFile)) {
    Dos().Delete(temp);
    return;
  }
  k.indexTime = stamp;
  k.onDisk = true;
}

}  // namespace

AreaIndexVerdict JudgeAreaIndex(int64_t size, int32_t treeCount, const uint8_t* entries, uint32_t n,
                                int32_t records) {
  AreaIndexVerdict v;
  v.wholeEntries = size % E::kSize == 0;
  v.countMatches = size / E::kSize == static_cast<uint16_t>(treeCount);
  for (uint32_t i = 0; i < n && v.firstBeyond == 0; ++i) {
    if (ConstAreaIndexEntryView(entries + size_t{i} * E::kSize).record() > records)
      v.firstBeyond = static_cast<int32_t>(i + 1);
  }
  return v;
}

namespace {

// Loads the index file into a table sized for the entries it holds.
// False when it cannot be opened, reads short (it changed under us) or
// breaks a rule of JudgeAreaIndex. The caller then rebuilds it rather than
// take missing entries for no areas.
bool LoadIndexFile(int kind) {
  KindState& k = K(kind);
  int handle = -1;
  if (Dos().Open(DataPath() + Names(kind).indexFile, handle) != kDosOk) return false;
  int64_t size = 0;
  int rc = Dos().FileSize(handle, size);
  if (rc != kDosOk) IndexIoError(handle, rc);
  auto reject = [&] {
    Dos().Close(handle);
    AllocateBlock(k, 0);
    return false;
  };
  const int32_t treeCount = TreeCount(k.file);
  if (!JudgeAreaIndex(size, treeCount, nullptr, 0, 0).valid()) return reject();
  uint16_t entries = static_cast<uint16_t>(std::min<int64_t>(size / E::kSize, kMaxEntries));
  AllocateBlock(k, entries);
  uint32_t chunk = TransferChunk();
  std::vector<uint8_t> buffer(size_t{chunk} * E::kSize);
  for (uint32_t i = 1; i <= k.count;) {
    uint32_t n = std::min<uint32_t>(chunk, k.count - i + 1);
    rc = Dos().Read(handle, int64_t{i - 1} * E::kSize, buffer.data(), n * E::kSize);
    if (rc == kDosShortRead) return reject();
    if (rc != kDosOk) IndexIoError(handle, rc);
    if (!JudgeAreaIndex(size, treeCount, buffer.data(), n, RecordCount(k.file)).valid()) return reject();
    VsWrite(k.block, buffer.data(), static_cast<int32_t>((i - 1) * E::kSize + 1),
            static_cast<uint16_t>(n * E::kSize));
    i += n;
  }
  uint32_t stamp = 0;
  rc = Dos().GetFileStamp(handle, stamp);
  if (rc != kDosOk) IndexIoError(handle, rc);
  CheckedClose(handle);
  k.indexTime = stamp;
  k.onDisk = true;
  return true;
}

// In-order walk of the area file's tree into the table. The walk keeps its
// path on an explicit stack and marks every node it reads, so a link into a
// loop or outside the file ends the program with a READ error instead of
// running forever or overflowing the stack; it never fills more entries
// than the table holds.
void RebuildIndex(int kind) {
  KindState& k = K(kind);
  Out("Please wait");
  AllocateBlock(k, static_cast<uint16_t>(TreeCount(k.file)));
  const uint16_t capacity = k.count;
  std::vector<bool> seen(static_cast<size_t>(std::max<int32_t>(RecordCount(k.file), 0)) + 1);
  std::vector<RecordNumber> path;
  uint8_t buffer[A::kSize] = {};
  // Reads node r once; a second visit means a loop, a number outside the
  // file (after a length refresh, another node may have appended) a broken link.
  auto visit = [&](RecordNumber r) {
    if (!RecordInFile(k.file, r)) ReportFileError(k.file.file, ErrorKind::Read, kDosShortRead);
    const size_t i = static_cast<size_t>(r);
    if (i >= seen.size()) seen.resize(i + 1);
    if (seen[i]) ReportFileError(k.file.file, ErrorKind::Read, kDosShortRead);
    seen[i] = true;
    ReadRecord(k.file, r, buffer);
  };
  uint16_t counter = 0;
  RecordNumber r = capacity > 0 ? TreeRoot(k.file) : 0;
  while (counter < capacity) {
    while (r != 0) {
      visit(r);
      path.push_back(r);
      r = ConstRecordHeadView(buffer).left();
    }
    if (path.empty()) break;
    r = path.back();
    path.pop_back();
    ReadRecord(k.file, r, buffer);
    uint8_t entry[E::kSize] = {};
    const ConstAreaRecordView area(buffer);
    const AreaIndexEntryView index(entry);
    index.setRecord(static_cast<uint16_t>(r));
    index.setName(area.name());
    index.setAttribute(area.attribute());
    index.setFlags(area.flags());
    VsWriteElement(k.block, entry, ++counter, E::kSize);
    r = ConstRecordHeadView(buffer).right();
  }
  k.count = counter;  // a tree holding fewer nodes than its count leaves no stale entries
  WriteIndexFile(kind);
}

// Binary search by name (case-blind for a to z); entry number or 0.
int32_t ExactSearch(const std::string& name, int kind) {
  const KindState& k = K(kind);
  int32_t low = 1, high = k.count;
  uint8_t entry[E::kSize];
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    ReadIndexEntry(k, mid, entry);
    int c = StrCompareNoCase(EntryName(entry), name);
    if (c == kOrderBefore) {
      low = mid + 1;
    } else if (c == kOrderAfter) {
      high = mid - 1;
    } else {
      return mid;
    }
  }
  return 0;
}

int32_t PrefixPass(const std::string& name, int kind) {
  const KindState& k = K(kind);
  int32_t taken = 0;
  uint8_t entry[E::kSize];
  for (int32_t i = 1; i <= k.count; ++i) {
    ReadIndexEntry(k, i, entry);
    if (ConstAreaIndexEntryView(entry).record() == 0) continue;
    std::string n = EntryName(entry);
    if (n.compare(0, name.size(), name) != 0) continue;
    if (n.size() == name.size()) return i;
    if (taken == 0) taken = i;
  }
  return taken;
}

int32_t SubstringPass(const std::string& name, int kind) {
  if (name.empty()) return 0;
  const KindState& k = K(kind);
  uint8_t entry[E::kSize];
  for (int32_t i = 1; i <= k.count; ++i) {
    ReadIndexEntry(k, i, entry);
    if (ConstAreaIndexEntryView(entry).record() == 0) continue;
    if (EntryName(entry).find(name) != std::string::npos) return i;
  }
  return 0;
}

void CloseBothLists() {
  if (!g.initialised) return;
  CloseAreaList(kSubboards);
  CloseAreaList(kFileDirectories);
}

}  // namespace

uint8_t AreaCompare(const uint8_t* key, const uint8_t* node) {
  int c = StrCompareNoCase(ConstAreaRecordView(key).name(), ConstAreaRecordView(node).name());
  return c == kOrderBefore ? 0 : (c == kOrderEqual ? 1 : 2);
}

void ResetAreaLists() {
  for (KindState& k : g.kinds) CloseRecordFile(k.file);
  g = AreaListState{};
}

bool OpenAreaList(int kind) {
  if (!ValidKind(kind)) return false;
  if (!g.initialised) {
    for (KindState& k : g.kinds) {
      k = KindState{};
      InitRecordFile(k.file);
    }
    g.cacheKind = 0;
    RegisterExitStep("area lists", CloseBothLists);
    g.initialised = true;
  }
  CloseAreaList(kind);
  KindState& k = K(kind);
  SetRecordFilePath(k.file, DataPath() + Names(kind).areaFile);
  if (!OpenRecordFile(k.file)) return false;
  CheckRecordLayout(k.file, A::kSize, false, FileHeaderView::kSize + TreeHeaderView::kSize);

  uint32_t areaTime = 0;
  bool stamped = Dos().GetFileStamp(k.file.file.handle, areaTime) == kDosOk;
  SearchRec rec;
  bool rebuild = !stamped ||
                 Dos().FindFirst(DataPath() + Names(kind).indexFile, kAttrPlainFiles, rec) != kDosOk ||
                 Later(areaTime, rec.stamp);
  // An index file that is listed but cannot be opened is rebuilt as well,
  // so the table never holds undefined entries.
  if (rebuild || !LoadIndexFile(kind)) RebuildIndex(kind);
  g.published[kind - 1] = k.count;
  return true;
}

void CloseAreaList(int kind) {
  if (!ValidKind(kind)) return;
  KindState& k = K(kind);
  if (k.file.isOpen) {
    // Only a file this run wrote has anything to commit; a sync of one it
    // only read would still wait for the disk.
    if (k.file.file.writes > 0) CommitFile(k.file.file);
    uint32_t areaTime = 0;
    bool stamped = Dos().GetFileStamp(k.file.file.handle, areaTime) == kDosOk;
    CloseRecordFile(k.file);
    if (stamped && k.onDisk && !k.changed && Later(areaTime, k.indexTime)) {
      int handle = -1;
      if (Dos().Open(DataPath() + Names(kind).indexFile, handle) == kDosOk) {
        Dos().SetFileStamp(handle, areaTime);
        CheckedClose(handle);
        k.indexTime = areaTime;
      }
    }
  }
  if (k.changed) WriteIndexFile(kind);
  if (k.block != 0) VsFree(k.block);
  k.block = 0;
  k.count = 0;
  k.indexTime = 0;
  k.changed = false;
  k.onDisk = false;
  g.cacheKind = 0;
}

int32_t AreaCount(int kind) { return ValidKind(kind) ? g.published[kind - 1] : 0; }

void GetAreaEntry(int32_t n, int kind, AreaIndexEntry& out) {
  std::memset(out.bytes, 0, sizeof out.bytes);
  if (!ValidKind(kind)) return;
  const KindState& k = K(kind);
  if (n < 1 || n > k.count) return;  // outside the table: an empty entry
  ReadIndexEntry(k, n, out.bytes);
}

std::string AreaEntryName(const AreaIndexEntry& e) { return EntryName(e.bytes); }

const uint8_t* FindArea(const std::string& name, int kind) {
  if (!ValidKind(kind)) return nullptr;
  if (g.cacheKind == kind && name == ConstAreaRecordView(g.record).name()) {
    return g.record;
  }
  KindState& k = K(kind);
  if (!k.file.isOpen) return nullptr;
  int32_t n = ExactSearch(name, kind);
  if (n == 0) n = PrefixPass(name, kind);
  if (n == 0) n = SubstringPass(name, kind);
  if (n == 0) return nullptr;
  uint8_t entry[E::kSize];
  ReadIndexEntry(k, n, entry);
  RecordNumber r = ConstAreaIndexEntryView(entry).record();
  if (r == 0) return nullptr;
  g.cacheKind = 0;  // the buffer is about to change
  ReadRecord(k.file, r, g.record);
  g.cacheKind = kind;
  g.cacheEntry = n;
  return g.record;
}

void SyncAreaEntry(const std::string& areaName, uint8_t attribute, uint32_t flags) {
  KindState& k = K(kFileDirectories);
  int32_t n = ExactSearch(areaName, kFileDirectories);
  if (n == 0) return;
  uint8_t entry[E::kSize];
  ReadIndexEntry(k, n, entry);
  const AreaIndexEntryView index(entry);
  const bool changed = index.attribute() != attribute || index.flags() != flags;
  index.setAttribute(attribute);
  index.setFlags(flags);
  if (g.cacheKind == kFileDirectories && g.cacheEntry == n) g.cacheKind = 0;
  if (changed) {
    k.changed = true;
    VsWriteElement(k.block, entry, n, E::kSize);
  }
}

}  // namespace fw
