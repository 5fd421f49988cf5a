// Record slot cache: copies of fixed-size records held in memory while a
// record file is rebalanced. Slots form a ring filled first in, first out;
// a hit on a record in the oldest third of the ring may move it to the
// newest slot. The cache knows nothing of files: a loader supplies a record
// it does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace fw {

// Given a record number, returns a newly allocated block of one record size
// holding a copy of that record. The cache takes the block over.
using SlotLoader = std::function<std::unique_ptr<uint8_t[]>(int32_t record)>;

constexpr int kSlotChunks = 16;
// The largest block a DOS heap hands out; chunks stay within it whenever 16
// such chunks can hold every slot.
constexpr uint32_t kSlotChunkBytes = 65519;

struct SlotCache {
  int32_t budget = 0;            // bytes the cache may use in all, as passed in
  uint16_t recordCount = 0;      // records are numbered 1 to recordCount
  uint16_t recordSize = 0;
  uint16_t recordsPerChunk = 0;
  SlotLoader loader;
  bool promote = false;          // hits may move a record to the newest slot
  uint16_t slotCount = 0;        // slots are numbered 1 to slotCount
  uint16_t hand = 1;             // the most recently filled slot
  std::unique_ptr<uint16_t[]> recordMap;  // [r - 1]: slot of record r, 0 = not cached
  std::unique_ptr<uint16_t[]> slotMap;    // [s - 1]: record in slot s, 0 = empty
  uint32_t chunkSizes[kSlotChunks] = {};  // bytes of each chunk, 0 = no chunk
  std::unique_ptr<uint8_t[]> chunks[kSlotChunks];
};

// A block of `bytes` bytes from the heap; running out of heap ends the
// program with the runtime's heap overflow error.
std::unique_ptr<uint8_t[]> TakeHeapBlock(size_t bytes);

// Takes the tables and chunks for `count` records of `recordSize` bytes
// within `budget`. True when the cache has more than 5 slots; an unusable
// cache still has to be released.
bool SlotCacheInit(SlotCache& c, int32_t budget, uint16_t count, uint16_t recordSize,
                   SlotLoader loader);
// Address of record r's bytes (r from 1 to recordCount). The bytes may be
// changed in place (nothing is written back). The next SlotCacheGet may
// evict or move them: a caller that needs two records at once copies the
// first before fetching the second.
uint8_t* SlotCacheGet(SlotCache& c, uint16_t r);
// Record r is no longer cached; its slot becomes empty.
void SlotCacheForget(SlotCache& c, uint16_t r);
// Gives back every chunk and both maps.
void SlotCacheRelease(SlotCache& c);

// Slot holding record r, 0 when it is not cached (for tests and checks).
uint16_t SlotCacheSlotOf(const SlotCache& c, uint16_t r);
// Record held in slot s, 0 when the slot is empty.
uint16_t SlotCacheRecordIn(const SlotCache& c, uint16_t s);

}  // namespace fw
