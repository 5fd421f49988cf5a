// Ordered list: records doubly linked by their prev and next links, kept in
// the order of a caller's comparison, headed from the TreeHeader.
#include "base/coding.h"
#include "recfile/recfile.h"

namespace fw {

namespace {

constexpr int16_t kListCacheSlots = 15;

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
// accepts a node (left in scratch). A looping list ends the walk between the
// last two nodes visited, which are linked to each other.
struct ListPlace {
  RecordNumber previous = 0, current = 0;
  bool stopped = false;
};
template <typename Stop>
ListPlace WalkList(RecordFile& f, RecordBuffer& scratch, Stop stop) {
  LoadTreeHeader(f);
  const int32_t count = RecordCount(f);
  ListPlace at;
  at.current = TreeHeaderView(f.tree).listHead();
  int32_t steps = 0;
  while (at.current != 0 && !WalkTooLong(steps, count, at.current)) {
    ReadRecord(f, at.current, scratch.data());
    ++steps;
    if (stop(scratch.data())) {
      at.stopped = true;
      break;
    }
    at.previous = at.current;
    at.current = Next(scratch.data());
  }
  return at;
}

}  // namespace

RecordNumber ListInsert(RecordFile& f, uint8_t* record, KeyCompare compare, RecordNumber number) {
  if (!Lock(f, kListCacheSlots)) return number;
  RecordBuffer scratch(f.recordSize);
  const ListPlace at =
      WalkList(f, scratch, [&](const uint8_t* node) { return compare(record, node) != 0; });
  if (number == 0) number = AllocateRecord(f);
  SetPrev(record, at.previous);
  SetNext(record, at.current);
  RecordHeadView(record).setStatus(RecordHeadView::kInUse);
  // On disk before its neighbours or the head lead to it (see TreeInsert).
  WriteRecord(f, number, record);
  FlushRecord(f, number);
  SetNextOf(f, at.previous, number);
  SetPrevOf(f, at.current, number);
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
  Unlock(f);
  return true;
}

}  // namespace fw
