// The directory of one file area: the entry file (.VT2) with its name tree
// and date list, and the description file (.EDF).
// Format: doc/file-formats.md ("An area's entry file: NAME.VT2", "An area's
// description file: NAME.EDF"); design: doc/architecture.md ("One run, end to end").
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "base/dates.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "directory/textlines.h"

namespace fw {

// FileEntry: one 256-byte record of the entry file. The layout is for the
// view and for tests that write damaged bytes (see recfile/layout.h).
struct FileEntryLayout {
  static constexpr int kSize = 256;
  static constexpr int kStatus = 0;
  static constexpr int kLeft = 1, kRight = 5, kPrev = 9, kNext = 13;
  static constexpr int kName = 17;  // PString capacity 12
  static constexpr int kNameCap = 12;
  static constexpr int kDescription = 30;  // PString capacity 40
  static constexpr int kDescriptionCap = 40;
  static constexpr int kFilePath = 132;  // PString capacity 60
  static constexpr int kFilePathCap = 60;
  static constexpr int kBlocks = 194;     // int32
  static constexpr int kUploader = 198;   // int32
  static constexpr int kDate = 204;       // 3 bytes
  static constexpr int kDownloads = 207;  // int32
  static constexpr int kPasswordHash = 211;  // 3 bytes
  static constexpr int kOffline = 214;
  static constexpr int kLongDescription = 215;  // int32
  static constexpr int kOwnPath = 219;
};

// The fields of a FileEntry by name. Text getters never trust a length byte
// beyond the field's capacity; storedNameLength() is the raw byte, for the
// balancer's validity test.
template <typename Byte>
class BasicFileEntryView : public BasicRecordHeadView<Byte> {
  using L = FileEntryLayout;
  using B = RecordBytes<Byte>;

 public:
  explicit BasicFileEntryView(Byte* bytes) : BasicRecordHeadView<Byte>(bytes) {}
  static constexpr int kSize = L::kSize;
  static constexpr int kNameCap = L::kNameCap;
  static constexpr int kDescriptionCap = L::kDescriptionCap;
  static constexpr int kFilePathCap = L::kFilePathCap;
  using PasswordHash = std::array<uint8_t, 3>;

  std::string name() const { return this->Text(L::kName, kNameCap); }
  void setName(std::string_view s) const requires B::kWritable { this->SetText(L::kName, kNameCap, s); }
  // The name's bytes, length bounded by the capacity (no copy).
  std::string_view nameBytes() const {
    return std::string_view(reinterpret_cast<const char*>(this->data()) + L::kName + 1,
                            std::min<size_t>(storedNameLength(), kNameCap));
  }
  uint8_t storedNameLength() const { return this->U8(L::kName); }
  std::string description() const { return this->Text(L::kDescription, kDescriptionCap); }
  void setDescription(std::string_view s) const requires B::kWritable {
    this->SetText(L::kDescription, kDescriptionCap, s);
  }
  // The raw length bytes of the texts, for checks of damaged records.
  uint8_t storedDescriptionLength() const { return this->U8(L::kDescription); }
  uint8_t storedFilePathLength() const { return this->U8(L::kFilePath); }
  std::string filePath() const { return this->Text(L::kFilePath, kFilePathCap); }
  void setFilePath(std::string_view s) const requires B::kWritable {
    this->SetText(L::kFilePath, kFilePathCap, s);
  }
  int32_t blocks() const { return this->I32(L::kBlocks); }
  void setBlocks(int32_t v) const requires B::kWritable { this->SetI32(L::kBlocks, v); }
  int32_t uploader() const { return this->I32(L::kUploader); }
  void setUploader(int32_t v) const requires B::kWritable { this->SetI32(L::kUploader, v); }
  PackedDate date() const { return LoadPackedDate(this->data() + L::kDate); }
  void setDate(PackedDate d) const requires B::kWritable { StorePackedDate(this->data() + L::kDate, d); }
  int32_t downloads() const { return this->I32(L::kDownloads); }
  void setDownloads(int32_t v) const requires B::kWritable { this->SetI32(L::kDownloads, v); }
  PasswordHash passwordHash() const {
    return {this->U8(L::kPasswordHash), this->U8(L::kPasswordHash + 1), this->U8(L::kPasswordHash + 2)};
  }
  void setPasswordHash(const PasswordHash& h) const requires B::kWritable {
    for (int k = 0; k < 3; ++k) this->SetU8(L::kPasswordHash + k, h[size_t(k)]);
  }
  bool hasPassword() const { return passwordHash() != PasswordHash{0, 0, 0}; }
  uint8_t offline() const { return this->U8(L::kOffline); }
  void setOffline(uint8_t v) const requires B::kWritable { this->SetU8(L::kOffline, v); }
  int32_t longDescription() const { return this->I32(L::kLongDescription); }
  void setLongDescription(int32_t v) const requires B::kWritable { this->SetI32(L::kLongDescription, v); }
  uint8_t ownPath() const { return this->U8(L::kOwnPath); }
  void setOwnPath(uint8_t v) const requires B::kWritable { this->SetU8(L::kOwnPath, v); }
};
using FileEntryView = BasicFileEntryView<uint8_t>;
using ConstFileEntryView = BasicFileEntryView<const uint8_t>;

// DirectoryHeader: 256 bytes from file offset 12 of the entry file.
struct DirectoryHeaderLayout {
  static constexpr int kFileOffset = 12;
  static constexpr int kSize = 256;
  static constexpr int kAttribute = 12;
  static constexpr int kFlags = 13;  // 4 bytes
  static constexpr int kFilesPath = 85;  // PString capacity 60
  static constexpr int kFilesPathCap = 60;
};

template <typename Byte>
class BasicDirectoryHeaderView : public RecordBytes<Byte> {
  using L = DirectoryHeaderLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kFileOffset = L::kFileOffset;
  static constexpr int kSize = L::kSize;
  static constexpr int kFilesPathCap = L::kFilesPathCap;
  uint8_t attribute() const { return this->U8(L::kAttribute); }
  void setAttribute(uint8_t v) const requires B::kWritable { this->SetU8(L::kAttribute, v); }
  // The four flag bytes, little-endian.
  uint32_t flags() const { return this->U32(L::kFlags); }
  void setFlags(uint32_t v) const requires B::kWritable { this->SetU32(L::kFlags, v); }
  std::string filesPath() const { return this->Text(L::kFilesPath, kFilesPathCap); }
  uint8_t storedFilesPathLength() const { return this->U8(L::kFilesPath); }
  void setFilesPath(std::string_view s) const requires B::kWritable {
    this->SetText(L::kFilesPath, kFilesPathCap, s);
  }
};
using DirectoryHeaderView = BasicDirectoryHeaderView<uint8_t>;
using ConstDirectoryHeaderView = BasicDirectoryHeaderView<const uint8_t>;

constexpr int kDescriptionExtension = 128;

// Entries read ahead by the scan for matching names (outside the lock):
// records first .. first + count - 1 as they were read, valid while the
// entry file has seen no write of this program since.
struct EntryScan {
  int handle = -1;
  uint32_t writes = 0;
  int32_t first = 0;
  int32_t count = 0;
  int32_t nextSize = 0;  // records to read at the next refill
  std::vector<uint8_t> bytes;
};

struct DirectoryState {
  EntryScan scan;
  RecordFile entries;
  RecordFile descriptions;
  uint8_t header[DirectoryHeaderView::kSize] = {};
  std::string areaName;  // capacity 8
  std::string areaPath;  // capacity 60
  // The DOS code of a description file that could be neither opened nor
  // created; 0 while it is open (or was not asked for).
  int descriptionsRefused = 0;
  // Adds under one hold of the entry file's lock (BeginAddBatch).
  bool batching = false;
  bool batchHeld = false;
  // The description file is locked inside the entry file's lock for a
  // change of both files, until the entry file's outermost Unlock.
  bool pairHeld = false;
};
DirectoryState& Dir();

void StartDirectory();  // unit start-up: registers the exit step
void ResetDirectory();

uint8_t NameCompare(const uint8_t* key, const uint8_t* node);
uint8_t DateCompare(const uint8_t* key, const uint8_t* node);
// The sort key of NameCompare or DateCompare (recfile/tree.h); nullptr for
// any other compare.
SortKeyFn SortKeyOf(KeyCompare compare);

// Opens the entry file path + name + ".VT2" (and, when asked, the description
// file path + name + ".EDF", created when missing), closing the directory
// that was open. Returns false when the entry file cannot be opened. A
// description file that exists but cannot be opened is left as it is; the
// operations that need it then end the program with its file error.
bool OpenDirectory(const std::string& path, const std::string& name, bool withDescriptions);
void CloseDirectory();
void ReadEntry(RecordNumber r, uint8_t* buffer);
void WriteEntry(RecordNumber r, const uint8_t* buffer);
RecordNumber FindEntry(const std::string& name, uint8_t* buffer);
// FindEntry for a name that a record scan has just met. The search outside
// the lock can miss an entry that is there (another program may be
// relinking the tree), so a miss is searched again under the entry file's
// lock before it counts. 0 when the entry is not there, or when the lock
// could not be had (its report has been printed).
RecordNumber FindListedEntry(const std::string& name, uint8_t* buffer);
// Returns false when the lock could not be had (r untouched); otherwise r is
// the new record or 0 when the name exists. With releaseDescription, the
// long description the entry names is released when it was not inserted
// (after the entry file's lock: it belongs to nobody then). With
// longDescription (lines), the chain is written under the entry file's
// lock and linked from the entry, one change of both files (recfile/held.h
// JoinHeldWrites): a run killed at any point leaves the entry with its
// chain or neither.
bool InsertEntry(uint8_t* entry, RecordNumber& r, bool linkList, bool releaseDescription = false,
                 const TextLineList* longDescription = nullptr);
// Several adds under one hold of the entry file's lock: after BeginAddBatch
// the first InsertEntry that gets the lock keeps one more level of it, until
// EndAddBatch, so that the adds in between reach the file as one change (one
// redo record: a run killed at any point leaves each of them made once or
// not at all) with the cache kept warm. The caller bounds a batch (files and
// time) and ends it; EndAddBatch also stops batching. AddBatchHeld: whether
// a batch holds the lock now.
void BeginAddBatch();
void EndAddBatch(bool stop);
bool AddBatchHeld();
bool DeleteEntry(const std::string& name, bool freeDescription);

// A change of an existing entry: the fields `apply` sets on the copy read
// under the lock, and optionally a new long description and a new date.
struct EntryChange {
  // When set, asked first about the entry as it is under the lock: false
  // leaves it as it is (kUnchanged), without a write.
  std::function<bool(const ConstFileEntryView&)> wanted;
  std::function<void(const FileEntryView&)> apply;
  // Replaces the long description when set; an empty list removes it. The
  // new chain is written before the old one is released, and a chain that
  // could not be written leaves the old one in place. Both files' writes
  // go out as one change at the entry file's outermost Unlock.
  const TextLineList* longDescription = nullptr;
  // A new date: the entry moves in the date list (it keeps its record and
  // its place in the name tree).
  std::optional<PackedDate> date;
};
enum class ChangeStatus { kChanged, kUnchanged, kGone, kLockRefused };
// Changes the entry of `name` that was found at record r: under the entry
// file's lock, reads r again and, when a node deleted it or reused it for
// another file since, finds the entry of that name again; applies the
// change and writes it. kLockRefused when the lock could not be had (its
// report has been printed), kGone when the entry is no longer there.
ChangeStatus ChangeEntry(RecordNumber r, const std::string& name, const EntryChange& change);
// Deletes the entry of `name` as DeleteEntry does (its long description
// released) only when `confirm` accepts it as it is under the lock
// (kUnchanged when it does not).
ChangeStatus DeleteEntryIf(const std::string& name,
                           const std::function<bool(const ConstFileEntryView&)>& confirm);
std::string EntryLocation(const std::string& filesPath, const uint8_t* entry);
TextLineList* ReadLongDescription(int32_t first);
int32_t WriteLongDescription(const TextLineList* list);
void FreeLongDescription(int32_t first);
std::string FilesPath();

// Entry field helpers.
std::string EntryName(const uint8_t* entry);

}  // namespace fw
