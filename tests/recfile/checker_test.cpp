// The consistency checker: a sound file passes, each kind of damage is
// named, garbage never crashes it, and it changes nothing.
#include <gtest/gtest.h>

#include <random>

#include "recfile/freechain.h"
#include "recfile/list.h"
#include "recfile/tree.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

class Checker : public RecordFileTest {
 protected:
  // Records 1..5 in tree and list (keys 10..50, stamps 5..1), 16 records.
  void SetUp() override {
    RecordFileTest::SetUp();
    Build();
  }
  // Kept apart from SetUp so that the damage cases can start again from a sound file.
  void Build() {
    // The file starts empty; the first insert adds a batch of 16 records, and five inserts leave
    // records 6 to 16 free.
    Create(0);
    for (int32_t i = 1; i <= 5; ++i) {
      std::vector<uint8_t> rec = MakeRecord(i * 10, 6 - i);
      RecordNumber r = 0;
      ASSERT_TRUE(TreeInsert(f_, rec.data(), KeyCompareFn, 0, r));
      // The tree insert stores the record and returns its number in r; the list insert then links
      // that same record.
      ListInsert(f_, rec.data(), StampCompareFn, r);
    }
  }
};

TEST_F(Checker, SoundFilePasses) {
  CheckReport rep = Check();
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  EXPECT_EQ(rep.recordCount, 16);
  EXPECT_EQ(rep.treeNodes, 5);
  EXPECT_EQ(rep.listNodes, 5);
  // 16 records less the 5 in use leaves 11, and the chain must reach each record marked free.
  EXPECT_EQ(rep.chainLength, 11);
  EXPECT_EQ(rep.markedFree, 11);
  EXPECT_EQ(rep.inUse, 5);
}

TEST_F(Checker, NamesEachDamage) {
  // Tree (keys): 10 root, right chain 20 -> 30 -> 40 -> 50 (records 1..5).
  // List (stamps 5..1): 1 -> 2 -> 3 -> 4 -> 5. Free chain 6 -> ... -> 16.
  struct Case {
    const char* name;
    int64_t offset;  // relative to record `record`, or absolute when record is 0
    int32_t record;
    // For example, 3 in the free link of record 16 leads the chain into live record 3, whose
    // status is 0.
    int32_t value;
    bool byte;
    // Part of the problem text that has to appear.
    const char* expect;
    // Passed to Check. A 0 in the free link of record 10 cuts off records 11 to 16, which is a
    // problem when the chain is expected to be complete.
    bool chainComplete;
  } cases[] = {
      {"tree link outside", RecordHeadLayout::kRight, 5, 99, false, "outside the file", true},
      {"tree link negative", RecordHeadLayout::kLeft, 2, -1, false, "outside the file", true},
      {"tree loop", RecordHeadLayout::kRight, 5, 1, false, "reached before", true},
      {"node count", 20, 0, 7, false, "node count", true},
      {"tree order", TestRecordView::kKey, 3, 5, false, "sorts before", true},
      {"equal keys", TestRecordView::kKey, 3, 20, false, "equal keys", true},
      {"list prev", RecordHeadLayout::kPrev, 3, 1, false, "prev link", true},
      {"list loop", RecordHeadLayout::kNext, 5, 2, false, "loop", true},
      {"list link outside", RecordHeadLayout::kNext, 5, 1000, false, "outside the file", true},
      {"list order", TestRecordView::kStamp, 4, 9, false, "sorts after", true},
      {"in use but unlinked", 0, 7, 0, true, "in use but not in the tree", false},
      {"chain into live record", RecordHeadLayout::kFreeNext, 16, 3, false, "status 0", false},
      {"chain loop", RecordHeadLayout::kFreeNext, 16, 6, false, "loop", false},
      {"chain head outside", 8, 0, 17, false, "outside the file", false},
      {"free but not chained", RecordHeadLayout::kFreeNext, 10, 0, false, "not on the free chain", true},
      {"free record in tree", 0, 4, 255, true, "status 255", false},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh file, since the one before it was left damaged.
    Build();
    const int64_t at = c.record ? RecordAt(c.record, int(c.offset)) : c.offset;
    if (c.byte) {
      PokeByte(at, uint8_t(c.value));
    } else {
      PokeI32(at, c.value);
    }
    // The poke changes the bytes on disk behind the open file; reopening makes the check start
    // from them.
    Reopen();
    const std::string before = Bytes();
    CheckReport rep = Check(c.chainComplete);
    EXPECT_FALSE(rep.ok()) << c.name;
    // One damage can cause several problems, so the expected text is searched for among all of
    // them.
    EXPECT_NE(Problems(rep).find(c.expect), std::string::npos) << c.name << ":\n" << Problems(rep);
    EXPECT_EQ(Bytes(), before) << c.name;
    CloseRecordFile(f_);
  }
}

TEST_F(Checker, RecordOnChainAndLinkedIsNamed) {
  // Record 3 released without unlinking: free, chained, still in tree and list.
  ReleaseRecord(f_, 3);
  CheckReport rep = Check();
  EXPECT_NE(Problems(rep).find("record 3 is on the free chain and linked"), std::string::npos)
      << Problems(rep);
}

TEST_F(Checker, SeesChangesStillInTheCache) {
  ASSERT_TRUE(Lock(f_, 15));
  std::vector<uint8_t> rec = MakeRecord(60, 0);
  RecordNumber r = 0;
  ASSERT_TRUE(TreeInsert(f_, rec.data(), KeyCompareFn, 0, r));
  ListInsert(f_, rec.data(), StampCompareFn, r);
  // The check runs before Unlock, while the sixth record's changes may exist only in the cache;
  // reading the disk alone could miss them.
  CheckReport rep = Check();
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  EXPECT_EQ(rep.treeNodes, 6);
  Unlock(f_);
}

TEST_F(Checker, GarbageNeverCrashes) {
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    // The first 12 bytes stay as they were, so record size and data offset remain valid and the
    // check gets as far as following the garbage links.
    std::string b = Bytes();
    // Small links make garbage that points around inside the file.
    for (size_t i = 12; i < b.size(); ++i) {
      uint32_t v = rng();
      // One byte in four takes any value and the rest fall between 0 and 19, close to the 16
      // record numbers of the file. Choice and value use different bits of the same draw.
      b[i] = char(v % 4 == 0 ? v >> 8 : (v >> 8) % 20);
    }
    PutBytes(b);
    Reopen();
    CheckReport rep = Check();
    // The report stays bounded however much is damaged.
    EXPECT_LE(rep.problems.size(), 101u);
    EXPECT_EQ(Bytes(), b);
  }
}

TEST_F(Checker, ShortOrMisfitFileIsAProblem) {
  struct Case {
    // Built with an explicit length, because the headers contain zero bytes that would end a plain
    // literal early.
    std::string bytes;
    const char* expect;
  } cases[] = {
      {std::string("\x0a\x00\x40\x00\x18\x00\x00\x00\x00\x00\x00\x00", 12), "too short"},
      {std::string("\x0a\x00\x08\x00\x18\x00\x00\x00\x00\x00\x00\x00", 12) + std::string(40, '\0'),
       "record size 8"},
      {std::string("\x0a\x00\x40\x00\x10\x00\x00\x00\x00\x00\x00\x00", 12) + std::string(40, '\0'),
       "data offset 16"},
  };
  for (const Case& c : cases) {
    // The file left open by SetUp or by the previous case is closed before its bytes are replaced.
    CloseRecordFile(f_);
    PutBytes(c.bytes);
    // Opening accepts these headers, so it falls to the checker to report them.
    ASSERT_TRUE(OpenRecordFile(f_));
    CheckReport rep = Check();
    EXPECT_NE(Problems(rep).find(c.expect), std::string::npos) << Problems(rep);
  }
}

}  // namespace
}  // namespace fw::test
