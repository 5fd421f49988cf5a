// Ordered list: records doubly linked by their prev and next links, kept in
// the order of a caller's comparison, headed from the TreeHeader.
#include "recfile/list.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/coding.h"
#include "host/dos.h"
#include "recfile/cache.h"
#include "recfile/freechain.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace fw {

namespace {

constexpr int16_t kListCacheSlots = 15;
// The first nodes of a walk are read through the cache as single records;
// a walk that goes further reads the file in windows of this many bytes,
// keeping at most kWalkBufferBytes of them.
constexpr int32_t kDirectNodes = 8;
constexpr int64_t kWindowBytes = 64 * 1024;
constexpr int64_t kWalkBufferBytes = 8 * 1024 * 1024;

// Reads the nodes of one list walk under the lock. A record that the cache
// holds comes from the cache (its image may be newer than the disk); any
// other is on disk as it is now, and nothing is written while the walk
// runs, so a window read during the walk stays true until its end. Windows
// share one buffer, a window's place in it chosen by its number.
class WalkReader {
 public:
  // `cacheFirst`: the first nodes go through the cache as single records (a
  // walk from the head, where the same nodes come up again and again).
  WalkReader(RecordFile& f, bool cacheFirst) : f_(f), count_(RecordCount(f)), direct_(cacheFirst ? kDirectNodes : 0) {}

  // The node's bytes: in `scratch` when read from the cache or disk, else
  // in the window that holds it.
  const uint8_t* Read(RecordNumber r, uint8_t* scratch) {
    if (++reads_ <= direct_ || r < 1 || r > count_ || FindCached(f_, r) != 0) {
      ReadRecord(f_, r, scratch);  // a record outside the file fails there as before
      return scratch;
    }
    // Where records are read from a mapping, one by one costs no system
    // call and copies only the nodes the walk visits.
    if (inMemory_ < 0) inMemory_ = Dos().ReadsFromMemory(f_.file.handle) ? 1 : 0;
    if (inMemory_ == 1) {
      PeekRecord(f_, r, scratch);
      return scratch;
    }
    if (places_ == 0) SetUp();
    if (places_ < 0) {
      ReadRecord(f_, r, scratch);
      return scratch;
    }
    const int64_t window = (r - 1) / perWindow_;
    const int64_t place = window % places_;
    uint8_t* at = Buffer().data() + place * perWindow_ * f_.recordSize;
    if (loaded_[static_cast<size_t>(place)] != window) {
      const int64_t first = window * perWindow_ + 1;
      const int64_t n = std::min<int64_t>(perWindow_, count_ - first + 1);
      ReadAt(f_.file, at, RecordOffset(f_, static_cast<RecordNumber>(first)),
             static_cast<uint32_t>(n * f_.recordSize));
      loaded_[static_cast<size_t>(place)] = window;
    }
    return at + ((r - 1) % perWindow_) * f_.recordSize;
  }

 private:
  // One buffer for every walk of the run: it grows with the largest file
  // walked, up to its limit; what it holds counts only for one walk.
  // (Not cleared when it grows: every byte used is read from the file first.)
  struct WalkBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    uint8_t* data() { return bytes.get(); }
  };
  static WalkBuffer& Buffer() {
    static WalkBuffer buffer;
    return buffer;
  }

  void SetUp() {
    const int64_t rs = f_.recordSize;
    perWindow_ = std::max<int64_t>(1, kWindowBytes / rs);
    const int64_t windows = (count_ + perWindow_ - 1) / perWindow_;
    places_ = std::clamp<int64_t>(kWalkBufferBytes / (perWindow_ * rs), 1, windows);
    const size_t bytes = static_cast<size_t>(places_ * perWindow_ * rs);
    if (Buffer().size < bytes) {
      Buffer().bytes.reset(new (std::nothrow) uint8_t[bytes]);
      Buffer().size = Buffer().bytes ? bytes : 0;
      if (!Buffer().bytes) {
        places_ = -1;  // no room: the walk reads node by node
        return;
      }
    }
    loaded_.assign(static_cast<size_t>(places_), -1);
  }

  RecordFile& f_;
  const int32_t count_;
  const int32_t direct_;
  int32_t reads_ = 0;
  int inMemory_ = -1;  // not asked yet
  int64_t perWindow_ = 0;
  int64_t places_ = 0;
  std::vector<int64_t> loaded_;
};

int32_t Prev(const uint8_t* r) { return ConstRecordHeadView(r).prev(); }
int32_t Next(const uint8_t* r) { return ConstRecordHeadView(r).next(); }
void SetPrev(uint8_t* r, int32_t v) { RecordHeadView(r).setPrev(v); }
void SetNext(uint8_t* r, int32_t v) { RecordHeadView(r).setNext(v); }

// See the tree walk: at most one read per record of the file, links outside
// the file are still read (and fail as reads past the end).
bool WalkTooLong(int32_t steps, int32_t count, RecordNumber next) {
  return steps >= count && next >= 1 && next <= count;
}

void SetNextOf(RecordFile& f, RecordNumber r, RecordNumber value) {
  if (r == 0) {
    SetTreeListHead(f, value);
    StoreTreeHeader(f);
    return;
  }
  RecordBuffer node(f.recordSize);
  ReadRecord(f, r, node.data());
  SetNext(node.data(), value);
  WriteRecord(f, r, node.data());
}

void SetPrevOf(RecordFile& f, RecordNumber r, RecordNumber value) {
  if (r == 0) return;
  RecordBuffer node(f.recordSize);
  ReadRecord(f, r, node.data());
  SetPrev(node.data(), value);
  WriteRecord(f, r, node.data());
}

// Walks the list from its head, bounded by the record count, until `stop`
// accepts a node. A looping list ends the walk between the
// last two nodes visited, which are linked to each other.
struct ListPlace {
  RecordNumber previous = 0, current = 0;
  bool stopped = false;
};
// Walks on from `at` (its current node and the one before it), bounded by
// the record count, until `stop` accepts a node.
template <typename Stop>
ListPlace WalkFrom(RecordFile& f, RecordBuffer& scratch, ListPlace at, bool cacheFirst, Stop stop) {
  const int32_t count = RecordCount(f);
  int32_t steps = 0;
  WalkReader reader(f, cacheFirst);
  while (at.current != 0 && !WalkTooLong(steps, count, at.current)) {
    const uint8_t* node = reader.Read(at.current, scratch.data());
    ++steps;
    if (stop(node)) {
      at.stopped = true;
      break;
    }
    at.previous = at.current;
    at.current = Next(node);
  }
  return at;
}

template <typename Stop>
ListPlace WalkList(RecordFile& f, RecordBuffer& scratch, Stop stop) {
  LoadTreeHeader(f);
  ListPlace at;
  at.current = TreeHeaderView(f.tree).listHead();
  return WalkFrom(f, scratch, at, true, stop);
}

// ---- The order seen -----------------------------------------------------------------

// Inserts that walk this far from the head count as long; after the second
// one the run keeps the list's order.
constexpr int32_t kLongWalk = 8;
constexpr int32_t kLongWalksBeforeOrder = 2;

bool InUse(const uint8_t* node) { return ConstRecordHeadView(node).status() == RecordHeadView::kInUse; }

void ForgetOrder(ListOrder& o) {
  o.valid = false;
  o.nodes.clear();
}

// Reads the whole list from the head under the lock and keeps its order,
// when it is a sound one: it ends, every node is in use, and each node sorts
// equal to or after the next one.
void LearnOrder(RecordFile& f, KeyCompare compare, RecordBuffer& scratch, RecordBuffer& other) {
  ListOrder& o = f.listOrder;
  ForgetOrder(o);
  o.compare = reinterpret_cast<const void*>(compare);
  LoadTreeHeader(f);
  const int32_t count = RecordCount(f);
  RecordNumber r = TreeHeaderView(f.tree).listHead();
  bool first = true;
  while (r != 0) {
    if (r < 1 || r > count || static_cast<int32_t>(o.nodes.size()) >= count) {
      o.nodes.clear();
      return;
    }
    PeekRecord(f, r, scratch.data());
    if (!InUse(scratch.data()) || (!first && compare(other.data(), scratch.data()) == 0)) {
      o.nodes.clear();
      return;
    }
    first = false;
    o.nodes.push_back(r);
    std::memcpy(other.data(), scratch.data(), f.recordSize);
    r = Next(scratch.data());
  }
  o.valid = true;
}

// The record's place found through the order seen: the last node of the
// order that the record sorts before (a binary search, one read a step),
// checked under the lock (in use, still sorting after the record, its
// neighbours linked back to it), and the walk goes on from there. In a sound
// list (ordered, as every writer keeps it) every node ahead of that one
// sorts after the record too, so the place is the one a walk from the head
// finds. False when the order gives no such node or it fails the check.
bool PlaceByOrder(RecordFile& f, const uint8_t* record, KeyCompare compare, RecordBuffer& scratch,
                  ListPlace& at, size_t& start) {
  ListOrder& o = f.listOrder;
  if (!o.valid || o.compare != reinterpret_cast<const void*>(compare) || o.nodes.empty()) return false;
  const int32_t count = RecordCount(f);
  size_t lo = 0, hi = o.nodes.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const RecordNumber r = o.nodes[mid];
    if (r < 1 || r > count) {
      ForgetOrder(o);
      return false;
    }
    PeekRecord(f, r, scratch.data());
    if (compare(record, scratch.data()) == 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return false;  // its place is at the head
  start = lo - 1;
  const RecordNumber s = o.nodes[start];
  PeekRecord(f, s, scratch.data());
  const RecordNumber before = Prev(scratch.data()), after = Next(scratch.data());
  bool sound = InUse(scratch.data()) && compare(record, scratch.data()) == 0 && before != s && after != s;
  // A neighbour in the file, in use, whose link (next or prev) leads back to s.
  RecordBuffer other(f.recordSize);
  auto linksBack = [&](RecordNumber n, bool viaNext) {
    if (n < 1 || n > count) return false;
    PeekRecord(f, n, other.data());
    return InUse(other.data()) && (viaNext ? Next(other.data()) : Prev(other.data())) == s;
  };
  LoadTreeHeader(f);
  if (sound) sound = before == 0 ? TreeHeaderView(f.tree).listHead() == s : linksBack(before, true);
  if (sound && after != 0) sound = linksBack(after, false);
  if (!sound) {
    ForgetOrder(o);
    return false;
  }
  ListPlace from;
  from.previous = s;
  from.current = after;
  at = WalkFrom(f, scratch, from, false, [&](const uint8_t* node) { return compare(record, node) != 0; });
  return true;
}

// The order after `number` was linked between at.previous and at.current;
// forgotten when the list turned out to differ from it there.
void NoteInserted(ListOrder& o, const ListPlace& at, RecordNumber number, size_t hint) {
  if (!o.valid) return;
  size_t q = 0;
  if (at.previous != 0) {
    if (hint < o.nodes.size() && o.nodes[hint] == at.previous) {
      q = hint + 1;
    } else {
      auto it = std::find(o.nodes.begin(), o.nodes.end(), at.previous);
      if (it == o.nodes.end()) {
        ForgetOrder(o);
        return;
      }
      q = static_cast<size_t>(it - o.nodes.begin()) + 1;
    }
  }
  const RecordNumber expected = q < o.nodes.size() ? o.nodes[q] : 0;
  if (expected != at.current) {
    ForgetOrder(o);
    return;
  }
  o.nodes.insert(o.nodes.begin() + static_cast<std::ptrdiff_t>(q), number);
}

}  // namespace

RecordNumber ListInsert(RecordFile& f, uint8_t* record, KeyCompare compare, RecordNumber number) {
  if (!Lock(f, kListCacheSlots)) return number;
  RecordBuffer scratch(f.recordSize);
  ListPlace at;
  size_t hint = 0;
  int32_t walked = 0;
  if (!PlaceByOrder(f, record, compare, scratch, at, hint)) {
    hint = 0;
    at = WalkList(f, scratch, [&](const uint8_t* node) {
      ++walked;
      return compare(record, node) != 0;
    });
  }
  if (number == 0) number = AllocateRecord(f);
  SetPrev(record, at.previous);
  SetNext(record, at.current);
  RecordHeadView(record).setStatus(RecordHeadView::kInUse);
  // On disk before its neighbours or the head lead to it (see TreeInsert).
  WriteRecord(f, number, record);
  FlushRecord(f, number);
  SetNextOf(f, at.previous, number);
  SetPrevOf(f, at.current, number);
  ListOrder& o = f.listOrder;
  NoteInserted(o, at, number, hint);
  if (!o.valid && walked > kLongWalk && ++o.longWalks >= kLongWalksBeforeOrder) {
    RecordBuffer other(f.recordSize);
    LearnOrder(f, compare, scratch, other);
  }
  Unlock(f);
  return number;
}

bool ListUnlink(RecordFile& f, RecordNumber r) {
  if (!Lock(f, kListCacheSlots)) return false;
  LoadTreeHeader(f);
  const int32_t count = RecordCount(f);
  const RecordNumber head = TreeHeaderView(f.tree).listHead();
  if (r < 1 || r > count || head == 0) {
    Unlock(f);
    return false;
  }
  auto inFile = [count](RecordNumber x) { return x >= 1 && x <= count; };
  RecordBuffer node(f.recordSize);
  RecordBuffer other(f.recordSize);
  ReadRecord(f, r, node.data());
  RecordNumber previous = Prev(node.data());
  RecordNumber following = Next(node.data());

  // Trust r's own links only when both neighbours point back at r.
  bool sound = true;
  if (previous == 0) {
    sound = head == r;
  } else if (inFile(previous) && previous != r) {
    ReadRecord(f, previous, other.data());
    sound = Next(other.data()) == r;
  } else {
    sound = false;
  }
  if (sound && following != 0) {
    if (inFile(following) && following != r) {
      ReadRecord(f, following, other.data());
      sound = Prev(other.data()) == r;
    } else {
      sound = false;
    }
  }

  if (!sound) {
    // Find r's real predecessor by the next links from the head.
    RecordNumber current = head;
    previous = 0;
    int32_t steps = 0;
    bool found = false;
    while (current != 0 && inFile(current) && steps < count) {
      if (current == r) {
        found = true;
        break;
      }
      ReadRecord(f, current, other.data());
      ++steps;
      previous = current;
      current = Next(other.data());
    }
    if (!found) {
      Unlock(f);
      return false;
    }
    if (following != 0 && (!inFile(following) || following == r)) following = 0;
  }
  SetNextOf(f, previous, following);
  SetPrevOf(f, following, previous);
  ListOrder& o = f.listOrder;
  if (o.valid) {
    auto it = std::find(o.nodes.begin(), o.nodes.end(), r);
    if (it != o.nodes.end()) o.nodes.erase(it);
  }
  Unlock(f);
  return true;
}

}  // namespace fw
