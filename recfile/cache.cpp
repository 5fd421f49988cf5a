// Record cache: record images kept in a VirtualStore block while the file
// lock is held, with read-ahead on a miss, round-robin replacement and
// write-back that joins consecutive record numbers into one transfer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/dos.h"
#include "recfile/recfile.h"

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

CacheEntry& Entry(RecordFile& f, int16_t slot) { return f.cacheEntries[static_cast<size_t>(slot - 1)]; }

void FlushRun(RecordFile& f, int16_t start) {
  const int rs = f.recordSize;
  const int16_t half = static_cast<int16_t>(f.cacheCount / 2);
  int64_t limit = std::min<int64_t>(half, Dos().LargestFreeBlock() / rs);
  uint8_t* run = nullptr;
  if (limit > 2) {
    run = RunBuffer(static_cast<size_t>(limit) * rs).data();
  } else {
    limit = 0;
  }
  int64_t taken = 0;
  int16_t examined = 0;
  int16_t slot = start;
  const RecordNumber first = Entry(f, start).recordNumber;
  RecordNumber expected = first - 1;
  for (;;) {
    CacheEntry& e = Entry(f, slot);
    if (e.changed) {
      if (run && e.recordNumber == expected + 1) {
        e.changed = 0;
        VsReadElement(f.cacheStore, run + taken * rs, slot, f.recordSize);
        ++taken;
        expected = e.recordNumber;
      } else if (!run && slot == start) {
        e.changed = 0;
        RecordBuffer image(f.recordSize);
        VsReadElement(f.cacheStore, image.data(), slot, f.recordSize);
        WriteAt(f.file, image.data(), RecordOffset(f, e.recordNumber), f.recordSize);
      }
    }
    ++examined;
    slot = slot >= f.cacheCount ? 1 : static_cast<int16_t>(slot + 1);
    if (examined >= half || taken >= limit) break;
  }
  if (taken > 0) {
    WriteAt(f.file, run, RecordOffset(f, first), static_cast<uint32_t>(taken * rs));
  }
}

// Puts record r into the cache; r must not be cached already.
void CacheInsert(RecordFile& f, RecordNumber r, const void* image, bool changed) {
  if (f.cacheCapacity == 0) return;
  int16_t slot;
  if (f.cacheCount < f.cacheCapacity) {
    slot = ++f.cacheCount;
    f.cacheIndex.emplace(r, slot);
  } else {
    slot = f.nextVictim;
    if (Entry(f, slot).changed) FlushRun(f, slot);
    f.nextVictim = slot >= f.cacheCount ? 1 : static_cast<int16_t>(slot + 1);
    // Reuse the index node of the evicted record: no allocation per miss.
    auto node = f.cacheIndex.extract(Entry(f, slot).recordNumber);
    if (node) {
      node.key() = r;
      node.mapped() = slot;
      f.cacheIndex.insert(std::move(node));
    } else {
      f.cacheIndex.emplace(r, slot);
    }
  }
  CacheEntry& e = Entry(f, slot);
  e.recordNumber = r;
  e.changed = changed ? 1 : 0;
  VsWriteElement(f.cacheStore, image, slot, f.recordSize);
}

}  // namespace

void SetUpCache(RecordFile& f, int16_t requested) {
  f.cacheCapacity = 0;
  f.cacheCount = 0;
  f.cacheEntries.clear();
  f.cacheIndex.clear();
  f.cacheStore = 0;
  if (requested <= 0 || f.recordSize == 0) return;
  f.nextVictim = 1;
  const int64_t a = std::min<int64_t>(kEntriesBlockLimit, Dos().LargestFreeBlock());
  const int64_t b =
      std::min<int64_t>(a / kCacheEntryBytes, (Dos().TotalFreeMemory() - kHeapReserve) / kCacheEntryBytes);
  const int64_t n = std::min<int64_t>(requested, b);
  if (n < kMinimumSlots) return;
  VsHandle store = VsAllocate(static_cast<int32_t>(n * f.recordSize));
  if (store == 0) return;  // no page to be had: work without a cache
  f.cacheStore = store;
  f.cacheCapacity = static_cast<int16_t>(n);
  f.cacheEntries.assign(static_cast<size_t>(n), CacheEntry{});
  f.cacheIndex.reserve(static_cast<size_t>(n));
}

void FlushCache(RecordFile& f) {
  if (f.cacheCapacity == 0) return;
  for (int16_t slot = 1; slot <= f.cacheCount; ++slot) {
    if (Entry(f, slot).changed) FlushRun(f, slot);
  }
}

void FlushRecord(RecordFile& f, RecordNumber r) {
  const int16_t slot = FindCached(f, r);
  if (slot == 0 || !Entry(f, slot).changed) return;
  Entry(f, slot).changed = 0;
  RecordBuffer image(f.recordSize);
  VsReadElement(f.cacheStore, image.data(), slot, f.recordSize);
  WriteAt(f.file, image.data(), RecordOffset(f, r), f.recordSize);
}

void DropCache(RecordFile& f) {
  if (f.cacheCapacity <= 0) return;
  FlushCache(f);
  VsFree(f.cacheStore);
  f.cacheStore = 0;
  f.cacheEntries.clear();
  f.cacheIndex.clear();
  f.cacheCount = 0;
  f.cacheCapacity = 0;
}

int16_t FindCached(RecordFile& f, RecordNumber r) {
  if (f.cacheCapacity == 0) return 0;
  auto it = f.cacheIndex.find(r);
  return it == f.cacheIndex.end() ? 0 : it->second;
}

void ReadRecord(RecordFile& f, RecordNumber r, void* buffer) {
  // A corrupt record size holds no records, and record numbers below 1 lie
  // in the headers: both read as a read past the end.
  if (f.recordSize == 0 || r < 1) {
    ReportFileError(f.file, ErrorKind::Read, kDosShortRead);
    return;
  }
  if (int16_t slot = FindCached(f, r)) {
    VsReadElement(f.cacheStore, buffer, slot, f.recordSize);
    return;
  }
  const int64_t position = RecordOffset(f, r);
  if (f.cacheCapacity == 0) {
    ReadAt(f.file, buffer, position, f.recordSize);
    return;
  }
  const int rs = f.recordSize;
  int64_t k = std::min<int64_t>(kReadAheadBytes / rs, f.cacheCapacity);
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
    VsWriteElement(f.cacheStore, buffer, slot, f.recordSize);
    Entry(f, slot).changed = 1;
    return;
  }
  if (f.cacheCapacity == 0) {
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
    VsRead(f.cacheStore, buffer6, static_cast<int32_t>(slot - 1) * f.recordSize + 1, n);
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
    VsWrite(f.cacheStore, buffer6, static_cast<int32_t>(slot - 1) * f.recordSize + 1, n);
    Entry(f, slot).changed = 1;
    return;
  }
  WriteAt(f.file, buffer6, RecordOffset(f, r), n);
}

}  // namespace fw
