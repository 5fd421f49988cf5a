// Record cache: sizing, read-ahead and write-back counted as disk transfers.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "memory/vstore.h"
#include "recfile/cache.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class RecordCache : public RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    saved_ = HostConfig();
  }
  void TearDown() override {
    HostConfig() = saved_;
    RecordFileTest::TearDown();
  }
  // A file of n in-use records of `size` bytes whose bytes tell their number.
  void MakeFile(int32_t n, uint16_t size) {
    Create(0, size, 12);
    for (int32_t r = 1; r <= n; ++r) {
      std::vector<uint8_t> rec = MakeRecord(r, 0, size);
      WriteRecord(f_, r, rec.data());
    }
    dos_.ClearLog();
  }
  std::vector<uint8_t> Read(int32_t r) {
    std::vector<uint8_t> b(f_.recordSize);
    ReadRecord(f_, r, b.data());
    return b;
  }
  void Write(int32_t r, int32_t key) {
    std::vector<uint8_t> rec = MakeRecord(key, 0, f_.recordSize);
    WriteRecord(f_, r, rec.data());
  }
  HostSettings saved_;
};

TEST_F(RecordCache, CapacityFromRequestAndHeap) {
  struct Case {
    int16_t requested;
    int64_t largest, total;
    int16_t capacity;
  } cases[] = {
      {15, 65519, 64 << 20, 15},
      {4, 65519, 64 << 20, 0},            // below the minimum of 5
      {15, 24, 64 << 20, 0},              // entries block too small for 5
      {15, 65519, 17408 + 24, 0},         // the heap reserve leaves 4 entries
      {15, 65519, 17408 + 50, 10},        // ... or 10
      {20000, 65519, 64 << 20, 13000},    // 65,000 bytes of entries at most
  };
  MakeFile(4, 64);
  for (const Case& c : cases) {
    HostConfig().largestFreeBlock = c.largest;
    HostConfig().totalFreeMemory = c.total;
    ASSERT_TRUE(Lock(f_, c.requested));
    EXPECT_EQ(CacheCapacity(f_), c.capacity) << c.requested << " " << c.largest << " " << c.total;
    Unlock(f_);
  }
}

TEST_F(RecordCache, StoreThatCannotBeHadLeavesCacheUnused) {
  MakeFile(4, 64);
  // A fresh store needs a handle chunk, which a tiny heap cannot give.
  ResetVirtualStore();
  StartVirtualStore();
  HostConfig().largestFreeBlock = 1000;
  ASSERT_TRUE(Lock(f_, 15));
  EXPECT_EQ(CacheCapacity(f_), 0);
  Write(2, 77);
  EXPECT_EQ(Read(2), MakeRecord(77));
  Unlock(f_);
  // No cache: the write is the file's own, one transfer (at Unlock, with
  // the lock's other writes).
  ASSERT_EQ(dos_.writes.size(), 1u);
  EXPECT_EQ(dos_.writes[0].position, RecordOffset(f_, 2));
  EXPECT_EQ(RecordBytes(2), Str(MakeRecord(77)));
}

TEST_F(RecordCache, MissNearTheEndReadsTheRestInOneTransfer) {
  MakeFile(12, 256);
  ASSERT_TRUE(Lock(f_, 15));
  EXPECT_EQ(Read(10), MakeRecord(10, 0, 256));
  ASSERT_EQ(dos_.reads.size(), 1u);
  EXPECT_EQ(dos_.reads[0].position, RecordOffset(f_, 10));
  EXPECT_EQ(dos_.reads[0].count, 3u * 256u);
  EXPECT_EQ(CachedCount(f_), 3);
  for (int32_t r : {10, 11, 12}) EXPECT_NE(FindCached(f_, r), 0);
  EXPECT_EQ(Read(11), MakeRecord(11, 0, 256));
  EXPECT_EQ(Read(12), MakeRecord(12, 0, 256));
  EXPECT_EQ(dos_.reads.size(), 1u);
  Unlock(f_);
  EXPECT_TRUE(dos_.writes.empty());  // nothing changed, nothing written
}

TEST_F(RecordCache, ReadAheadLengthLimits) {
  struct Case {
    uint16_t size;
    int16_t capacity;
    int64_t largest;
    uint32_t records;
  } cases[] = {
      {64, 15, 65519, 15},   // by capacity (1024 div 64 = 16)
      {100, 15, 65519, 10},  // by 1024 bytes
      {64, 15, 640, 9},      // by the heap: 640 div 65
      {64, 15, 100, 1},      // a single record
      {2000, 15, 65519, 1},  // larger than the read-ahead
  };
  for (const Case& c : cases) {
    MakeFile(40, c.size);
    HostConfig().largestFreeBlock = c.largest;
    ASSERT_TRUE(Lock(f_, c.capacity));
    ASSERT_GT(CacheCapacity(f_), 0);
    EXPECT_EQ(Read(3), MakeRecord(3, 0, c.size));
    ASSERT_EQ(dos_.reads.size(), 1u);
    EXPECT_EQ(dos_.reads[0].count, c.records * c.size) << c.size;
    EXPECT_EQ(CachedCount(f_), int16_t(c.records));
    Unlock(f_);
    HostConfig() = saved_;
    CloseRecordFile(f_);
  }
}

TEST_F(RecordCache, ReadAheadKeepsChangedCachedImage) {
  MakeFile(12, 64);
  ASSERT_TRUE(Lock(f_, 15));
  Write(5, 555);
  EXPECT_TRUE(dos_.writes.empty());
  Read(3);  // reads 3..12 from disk, record 5 among them
  EXPECT_EQ(Read(5), MakeRecord(555));
  Unlock(f_);
  EXPECT_EQ(RecordBytes(5), Str(MakeRecord(555)));
}

TEST_F(RecordCache, RepeatedWritesReachTheDiskOnceAtUnlock) {
  MakeFile(4, 64);
  ASSERT_TRUE(Lock(f_, 15));
  Write(2, 100);
  Write(2, 200);
  EXPECT_TRUE(dos_.writes.empty());
  Unlock(f_);
  ASSERT_EQ(dos_.writes.size(), 1u);
  EXPECT_EQ(dos_.writes[0].position, RecordOffset(f_, 2));
  EXPECT_EQ(dos_.writes[0].count, 64u);
  EXPECT_EQ(RecordBytes(2), Str(MakeRecord(200)));
}

TEST_F(RecordCache, EvictionWritesJoinedRunOfHalfTheSlots) {
  MakeFile(30, 256);
  ASSERT_TRUE(Lock(f_, 10));
  ASSERT_EQ(CacheCapacity(f_), 10);
  for (int32_t r = 21; r <= 30; ++r) Write(r, 1000 + r);
  EXPECT_TRUE(dos_.writes.empty());
  Read(1);  // a miss with all slots changed: slot 1 (record 21) goes
  EXPECT_EQ(Read(21), MakeRecord(1021, 0, 256));  // read back through the file's held writes
  // The file's writes reach the disk at Unlock, in the order they were made:
  // the eviction's run of records 21 to 25, then the rest at the write-back.
  Unlock(f_);
  ASSERT_EQ(dos_.writes.size(), 2u);
  EXPECT_EQ(dos_.writes[0].position, RecordOffset(f_, 21));
  EXPECT_EQ(dos_.writes[0].count, 5u * 256u);
  EXPECT_EQ(dos_.writes[1].position, RecordOffset(f_, 26));
  EXPECT_EQ(dos_.writes[1].count, 5u * 256u);
  for (int32_t r = 21; r <= 30; ++r) EXPECT_EQ(DiskI32(RecordAt(r, TestRecordView::kKey)), 1000 + r);
}

TEST_F(RecordCache, RunStopsAtAGapInNumbering) {
  MakeFile(30, 64);
  ASSERT_TRUE(Lock(f_, 10));
  for (int32_t r : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}) Write(r, 500 + r);
  Unlock(f_);
  // Slots 1..5 are examined from slot 1: records 1, 2, 3 go together; 5, 6
  // start the next run, which looks at slots 4..8.
  ASSERT_GE(dos_.writes.size(), 2u);
  EXPECT_EQ(dos_.writes[0].position, RecordOffset(f_, 1));
  EXPECT_EQ(dos_.writes[0].count, 3u * 64u);
  EXPECT_EQ(dos_.writes[1].position, RecordOffset(f_, 5));
  EXPECT_EQ(dos_.writes[1].count, 5u * 64u);
  for (int32_t r : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}) {
    EXPECT_EQ(DiskI32(RecordAt(r, TestRecordView::kKey)), 500 + r);
  }
}

TEST_F(RecordCache, FewSlotsWriteOneRecordEach) {
  MakeFile(10, 64);
  ASSERT_TRUE(Lock(f_, 5));
  for (int32_t r = 1; r <= 5; ++r) Write(r, 300 + r);
  Unlock(f_);
  ASSERT_EQ(dos_.writes.size(), 5u);
  for (const auto& w : dos_.writes) EXPECT_EQ(w.count, 64u);
}

TEST_F(RecordCache, LinksUseCachedImageButNeverFillTheCache) {
  MakeFile(12, 64);
  ASSERT_TRUE(Lock(f_, 15));
  uint8_t link[6];
  ReadLink(f_, link, 4);
  ASSERT_EQ(dos_.reads.size(), 1u);
  EXPECT_EQ(dos_.reads[0].count, 6u);
  EXPECT_EQ(CachedCount(f_), 0);
  Write(2, 42);
  const uint8_t mark[6] = {255, 9, 1, 0, 0, 0};
  WriteLink(f_, mark, 2);
  EXPECT_TRUE(dos_.writes.empty());
  ReadLink(f_, link, 2);
  EXPECT_EQ(std::memcmp(link, mark, 6), 0);
  Unlock(f_);
  std::string disk = RecordBytes(2);
  EXPECT_EQ(disk.substr(0, 6), std::string(reinterpret_cast<const char*>(mark), 6));
  EXPECT_EQ(GetI32(reinterpret_cast<const uint8_t*>(disk.data()) + TestRecordView::kKey), 42);
}

TEST_F(RecordCache, NoCacheOutsideLock) {
  MakeFile(4, 64);
  Write(1, 5);
  EXPECT_EQ(dos_.writes.size(), 1u);
  Read(1);
  Read(1);
  EXPECT_EQ(dos_.reads.size(), 2u);
}

// Random traffic through a small cache against a model of the file: what is
// read is the last thing written, the index agrees with the slots, and the
// disk holds everything after the unlock.
TEST_F(RecordCache, RandomTrafficMatchesModel) {
  for (int16_t capacity : {5, 7, 16}) {
    MakeFile(40, 64);
    std::map<int32_t, int32_t> model;
    for (int32_t r = 1; r <= 40; ++r) model[r] = r;
    std::mt19937 rng(capacity);
    ASSERT_TRUE(Lock(f_, capacity));
    for (int i = 0; i < 3000; ++i) {
      int32_t r = int32_t(rng() % 40) + 1;
      if (rng() % 3 == 0) {
        int32_t key = int32_t(rng() % 100000);
        Write(r, key);
        model[r] = key;
      } else {
        ASSERT_EQ(GetI32(Read(r).data() + TestRecordView::kKey), model[r]) << i;
      }
      if (rng() % 7 == 0) {
        uint8_t link[6];
        ReadLink(f_, link, r);
      }
      ASSERT_EQ(CacheIndexSize(f_), size_t(CachedCount(f_)));
      for (int16_t s = 1; s <= CachedCount(f_); ++s) {
        ASSERT_EQ(FindCached(f_, CachedRecord(f_, s)), s);
      }
    }
    Unlock(f_);
    for (int32_t r = 1; r <= 40; ++r) {
      ASSERT_EQ(DiskI32(RecordAt(r, TestRecordView::kKey)), model[r]) << capacity << " " << r;
    }
    CloseRecordFile(f_);
  }
}

}  // namespace
}  // namespace fw::test
