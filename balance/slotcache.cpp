#include "balance/slotcache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/console.h"

namespace fw {

std::unique_ptr<uint8_t[]> TakeHeapBlock(size_t bytes) {
  uint8_t* p = new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes];
  if (p == nullptr) RuntimeError(kRuntimeHeapOverflow);
  return std::unique_ptr<uint8_t[]>(p);
}

namespace {

std::unique_ptr<uint16_t[]> TakeClearedTable(size_t entries) {
  uint16_t* p = new (std::nothrow) uint16_t[entries == 0 ? 1 : entries]();
  if (p == nullptr) RuntimeError(kRuntimeHeapOverflow);
  return std::unique_ptr<uint16_t[]>(p);
}

uint8_t* SlotAddress(SlotCache& c, uint16_t s) {
  uint32_t i = uint32_t(s - 1);
  return c.chunks[i / c.recordsPerChunk].get() + (i % c.recordsPerChunk) * c.recordSize;
}

uint16_t NextSlot(const SlotCache& c, uint16_t s) { return s >= c.slotCount ? 1 : s + 1; }

// 0 for the newest slot (the hand), slotCount - 1 for the oldest.
uint32_t Age(const SlotCache& c, uint16_t s) {
  return s <= c.hand ? uint32_t(c.hand - s) : uint32_t(c.hand) + c.slotCount - s;
}

// Moves the record in slot s to the slot after the hand, which becomes the
// hand; whatever was there (the next eviction victim) takes slot s.
void Promote(SlotCache& c, uint16_t s) {
  if (Age(c, s) * 3 < uint32_t(c.slotCount) * 2) return;
  c.hand = NextSlot(c, c.hand);
  if (c.hand == s) return;
  std::swap_ranges(SlotAddress(c, c.hand), SlotAddress(c, c.hand) + c.recordSize,
                   SlotAddress(c, s));
  uint16_t moved = c.slotMap[c.hand - 1];
  uint16_t hit = c.slotMap[s - 1];
  c.slotMap[c.hand - 1] = hit;
  c.slotMap[s - 1] = moved;
  c.recordMap[hit - 1] = c.hand;
  if (moved != 0) c.recordMap[moved - 1] = s;
}

}  // namespace

bool SlotCacheInit(SlotCache& c, int32_t budget, uint16_t count, uint16_t recordSize,
                   SlotLoader loader) {
  SlotCacheRelease(c);
  c.budget = budget;
  c.recordCount = count;
  c.recordSize = recordSize;
  c.loader = std::move(loader);

  c.recordMap = TakeClearedTable(count);
  int64_t left = int64_t(budget) - 2 * int64_t(count);

  int64_t slots = (left > 0 && recordSize > 0) ? left / (int64_t(recordSize) + 2) : 0;
  if (slots > count) slots = count;
  c.slotCount = uint16_t(slots);
  c.slotMap = TakeClearedTable(c.slotCount);
  for (uint32_t& size : c.chunkSizes) size = 0;

  // Chunks are sized for the DOS heap's largest block. Where the heap is
  // larger, 16 such chunks may not hold every slot the budget allows; the
  // chunks then grow so that 16 of them hold all slots, and the slot count
  // keeps the limit of the budget and of the record count.
  uint32_t perChunk = recordSize > 0 ? kSlotChunkBytes / recordSize : 0;
  uint32_t needed = (uint32_t(c.slotCount) + kSlotChunks - 1) / kSlotChunks;
  if (perChunk < needed) perChunk = needed;
  c.recordsPerChunk = uint16_t(perChunk);
  uint32_t unplaced = c.slotCount;
  for (int i = 0; unplaced > 0 && i < kSlotChunks; ++i) {
    uint32_t here = unplaced < perChunk ? unplaced : perChunk;
    c.chunkSizes[i] = here * recordSize;
    c.chunks[i] = TakeHeapBlock(c.chunkSizes[i]);
    unplaced -= here;
  }

  c.hand = 1;
  c.promote = uint32_t(c.slotCount) * 5 < uint32_t(count) * 4;
  return c.slotCount > 5;
}

uint8_t* SlotCacheGet(SlotCache& c, uint16_t r) {
  if (r == 0 || r > c.recordCount || c.slotCount == 0) return nullptr;
  uint16_t s = c.recordMap[r - 1];
  if (s != 0) {
    if (c.promote) {
      Promote(c, s);
      s = c.recordMap[r - 1];
    }
    return SlotAddress(c, s);
  }
  std::unique_ptr<uint8_t[]> block = c.loader(r);
  if (!block) RuntimeError(kRuntimeHeapOverflow);
  c.hand = NextSlot(c, c.hand);
  uint16_t victim = c.slotMap[c.hand - 1];
  if (victim != 0) c.recordMap[victim - 1] = 0;
  uint8_t* slot = SlotAddress(c, c.hand);
  std::memcpy(slot, block.get(), c.recordSize);
  c.slotMap[c.hand - 1] = r;
  c.recordMap[r - 1] = c.hand;
  return slot;
}

void SlotCacheForget(SlotCache& c, uint16_t r) {
  if (r == 0 || r > c.recordCount || !c.recordMap) return;
  uint16_t s = c.recordMap[r - 1];
  if (s == 0) return;
  c.slotMap[s - 1] = 0;
  c.recordMap[r - 1] = 0;
}

void SlotCacheRelease(SlotCache& c) {
  for (int i = 0; i < kSlotChunks; ++i) {
    if (c.chunkSizes[i] != 0) c.chunks[i].reset();
    c.chunkSizes[i] = 0;
  }
  c.slotMap.reset();
  c.recordMap.reset();
  c.slotCount = 0;
  c.recordCount = 0;
  c.loader = nullptr;
}

uint16_t SlotCacheSlotOf(const SlotCache& c, uint16_t r) {
  if (r == 0 || r > c.recordCount || !c.recordMap) return 0;
  return c.recordMap[r - 1];
}

uint16_t SlotCacheRecordIn(const SlotCache& c, uint16_t s) {
  if (s == 0 || s > c.slotCount || !c.slotMap) return 0;
  return c.slotMap[s - 1];
}

}  // namespace fw
