// Tree index: an unbalanced binary search tree threaded through the records
// of a file by their left and right links, with its header at offset 12.
#include "recfile/tree.h"

#include <cstring>
#include <vector>

#include "base/coding.h"
#include "host/dos.h"
#include "recfile/cache.h"
#include "recfile/freechain.h"
#include "recfile/recfile.h"

namespace fw {

namespace {

int32_t Left(const uint8_t* r) { return ConstRecordHeadView(r).left(); }
int32_t Right(const uint8_t* r) { return ConstRecordHeadView(r).right(); }
void SetLeft(uint8_t* r, int32_t v) { RecordHeadView(r).setLeft(v); }
void SetRight(uint8_t* r, int32_t v) { RecordHeadView(r).setRight(v); }

// A comparison outside 0..2 counts as "after", so that no walk hangs a node
// over a link that is still in use.
uint8_t Compare(KeyCompare compare, const uint8_t* key, const uint8_t* node) {
  uint8_t c = compare(key, node);
  return c > 2 ? 2 : c;
}

// A walk may read at most as many nodes as the file has records; a link back
// into the walk is the only way to go beyond. Links outside the file are
// still read, so that they fail as reads past the end.
bool WalkTooLong(int32_t steps, int32_t count, RecordNumber next) {
  return steps >= count && next >= 1 && next <= count;
}

// Points P's link to D at C instead (or the root when P is 0).
void ReplaceChild(RecordFile& f, RecordNumber p, RecordNumber d, RecordNumber c) {
  if (p == 0) {
    SetTreeRoot(f, c);
    return;
  }
  RecordBuffer parent(f.recordSize);
  ReadRecord(f, p, parent.data());
  if (Left(parent.data()) == d) {
    SetLeft(parent.data(), c);
  } else {
    SetRight(parent.data(), c);
  }
  WriteRecord(f, p, parent.data());
}

}  // namespace

void LoadTreeHeader(RecordFile& f) {
  if (f.treeValid) return;
  ReadAt(f.file, f.tree, TreeHeaderView::kFileOffset, TreeHeaderView::kSize);
  if (f.lockDepth > 0) f.treeValid = true;
}

void StoreTreeHeader(RecordFile& f) {
  WriteAt(f.file, f.tree, TreeHeaderView::kFileOffset, TreeHeaderView::kSize);
}

RecordNumber TreeRoot(RecordFile& f) {
  LoadTreeHeader(f);
  return ConstTreeHeaderView(f.tree).root();
}

int32_t TreeCount(RecordFile& f) {
  LoadTreeHeader(f);
  return ConstTreeHeaderView(f.tree).nodeCount();
}

int32_t TreeListHead(RecordFile& f) {
  LoadTreeHeader(f);
  return ConstTreeHeaderView(f.tree).listHead();
}

void SetTreeRoot(RecordFile& f, int32_t v) { TreeHeaderView(f.tree).setRoot(v); }
void SetTreeListHead(RecordFile& f, int32_t v) { TreeHeaderView(f.tree).setListHead(v); }
void SetTreeCount(RecordFile& f, int32_t v) { TreeHeaderView(f.tree).setNodeCount(v); }

TreeSearchResult TreeSearch(RecordFile& f, uint8_t* key, KeyCompare compare) {
  TreeSearchResult result;
  RecordNumber current = TreeRoot(f);
  const int32_t count = RecordCount(f);
  RecordBuffer scratch(f.recordSize);
  int32_t steps = 0;
  while (current != 0) {
    // Outside the lock a link may be read while another node rewrites its
    // record (a torn or half-done change): a link outside the file is then
    // looked at again under the lock, like a loop, before it counts as damage.
    if (WalkTooLong(steps, count, current) || (f.lockDepth == 0 && !RecordInFile(f, current))) {
      result.cutOff = true;
      break;
    }
    ReadRecord(f, current, scratch.data());
    ++steps;
    result.lastResult = Compare(compare, key, scratch.data());
    result.lastVisited = current;
    RecordNumber next = 0;
    if (result.lastResult == 0) next = Left(scratch.data());
    if (result.lastResult == 2) next = Right(scratch.data());
    if (result.lastResult != 1) result.parent = result.lastVisited;
    current = next;
  }
  if (result.cutOff) {
    // A walk longer than the file has records met a loop (or, outside the
    // lock, a link outside the file). Outside the lock that may be another
    // node's change seen half done: look again under the lock. Under the
    // lock it is damage, reported like a link outside the file.
    if (f.lockDepth == 0 && Lock(f, 0)) {
      result = TreeSearch(f, key, compare);
      Unlock(f);
      return result;
    }
    if (f.lockDepth > 0) ReportFileError(f.file, ErrorKind::Read, fw::kDosShortRead);
    return result;
  }
  if (result.lastResult == 1) std::memcpy(key, scratch.data(), f.recordSize);
  return result;
}

bool TreeInsert(RecordFile& f, uint8_t* record, KeyCompare compare, RecordNumber number,
                RecordNumber& result) {
  if (!Lock(f, 0)) return false;
  LoadTreeHeader(f);
  TreeSearchResult s = TreeSearch(f, record, compare);
  if (s.lastResult == 1 || s.cutOff) {
    // Equal key present (its record is now in the caller's buffer), or a
    // looping tree that must not be written into: nothing is inserted.
    result = 0;
    Unlock(f);
    return true;
  }
  RecordHeadView(record).setStatus(RecordHeadView::kInUse);
  SetLeft(record, 0);
  SetRight(record, 0);
  if (number == 0) number = AllocateRecord(f);
  // The new node is on disk before anything links to it: a program killed
  // in between leaves a record off the tree, never a link to stale bytes.
  WriteRecord(f, number, record);
  FlushRecord(f, number);
  if (s.lastVisited != 0) {
    RecordBuffer parent(f.recordSize);
    ReadRecord(f, s.lastVisited, parent.data());
    if (s.lastResult == 0) {
      SetLeft(parent.data(), number);
    } else {
      SetRight(parent.data(), number);
    }
    WriteRecord(f, s.lastVisited, parent.data());
  } else {
    SetTreeRoot(f, number);
  }
  SetTreeCount(f, ConstTreeHeaderView(f.tree).nodeCount() + 1);
  StoreTreeHeader(f);
  result = number;
  Unlock(f);
  return true;
}

void TreeDelete(RecordFile& f, uint8_t* key, KeyCompare compare) {
  if (!Lock(f, 0)) return;
  LoadTreeHeader(f);
  TreeSearchResult s = TreeSearch(f, key, compare);
  if (s.lastResult != 1 || s.cutOff) {
    Unlock(f);
    return;
  }
  const RecordNumber d = s.lastVisited;
  const RecordNumber p = s.parent;
  const RecordNumber l = Left(key);
  const RecordNumber r = Right(key);
  if (l == 0 || r == 0) {
    ReplaceChild(f, p, d, l != 0 ? l : r);
  } else {
    // In-order predecessor: the rightmost node of the left subtree.
    const int32_t count = RecordCount(f);
    RecordBuffer pred(f.recordSize);
    RecordNumber sNum = l;
    RecordNumber q = d;
    ReadRecord(f, sNum, pred.data());
    int32_t steps = 1;
    while (Right(pred.data()) != 0) {
      const RecordNumber next = Right(pred.data());
      if (WalkTooLong(steps, count, next)) {
        Unlock(f);  // a looping subtree: leave the tree as it is
        return;
      }
      q = sNum;
      sNum = next;
      ReadRecord(f, sNum, pred.data());
      ++steps;
    }
    // The three writes reach the disk in this order, whatever the cache
    // holds: between them only the predecessor is out of the tree, and no
    // node leads back into its own subtree.
    if (q != d) {
      RecordBuffer above(f.recordSize);
      ReadRecord(f, q, above.data());
      SetRight(above.data(), Left(pred.data()));
      WriteRecord(f, q, above.data());
      FlushRecord(f, q);
    }
    SetRight(pred.data(), r);
    if (sNum != l) SetLeft(pred.data(), l);
    WriteRecord(f, sNum, pred.data());
    FlushRecord(f, sNum);
    ReplaceChild(f, p, d, sNum);
  }
  SetTreeCount(f, ConstTreeHeaderView(f.tree).nodeCount() - 1);
  StoreTreeHeader(f);
  Unlock(f);
}

ConstTreeHeaderView TreeHeaderInMemory(const RecordFile& f) { return ConstTreeHeaderView(f.tree); }

void ForgetTreeHeader(RecordFile& f) { f.treeValid = false; }

std::vector<RecordNumber> TreeOrder(RecordFile& f, RecordNumber root) {
  std::vector<RecordNumber> order;
  int32_t n = RecordCount(f);
  if (n <= 0) return order;
  std::vector<uint8_t> seen(size_t(n) + 1, 0);
  std::vector<uint8_t> buf(f.recordSize);
  // A node on the path, with its right link once it has been read.
  struct Step {
    RecordNumber record, right = 0;
    bool read = false;
  };
  std::vector<Step> stack;
  auto push = [&](RecordNumber r) {
    if (r < 1 || r > n || seen[size_t(r)]) return;
    seen[size_t(r)] = 1;
    stack.push_back(Step{r});
  };
  push(root);
  while (!stack.empty()) {
    Step& top = stack.back();
    if (!top.read) {
      // Each node is read once: its left link now, its right link kept.
      ReadRecord(f, top.record, buf.data());
      top.read = true;
      top.right = ConstRecordHeadView(buf.data()).right();
      push(ConstRecordHeadView(buf.data()).left());
      continue;
    }
    const RecordNumber done = top.record, next = top.right;
    stack.pop_back();
    order.push_back(done);
    push(next);
  }
  return order;
}

}  // namespace fw
