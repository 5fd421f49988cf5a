#include "balance/rebuild.h"

#include <cstring>
#include <limits>

#include "base/coding.h"
#include "base/text.h"
#include "base/sort.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/timer.h"

namespace fw {

namespace {

RebuildState g_rebuild;

using Head = RecordHeadView;

int32_t Item(const uint8_t* items, int32_t k) { return GetI32(items + 4 * (k - 1)); }

// A counter redrawn in place over the five columns before it.
void Redraw(int32_t value) {
  WriteTextHook("\b\b\b\b\b");
  WriteNumber(value, 5);
}

// Redraws when at least a second has passed since the last redraw (or when
// `force`); the time of a redraw becomes the new reference.
void Progress(int32_t& reference, int32_t value, bool force) {
  if (force || SecondsElapsed(reference) > 0) {
    Redraw(value);
    reference = SecondsSinceMidnight();
  }
}

std::unique_ptr<uint8_t[]> LoadRecord(int32_t r) {
  RecordFile& f = *g_rebuild.file;
  ++g_rebuild.loads;
  std::unique_ptr<uint8_t[]> block = TakeHeapBlock(f.recordSize);
  ReadRecord(f, r, block.get());
  return block;
}

// Compare of the sort: elements are record numbers. Record A is copied
// before B is fetched, since fetching B may evict or move A's slot.
int SortWrapper(const void* a, const void* b) {
  RebuildState& st = g_rebuild;
  int32_t ra = GetI32(static_cast<const uint8_t*>(a));
  int32_t rb = GetI32(static_cast<const uint8_t*>(b));
  std::memcpy(st.record.get(), SlotCacheGet(st.cache, uint16_t(ra)), st.file->recordSize);
  const uint8_t* recordB = SlotCacheGet(st.cache, uint16_t(rb));
  switch (st.compareInUse(st.record.get(), recordB)) {
    case 0:
      return kOrderBefore;
    case 1:
      return kOrderEqual;
    default:
      return kOrderAfter;
  }
}

void SortItems(uint8_t* items, int32_t count, KeyCompare compare) {
  WriteTextHook("Sorting...");
  g_rebuild.compareInUse = compare;
  SortArray(items, uint16_t(count), 4, SortWrapper);
  g_rebuild.compareInUse = nullptr;
  WriteNewLine();
}

// Inserts the middle of lo..hi before its two halves, so every node's two
// subtrees differ in size by at most one.
void BuildRange(RecordFile& f, const uint8_t* items, int32_t lo, int32_t hi, KeyCompare compare,
                int32_t& inserted, int32_t& reference) {
  if (lo > hi) return;
  int32_t mid = (lo + hi) / 2;
  RecordNumber r = Item(items, mid);
  // TreeInsert clears the links in its buffer and, on an equal key, copies
  // the stored record over it: it gets a copy, never the cached record.
  uint8_t* copy = g_rebuild.record.get();
  std::memcpy(copy, SlotCacheGet(g_rebuild.cache, uint16_t(r)), f.recordSize);
  RecordNumber result = 0;
  TreeInsert(f, copy, compare, r, result);
  ++inserted;
  Progress(reference, inserted, false);
  BuildRange(f, items, lo, mid - 1, compare, inserted, reference);
  BuildRange(f, items, mid + 1, hi, compare, inserted, reference);
}

// Everything after the memory check, with the slot cache, the item array
// and the record buffer in place and f locked.
void Relink(RecordFile& f, uint8_t* items, int32_t n, KeyCompare treeCompare,
            KeyCompare listCompare, bool (*mustRemove)(const uint8_t*)) {
  RebuildState& st = g_rebuild;

  WriteTextHook("Loading Records:      ");
  int32_t count = 0;
  int32_t reference = SecondsSinceMidnight();
  for (int32_t h = 1; h <= n; ++h) {
    uint8_t* p = SlotCacheGet(st.cache, uint16_t(h));
    if (!ConstRecordHeadView(p).isFree()) {
      if (mustRemove != nullptr && mustRemove(p)) {
        RecordHeadView(p).setStatus(Head::kFree);
        if (Lock(f, 0)) {
          WriteRecord(f, h, p);
          Unlock(f);
        }
        SlotCacheForget(st.cache, uint16_t(h));
      } else {
        ++count;
        PutI32(items + 4 * (count - 1), h);
      }
    }
    Progress(reference, count, h == n);
  }
  WriteNewLine();

  if (treeCompare != nullptr) {
    SortItems(items, count, treeCompare);
    WriteTextHook("Rebuilding Tree:      ");
    LoadTreeHeader(f);
    SetTreeRoot(f, 0);
    SetTreeCount(f, 0);
    StoreTreeHeader(f);
    int32_t inserted = 0;
    reference = SecondsSinceMidnight();
    BuildRange(f, items, 1, count, treeCompare, inserted, reference);
    Redraw(count);
    WriteNewLine();
    if (listCompare == nullptr) WriteNewLine();
  }

  if (listCompare != nullptr) {
    SortItems(items, count, listCompare);
    WriteTextHook("Rebuilding List:      ");
    LoadTreeHeader(f);
    SetTreeListHead(f, count > 0 ? Item(items, count) : 0);
    StoreTreeHeader(f);
    // The list runs from the record that orders last to the one that orders
    // first. Records are read from the file so the new tree links stay.
    uint8_t* buffer = st.record.get();
    int32_t written = 0;
    reference = SecondsSinceMidnight();
    for (int32_t k = count; k >= 1; --k) {
      RecordNumber r = Item(items, k);
      ReadRecord(f, r, buffer);
      RecordHeadView(buffer).setPrev(k == count ? 0 : Item(items, k + 1));
      RecordHeadView(buffer).setNext(k == 1 ? 0 : Item(items, k - 1));
      WriteRecord(f, r, buffer);
      ++written;
      Progress(reference, written, k == 1);
    }
    WriteNewLine();
    WriteNewLine();
  }
}

int32_t SlotBudget() {
  int64_t budget = Dos().TotalFreeMemory() - kBalanceHeapReserve;
  if (budget > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (budget < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(budget);
}

}  // namespace

RebuildState& Rebuild() { return g_rebuild; }

void ResetRebuild() {
  SlotCacheRelease(g_rebuild.cache);
  g_rebuild.file = nullptr;
  g_rebuild.compareInUse = nullptr;
  g_rebuild.record.reset();
  g_rebuild.loads = 0;
}

bool BalanceRecordFile(RecordFile& f, KeyCompare treeCompare, KeyCompare listCompare,
                       bool (*mustRemove)(const uint8_t*)) {
  // Other nodes wait from before the count is taken to the end of the list.
  if (!Lock(f, kBalanceCacheCapacity)) return true;
  RebuildState& st = g_rebuild;
  st.file = &f;
  st.loads = 0;

  bool usable = false;
  bool cacheTaken = false;
  std::unique_ptr<uint8_t[]> items;
  int32_t n = RecordCount(f);
  int64_t largest = Dos().LargestFreeBlock();
  if (n >= 0 && n <= kMaxBalanceRecords && f.recordSize > 0 && largest >= f.recordSize) {
    st.record = TakeHeapBlock(f.recordSize);
    if (largest >= 4 * int64_t(n)) {
      items = TakeHeapBlock(4 * size_t(n));
      cacheTaken = true;
      usable = SlotCacheInit(st.cache, SlotBudget(), uint16_t(n), f.recordSize, LoadRecord);
    }
  }

  if (usable) {
    Relink(f, items.get(), n, treeCompare, listCompare, mustRemove);
  } else {
    WriteTextHook("Insufficient Memory or file too large for balancing");
    WriteNewLine();
  }

  if (cacheTaken) SlotCacheRelease(st.cache);
  items.reset();
  st.record.reset();
  st.file = nullptr;
  Unlock(f);
  return !usable;
}

}  // namespace fw
