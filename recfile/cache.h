// Record cache: the images of records kept while the file lock is held, so
// that repeated reads and writes of a record reach the disk once.
// Design: doc/architecture.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recfile/filestate.h"

namespace fw {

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

// Record r (from 1) into or from a buffer of f.recordSize bytes, through the
// cache while the file is locked. r < 1 or a record size of 0 reports a
// READ (WRITE) error; a read past the end of the file is a READ error.
void ReadRecord(RecordFile& f, RecordNumber r, void* buffer);
// ReadRecord of one record alone, for walks: no read-ahead and nothing put
// in the cache (a cached image still comes from the cache).
void PeekRecord(RecordFile& f, RecordNumber r, void* buffer);
void WriteRecord(RecordFile& f, RecordNumber r, const void* buffer);

// Records the cache may hold (0: no cache) and the slots it fills now.
int16_t CacheCapacity(const RecordFile& f);
int16_t CachedCount(const RecordFile& f);
// For tests of the cache's bookkeeping: the record in slot `slot` (from 1)
// and the number of records its index maps to slots.
RecordNumber CachedRecord(const RecordFile& f, int16_t slot);
size_t CacheIndexSize(const RecordFile& f);
// For tests that leave a file damaged on purpose: forgets the cache's size
// without writing anything back, so that closing the file writes nothing.
void ResetCacheCapacityForTest(RecordFile& f);

}  // namespace fw
