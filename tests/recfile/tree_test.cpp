// Tree index: search, insert and delete by their edge cases, a random run
// against a model, and damaged trees that must neither hang nor be written.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>

#include "recfile/freechain.h"
#include "recfile/tree.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

class TreeIndex : public RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    Create(0);
  }
  RecordNumber Insert(int32_t key, RecordNumber number = 0) {
    std::vector<uint8_t> rec = MakeRecord(key);
    RecordNumber r = -1;
    EXPECT_TRUE(TreeInsert(f_, rec.data(), KeyCompareFn, number, r));
    return r;
  }
  void Delete(int32_t key) {
    std::vector<uint8_t> rec = MakeRecord(key);
    TreeDelete(f_, rec.data(), KeyCompareFn);
  }
  TreeSearchResult Search(int32_t key) {
    std::vector<uint8_t> rec = MakeRecord(key);
    return TreeSearch(f_, rec.data(), KeyCompareFn);
  }
  int32_t Link(RecordNumber r, int field) { return DiskI32(RecordAt(r, field)); }
  // In-order keys, read from disk with a bounded walk.
  std::vector<int32_t> InOrder() {
    std::vector<int32_t> keys;
    Walk(DiskI32(12), keys, 0);
    return keys;
  }
  void Walk(RecordNumber r, std::vector<int32_t>& keys, int depth) {
    if (r == 0 || depth > 200) return;
    Walk(Link(r, RecordHeadLayout::kLeft), keys, depth + 1);
    keys.push_back(Link(r, TestRecordView::kKey));
    Walk(Link(r, RecordHeadLayout::kRight), keys, depth + 1);
  }
  CheckReport TreeCheck() {
    CheckOptions o;
    o.treeCompare = KeyCompareFn;
    o.checkList = false;
    o.freeChainComplete = false;
    o.inUseMustBeLinked = false;
    return CheckRecordFile(f_, o);
  }
};

TEST_F(TreeIndex, SearchOfEmptyTree) {
  TreeSearchResult s = Search(5);
  EXPECT_EQ(s.lastVisited, 0);
  EXPECT_EQ(s.parent, 0);
  EXPECT_EQ(s.lastResult, 0);
}

TEST_F(TreeIndex, FirstInsertBecomesRoot) {
  EXPECT_EQ(Insert(50), 1);
  EXPECT_EQ(DiskI32(12), 1);
  EXPECT_EQ(DiskI32(20), 1);
  std::string rec = RecordBytes(1);
  EXPECT_EQ(rec.substr(0, 9), std::string(9, '\0'));
}

TEST_F(TreeIndex, SearchReportsPlaceAndParent) {
  for (int32_t k : {50, 30, 70, 60}) Insert(k);
  struct Case {
    int32_t key;
    RecordNumber lastVisited, parent;
    uint8_t result;
  } cases[] = {
      {50, 1, 0, 1}, {60, 4, 3, 1}, {65, 4, 4, 2}, {10, 2, 2, 0}, {80, 3, 3, 2},
  };
  for (const Case& c : cases) {
    TreeSearchResult s = Search(c.key);
    EXPECT_EQ(s.lastVisited, c.lastVisited) << c.key;
    EXPECT_EQ(s.parent, c.parent) << c.key;
    EXPECT_EQ(s.lastResult, c.result) << c.key;
  }
  std::vector<uint8_t> key = MakeRecord(60, 0);
  std::fill(key.begin() + TestRecordView::kPayload, key.end(), 0);
  TreeSearch(f_, key.data(), KeyCompareFn);
  EXPECT_EQ(key, [&] {
    std::string b = RecordBytes(4);
    return std::vector<uint8_t>(b.begin(), b.end());
  }());
}

TEST_F(TreeIndex, DuplicateInsertChangesNothingAndReturnsStoredRecord) {
  Insert(50);
  Insert(30);
  const std::string before = Bytes();
  std::vector<uint8_t> rec = MakeRecord(30, 999);
  RecordNumber r = -1;
  ASSERT_TRUE(TreeInsert(f_, rec.data(), KeyCompareFn, 0, r));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(GetI32(rec.data() + TestRecordView::kStamp), 0);  // the stored one
}

TEST_F(TreeIndex, InsertWithGivenNumberTakesNothingFromChain) {
  ExtendFile(f_, 4);
  const int32_t head = DiskI32(8);
  EXPECT_EQ(Insert(50, 3), 3);
  EXPECT_EQ(DiskI32(8), head);
  EXPECT_EQ(DiskI32(12), 3);
  EXPECT_EQ(Link(3, TestRecordView::kKey), 50);
}

TEST_F(TreeIndex, DeleteOfAbsentKeyWritesNothing) {
  for (int32_t k : {50, 30, 70}) Insert(k);
  const std::string before = Bytes();
  dos_.ClearLog();
  Delete(40);
  EXPECT_TRUE(dos_.writes.empty());
  EXPECT_EQ(Bytes(), before);
}

// Each case builds a tree by inserting keys in order, deletes one, and
// expects the links that follow from the shapes named.
TEST_F(TreeIndex, DeleteShapes) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
    int32_t remove;
    // Expected root key, then per key: left key, right key (0 = none).
    int32_t root;
    std::vector<std::array<int32_t, 3>> links;
  } cases[] = {
      {"leaf", {50, 30, 70}, 70, 50, {{50, 30, 0}}},
      {"root with only a right child", {50, 70, 60, 80}, 50, 70, {{70, 60, 80}}},
      {"inner node with one child", {50, 30, 20}, 30, 50, {{50, 20, 0}}},
      {"two children, left child has no right child",
       {50, 30, 70, 20, 60},
       50,
       30,
       {{30, 20, 70}, {70, 60, 0}}},
      {"two children, predecessor with a left subtree",
       {50, 30, 70, 20, 40, 35, 33},
       50,
       40,
       {{40, 30, 70}, {30, 20, 35}, {35, 33, 0}}},
      {"two children below the root", {80, 50, 30, 70, 60, 90}, 50, 80, {{80, 30, 90}, {30, 0, 70}, {70, 60, 0}}},
  };
  for (const Case& c : cases) {
    Create(0);
    std::map<int32_t, RecordNumber> number;
    for (int32_t k : c.keys) number[k] = Insert(k);
    Delete(c.remove);
    auto keyOf = [&](RecordNumber r) { return r == 0 ? 0 : Link(r, TestRecordView::kKey); };
    EXPECT_EQ(keyOf(DiskI32(12)), c.root) << c.name;
    for (const auto& l : c.links) {
      RecordNumber r = number[l[0]];
      EXPECT_EQ(keyOf(Link(r, RecordHeadLayout::kLeft)), l[1]) << c.name << " left of " << l[0];
      EXPECT_EQ(keyOf(Link(r, RecordHeadLayout::kRight)), l[2]) << c.name << " right of " << l[0];
    }
    EXPECT_EQ(DiskI32(20), int32_t(c.keys.size()) - 1) << c.name;
    EXPECT_FALSE(Search(c.remove).lastResult == 1) << c.name;
    CheckReport rep = TreeCheck();
    EXPECT_TRUE(rep.ok()) << c.name << "\n" << Problems(rep);
    CloseRecordFile(f_);
  }
}

TEST_F(TreeIndex, DeletedRecordIsLeftAsItWas) {
  for (int32_t k : {50, 30, 70}) Insert(k);
  const std::string rec = RecordBytes(1);
  Delete(50);
  EXPECT_EQ(RecordBytes(1), rec);
}

TEST_F(TreeIndex, RandomInsertsAndDeletesKeepOrderAndCount) {
  std::mt19937 rng(7);
  std::set<int32_t> model;
  std::vector<RecordNumber> freed;
  for (int i = 0; i < 600; ++i) {
    int32_t key = int32_t(rng() % 200);
    if (rng() % 3 == 0) {
      std::vector<uint8_t> rec = MakeRecord(key);
      TreeSearchResult s = TreeSearch(f_, rec.data(), KeyCompareFn);
      Delete(key);
      if (s.lastResult == 1) ReleaseRecord(f_, s.lastVisited);
      model.erase(key);
    } else {
      RecordNumber r = Insert(key);
      EXPECT_EQ(r != 0, model.insert(key).second) << key;
    }
  }
  EXPECT_EQ(InOrder(), std::vector<int32_t>(model.begin(), model.end()));
  EXPECT_EQ(TreeCount(f_), int32_t(model.size()));
  CheckOptions o;
  o.treeCompare = KeyCompareFn;
  o.checkList = false;
  o.freeChainComplete = true;
  CheckReport rep = CheckRecordFile(f_, o);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
}

TEST_F(TreeIndex, InsideOuterLockHeaderIsReadOnceAndNodesGoThroughCache) {
  for (int32_t k : {50, 30, 70}) Insert(k);
  dos_.ClearLog();
  ASSERT_TRUE(Lock(f_, 15));
  Insert(20);
  Insert(80);
  Search(30);
  // Beside the FileHeader reads of the allocations: the tree header once
  // and one read-ahead run that serves every node.
  std::vector<int64_t> positions;
  for (const auto& r : dos_.reads) {
    if (r.position != 0) positions.push_back(r.position);
  }
  EXPECT_EQ(positions, (std::vector<int64_t>{12, RecordOffset(f_, 1)}));
  Unlock(f_);
  EXPECT_EQ(InOrder(), (std::vector<int32_t>{20, 30, 50, 70, 80}));
}

TEST_F(TreeIndex, LoopingTreeIsAReadErrorAndIsNotWritten) {
  for (int32_t k : {50, 70, 90}) Insert(k);
  PokeI32(RecordAt(3, RecordHeadLayout::kRight), 2);  // 90 -> 70 -> 90 -> ...
  Reopen();
  const std::string before = Bytes();
  // A walk longer than the file is looked at again under the lock and then
  // reported like a link outside the file.
  auto halts = [](auto&& op) {
    try {
      op();
    } catch (const ProgramHalt& h) {
      return h.code;
    }
    return 0;
  };
  EXPECT_EQ(halts([&] { Search(100); }), 2);
  Reopen();  // a halt leaves the lock to the exit chain's close
  EXPECT_EQ(halts([&] { Insert(100); }), 2);
  Reopen();
  EXPECT_EQ(halts([&] { Delete(100); }), 2);
  Reopen();
  EXPECT_EQ(Bytes(), before);
  CheckReport rep = TreeCheck();
  ASSERT_FALSE(rep.ok());
  EXPECT_NE(Problems(rep).find("loop"), std::string::npos) << Problems(rep);
}

TEST_F(TreeIndex, LoopInPredecessorWalkLeavesTreeAlone) {
  for (int32_t k : {50, 30, 70, 40}) Insert(k);
  PokeI32(RecordAt(4, RecordHeadLayout::kRight), 2);  // 40's right back to 30
  Reopen();
  const std::string before = Bytes();
  Delete(50);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(TreeIndex, LinkOutsideFileIsAReadError) {
  for (int32_t link : {500, -7}) {
    Create(0);
    Insert(50);
    PokeI32(RecordAt(1, RecordHeadLayout::kLeft), link);
    Reopen();
    dos_.ClearLog();
    ExpectHalt([&] { Search(10); }, 2);
    EXPECT_EQ(dos_.out, "READ Error 100 on file " + Path() + "\r\n") << link;
    CloseRecordFile(f_);
  }
}

// Outside the lock a link may be read while another node rewrites its
// record; one that leads outside the file is looked at again under the lock
// (here the other node has finished by then) instead of ending the program.
TEST_F(TreeIndex, LinkOutsideFileSeenWithoutTheLockIsReadAgainUnderIt) {
  for (int32_t k : {50, 30}) Insert(k);
  const int64_t leftOfRoot = RecordAt(1, RecordHeadLayout::kLeft);
  PokeI32(leftOfRoot, 500);  // the half-done change a reader may meet
  Reopen();
  MultinodeLocking() = true;
  dos_.onLock = [&](bool unlock) {
    if (!unlock) PokeI32(leftOfRoot, 2);  // the other node's change is complete
    return -1;
  };
  dos_.ClearLog();
  TreeSearchResult s = Search(30);
  EXPECT_EQ(s.lastResult, 1);
  EXPECT_EQ(s.lastVisited, 2);
  EXPECT_EQ(dos_.out, "");
  EXPECT_EQ(dos_.lockCalls, 1);
  MultinodeLocking() = false;
}

TEST_F(TreeIndex, RefusedLockLeavesResultUnset) {
  MultinodeLocking() = true;
  dos_.onLock = [](bool) { return kDosLockViolation; };
  std::vector<uint8_t> rec = MakeRecord(5);
  RecordNumber r = -1;
  EXPECT_FALSE(TreeInsert(f_, rec.data(), KeyCompareFn, 0, r));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(RecordCount(f_), 0);
}

}  // namespace
}  // namespace fw::test
