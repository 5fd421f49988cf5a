// Shared record files: the 12-byte file header, positioned transfers with
// retries, the node-wide region lock, header holds, the record cache, the
// free-record chain, the tree index and the ordered list.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/coding.h"
#include "memory/vstore.h"

namespace fw {

using RecordNumber = int32_t;

// ---- On-disk views ---------------------------------------------------------
//
// Each stored record has a layout (its byte offsets) and a view that reads
// and writes its fields by name. Only the view uses the layout; tests use it
// where they write damaged bytes on purpose (tools/check_layers.sh fails on
// any other use of a ...Layout outside the header that declares it).

// FileHeader, bytes 0..11 of every record file.
struct FileHeaderLayout {
  static constexpr int kFormat = 0, kRecordSize = 2, kDataOffset = 4, kFirstFree = 8;
  static constexpr int kSize = 12;
  static constexpr uint16_t kFormatWord = 10;
};

// TreeHeader, 12 bytes at file offset 12.
struct TreeHeaderLayout {
  static constexpr int kFileOffset = 12;
  static constexpr int kRoot = 0, kListHead = 4, kNodeCount = 8;
  static constexpr int kSize = 12;
};

// Record head shared by free records, tree nodes and list nodes.
struct RecordHeadLayout {
  static constexpr int kStatus = 0;
  static constexpr int kLeft = 1, kRight = 5;   // tree links
  static constexpr int kPrev = 9, kNext = 13;   // list links
  static constexpr int kFreeNext = 2;           // next free record (free records)
  static constexpr int kLinkSize = 6;           // ReadLink / WriteLink bytes
  static constexpr uint8_t kInUse = 0, kFree = 255;
};

template <typename Byte>
class BasicFileHeaderView : public RecordBytes<Byte> {
  using L = FileHeaderLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr uint16_t kFormatWord = L::kFormatWord;
  uint16_t format() const { return this->U16(L::kFormat); }
  void setFormat(uint16_t v) const requires B::kWritable { this->SetU16(L::kFormat, v); }
  uint16_t recordSize() const { return this->U16(L::kRecordSize); }
  void setRecordSize(uint16_t v) const requires B::kWritable { this->SetU16(L::kRecordSize, v); }
  int32_t dataOffset() const { return this->I32(L::kDataOffset); }
  void setDataOffset(int32_t v) const requires B::kWritable { this->SetI32(L::kDataOffset, v); }
  int32_t firstFree() const { return this->I32(L::kFirstFree); }
  void setFirstFree(int32_t v) const requires B::kWritable { this->SetI32(L::kFirstFree, v); }
};
using FileHeaderView = BasicFileHeaderView<uint8_t>;
using ConstFileHeaderView = BasicFileHeaderView<const uint8_t>;

template <typename Byte>
class BasicTreeHeaderView : public RecordBytes<Byte> {
  using L = TreeHeaderLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kFileOffset = L::kFileOffset;
  static constexpr int kSize = L::kSize;
  int32_t root() const { return this->I32(L::kRoot); }
  void setRoot(int32_t v) const requires B::kWritable { this->SetI32(L::kRoot, v); }
  int32_t listHead() const { return this->I32(L::kListHead); }
  void setListHead(int32_t v) const requires B::kWritable { this->SetI32(L::kListHead, v); }
  int32_t nodeCount() const { return this->I32(L::kNodeCount); }
  void setNodeCount(int32_t v) const requires B::kWritable { this->SetI32(L::kNodeCount, v); }
};
using TreeHeaderView = BasicTreeHeaderView<uint8_t>;
using ConstTreeHeaderView = BasicTreeHeaderView<const uint8_t>;

// The head of any record. The links need the record to hold them: the tree
// links bytes 1..8, the list links bytes 9..16; a link buffer (ReadLink)
// holds the status and the free link only.
template <typename Byte>
class BasicRecordHeadView : public RecordBytes<Byte> {
  using L = RecordHeadLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kLinkSize = L::kLinkSize;
  static constexpr int kTreeLinksEnd = L::kRight + 4;  // bytes a tree node needs
  static constexpr int kListLinksEnd = L::kNext + 4;   // bytes a list node needs
  static constexpr uint8_t kInUse = L::kInUse, kFree = L::kFree;
  uint8_t status() const { return this->U8(L::kStatus); }
  void setStatus(uint8_t v) const requires B::kWritable { this->SetU8(L::kStatus, v); }
  bool isFree() const { return status() == kFree; }
  bool inUse() const { return status() == kInUse; }
  int32_t left() const { return this->I32(L::kLeft); }
  void setLeft(int32_t v) const requires B::kWritable { this->SetI32(L::kLeft, v); }
  int32_t right() const { return this->I32(L::kRight); }
  void setRight(int32_t v) const requires B::kWritable { this->SetI32(L::kRight, v); }
  int32_t prev() const { return this->I32(L::kPrev); }
  void setPrev(int32_t v) const requires B::kWritable { this->SetI32(L::kPrev, v); }
  int32_t next() const { return this->I32(L::kNext); }
  void setNext(int32_t v) const requires B::kWritable { this->SetI32(L::kNext, v); }
  int32_t freeNext() const { return this->I32(L::kFreeNext); }
  void setFreeNext(int32_t v) const requires B::kWritable { this->SetI32(L::kFreeNext, v); }
};
using RecordHeadView = BasicRecordHeadView<uint8_t>;
using ConstRecordHeadView = BasicRecordHeadView<const uint8_t>;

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
  int64_t lockRegion = 0;  // offset of the region that the file lock holds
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
  bool multinodeLocking = false;  // the file lock is the BBS's own, on the file header
  int16_t dosVersion = 0;
};
EngineState& Engine();
// Convenience accessors under the names the other units use.
inline int16_t& IoStatus() { return Engine().ioStatus; }
inline bool& MultinodeLocking() { return Engine().multinodeLocking; }
inline int16_t& DosVersion() { return Engine().dosVersion; }
constexpr int32_t kDefaultGrowth = 16;

// Where the runs of this program exclude each other when the installation
// has one node. The BBS takes no lock there, so the FileHeader is left
// alone and the region lies where no DOS program reads, writes or locks:
// a DOS lock has a 32-bit offset and a 32-bit length and so ends below
// 8 GiB (DOS programs lock ranges beyond a file's end as semaphores, and
// the emulators keep their share modes at 4 GiB); 1 TiB is beyond all of
// it and beyond the end of any record file, whose positions are 32-bit.
constexpr int64_t kSoleNodeRegion = int64_t{1} << 40;

// Engine start-up (registers ExitReport) and reset for tests.
void StartRecordEngine();
void ResetRecordEngine();

// ---- Record file operations ----------------------------------------------------
//
// Records are numbered from 1. Unless it says otherwise, an operation that
// fails to read or write the file ends the program: it reports the READ or
// WRITE error line (ReportFileError) and exits with code 2.

// A closed file with no header, no lock and no cache (the path is kept).
void InitRecordFile(RecordFile& f);
void SetRecordFilePath(RecordFile& f, const std::string& path);
// Opens the file at f's path read/write, closing it first when open, and
// reads its header (record size and data offset). False when the open
// fails (the code is in IoStatus); the header is not checked (see
// CheckRecordLayout).
bool OpenRecordFile(RecordFile& f);
// Creates (or truncates) the file with f.recordSize and an extension area
// of f.dataOffset zero bytes behind the header, then `initialRecords` free
// records (kDefaultGrowth when negative). False when the create fails.
bool CreateRecordFile(RecordFile& f, int32_t initialRecords);
// Writes a held header, gives up every lock level and closes; a closed file
// is left as it is.
void CloseRecordFile(RecordFile& f);
// Whole records behind the data offset by the file's length; 0 when the
// record size is 0, below 0 when the file is shorter than its data offset.
int32_t RecordCount(RecordFile& f);
// File position of record n in the 32 bits of the BBS (wraps; see RecordOffset).
int32_t RecordPosition(const RecordFile& f, RecordNumber n);

// Positioned transfers with the retry rules; a final failure reports the
// READ or WRITE error line and ends the program with exit code 2.
void ReadAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count);
void WriteAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count);
// WriteAt's retries, but the final status is returned, not reported, so
// that the caller can clean up before it reports the failure.
int TryWriteAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count);
// Makes the own handle see a length that another node's handle wrote, by
// copying the tail through it. Does nothing when a second open fails.
void RefreshLength(BinaryFile& file);
// RefreshLength once per lock (every time when the file is not locked).
void EnsureLengthFresh(RecordFile& f);
// Commits the file's writes to disk; a closed file is ignored.
void CommitFile(BinaryFile& file);
int64_t FileLength(BinaryFile& file);  // as the file's own handle sees it; 0 on failure

// Takes the node-wide region lock (nested calls count levels) and, at the
// outermost level, a record cache of up to `cacheCapacity` records (0:
// none). False when the lock could not be had after the retries: the LOCK
// error line is shown and nothing is held. The region is the file header
// when MultinodeLocking(), else kSoleNodeRegion; a missing SHARE ends the
// program, and so does DOS before 3.3 on the file header.
bool Lock(RecordFile& f, int16_t cacheCapacity);
// Lock with no cache, for work that may be left to a later run: a lock
// that cannot be had shows no error line and leaves IoStatus as it was.
bool LockQuietly(RecordFile& f);
// Gives up one lock level; the last writes the cache back first and shows
// the UNLOCK error line when the region cannot be released. Unlocked: no-op.
void Unlock(RecordFile& f);

// Reads the file header into f.header, unless a hold keeps it.
void ReadHeader(RecordFile& f);
// Writes f.header under the lock, after the cache; while held it is only
// marked changed (ReleaseHeader writes it). Does nothing when the lock fails.
void WriteHeader(RecordFile& f);
// Locks (as Lock), reads the header and keeps it in memory until the
// matching ReleaseHeader. False when the lock could not be had.
bool HoldHeader(RecordFile& f, int16_t cacheCapacity);
// Ends one hold; the last writes a changed header. Unlocks once.
void ReleaseHeader(RecordFile& f);
// The first record of the free chain in f.header (0: none), and its change
// in memory (WriteHeader writes it).
int32_t HeaderFirstFree(const RecordFile& f);
void SetHeaderFirstFree(RecordFile& f, int32_t r);

// Record r (from 1) into or from a buffer of f.recordSize bytes, through the
// cache while the file is locked. r < 1 or a record size of 0 reports a
// READ (WRITE) error; a read past the end of the file is a READ error.
void ReadRecord(RecordFile& f, RecordNumber r, void* buffer);
void WriteRecord(RecordFile& f, RecordNumber r, const void* buffer);

enum class ErrorKind { Lock, Unlock, Read, Write };
// Shows "<KIND> Error <code> on file <path>" and sets IoStatus; READ and
// WRITE errors end the program with exit code 2, LOCK and UNLOCK return.
void ReportFileError(BinaryFile& file, ErrorKind kind, int code);
// The exit step: shows the I/O error code of the run (and a hint for codes
// 4 and 100), if any.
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

// The cache exists only inside the outermost lock (Lock sets it up, the
// last Unlock drops it); without one every record goes straight to disk.

// Sets up a cache of up to `requested` records as memory allows; fewer than
// 5, or no store page, leaves the file without a cache.
void SetUpCache(RecordFile& f, int16_t requested);
// Writes every changed record back and frees the cache.
void DropCache(RecordFile& f);
// Writes every changed record back; the cache keeps them.
void FlushCache(RecordFile& f);
// Writes record r now when the cache holds a change of it. Callers that are
// about to link to r use it, so that no record on disk ever leads to a
// record whose new contents are still only in memory.
void FlushRecord(RecordFile& f, RecordNumber r);
// The cache slot (from 1) that holds record r, or 0.
int16_t FindCached(RecordFile& f, RecordNumber r);
// The first 6 bytes of record r (status and free link, see RecordHeadView),
// through the cache; bytes beyond a shorter record read as 0 and are not
// written. r < 1 or a record size of 0 is a READ (WRITE) error.
void ReadLink(RecordFile& f, void* buffer6, RecordNumber r);
void WriteLink(RecordFile& f, const void* buffer6, RecordNumber r);

// ---- Free-record chain ---------------------------------------------------------------

// The chain runs from the header's first free record through the free
// records (status 255) by their free links. The caller holds the lock (or a
// header hold) around these, except RebuildFreeChain, which takes it.

// Appends `count` free records at the end of the file, chained in front of
// the old chain, and writes the header. A record size of 0 is a WRITE error.
void ExtendFile(RecordFile& f, int32_t count);
// Takes the first record of the chain (growing the file by kDefaultGrowth
// when the chain is empty) and returns its number. A damaged chain (a head
// outside the file or not marked free) is dropped, never handed out.
RecordNumber AllocateRecord(RecordFile& f);
// The number the next AllocateRecord will give, without taking it.
RecordNumber NextFreeRecord(RecordFile& f);
// Marks record r free and puts it at the head of the chain; r outside the
// file, or free already, is left as it is.
void ReleaseRecord(RecordFile& f, RecordNumber r);
// Chains every record marked free in ascending order, under the lock
// (nothing happens when it cannot be had); `verbose` shows the progress and
// the count.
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

// Reads the tree header (file offset 12) into f.tree; inside the lock it is
// read once and kept until the last Unlock.
void LoadTreeHeader(RecordFile& f);
// Writes f.tree to the file; the caller holds the lock.
void StoreTreeHeader(RecordFile& f);
// Walks from the root by `compare`. On an equal key, the found record is
// copied into `key` (f.recordSize bytes) and lastResult is 1. A walk that
// meets a loop (or, unlocked, a link outside the file) is tried again under
// the lock; under the lock it is a READ error (cutOff is set).
TreeSearchResult TreeSearch(RecordFile& f, uint8_t* key, KeyCompare compare);
// Under the lock, inserts `record` as record `number` (0: a newly allocated
// one) and sets result to its number; result 0 when the key exists (its
// record is then copied into `record`) or the tree loops. Returns false when
// the lock could not be had (result untouched).
bool TreeInsert(RecordFile& f, uint8_t* record, KeyCompare compare, RecordNumber number,
                RecordNumber& result);
// Under the lock, unlinks the node of key's value from the tree (the record
// itself is not freed). A missing key, a looping tree or a failed lock
// changes nothing.
void TreeDelete(RecordFile& f, uint8_t* key, KeyCompare compare);
// Fields of the tree header: read (after LoadTreeHeader) and changed in
// f.tree only; StoreTreeHeader writes them.
RecordNumber TreeRoot(RecordFile& f);
int32_t TreeCount(RecordFile& f);
int32_t TreeListHead(RecordFile& f);
void SetTreeRoot(RecordFile& f, int32_t v);
void SetTreeListHead(RecordFile& f, int32_t v);
void SetTreeCount(RecordFile& f, int32_t v);

// ---- Ordered list ---------------------------------------------------------------------

// Under the lock, links `record` in front of the first node it sorts equal
// to or after (so the list runs from the record that orders last to the one
// that orders first), as record `number` (0: a newly allocated one), and
// returns its number; when the lock cannot be had, returns `number` and
// changes nothing.
RecordNumber ListInsert(RecordFile& f, uint8_t* record, KeyCompare compare,
                        RecordNumber number);
// Unlinks record r itself by its own links (neighbours checked; when they
// do not point back, its predecessor is found from the head). Used where
// several records may share a key. False when the lock could not be had or
// r is not on the list.
bool ListUnlink(RecordFile& f, RecordNumber r);

}  // namespace fw
