#include "balance/rebuild.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/text.h"
#include "base/sort.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/timer.h"
#include "recfile/cache.h"
#include "recfile/journal.h"
#include "recfile/tree.h"

namespace fw {

namespace {

RebuildState g_rebuild;

using Head = RecordHeadView;

// The largest extension area read together with the records in one
// transfer; a larger one is skipped by a second read.
constexpr int32_t kHeadersWithRecords = 65536;
// Records compared per transfer when a relink computed ahead is checked
// against the file.
constexpr int32_t kCompareWindow = 256;

int32_t Item(const uint8_t* items, int32_t k) { return GetI32(items + 4 * (k - 1)); }

// A counter redrawn in place over the five columns before it.
void Redraw(int32_t value) {
  WriteTextHook("\b\b\b\b\b");
  WriteNumber(value, 5);
}

// Redraws when at least a second has passed since the last redraw (or when
// `force`); the time of a redraw becomes the new reference. The clock is
// looked at every kProgressClockStride calls.
void Progress(int32_t& reference, int32_t value, bool force) {
  const bool look = ++g_rebuild.progressCalls % kProgressClockStride == 0;
  if (force || (look && SecondsElapsed(reference) > 0)) {
    Redraw(value);
    reference = SecondsSinceMidnight();
  }
}

// Record r of the image (1-based).
uint8_t* Rec(int32_t r) {
  RebuildState& st = g_rebuild;
  return st.records + size_t(r - 1) * st.file->recordSize;
}

// The slot cache's loader: the records are in memory already, read in one
// transfer, so a miss copies the record as it now is.
std::unique_ptr<uint8_t[]> LoadRecord(int32_t r) {
  RecordFile& f = *g_rebuild.file;
  ++g_rebuild.loads;
  std::unique_ptr<uint8_t[]> block = TakeHeapBlock(f.recordSize);
  std::memcpy(block.get(), Rec(r), f.recordSize);
  return block;
}

// Compare of the sort: elements are record numbers. Record A is copied
// before B is fetched, since fetching B may evict or move A's slot. When
// every record has a slot nothing is ever evicted or moved, and a fetch is
// a hit that changes nothing: the slots are then looked up once, after
// loading.
int SortWrapper(const void* a, const void* b) {
  RebuildState& st = g_rebuild;
  int32_t ra = GetI32(static_cast<const uint8_t*>(a));
  int32_t rb = GetI32(static_cast<const uint8_t*>(b));
  const uint8_t* recordA;
  const uint8_t* recordB;
  if (!st.slots.empty()) {
    recordA = st.slots[size_t(ra)];
    recordB = st.slots[size_t(rb)];
  } else {
    std::memcpy(st.record.get(), SlotCacheGet(st.cache, uint16_t(ra)), st.file->recordSize);
    recordA = st.record.get();
    recordB = SlotCacheGet(st.cache, uint16_t(rb));
  }
  switch (st.compareInUse(recordA, recordB)) {
    case 0:
      return kOrderBefore;
    case 1:
      return kOrderEqual;
    default:
      return kOrderAfter;
  }
}

// A record's sort key as two numbers that compare as its bytes do.
struct SortKey {
  uint64_t high = 0, low = 0;
  auto operator<=>(const SortKey&) const = default;
};
using SortKeys = std::vector<SortKey>;

uint64_t BigEndian64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[i];
  return v;
}

// The records' sort keys by record number, when the compare has keys and
// every record in memory has one; else empty.
SortKeys KeysOf(const uint8_t* items, int32_t count, KeyCompare compare) {
  RebuildState& st = g_rebuild;
  SortKeys keys;
  const SortKeyFn keyOf = SortKeyOf(compare);
  if (keyOf == nullptr || st.slots.empty()) return keys;
  keys.resize(st.slots.size());
  uint8_t bytes[kSortKeySize];
  for (int32_t k = 1; k <= count; ++k) {
    const int32_t r = Item(items, k);
    if (r < 0 || size_t(r) >= st.slots.size() || !keyOf(st.slots[size_t(r)], bytes)) {
      keys.clear();
      break;
    }
    keys[size_t(r)] = {BigEndian64(bytes), BigEndian64(bytes + 8)};
  }
  return keys;
}

// Sorts the items; the keys it sorted by are returned (empty: none).
SortKeys SortItems(uint8_t* items, int32_t count, KeyCompare compare) {
  WriteTextHook("Sorting...");
  g_rebuild.compareInUse = compare;
  // With keys the sort makes the same comparisons, each a compare of two
  // short keys in place of two records.
  SortKeys keys = KeysOf(items, count, compare);
  if (!keys.empty()) {
    SortArrayWith(items, uint16_t(count), 4, [&keys](const void* a, const void* b) {
      const SortKey& x = keys[size_t(GetI32(static_cast<const uint8_t*>(a)))];
      const SortKey& y = keys[size_t(GetI32(static_cast<const uint8_t*>(b)))];
      return x < y ? kOrderBefore : x == y ? kOrderEqual : kOrderAfter;
    });
  } else {
    SortArray(items, uint16_t(count), 4, SortWrapper);
  }
  g_rebuild.compareInUse = nullptr;
  WriteNewLine();
  return keys;
}

// The tree being built in the image, with its header fields.
struct Tree {
  KeyCompare compare = nullptr;
  const SortKeys* keys = nullptr;  // the compare's keys by record number, or empty
  int32_t root = 0;
  int32_t count = 0;
};

// Hangs record r under the tree as an insert that walks down from the root
// does: the key is the slot cache's copy of r, the nodes are the image. An
// equal key already in the tree keeps r out, with its old links.
void InsertNode(Tree& t, RecordNumber r) {
  RebuildState& st = g_rebuild;
  // The walk fetches nothing else from the slot cache: the key stays put.
  const uint8_t* key = SlotCacheGet(st.cache, uint16_t(r));
  RecordNumber current = t.root, parent = 0;
  uint8_t side = 0;
  while (current != 0) {
    const uint8_t* node = Rec(current);
    uint8_t c;
    if (!t.keys->empty()) {
      const SortKey& x = (*t.keys)[size_t(r)];
      const SortKey& y = (*t.keys)[size_t(current)];
      c = x < y ? 0 : x == y ? 1 : 2;
    } else {
      c = t.compare(key, node);
    }
    if (c == 1) return;
    if (c > 2) c = 2;
    parent = current;
    side = c;
    current = c == 0 ? ConstRecordHeadView(node).left() : ConstRecordHeadView(node).right();
  }
  const RecordHeadView rec(Rec(r));
  rec.setStatus(Head::kInUse);
  rec.setLeft(0);
  rec.setRight(0);
  if (parent == 0) {
    t.root = r;
  } else {
    const RecordHeadView above(Rec(parent));
    if (side == 0) {
      above.setLeft(r);
    } else {
      above.setRight(r);
    }
  }
  ++t.count;
}

// Inserts the middle of lo..hi before its two halves, so every node's two
// subtrees differ in size by at most one.
void BuildRange(Tree& t, const uint8_t* items, int32_t lo, int32_t hi, int32_t& inserted,
                int32_t& reference) {
  if (lo > hi) return;
  int32_t mid = (lo + hi) / 2;
  InsertNode(t, Item(items, mid));
  ++inserted;
  Progress(reference, inserted, false);
  BuildRange(t, items, lo, mid - 1, inserted, reference);
  BuildRange(t, items, mid + 1, hi, inserted, reference);
}

// The free chain as a rebuild from the status bytes makes it: every record
// marked free, in ascending order. Prints what that rebuild prints.
void RelinkFreeChain(int32_t n, uint8_t* headers) {
  WriteTextHook("Rebuilding Free List: ");
  WriteTextHook("      ");
  int32_t head = 0, freeCount = 0;
  for (int32_t r = n; r >= 1; --r) {
    const RecordHeadView rec(Rec(r));
    if (rec.isFree()) {
      rec.setFreeNext(head);
      head = r;
      ++freeCount;
    }
  }
  if (n >= 1) WriteTextHook(std::string(6, '\b') + FormatNumber(1, 6));
  FileHeaderView(headers).setFirstFree(head);
  WriteNewLine();
  WriteTextHook(FormatNumber(freeCount, 6) + " Records Free");
  WriteNewLine();
}

// Everything after the memory check, with the image read, the slot cache,
// the item array and the record buffer in place and f locked.
void Relink(uint8_t* headers, uint8_t* items, int32_t n, KeyCompare treeCompare,
            KeyCompare listCompare, bool (*mustRemove)(const uint8_t*), bool withFreeChain) {
  RebuildState& st = g_rebuild;
  uint8_t* tree = headers + FileHeaderView::kSize;

  WriteTextHook("Loading Records:      ");
  int32_t count = 0;
  int32_t reference = SecondsSinceMidnight();
  for (int32_t h = 1; h <= n; ++h) {
    uint8_t* p = SlotCacheGet(st.cache, uint16_t(h));
    if (!ConstRecordHeadView(p).isFree()) {
      if (mustRemove != nullptr && mustRemove(p)) {
        RecordHeadView(Rec(h)).setStatus(Head::kFree);
        SlotCacheForget(st.cache, uint16_t(h));
      } else {
        ++count;
        PutI32(items + 4 * (count - 1), h);
      }
    }
    Progress(reference, count, h == n);
  }
  WriteNewLine();
  if (st.cache.slotCount >= st.cache.recordCount) {
    st.slots.assign(size_t(n) + 1, nullptr);
    for (int32_t k = 1; k <= count; ++k) {
      const int32_t r = Item(items, k);
      st.slots[size_t(r)] = SlotCacheGet(st.cache, uint16_t(r));
    }
  }

  if (treeCompare != nullptr) {
    const SortKeys keys = SortItems(items, count, treeCompare);
    WriteTextHook("Rebuilding Tree:      ");
    Tree t;
    t.compare = treeCompare;
    t.keys = &keys;
    int32_t inserted = 0;
    reference = SecondsSinceMidnight();
    BuildRange(t, items, 1, count, inserted, reference);
    TreeHeaderView(tree).setRoot(t.root);
    TreeHeaderView(tree).setNodeCount(t.count);
    Redraw(count);
    WriteNewLine();
    if (listCompare == nullptr) WriteNewLine();
  }

  if (listCompare != nullptr) {
    SortItems(items, count, listCompare);
    WriteTextHook("Rebuilding List:      ");
    // The list runs from the record that orders last to the one that
    // orders first.
    TreeHeaderView(tree).setListHead(count > 0 ? Item(items, count) : 0);
    int32_t written = 0;
    reference = SecondsSinceMidnight();
    for (int32_t k = count; k >= 1; --k) {
      const RecordHeadView rec(Rec(Item(items, k)));
      rec.setPrev(k == count ? 0 : Item(items, k + 1));
      rec.setNext(k == 1 ? 0 : Item(items, k - 1));
      ++written;
      Progress(reference, written, k == 1);
    }
    WriteNewLine();
    WriteNewLine();
  }

  if (withFreeChain) RelinkFreeChain(n, headers);
}

int32_t SlotBudget() {
  int64_t budget = Dos().TotalFreeMemory() - kBalanceHeapReserve;
  if (budget > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (budget < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(budget);
}

// The records 1..n and the first bytes of the file, in one transfer when
// the extension area between them is small.
void ReadImage(RecordFile& f, int32_t n, std::vector<uint8_t>& bytes, uint8_t* headers) {
  const size_t records = size_t(n) * f.recordSize;
  if (f.dataOffset <= kHeadersWithRecords) {
    bytes.resize(size_t(f.dataOffset) + records);
    ReadAt(f.file, bytes.data(), 0, uint32_t(bytes.size()));
    std::memcpy(headers, bytes.data(), kRelinkHeaderBytes);
    g_rebuild.records = bytes.data() + f.dataOffset;
  } else {
    bytes.resize(records);
    ReadAt(f.file, headers, 0, kRelinkHeaderBytes);
    ReadAt(f.file, bytes.data(), f.dataOffset, uint32_t(records));
    g_rebuild.records = bytes.data();
  }
}

// What the relink changed: every record whose head differs from `heads`
// (the heads as read), and the headers.
RelinkPlan PlanOf(int32_t n, size_t recordSize, const std::vector<uint8_t>& heads,
                  const uint8_t* headersBefore, const uint8_t* headersAfter) {
  RelinkPlan plan;
  std::memcpy(plan.headersBefore, headersBefore, kRelinkHeaderBytes);
  std::memcpy(plan.headersAfter, headersAfter, kRelinkHeaderBytes);
  for (int32_t r = 1; r <= n; ++r) {
    const uint8_t* before = heads.data() + size_t(r - 1) * kRelinkHeadBytes;
    const uint8_t* after = g_rebuild.records + size_t(r - 1) * recordSize;
    if (std::memcmp(before, after, kRelinkHeadBytes) == 0) continue;
    RelinkChange& c = plan.changes.emplace_back();
    c.record = r;
    std::memcpy(c.before, before, kRelinkHeadBytes);
    std::memcpy(c.after, after, kRelinkHeadBytes);
  }
  return plan;
}

// Holds back what the console hooks are given while it lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(HeldOutput& into) : chars_(WriteCharHook), texts_(WriteTextHook) {
    WriteCharHook = [&into](char c) { into.Char(c); };
    WriteTextHook = [&into](std::string_view s) { into.Text(s); };
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput() {
    WriteCharHook = chars_;
    WriteTextHook = texts_;
  }

 private:
  CharHook chars_;
  TextHook texts_;
};

// The memory check, the one read of the file and the relink in memory:
// everything but the write-back, into `out`. False when the file is not
// balanced (nothing is printed then).
bool Compute(RecordFile& f, const RelinkKeys& keys, RelinkResult& out) {
  RebuildState& st = g_rebuild;
  st.file = &f;
  st.loads = 0;

  bool usable = false;
  bool cacheTaken = false;
  std::unique_ptr<uint8_t[]> items;
  const int32_t n = RecordCount(f);
  const int64_t largest = Dos().LargestFreeBlock();
  // Every record must hold the links, and the extension area the tree header.
  const bool fits = f.recordSize >= kRelinkHeadBytes && f.dataOffset >= kRelinkHeaderBytes;
  if (fits && n >= 0 && n <= kMaxBalanceRecords && largest >= f.recordSize) {
    st.record = TakeHeapBlock(f.recordSize);
    if (largest >= 4 * int64_t(n)) {
      items = TakeHeapBlock(4 * size_t(n));
      cacheTaken = true;
      usable = SlotCacheInit(st.cache, SlotBudget(), uint16_t(n), f.recordSize, LoadRecord);
    }
  }

  if (usable) {
    out.n = n;
    ReadImage(f, n, out.bytes, out.headersBefore);
    out.recordsAt = size_t(st.records - out.bytes.data());
    out.heads.resize(size_t(n) * kRelinkHeadBytes);
    for (int32_t r = 1; r <= n; ++r) {
      std::memcpy(out.heads.data() + size_t(r - 1) * kRelinkHeadBytes, Rec(r), kRelinkHeadBytes);
    }
    uint8_t headers[kRelinkHeaderBytes];
    std::memcpy(headers, out.headersBefore, kRelinkHeaderBytes);
    Relink(headers, items.get(), n, keys.treeCompare, keys.listCompare, keys.mustRemove,
           keys.withFreeChain);
    out.plan = PlanOf(n, f.recordSize, out.heads, out.headersBefore, headers);
  }

  st.slots.clear();
  if (cacheTaken) SlotCacheRelease(st.cache);
  items.reset();
  st.record.reset();
  st.records = nullptr;
  st.file = nullptr;
  return usable;
}

// The file is still as `p` read it: the same record count and headers, and
// every record as read (its head as it was, the rest as relinking left it,
// since relinking changes heads only). Read in windows under the lock.
bool StillAsRead(RecordFile& f, const RelinkResult& p) {
  if (RecordCount(f) != p.n) return false;
  uint8_t headers[kRelinkHeaderBytes];
  ReadAt(f.file, headers, 0, kRelinkHeaderBytes);
  if (std::memcmp(headers, p.headersBefore, kRelinkHeaderBytes) != 0) return false;
  const size_t rs = f.recordSize;
  std::vector<uint8_t> window(size_t(kCompareWindow) * rs);
  for (int32_t first = 1; first <= p.n; first += kCompareWindow) {
    const int32_t count = std::min(kCompareWindow, p.n - first + 1);
    ReadAt(f.file, window.data(), RecordOffset(f, first), uint32_t(size_t(count) * rs));
    for (int32_t i = 0; i < count; ++i) {
      const size_t r = size_t(first + i - 1);
      const uint8_t* now = window.data() + size_t(i) * rs;
      const uint8_t* read = p.Records() + r * rs;
      if (std::memcmp(now, p.heads.data() + r * kRelinkHeadBytes, kRelinkHeadBytes) != 0 ||
          std::memcmp(now + kRelinkHeadBytes, read + kRelinkHeadBytes, rs - kRelinkHeadBytes) != 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void HeldOutput::Replay() const {
  for (const Event& e : events_) {
    if (e.isChar) {
      WriteCharHook(e.text[0]);
    } else {
      WriteTextHook(e.text);
    }
  }
}

RebuildState& Rebuild() { return g_rebuild; }

void ResetRebuild() {
  SlotCacheRelease(g_rebuild.cache);
  g_rebuild.leakNoteAge = kLeakNoteAge;
  g_rebuild.file = nullptr;
  g_rebuild.compareInUse = nullptr;
  g_rebuild.record.reset();
  g_rebuild.records = nullptr;
  g_rebuild.loads = 0;
  g_rebuild.progressCalls = 0;
  g_rebuild.slots.clear();
  g_rebuild.prepared.reset();
}

void PrepareBalance(RecordFile& f, KeyCompare treeCompare, KeyCompare listCompare,
                    bool (*mustRemove)(const uint8_t*), bool withFreeChain) {
  RebuildState& st = g_rebuild;
  st.prepared.reset();
  if (IsLocked(f)) return;  // the run under the lock does it all at once
  auto p = std::make_unique<RelinkResult>();
  p->file = &f;
  p->keys = RelinkKeys{treeCompare, listCompare, mustRemove, withFreeChain};
  {
    CapturedOutput capture(p->output);
    if (!Compute(f, p->keys, *p)) return;
  }
  st.prepared = std::move(p);
}

bool BalanceRecordFile(RecordFile& f, KeyCompare treeCompare, KeyCompare listCompare,
                       bool (*mustRemove)(const uint8_t*), bool withFreeChain) {
  RebuildState& st = g_rebuild;
  std::unique_ptr<RelinkResult> prepared = std::move(st.prepared);
  // Other nodes wait from before the count is taken to the end of the
  // write-back.
  if (!Lock(f, 0)) return true;
  const RelinkKeys keys{treeCompare, listCompare, mustRemove, withFreeChain};
  // A change an enclosing lock still holds in its cache goes to disk first:
  // what is compared and read must be the file as it is.
  const int16_t cacheCapacity = CacheCapacity(f);
  FlushCache(f);

  RelinkResult now;
  RelinkResult* result = nullptr;
  if (prepared && prepared->file == &f && prepared->keys == keys && StillAsRead(f, *prepared)) {
    // Relinked before the lock from the file as it still is: only the
    // write-back is left (and the lines the relink printed).
    prepared->output.Replay();
    result = prepared.get();
  } else {
    prepared.reset();  // its memory goes before the relink takes its own
    if (Compute(f, keys, now)) result = &now;
  }

  if (result != nullptr) {
    CommitRelink(f, result->plan, result->Records());
    if (cacheCapacity > 0) {
      // Records the enclosing lock cached are older than the disk now.
      DropCache(f);
      SetUpCache(f, cacheCapacity);
    }
    ForgetTreeHeader(f);
  } else {
    WriteTextHook("Insufficient Memory or file too large for balancing");
    WriteNewLine();
  }
  Unlock(f);
  return result == nullptr;
}

}  // namespace fw
