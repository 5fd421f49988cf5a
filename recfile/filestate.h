// The state of one open record file: its handle, header copies, lock
// levels, cache and the list order this run last saw. Shared by the
// record-file units; only recfile/recfile.h changes the lock and header
// fields. Design: doc/architecture.md ("The record-file stack").
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory/vstore.h"
#include "recfile/layout.h"
#include "recfile/transfer.h"

namespace fw {

struct CacheEntry {
  int32_t recordNumber = 0;
  uint8_t changed = 0;
};

// The cache of one RecordFile (valid only inside the outermost lock;
// recfile/cache.h).
struct RecordCache {
  int16_t capacity = 0;
  int16_t count = 0;
  int16_t nextVictim = 0;
  std::vector<CacheEntry> entries;  // slots 1..count at index 0..count-1
  // The record images, in VirtualStore blocks of one page each, taken as
  // the slots fill: a cache costs what it holds, not what it may hold.
  std::vector<VsHandle> store;
  std::unordered_map<int32_t, int16_t> index;  // record number -> slot
  std::vector<uint64_t> changed;  // one bit per slot, set while it is changed
  int32_t changedCount = 0;
};

// The order of the ordered list as this run last saw it (recfile/list.cpp):
// with it, an insert far down the list finds its place in a few reads,
// checked under the lock, instead of a walk from the head.
struct ListOrder {
  std::vector<int32_t> nodes;  // from the head
  const void* compare = nullptr;  // the comparison the list is ordered by
  bool valid = false;
  int32_t longWalks = 0;  // inserts that walked far from the head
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
  // Opened read-only (a reader without write access): the file lock is
  // the shared kind of the same region.
  bool readOnly = false;
  RecordCache cache;  // valid only inside the outermost lock (recfile/cache.h)
  ListOrder listOrder;

  const std::string& path() const { return file.path; }
};

// File position of record n in 64 bits (never wraps; below 0 for n < 1 in
// files whose data offset is smaller than a record).
inline int64_t RecordOffset(const RecordFile& f, RecordNumber n) {
  return (static_cast<int64_t>(n) - 1) * f.recordSize + f.dataOffset;
}

// Whole records behind the data offset in `length` bytes of f (clamped
// to 32 bits; 0 for a record size of 0).
int32_t RecordCountOfLength(const RecordFile& f, int64_t length);
// Whole records behind the data offset by the file's length; 0 when the
// record size is 0, below 0 when the file is shorter than its data offset.
int32_t RecordCount(RecordFile& f);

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

}  // namespace fw
