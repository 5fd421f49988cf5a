// Shared record files: the 12-byte file header, positioned transfers with
// retries, the node-wide region lock, header holds, the record cache, the
// free-record chain, the tree index and the ordered list.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory/vstore.h"

namespace fw {

using RecordNumber = int32_t;

// ---- On-disk views ---------------------------------------------------------

// FileHeader, bytes 0..11 of every record file.
struct FileHeaderView {
  static constexpr int kFormat = 0, kRecordSize = 2, kDataOffset = 4, kFirstFree = 8;
  static constexpr int kSize = 12;
  static constexpr uint16_t kFormatWord = 10;
};

// TreeHeader, 12 bytes at file offset 12.
struct TreeHeaderView {
  static constexpr int kFileOffset = 12;
  static constexpr int kRoot = 0, kListHead = 4, kNodeCount = 8;
  static constexpr int kSize = 12;
};

// Record head shared by free records, tree nodes and list nodes.
struct RecordHeadView {
  static constexpr int kStatus = 0;
  static constexpr int kLeft = 1, kRight = 5;   // tree links
  static constexpr int kPrev = 9, kNext = 13;   // list links
  static constexpr int kFreeNext = 2;           // next free record (free records)
  static constexpr int kLinkSize = 6;           // ReadLink / WriteLink bytes
  static constexpr uint8_t kInUse = 0, kFree = 255;
};

// ---- Objects -----------------------------------------------------------------

// Any binary file opened for byte-addressed transfers.
struct BinaryFile {
  int handle = -1;
  std::string path;  // path name as given (DOS or host form)
  // The length as the own handle last saw it, moved on by this program's
  // own writes; -1 when not known.
  int64_t knownLength = -1;
  // Writes made through this object: a copy of bytes read before is still
  // what this program last left there while the count is the same.
  uint32_t writes = 0;
};

struct CacheEntry {
  int32_t recordNumber = 0;
  uint8_t changed = 0;
};

struct RecordFile {
  BinaryFile file;
  bool isOpen = false;
  int16_t lockDepth = 0;
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  uint8_t header[12] = {};
  int16_t holdDepth = 0;
  uint8_t tree[12] = {};
  bool treeValid = false;
  bool headerChanged = false;
  bool lengthFresh = false;
  // The length was looked up inside the current lock: RecordCount uses it
  // (with this program's own writes) until the last Unlock.
  bool countFresh = false;
  // Record cache (valid only inside the outermost lock).
  int16_t cacheCapacity = 0;
  int16_t cacheCount = 0;
  int16_t nextVictim = 0;
  std::vector<CacheEntry> cacheEntries;  // slots 1..cacheCount at index 0..cacheCount-1
  // The record images, in VirtualStore blocks of one page each, taken as
  // the slots fill: a cache costs what it holds, not what it may hold.
  std::vector<VsHandle> cacheStore;
  std::unordered_map<int32_t, int16_t> cacheIndex;  // record number -> slot
  std::vector<uint64_t> cacheChanged;  // one bit per slot, set while it is changed
  int32_t cacheChangedCount = 0;

  const std::string& path() const { return file.path; }
};

// ---- Shared engine state ---------------------------------------------------------

struct EngineState {
  int16_t ioStatus = 0;
  // The code of the READ or WRITE failure that ended the program: the exit
  // report shows it even when closing files at exit changed IoStatus.
  int16_t haltStatus = 0;
  bool multinodeLocking = false;
  int16_t dosVersion = 0;
};
EngineState& Engine();
// Convenience accessors under the names the other units use.
inline int16_t& IoStatus() { return Engine().ioStatus; }
inline bool& MultinodeLocking() { return Engine().multinodeLocking; }
inline int16_t& DosVersion() { return Engine().dosVersion; }
constexpr int32_t kDefaultGrowth = 16;

// Engine start-up (registers ExitReport) and reset for tests.
void StartRecordEngine();
void ResetRecordEngine();

// ---- Record file operations ----------------------------------------------------

void InitRecordFile(RecordFile& f);
void SetRecordFilePath(RecordFile& f, const std::string& path);
bool OpenRecordFile(RecordFile& f);
bool CreateRecordFile(RecordFile& f, int32_t initialRecords);
void CloseRecordFile(RecordFile& f);
int32_t RecordCount(RecordFile& f);
int32_t RecordPosition(const RecordFile& f, RecordNumber n);

// Positioned transfers with the retry rules; a final failure reports the
// READ or WRITE error line and ends the program with exit code 2.
void ReadAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count);
void WriteAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count);
void RefreshLength(BinaryFile& file);
void EnsureLengthFresh(RecordFile& f);
void CommitFile(BinaryFile& file);
int64_t FileLength(BinaryFile& file);  // as the file's own handle sees it

bool Lock(RecordFile& f, int16_t cacheCapacity);
void Unlock(RecordFile& f);

void ReadHeader(RecordFile& f);
void WriteHeader(RecordFile& f);
bool HoldHeader(RecordFile& f, int16_t cacheCapacity);
void ReleaseHeader(RecordFile& f);
int32_t HeaderFirstFree(const RecordFile& f);
void SetHeaderFirstFree(RecordFile& f, int32_t r);

void ReadRecord(RecordFile& f, RecordNumber r, void* buffer);
void WriteRecord(RecordFile& f, RecordNumber r, const void* buffer);

enum class ErrorKind { Lock, Unlock, Read, Write };
void ReportFileError(BinaryFile& file, ErrorKind kind, int code);
void ExitReport();

// Owners that open a file whose header does not fit their layout report it
// as a READ error with code 100 (exit code 2). The record size must equal
// `recordSize`, or lie in 1..recordSize when `atMost` is set; the data offset
// must lie between `minDataOffset` (at least 12) and the file length.
void CheckRecordLayout(RecordFile& f, uint16_t recordSize, bool atMost = false,
                       int32_t minDataOffset = FileHeaderView::kSize);

// File position of record n in 64 bits (never wraps; below 0 for n < 1 in
// files whose data offset is smaller than a record).
int64_t RecordOffset(const RecordFile& f, RecordNumber n);
// True when 1 <= r <= RecordCount (the length is refreshed before a record
// beyond the count is refused).
bool RecordInFile(RecordFile& f, RecordNumber r);

// Scratch space for one record: inline up to 1024 bytes, so that the
// per-access paths allocate nothing for the usual record sizes.
class RecordBuffer {
 public:
  explicit RecordBuffer(size_t size) : size_(size) {
    if (size > kInline) heap_.assign(size, 0);
  }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  uint8_t* data() { return size_ > kInline ? heap_.data() : inline_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kInline = 1024;
  size_t size_;
  uint8_t inline_[kInline] = {};
  std::vector<uint8_t> heap_;
};

// ---- Record cache -------------------------------------------------------------------

void SetUpCache(RecordFile& f, int16_t requested);
void DropCache(RecordFile& f);
void FlushCache(RecordFile& f);
// Writes record r now when the cache holds a change of it. Callers that are
// about to link to r use it, so that no record on disk ever leads to a
// record whose new contents are still only in memory.
void FlushRecord(RecordFile& f, RecordNumber r);
int16_t FindCached(RecordFile& f, RecordNumber r);
void ReadLink(RecordFile& f, void* buffer6, RecordNumber r);
void WriteLink(RecordFile& f, const void* buffer6, RecordNumber r);

// ---- Free-record chain ---------------------------------------------------------------

void ExtendFile(RecordFile& f, int32_t count);
RecordNumber AllocateRecord(RecordFile& f);
RecordNumber NextFreeRecord(RecordFile& f);
void ReleaseRecord(RecordFile& f, RecordNumber r);
void RebuildFreeChain(RecordFile& f, bool verbose);

// ---- Tree index ---------------------------------------------------------------------

// Key record first, node record second: 0 key before, 1 equal, 2 key after.
using KeyCompare = uint8_t (*)(const uint8_t* key, const uint8_t* node);

struct TreeSearchResult {
  RecordNumber lastVisited = 0;
  RecordNumber parent = 0;
  uint8_t lastResult = 0;
  // The walk met more nodes than the file has records (a link loop) and was
  // ended there; inserts and deletes then change nothing.
  bool cutOff = false;
};

void LoadTreeHeader(RecordFile& f);
void StoreTreeHeader(RecordFile& f);
TreeSearchResult TreeSearch(RecordFile& f, uint8_t* key, KeyCompare compare);
// Returns false when the lock could not be had (result untouched).
bool TreeInsert(RecordFile& f, uint8_t* record, KeyCompare compare, RecordNumber number,
                RecordNumber& result);
void TreeDelete(RecordFile& f, uint8_t* key, KeyCompare compare);
RecordNumber TreeRoot(RecordFile& f);
int32_t TreeCount(RecordFile& f);
int32_t TreeListHead(RecordFile& f);
void SetTreeRoot(RecordFile& f, int32_t v);
void SetTreeListHead(RecordFile& f, int32_t v);
void SetTreeCount(RecordFile& f, int32_t v);

// ---- Ordered list ---------------------------------------------------------------------

RecordNumber ListInsert(RecordFile& f, uint8_t* record, KeyCompare compare,
                        RecordNumber number);
// Unlinks record r itself by its own links (neighbours checked). Used where
// several records may share a key.
bool ListUnlink(RecordFile& f, RecordNumber r);

}  // namespace fw
