// Ordered list: insert by its edge cases, unlinking a record
// by its own links, damaged lists, and a random run against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "recfile/freechain.h"
#include "recfile/list.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

class OrderedList : public RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    Create(0);
  }
  // Inserts a record with key and stamp; the list runs newest stamp first.
  RecordNumber Insert(int32_t key, int32_t stamp, RecordNumber number = 0) {
    std::vector<uint8_t> rec = MakeRecord(key, stamp);
    return ListInsert(f_, rec.data(), StampCompareFn, number);
  }
  int32_t Link(RecordNumber r, int field) { return DiskI32(RecordAt(r, field)); }
  // Keys from the head by next links, checking every prev link on the way.
  std::vector<int32_t> Keys() {
    std::vector<int32_t> keys;
    RecordNumber prev = 0;
    for (RecordNumber r = DiskI32(16); r != 0 && keys.size() < 100; r = Link(r, RecordHeadLayout::kNext)) {
      EXPECT_EQ(Link(r, RecordHeadLayout::kPrev), prev) << "record " << r;
      keys.push_back(Link(r, TestRecordView::kKey));
      prev = r;
    }
    return keys;
  }
  CheckReport ListCheck() {
    CheckOptions o;
    o.listCompare = StampCompareFn;
    o.checkTree = false;
    o.inUseMustBeLinked = false;
    return CheckRecordFile(f_, o);
  }
};

TEST_F(OrderedList, InsertIntoEmptyListMakesHead) {
  RecordNumber r = Insert(1, 10);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(DiskI32(16), 1);
  EXPECT_EQ(Link(1, RecordHeadLayout::kPrev), 0);
  EXPECT_EQ(Link(1, RecordHeadLayout::kNext), 0);
  EXPECT_EQ(Bytes()[size_t(RecordAt(1, 0))], 0);
}

TEST_F(OrderedList, InsertPlaces) {
  struct Case {
    const char* name;
    int32_t stamp;
    std::vector<int32_t> keys;
  } cases[] = {
      {"older than all: appended", 5, {1, 2, 3, 9}},
      {"newer than the head: new head", 50, {9, 1, 2, 3}},
      {"equal to the head: goes in front", 30, {9, 1, 2, 3}},
      {"between", 25, {1, 9, 2, 3}},
      {"equal inside: in front of the equal one", 20, {1, 9, 2, 3}},
  };
  for (const Case& c : cases) {
    Create(0);
    Insert(1, 30);
    Insert(2, 20);
    Insert(3, 10);
    Insert(9, c.stamp);
    EXPECT_EQ(Keys(), c.keys) << c.name;
    CheckReport rep = ListCheck();
    EXPECT_TRUE(rep.ok()) << c.name << "\n" << Problems(rep);
    CloseRecordFile(f_);
  }
}

TEST_F(OrderedList, InsertWithGivenNumberTakesNothingFromChain) {
  ExtendFile(f_, 5);
  const int32_t head = DiskI32(8);
  EXPECT_EQ(Insert(1, 10, 4), 4);
  EXPECT_EQ(DiskI32(8), head);
  EXPECT_EQ(DiskI32(16), 4);
}

TEST_F(OrderedList, UnlinkByOwnLinks) {
  for (int32_t victim : {1, 2, 3}) {
    Create(0);
    Insert(1, 30);
    Insert(2, 20);
    Insert(3, 10);
    EXPECT_TRUE(ListUnlink(f_, victim));
    std::vector<int32_t> expect{1, 2, 3};
    expect.erase(std::find(expect.begin(), expect.end(), victim));
    EXPECT_EQ(Keys(), expect) << victim;
    EXPECT_FALSE(ListUnlink(f_, victim)) << "not on the list any more";
    CloseRecordFile(f_);
  }
}

TEST_F(OrderedList, UnlinkSeparatesRecordsWithEqualKeys) {
  Insert(1, 20);
  Insert(2, 20);
  Insert(3, 20);
  EXPECT_TRUE(ListUnlink(f_, 2));
  EXPECT_EQ(Keys(), (std::vector<int32_t>{3, 1}));
}

TEST_F(OrderedList, UnlinkWithStaleLinksFindsRealPredecessor) {
  struct Case {
    const char* name;
    int field;
    int32_t value;
  } cases[] = {
      {"prev points elsewhere", RecordHeadLayout::kPrev, 4},
      {"prev zero but not the head", RecordHeadLayout::kPrev, 0},
      {"prev outside the file", RecordHeadLayout::kPrev, 900},
      {"prev negative", RecordHeadLayout::kPrev, -2},
  };
  for (const Case& c : cases) {
    Create(0);
    for (int32_t k = 1; k <= 4; ++k) Insert(k, 50 - k);  // list 1, 2, 3, 4
    PokeI32(RecordAt(3, c.field), c.value);
    Reopen();
    EXPECT_TRUE(ListUnlink(f_, 3)) << c.name;
    EXPECT_EQ(Keys(), (std::vector<int32_t>{1, 2, 4})) << c.name;
    CloseRecordFile(f_);
  }
}

TEST_F(OrderedList, UnlinkWhenNextDoesNotPointBack) {
  for (int32_t k = 1; k <= 4; ++k) Insert(k, 50 - k);
  PokeI32(RecordAt(4, RecordHeadLayout::kPrev), 1);  // 4's prev should be 3
  Reopen();
  EXPECT_TRUE(ListUnlink(f_, 3));
  EXPECT_EQ(Keys(), (std::vector<int32_t>{1, 2, 4}));  // and 4's prev is mended
}

TEST_F(OrderedList, UnlinkOfRecordNotOnListChangesNothing) {
  for (int32_t k = 1; k <= 3; ++k) Insert(k, 50 - k);
  ExtendFile(f_, 2);
  const std::string before = Bytes();
  for (RecordNumber r : {0, -1, 999, RecordCount(f_)}) EXPECT_FALSE(ListUnlink(f_, r)) << r;
  EXPECT_EQ(Bytes(), before);
}

TEST_F(OrderedList, LoopingListEndsEveryWalk) {
  for (int32_t k = 1; k <= 3; ++k) Insert(k, 50 - k);
  PokeI32(RecordAt(3, RecordHeadLayout::kNext), 1);  // 1 -> 2 -> 3 -> 1 ...
  Reopen();
  EXPECT_NE(Insert(9, 1), 0);
  EXPECT_FALSE(ListUnlink(f_, RecordCount(f_)));
  CheckReport rep = ListCheck();
  EXPECT_FALSE(rep.ok());
}

TEST_F(OrderedList, OuterLockServesWalkFromCache) {
  for (int32_t k = 1; k <= 8; ++k) Insert(k, 100 - k);
  dos_.ClearLog();
  ASSERT_TRUE(Lock(f_, 15));
  Insert(20, 1);  // walks all eight nodes
  EXPECT_TRUE(ListUnlink(f_, 4));
  Unlock(f_);
  std::vector<int64_t> recordReads;
  for (const auto& r : dos_.reads) {
    if (r.position >= f_.dataOffset) recordReads.push_back(r.position);
  }
  EXPECT_EQ(recordReads, std::vector<int64_t>{RecordOffset(f_, 1)});
  EXPECT_EQ(Keys(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7, 8, 20}));
}

TEST_F(OrderedList, LongWalkReadsTheFileInWindowsAndSeesTheCachedChanges) {
  // 60 records, newest first by stamp, linked in an order unlike their
  // record numbers.
  std::mt19937 rng(5);
  std::vector<int32_t> stamps;
  for (int32_t s = 1; s <= 60; ++s) stamps.push_back(s * 10);
  std::shuffle(stamps.begin(), stamps.end(), rng);
  for (int32_t k = 1; k <= 60; ++k) Insert(k, stamps[size_t(k - 1)]);
  dos_.ClearLog();
  ASSERT_TRUE(Lock(f_, 100));  // room for every record: nothing is written back early
  // Inside the same lock, the node with stamp 300 gets stamp 1 in the cache
  // only: a walk for stamp 105 must stop there, not at the disk's stamp 100.
  const RecordNumber changed =
      RecordNumber(std::find(stamps.begin(), stamps.end(), 300) - stamps.begin() + 1);
  std::vector<uint8_t> rec(f_.recordSize);
  ReadRecord(f_, changed, rec.data());
  PutI32(rec.data() + TestRecordView::kStamp, 1);
  WriteRecord(f_, changed, rec.data());
  const RecordNumber added = Insert(99, 105);
  Unlock(f_);
  EXPECT_EQ(Link(added, RecordHeadLayout::kNext), changed);
  size_t recordReads = 0;
  for (const auto& r : dos_.reads) recordReads += r.position >= f_.dataOffset ? 1 : 0;
  EXPECT_LT(recordReads, 20u);  // not one read per node of the walk
}

// A long walk under the lock reads its nodes in windows or, where reads come
// from memory, one by one; either way it sees the lock's own writes, also
// those the small cache has already let go of.
TEST_F(OrderedList, LongWalkSeesTheHeldWritesInBothReadModes) {
  for (const int memory : {0, 1}) {
    SCOPED_TRACE(memory ? "record by record" : "windows");
    TearDown();
    SetUp();
    dos_.memoryReads = memory;
    std::mt19937 rng(7);
    std::vector<int32_t> stamps;
    for (int32_t s = 1; s <= 300; ++s) stamps.push_back(s * 10);
    std::shuffle(stamps.begin(), stamps.end(), rng);
    for (int32_t k = 1; k <= 300; ++k) Insert(k, stamps[size_t(k - 1)]);
    ASSERT_TRUE(Lock(f_, 2));
    const RecordNumber changed =
        RecordNumber(std::find(stamps.begin(), stamps.end(), 1500) - stamps.begin() + 1);
    // Moved to the tail in the lock: unlinked, its stamp lowered, linked again.
    ASSERT_TRUE(ListUnlink(f_, changed));
    std::vector<uint8_t> rec(f_.recordSize);
    ReadRecord(f_, changed, rec.data());
    PutI32(rec.data() + TestRecordView::kStamp, 1);
    ListInsert(f_, rec.data(), StampCompareFn, changed);
    for (RecordNumber r = 1; r <= 5; ++r) ReadRecord(f_, r, rec.data());  // the cache lets it go
    const RecordNumber added = Insert(999, 2);
    Unlock(f_);
    EXPECT_EQ(Link(added, RecordHeadLayout::kNext), changed);
    EXPECT_EQ(Link(changed, RecordHeadLayout::kNext), 0);
    CheckReport rep = ListCheck();
    EXPECT_TRUE(rep.ok()) << Problems(rep);
    EXPECT_EQ(rep.listNodes, 301);
  }
}

// Inserts far down the list find their place through the order the run has
// seen; the place must be exactly the one a walk from the head finds, also
// among equal stamps and after another handle (a node) changed the list
// behind the order's back.
TEST_F(OrderedList, InsertsFarDownPlaceAsAWalkFromTheHead) {
  RecordFile node;
  InitRecordFile(node);
  SetRecordFilePath(node, Path());
  ASSERT_TRUE(OpenRecordFile(node));
  std::vector<std::pair<int32_t, RecordNumber>> model;  // stamp, record; from the head
  auto modelInsert = [&](int32_t stamp, RecordNumber r) {
    auto it = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first <= stamp; });
    model.insert(it, {stamp, r});
  };
  std::mt19937 rng(23);
  int32_t key = 1;
  for (int i = 0; i < 600; ++i) {
    const int32_t stamp = int32_t(rng() % 40);
    const unsigned what = rng() % 10;
    if (what == 0 && !model.empty()) {
      // The other handle unlinks one, or adds one of its own.
      const size_t pick = rng() % model.size();
      ASSERT_TRUE(ListUnlink(node, model[pick].second));
      ReleaseRecord(node, model[pick].second);
      model.erase(model.begin() + long(pick));
    } else if (what == 1) {
      std::vector<uint8_t> rec = MakeRecord(key++, stamp);
      modelInsert(stamp, ListInsert(node, rec.data(), StampCompareFn, 0));
    } else if (what == 2 && !model.empty()) {
      const size_t pick = rng() % model.size();
      ASSERT_TRUE(ListUnlink(f_, model[pick].second));
      ReleaseRecord(f_, model[pick].second);
      model.erase(model.begin() + long(pick));
    } else {
      modelInsert(stamp, Insert(key++, stamp));
    }
  }
  CloseRecordFile(node);
  std::vector<std::pair<int32_t, RecordNumber>> disk;
  for (RecordNumber r = DiskI32(16); r != 0 && disk.size() <= model.size(); r = Link(r, RecordHeadLayout::kNext))
    disk.push_back({Link(r, TestRecordView::kStamp), r});
  EXPECT_EQ(disk, model);
  EXPECT_TRUE(ListCheck().ok());
}

TEST_F(OrderedList, RandomInsertsAndUnlinksMatchModel) {
  std::mt19937 rng(11);
  std::vector<std::pair<int32_t, RecordNumber>> live;  // stamp, record
  int32_t nextKey = 1;
  for (int i = 0; i < 500; ++i) {
    if (!live.empty() && rng() % 3 == 0) {
      size_t pick = rng() % live.size();
      RecordNumber r = live[pick].second;
      ASSERT_TRUE(ListUnlink(f_, r));
      ReleaseRecord(f_, r);
      live.erase(live.begin() + long(pick));
    } else {
      int32_t stamp = int32_t(rng() % 20);
      RecordNumber r = Insert(nextKey++, stamp);
      live.push_back({stamp, r});
    }
  }
  std::vector<int32_t> stamps;
  for (RecordNumber r = DiskI32(16); r != 0; r = Link(r, RecordHeadLayout::kNext)) {
    stamps.push_back(Link(r, TestRecordView::kStamp));
  }
  std::vector<int32_t> expect;
  for (auto& l : live) expect.push_back(l.first);
  std::sort(expect.rbegin(), expect.rend());
  EXPECT_EQ(stamps, expect);
  CheckOptions o;
  o.listCompare = StampCompareFn;
  o.checkTree = false;
  o.freeChainComplete = true;
  CheckReport rep = CheckRecordFile(f_, o);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  EXPECT_EQ(rep.listNodes, int32_t(live.size()));
}

}  // namespace
}  // namespace fw::test
