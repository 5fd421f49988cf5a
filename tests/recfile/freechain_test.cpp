// Free-record chain: growth layout, allocation and release, the rebuild and
// its console output, and damaged chains that must not hand out live records.
#include <gtest/gtest.h>

#include "recfile/freechain.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

using FreeChain = RecordFileTest;

// The 6-byte free mark of a record as it lies on disk.
std::string Mark(uint8_t status, uint8_t spare, int32_t next) {
  // The four link bytes start at offset 2, after status and spare.
  std::string m(6, '\0');
  m[0] = char(status);
  m[1] = char(spare);
  PutI32(reinterpret_cast<uint8_t*>(m.data()) + 2, next);
  return m;
}

TEST_F(FreeChain, FirstAllocationAppendsSixteenLinkedRecords) {
  Create(0);
  dos_.ClearLog();
  EXPECT_EQ(AllocateRecord(f_), 1);
  const std::string b = Bytes();
  // A 24-byte header and 16 records of 64 bytes make 1048 bytes.
  ASSERT_EQ(b.size(), 24u + 16u * 64u);
  EXPECT_EQ(DiskI32(8), 2);
  for (int32_t r = 1; r <= 16; ++r) {
    std::string rec = RecordBytes(r);
    // Record 1 still carries its free mark after being handed out. Allocation only moves the head
    // to 2; the caller's write is what puts the record in use.
    EXPECT_EQ(rec.substr(0, 6), Mark(255, 0, r == 16 ? 0 : r + 1)) << r;
  }
  // The batch goes out in one transfer and is committed before the header.
  ASSERT_EQ(dos_.commits, 1);
  size_t batches = 0;
  // Counts the transfers of exactly 1024 bytes, the size of the whole batch.
  for (const auto& w : dos_.writes) batches += w.count == 16u * 64u;
  EXPECT_EQ(batches, 1u);
}

TEST_F(FreeChain, TakingTheLastRecordAppendsTheNextBatch) {
  Create(1);
  EXPECT_EQ(AllocateRecord(f_), 1);
  // Growth happens when the last free record is taken, not at the next request: 1 + 16 = 17, with
  // record 2 as the new head.
  EXPECT_EQ(RecordCount(f_), 17);
  EXPECT_EQ(DiskI32(8), 2);
  EXPECT_EQ(RecordBytes(17).substr(0, 6), Mark(255, 0, 0));
}

TEST_F(FreeChain, ExtendPutsNewRunInFrontOfOldChain) {
  Create(2);
  ExtendFile(f_, 3);
  // The chain is now 3, 4, 5, 1, 2: the last new record links to the old head.
  EXPECT_EQ(DiskI32(8), 3);
  EXPECT_EQ(RecordBytes(3).substr(0, 6), Mark(255, 0, 4));
  EXPECT_EQ(RecordBytes(5).substr(0, 6), Mark(255, 0, 1));
  const std::string before = Bytes();
  // Extending by nothing must leave the header and the chain alone.
  ExtendFile(f_, 0);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(FreeChain, NextFreeRecordPredictsAllocation) {
  Create(0);
  EXPECT_EQ(NextFreeRecord(f_), 1);  // empty chain: count + 1
  EXPECT_EQ(AllocateRecord(f_), 1);
  EXPECT_EQ(NextFreeRecord(f_), 2);  // the head
  EXPECT_EQ(AllocateRecord(f_), 2);
}

TEST_F(FreeChain, ReleasesGoToTheHead) {
  Create(8);
  std::vector<uint8_t> rec = MakeRecord(1);
  for (int32_t r = 1; r <= 8; ++r) {
    ASSERT_EQ(AllocateRecord(f_), r);
    // An allocated record keeps status 255 until it is written, and releasing a free record does
    // nothing, so the releases below depend on this write.
    WriteRecord(f_, r, rec.data());
  }
  // Taking record 8 emptied the chain and added records 9 to 24, so the head is 9 here.
  const int32_t head = DiskI32(8);
  // A recognisable spare byte shows that a release sets the status and the link but leaves byte 1
  // alone.
  PokeByte(RecordAt(5, 1), 0x5A);
  ReleaseRecord(f_, 5);
  ReleaseRecord(f_, 3);
  EXPECT_EQ(DiskI32(8), 3);
  EXPECT_EQ(RecordBytes(3).substr(0, 6), Mark(255, 0, 5));
  EXPECT_EQ(RecordBytes(5).substr(0, 6), Mark(255, 0x5A, head));  // byte 1 kept
  EXPECT_EQ(RecordBytes(5).substr(6), std::string(rec.begin() + 6, rec.end()));
}

TEST_F(FreeChain, ReleaseOfFreeOrOutsideRecordChangesNothing) {
  Create(4);
  const std::string before = Bytes();
  // Record 2 is already free, and chaining it twice could make a loop; 0, -3 and 99 are not
  // records of this four-record file.
  for (int32_t r : {2, 0, -3, 99}) ReleaseRecord(f_, r);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(FreeChain, RebuildOfEmptyFileShowsZero) {
  Create(0);
  dos_.ClearLog();
  // With the clock standing still, the progress output can be compared as one exact string.
  dos_.frozenClock = true;
  RebuildFreeChain(f_, true);
  EXPECT_EQ(dos_.out, "      \r\n     0 Records Free\r\n");
  EXPECT_EQ(DiskI32(8), 0);
}

TEST_F(FreeChain, RebuildChainsByStatusAlone) {
  Create(0);
  // Record 1 free but on no chain, 2 in use but chained, 3 free.
  std::vector<uint8_t> rec = MakeRecord(1);
  for (int32_t r = 1; r <= 3; ++r) WriteRecord(f_, r, rec.data());
  PokeByte(RecordAt(1, 0), 255);
  PokeByte(RecordAt(3, 0), 255);
  PokeI32(8, 2);
  Reopen();
  dos_.ClearLog();
  dos_.frozenClock = true;
  RebuildFreeChain(f_, true);
  // The backspaces return over the six blanks so that a number six wide can replace them.
  EXPECT_EQ(dos_.out, "      \b\b\b\b\b\b     1\r\n     2 Records Free\r\n");
  // The chain runs in ascending order, 1 to 3 and then 0, whatever the old head said.
  EXPECT_EQ(DiskI32(8), 1);
  EXPECT_EQ(GetI32(reinterpret_cast<const uint8_t*>(RecordBytes(1).data()) + 2), 3);
  EXPECT_EQ(GetI32(reinterpret_cast<const uint8_t*>(RecordBytes(3).data()) + 2), 0);
  EXPECT_EQ(RecordBytes(2), std::string(rec.begin(), rec.end()));
  CheckOptions o;
  // These records were written without being linked, so the tree and list checks would object to
  // record 2.
  o.checkTree = o.checkList = false;
  o.freeChainComplete = true;
  EXPECT_TRUE(CheckRecordFile(f_, o).ok());
}

TEST_F(FreeChain, QuietRebuildPrintsNothing) {
  Create(5);
  dos_.ClearLog();
  RebuildFreeChain(f_, false);
  EXPECT_EQ(dos_.out, "");
  EXPECT_EQ(DiskI32(8), 1);
}

TEST_F(FreeChain, RebuildWithoutLockChangesNothing) {
  Create(5);
  // A rebuild would set the head back to 1, so the wrong value 4 shows whether one took place.
  PokeI32(8, 4);
  MultinodeLocking() = true;
  // Each lock request fails, and the rebuild must give up before it writes or prints a count.
  dos_.onLock = [](bool) { return kDosLockViolation; };
  const std::string before = Bytes();
  dos_.ClearLog();
  RebuildFreeChain(f_, true);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(dos_.out, "LOCK Error 33 on file " + Path() + "\r\n");
}

// A damaged chain never hands out a record in use; the chain is dropped and
// the file grows instead.
TEST_F(FreeChain, DamagedChainNeverHandsOutLiveRecords) {
  struct Case {
    const char* name;
    int32_t head;       // chain head to poke
    int32_t nextOf1;    // next link of record 1 (when head is 1)
    // Records 1 to 4 exist, so growth starts at 5. A bad head gives 5 and then 6; a good head with
    // a bad next link gives 1 and then 5.
    int32_t expectFirst;
    int32_t expectSecond;
  } cases[] = {
      {"head in use", 2, 0, 5, 6},
      {"head beyond the file", 77, 0, 5, 6},
      {"head negative", -4, 0, 5, 6},
      {"next link into a live record", 1, 3, 1, 5},
      {"next link beyond the file", 1, 1000, 1, 5},
      {"self loop", 1, 1, 1, 5},
  };
  for (const Case& c : cases) {
    Create(0);
    std::vector<uint8_t> live = MakeRecord(42);
    for (int32_t r = 2; r <= 4; ++r) WriteRecord(f_, r, live.data());
    std::vector<uint8_t> freeRec(64, 0);
    freeRec[0] = 255;
    PutI32(freeRec.data() + 2, c.nextOf1);
    WriteRecord(f_, 1, freeRec.data());
    PokeI32(8, c.head);
    Reopen();
    const std::string liveBytes(live.begin(), live.end());
    // The prediction has to reject the same damage as the allocation, or a caller would prepare
    // for the wrong record.
    EXPECT_EQ(NextFreeRecord(f_), c.expectFirst) << c.name;
    RecordNumber a = AllocateRecord(f_);
    EXPECT_EQ(a, c.expectFirst) << c.name;
    // Puts the record in use before the next allocation, as a real caller would.
    WriteRecord(f_, a, live.data());
    EXPECT_EQ(NextFreeRecord(f_), c.expectSecond) << c.name;
    RecordNumber b = AllocateRecord(f_);
    EXPECT_EQ(b, c.expectSecond) << c.name;
    for (int32_t r = 2; r <= 4; ++r) EXPECT_EQ(RecordBytes(r), liveBytes) << c.name << " " << r;
    CloseRecordFile(f_);
  }
}

TEST_F(FreeChain, HoldKeepsHeaderForASequence) {
  Create(0);
  dos_.ClearLog();
  ASSERT_TRUE(HoldHeader(f_, 15));
  std::vector<uint8_t> rec = MakeRecord(3);
  for (int i = 0; i < 3; ++i) {
    RecordNumber n = NextFreeRecord(f_);
    RecordNumber a = AllocateRecord(f_);
    // Prediction and allocation must also agree while the header is held.
    EXPECT_EQ(a, n);
    WriteRecord(f_, a, rec.data());
  }
  ReleaseRecord(f_, 2);
  // The disk still shows the empty chain, because header changes wait for ReleaseHeader.
  EXPECT_EQ(DiskI32(8), 0);
  ReleaseHeader(f_);
  EXPECT_EQ(DiskI32(8), 2);
  // Three allocations moved the head to 4, so the released record 2 links to 4.
  EXPECT_EQ(GetI32(reinterpret_cast<const uint8_t*>(RecordBytes(2).data()) + 2), 4);
  size_t headerWrites = 0;
  for (const auto& w : dos_.writes) headerWrites += w.position == 0;
  // One header write covers the growth, three allocations and a release.
  EXPECT_EQ(headerWrites, 1u);
}

}  // namespace
}  // namespace fw::test
