// Write order of the record engine: an operation is cut off after each of
// its disk writes in turn, as a program killed at that moment would leave
// the file. At every cut a reader must meet only links inside the file that
// lead to records in use (tree and list) or free (free chain), and every
// record that was in the tree must still be in it, except the one entry that
// a delete moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "recfile/cache.h"
#include "recfile/freechain.h"
#include "recfile/list.h"
#include "recfile/tree.h"
#include "tests/recfile/recfile_fixture.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;

constexpr int16_t kSlots = 15;

class WriteOrder : public RecordFileTest {
 protected:
  // A tree and list of `keys` (stamps spread so the list order differs from
  // the tree order), then the records of `released` keys deleted and freed
  // again, so that allocations reuse records that still hold old links.
  void Build(const std::vector<int32_t>& keys, const std::vector<int32_t>& released) {
    Create(0);
    for (int32_t k : keys) {
      std::vector<uint8_t> rec = MakeRecord(k, k * 7 % 13);
      RecordNumber r = 0;
      ASSERT_TRUE(TreeInsert(f_, rec.data(), KeyCompareFn, 0, r));
      ASSERT_NE(r, 0);
      ListInsert(f_, rec.data(), StampCompareFn, r);
    }
    for (int32_t k : released) Remove(k);
    ASSERT_TRUE(Check(false).ok()) << Problems(Check(false));
  }
  void Remove(int32_t key) {
    std::vector<uint8_t> rec = MakeRecord(key);
    TreeSearchResult s = TreeSearch(f_, rec.data(), KeyCompareFn);
    ASSERT_EQ(s.lastResult, 1) << key;
    TreeDelete(f_, rec.data(), KeyCompareFn);
    ASSERT_TRUE(ListUnlink(f_, s.lastVisited));
    ReleaseRecord(f_, s.lastVisited);
  }

  std::set<int32_t> TreeKeys(const std::string& bytes) {
    std::set<int32_t> keys;
    for (int32_t r : ReadLinkState(bytes).treeRecords) {
      keys.insert(GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + f_.dataOffset +
                         (r - 1) * f_.recordSize + TestRecordView::kKey));
    }
    return keys;
  }

  // Runs `op` once to count its writes, then again from the same bytes for
  // every cut: the writes after the cut are answered as done but never made.
  // The keys that op removes may leave the tree at any cut, `movedAllowed`
  // others too; `sharedAllowed`: the tree may lead twice to one record.
  void EveryCut(const std::function<void()>& op, const std::set<int32_t>& removed,
                size_t movedAllowed, bool sharedAllowed) {
    const std::string start = Bytes();
    const std::set<int32_t> before = TreeKeys(start);
    dos_.ClearLog();
    op();
    const size_t writes = dos_.writes.size();
    ASSERT_GT(writes, 1u);
    for (size_t cut = 0; cut <= writes; ++cut) {
      SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes));
      ResetLockDepthForTest(f_);
      ResetHoldDepthForTest(f_);
      ResetCacheCapacityForTest(f_);
      CloseRecordFile(f_);
      PutBytes(start);
      Reopen();
      size_t made = 0;
      dos_.onWrite = [&](int64_t, uint32_t) { return made++ < cut ? -1 : 0; };
      try {
        op();
      } catch (const ProgramHalt&) {
        // A read of bytes the cut left stale ended the run: the file is
        // what the cut left, as with a kill.
      }
      dos_.onWrite = nullptr;
      const LinkState st = ReadLinkState(Bytes());
      for (const std::string& p : st.problems) ADD_FAILURE() << p;
      if (!sharedAllowed) {
        EXPECT_EQ(st.sharedNodes, 0);
      }
      const std::set<int32_t> now = TreeKeys(Bytes());
      size_t missing = 0;
      for (int32_t k : before) missing += !now.count(k) && !removed.count(k);
      EXPECT_LE(missing, movedAllowed) << "records out of the tree";
      if (HasFailure()) return;
    }
    ResetLockDepthForTest(f_);
    ResetCacheCapacityForTest(f_);
  }
};

// Inserts under one lock with a record cache, as the directory's insert
// does: the tree node and the list node are written before any link to them.
TEST_F(WriteOrder, InsertOfATreeAndListNodeUnderACache) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys, released;
    int32_t key;
  };
  const Case cases[] = {
      {"into an empty tree", {}, {}, 50},
      {"into an emptied tree, reusing a record", {40, 60}, {40, 60}, 50},
      {"under a leaf, reusing a record with old links", {50, 30, 70, 20, 40, 60, 80, 35}, {35, 60}, 65},
      {"as a new leftmost node", {50, 30, 70, 20, 40}, {}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.keys, c.released);
    EveryCut(
        [&] {
          ASSERT_TRUE(Lock(f_, kSlots));
          std::vector<uint8_t> rec = MakeRecord(c.key, 5);
          RecordNumber r = 0;
          TreeInsert(f_, rec.data(), KeyCompareFn, 0, r);
          if (r != 0) ListInsert(f_, rec.data(), StampCompareFn, r);
          Unlock(f_);
        },
        {}, 0, false);
    if (HasFailure()) return;
  }
}

// Deletes under a cache: the predecessor's old parent, the predecessor and
// the deleted node's parent reach the disk in that order, and the record is
// marked free before the chain names it.
TEST_F(WriteOrder, DeleteOfANodeWithTwoChildrenUnderACache) {
  struct Case {
    const char* name;
    int32_t key;
    bool sharedAllowed;
  };
  // 50 has children 30 and 70; the predecessor of 30 is 25 (under 20, with a
  // left child 22); the predecessor of 70 is 60, its left child, which takes
  // 70's right subtree before it takes 70's place: between the two writes
  // that subtree hangs under both, and every search still finds its keys.
  const Case cases[] = {{"predecessor deep in the left subtree", 30, false},
                        {"predecessor is the left child", 70, true},
                        {"the root", 50, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({50, 30, 70, 20, 40, 60, 80, 10, 25, 22}, {});
    EveryCut(
        [&] {
          ASSERT_TRUE(Lock(f_, kSlots));
          // Bring the nodes into the cache first, as a search under the lock would.
          for (RecordNumber r = 1; r <= RecordCount(f_); ++r) {
            std::vector<uint8_t> scratch(f_.recordSize);
            ReadRecord(f_, r, scratch.data());
          }
          Remove(c.key);
          Unlock(f_);
        },
        {c.key}, 1, c.sharedAllowed);
    if (HasFailure()) return;
  }
}

// Releases inside a header hold with a cache, as the description store
// makes them: each record is marked free on disk before the header names it.
TEST_F(WriteOrder, ReleasesInAHoldReachTheDiskBeforeTheHeader) {
  Build({50, 30, 70, 20, 40, 60, 80}, {});
  EveryCut(
      [&] {
        ASSERT_TRUE(HoldHeader(f_, kSlots));
        std::vector<uint8_t> rec(f_.recordSize);
        for (int32_t key : {20, 80}) {
          std::vector<uint8_t> k = MakeRecord(key);
          TreeSearchResult s = TreeSearch(f_, k.data(), KeyCompareFn);
          TreeDelete(f_, k.data(), KeyCompareFn);
          ListUnlink(f_, s.lastVisited);
          ReadRecord(f_, s.lastVisited, rec.data());
          ReleaseRecord(f_, s.lastVisited);
        }
        ReleaseHeader(f_);
      },
      {20, 80}, 0, false);
}

// A rebuild of the free chain over cached records, one of them marked free
// in the cache just before (as the balancer marks entries it removes): the
// new chain head reaches the disk after the records of the chain.
TEST_F(WriteOrder, RebuildOfTheFreeChainWritesTheHeaderLast) {
  Build({50, 30, 70, 20, 40, 60, 80}, {20});
  // The freed record taken off the chain and left in use outside the tree,
  // as a killed insert leaves it.
  ASSERT_TRUE(Lock(f_, 0));
  const RecordNumber stray = AllocateRecord(f_);
  std::vector<uint8_t> rec = MakeRecord(99);
  WriteRecord(f_, stray, rec.data());
  Unlock(f_);
  EveryCut(
      [&] {
        ASSERT_TRUE(Lock(f_, 200));
        std::vector<uint8_t> buffer(f_.recordSize);
        for (RecordNumber r = 1; r <= RecordCount(f_); ++r) ReadRecord(f_, r, buffer.data());
        ReadRecord(f_, stray, buffer.data());
        RecordHeadView(buffer.data()).setStatus(RecordHeadView::kFree);
        WriteRecord(f_, stray, buffer.data());
        RebuildFreeChain(f_, false);
        Unlock(f_);
      },
      {}, 0, false);
}

}  // namespace
}  // namespace fw::test
