// Record cache: record images kept in a VirtualStore block while the file
// lock is held, with read-ahead on a miss, round-robin replacement and
// write-back that joins consecutive record numbers into one transfer.
#include "recfile/cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "host/dos.h"
#include "recfile/transfer.h"

namespace fw {

namespace {

constexpr int64_t kEntriesBlockLimit = 65000;
constexpr int64_t kHeapReserve = 17408;
constexpr int64_t kCacheEntryBytes = 5;
constexpr int16_t kMinimumSlots = 5;
constexpr int kReadAheadBytes = 1024;

// Reused write-back run buffer, so that evictions allocate nothing once it
// has grown to the largest run.
std::vector<uint8_t>& RunBuffer(size_t bytes) {
  static std::vector<uint8_t> buffer;
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer;
}

CacheEntry& Entry(RecordFile& f, int16_t slot) { return f.cache.entries[static_cast<size_t>(slot - 1)]; }

// Slots per store block: one VirtualStore page of images (at least one).
int32_t SlotsPerBlock(const RecordFile& f) { return std::max<int32_t>(1, kVsPageSize / f.recordSize); }

// The store block and element number of a slot's image.
VsHandle BlockOf(const RecordFile& f, int16_t slot, int32_t& element) {
  const int32_t per = SlotsPerBlock(f);
  element = (slot - 1) % per + 1;
  return f.cache.store[static_cast<size_t>((slot - 1) / per)];
}

void ReadImage(RecordFile& f, int16_t slot, void* buffer) {
  int32_t element = 0;
  const VsHandle h = BlockOf(f, slot, element);
  VsReadElement(h, buffer, element, f.recordSize);
}

void WriteImage(RecordFile& f, int16_t slot, const void* buffer) {
  int32_t element = 0;
  const VsHandle h = BlockOf(f, slot, element);
  VsWriteElement(h, buffer, element, f.recordSize);
}

// Start of a slot's image inside its block, counted from 1 (VsRead, VsWrite).
int32_t ImageStart(const RecordFile& f, int16_t slot, VsHandle& h) {
  int32_t element = 0;
  h = BlockOf(f, slot, element);
  return (element - 1) * f.recordSize + 1;
}

bool Changed(const RecordFile& f, int16_t slot) { return f.cache.entries[static_cast<size_t>(slot - 1)].changed != 0; }

void SetChanged(RecordFile& f, int16_t slot, bool changed) {
  CacheEntry& e = Entry(f, slot);
  if ((e.changed != 0) == changed) return;
  e.changed = changed ? 1 : 0;
  const size_t bit = static_cast<size_t>(slot - 1);
  if (changed) {
    f.cache.changed[bit / 64] |= uint64_t{1} << (bit % 64);
    ++f.cache.changedCount;
  } else {
    f.cache.changed[bit / 64] &= ~(uint64_t{1} << (bit % 64));
    --f.cache.changedCount;
  }
}

// Writes back the changed slot `start` together with the changed slots
// that follow it in slot order (at most half of the slots in use are looked
// at) and continue its record numbers, in one transfer. The slots taken are
// those a scan from `start` would take: the record after the last one
// taken, when it is cached, changed and lies further on in the scan.
void FlushRun(RecordFile& f, int16_t start) {
  const int rs = f.recordSize;
  const int32_t count = f.cache.count;
  const int32_t half = count / 2;
  int64_t limit = std::min<int64_t>(half, Dos().LargestFreeBlock() / rs);
  const RecordNumber first = Entry(f, start).recordNumber;
  if (limit <= 2) {
    // No room for a run: the slot goes out alone.
    SetChanged(f, start, false);
    RecordBuffer image(f.recordSize);
    ReadImage(f, start, image.data());
    WriteAt(f.file, image.data(), RecordOffset(f, first), f.recordSize);
    return;
  }
  uint8_t* run = RunBuffer(static_cast<size_t>(limit) * rs).data();
  int64_t taken = 0;
  int32_t lastOffset = -1;
  while (taken < limit) {
    const int16_t slot = taken == 0 ? start : FindCached(f, static_cast<RecordNumber>(first + taken));
    if (slot == 0) break;
    const int32_t offset = (slot - start + count) % count;  // place in the scan from start
    if (offset >= half || offset <= lastOffset || !Changed(f, slot)) break;
    SetChanged(f, slot, false);
    ReadImage(f, slot, run + taken * rs);
    ++taken;
    lastOffset = offset;
  }
  if (taken > 0) {
    WriteAt(f.file, run, RecordOffset(f, first), static_cast<uint32_t>(taken * rs));
  }
}

// Gives the cache one more slot's worth of store when the slots in use
// have filled what it has. False when no store could be had.
bool StoreForSlot(RecordFile& f, int16_t slot) {
  const int32_t per = SlotsPerBlock(f);
  while (static_cast<int64_t>(f.cache.store.size()) * per < slot) {
    const int32_t firstSlot = static_cast<int32_t>(f.cache.store.size()) * per + 1;
    const int32_t slots = std::min<int32_t>(per, f.cache.capacity - firstSlot + 1);
    const VsHandle h = VsAllocate(slots * f.recordSize);
    if (h == 0) return false;
    f.cache.store.push_back(h);
  }
  return true;
}

// Puts record r into the cache; r must not be cached already.
void CacheInsert(RecordFile& f, RecordNumber r, const void* image, bool changed) {
  if (f.cache.capacity == 0) return;
  int16_t slot;
  if (f.cache.count < f.cache.capacity && !StoreForSlot(f, static_cast<int16_t>(f.cache.count + 1))) {
    // The store could not grow: the slots there are are all the cache has.
    f.cache.capacity = f.cache.count;
  }
  if (f.cache.count < f.cache.capacity) {
    slot = ++f.cache.count;
    f.cache.entries.emplace_back();
    if (f.cache.changed.size() * 64 < static_cast<size_t>(slot)) f.cache.changed.push_back(0);
    f.cache.index.emplace(r, slot);
  } else {
    slot = f.cache.nextVictim;
    if (Changed(f, slot)) FlushRun(f, slot);
    f.cache.nextVictim = slot >= f.cache.count ? 1 : static_cast<int16_t>(slot + 1);
    // Reuse the index node of the evicted record: no allocation per miss.
    auto node = f.cache.index.extract(Entry(f, slot).recordNumber);
    if (node) {
      node.key() = r;
      node.mapped() = slot;
      f.cache.index.insert(std::move(node));
    } else {
      f.cache.index.emplace(r, slot);
    }
  }
  Entry(f, slot).recordNumber = r;
  SetChanged(f, slot, changed);
  WriteImage(f, slot, image);
}

// Forgets every slot; a large index gives its buckets back, so that the
// next lock does not clear them again.
void ClearSlots(RecordFile& f) {
  for (VsHandle h : f.cache.store) VsFree(h);
  f.cache.store.clear();
  f.cache.entries.clear();
  f.cache.changed.clear();
  f.cache.changedCount = 0;
  if (f.cache.index.bucket_count() > 256) {
    std::unordered_map<int32_t, int16_t>().swap(f.cache.index);
  } else {
    f.cache.index.clear();
  }
  f.cache.count = 0;
  f.cache.capacity = 0;
}

}  // namespace

void SetUpCache(RecordFile& f, int16_t requested) {
  ClearSlots(f);
  if (requested <= 0 || f.recordSize == 0) return;
  f.cache.nextVictim = 1;
  const int64_t a = std::min<int64_t>(kEntriesBlockLimit, Dos().LargestFreeBlock());
  const int64_t b =
      std::min<int64_t>(a / kCacheEntryBytes, (Dos().TotalFreeMemory() - kHeapReserve) / kCacheEntryBytes);
  const int64_t n = std::min<int64_t>(requested, b);
  if (n < kMinimumSlots) return;
  f.cache.capacity = static_cast<int16_t>(n);
  // The first block is taken now: no page to be had means no cache.
  if (!StoreForSlot(f, 1)) {
    f.cache.capacity = 0;
    return;
  }
}

void FlushCache(RecordFile& f) {
  if (f.cache.capacity == 0) return;
  // The changed slots in slot order; a run may take slots further on.
  for (size_t word = 0; word < f.cache.changed.size() && f.cache.changedCount > 0; ++word) {
    while (f.cache.changed[word] != 0) {
      const int bit = std::countr_zero(f.cache.changed[word]);
      FlushRun(f, static_cast<int16_t>(word * 64 + static_cast<size_t>(bit) + 1));
    }
  }
}

void FlushRecord(RecordFile& f, RecordNumber r) {
  const int16_t slot = FindCached(f, r);
  if (slot == 0 || !Changed(f, slot)) return;
  SetChanged(f, slot, false);
  RecordBuffer image(f.recordSize);
  ReadImage(f, slot, image.data());
  WriteAt(f.file, image.data(), RecordOffset(f, r), f.recordSize);
}

void DropCache(RecordFile& f) {
  if (f.cache.capacity <= 0) return;
  FlushCache(f);
  ClearSlots(f);
}

int16_t FindCached(RecordFile& f, RecordNumber r) {
  if (f.cache.capacity == 0) return 0;
  auto it = f.cache.index.find(r);
  return it == f.cache.index.end() ? 0 : it->second;
}

namespace {

// The part of a record read that needs no transfer: a corrupt record size
// holds no records, and record numbers below 1 lie in the headers, both
// read as a read past the end; a cached record comes from the cache. True
// when the read is done.
bool ReadWithoutTransfer(RecordFile& f, RecordNumber r, void* buffer) {
  if (f.recordSize == 0 || r < 1) {
    ReportFileError(f.file, ErrorKind::Read, kDosShortRead);
    return true;
  }
  if (int16_t slot = FindCached(f, r)) {
    ReadImage(f, slot, buffer);
    return true;
  }
  return false;
}

}  // namespace

void PeekRecord(RecordFile& f, RecordNumber r, void* buffer) {
  if (ReadWithoutTransfer(f, r, buffer)) return;
  PeekAt(f.file, buffer, RecordOffset(f, r), f.recordSize);
}

void ReadRecord(RecordFile& f, RecordNumber r, void* buffer) {
  if (ReadWithoutTransfer(f, r, buffer)) return;
  const int64_t position = RecordOffset(f, r);
  if (f.cache.capacity == 0) {
    ReadAt(f.file, buffer, position, f.recordSize);
    return;
  }
  const int rs = f.recordSize;
  int64_t k = std::min<int64_t>(kReadAheadBytes / rs, f.cache.capacity);
  k = std::min<int64_t>(k, static_cast<int64_t>(RecordCount(f)) - r + 1);
  k = std::min<int64_t>(k, Dos().LargestFreeBlock() / (rs + 1));
  if (k <= 1) {
    ReadAt(f.file, buffer, position, f.recordSize);
    CacheInsert(f, r, buffer, false);
    return;
  }
  uint8_t ahead[kReadAheadBytes];
  bool cached[kReadAheadBytes];
  ReadAt(f.file, ahead, position, static_cast<uint32_t>(k * rs));
  std::memcpy(buffer, ahead, f.recordSize);
  for (int64_t i = 1; i < k; ++i) cached[i] = FindCached(f, static_cast<RecordNumber>(r + i)) != 0;
  CacheInsert(f, r, ahead, false);
  for (int64_t i = 1; i < k; ++i) {
    // A record already cached keeps its image, which may be newer.
    if (!cached[i]) CacheInsert(f, static_cast<RecordNumber>(r + i), ahead + i * rs, false);
  }
}

void WriteRecord(RecordFile& f, RecordNumber r, const void* buffer) {
  if (f.recordSize == 0 || r < 1) {
    ReportFileError(f.file, ErrorKind::Write, kDosShortWrite);
    return;
  }
  if (int16_t slot = FindCached(f, r)) {
    WriteImage(f, slot, buffer);
    SetChanged(f, slot, true);
    return;
  }
  if (f.cache.capacity == 0) {
    WriteAt(f.file, buffer, RecordOffset(f, r), f.recordSize);
    return;
  }
  CacheInsert(f, r, buffer, true);
}

void ReadLink(RecordFile& f, void* buffer6, RecordNumber r) {
  if (f.recordSize == 0 || r < 1) {
    ReportFileError(f.file, ErrorKind::Read, kDosShortRead);
    return;
  }
  // Records shorter than a link hold only part of it; the rest reads as 0.
  const uint16_t n = std::min<uint16_t>(RecordHeadView::kLinkSize, f.recordSize);
  if (n < RecordHeadView::kLinkSize) std::memset(buffer6, 0, RecordHeadView::kLinkSize);
  if (int16_t slot = FindCached(f, r)) {
    VsHandle h = 0;
    const int32_t start = ImageStart(f, slot, h);
    VsRead(h, buffer6, start, n);
    return;
  }
  ReadAt(f.file, buffer6, RecordOffset(f, r), n);
}

void WriteLink(RecordFile& f, const void* buffer6, RecordNumber r) {
  if (f.recordSize == 0 || r < 1) {
    ReportFileError(f.file, ErrorKind::Write, kDosShortWrite);
    return;
  }
  const uint16_t n = std::min<uint16_t>(RecordHeadView::kLinkSize, f.recordSize);
  if (int16_t slot = FindCached(f, r)) {
    VsHandle h = 0;
    const int32_t start = ImageStart(f, slot, h);
    VsWrite(h, buffer6, start, n);
    SetChanged(f, slot, true);
    return;
  }
  WriteAt(f.file, buffer6, RecordOffset(f, r), n);
}

int16_t CacheCapacity(const RecordFile& f) { return f.cache.capacity; }
int16_t CachedCount(const RecordFile& f) { return f.cache.count; }
RecordNumber CachedRecord(const RecordFile& f, int16_t slot) {
  return f.cache.entries[static_cast<size_t>(slot - 1)].recordNumber;
}
size_t CacheIndexSize(const RecordFile& f) { return f.cache.index.size(); }
void ResetCacheCapacityForTest(RecordFile& f) { f.cache.capacity = 0; }

}  // namespace fw
