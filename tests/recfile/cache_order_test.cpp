// The record cache writes the same transfers in the same order as a plain
// model of it: slots filled in order, round-robin replacement, read-ahead
// on a miss, and write-back runs found by scanning the slots one by one.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "recfile/cache.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

// The cache as a list of slots, with every write-back a scan over them.
class CacheModel {
 public:
  struct Slot {
    // Record numbers start at 1, so 0 marks a slot that holds no record.
    int32_t record = 0;
    bool changed = false;
  };
  CacheModel(int capacity, int32_t records, int recordSize, int64_t dataOffset, int64_t largestBlock)
      : capacity_(capacity), records_(records), rs_(recordSize), offset_(dataOffset),
        largest_(largestBlock) {}

  std::vector<TestDos::Transfer> writes;

  // A hit changes nothing, not even the replacement order, because victims are taken round-robin
  // and not by last use.
  void Read(int32_t r) {
    if (Find(r)) return;
    // The smallest bound sets the read-ahead length. With 64-byte records, 120 slots and a largest
    // block of 700, the bounds are 16, 120, the records left to the end, and 700 / 65 = 10, so a
    // miss at record 1 brings in 10 records.
    int64_t k = std::min<int64_t>({1024 / rs_, capacity_, int64_t(records_) - r + 1, largest_ / (rs_ + 1)});
    if (k <= 1) {
      Insert(r, false);
      return;
    }
    std::vector<bool> cached(size_t(k), false);
    // Which neighbours are cached is settled before anything is inserted. The inserts below may
    // evict one of them, and a record found here is still left out afterwards.
    for (int64_t i = 1; i < k; ++i) cached[size_t(i)] = Find(int32_t(r + i)) != 0;
    Insert(r, false);
    for (int64_t i = 1; i < k; ++i) {
      if (!cached[size_t(i)]) Insert(int32_t(r + i), false);
    }
  }
  void Write(int32_t r) {
    if (int s = Find(r)) {
      slots_[size_t(s - 1)].changed = true;
    } else {
      Insert(r, true);
    }
  }
  void WriteLink(int32_t r) {
    if (int s = Find(r)) {
      slots_[size_t(s - 1)].changed = true;
    } else {
      // A link to a record that is not cached goes straight out as 6 bytes and takes no slot.
      writes.push_back({Position(r), 6});
    }
  }
  void FlushRecord(int32_t r) {
    int s = Find(r);
    // Only this record is written, even when its neighbours are changed too.
    if (s == 0 || !slots_[size_t(s - 1)].changed) return;
    slots_[size_t(s - 1)].changed = false;
    writes.push_back({Position(r), uint32_t(rs_)});
  }
  void FlushAll() {
    for (int s = 1; s <= int(slots_.size()); ++s) {
      // The flag is tested slot by slot because a run begun at an earlier slot may already have
      // cleared this one.
      if (slots_[size_t(s - 1)].changed) FlushRun(s);
    }
  }

 private:
  int64_t Position(int32_t r) const { return offset_ + int64_t(r - 1) * rs_; }
  // Slots are counted from 1 so that 0 can mean not found.
  int Find(int32_t r) const {
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].record == r) return int(i + 1);
    }
    return 0;
  }
  void Insert(int32_t r, bool changed) {
    int s;
    if (int(slots_.size()) < capacity_) {
      slots_.push_back({});
      s = int(slots_.size());
    } else {
      s = victim_;
      // The changed victim must be written before its slot is reused. The same run may clear other
      // slots, which keep their records.
      if (slots_[size_t(s - 1)].changed) FlushRun(s);
      victim_ = s >= int(slots_.size()) ? 1 : s + 1;
    }
    slots_[size_t(s - 1)] = {r, changed};
  }
  void FlushRun(int start) {
    const int count = int(slots_.size());
    // Half of the slots filled so far, not of the capacity, so early runs are shorter.
    const int half = count / 2;
    int64_t limit = std::min<int64_t>(half, largest_ / rs_);
    // Runs need room for at least three records. Five slots give half = 2, so such a cache writes
    // one record at a time.
    const bool run = limit > 2;
    if (!run) limit = 0;
    int64_t taken = 0;
    int examined = 0;
    int s = start;
    const int32_t first = slots_[size_t(start - 1)].record;
    // Starting one below the first record lets the start slot pass the same test as its followers.
    int32_t expected = first - 1;
    for (;;) {
      Slot& e = slots_[size_t(s - 1)];
      if (e.changed) {
        // A slot that does not fit is passed over and does not end the run. With six slots, the
        // first three holding changed records 7, 20 and 8, one write covers 7 and 8, and 20 stays
        // changed.
        if (run && e.record == expected + 1) {
          e.changed = false;
          ++taken;
          expected = e.record;
        } else if (!run && s == start) {
          e.changed = false;
          writes.push_back({Position(e.record), uint32_t(rs_)});
        }
      }
      ++examined;
      s = s >= count ? 1 : s + 1;
      // Tested after the slot is handled, so the start slot is dealt with even when the limit is
      // 0.
      if (examined >= half || taken >= limit) break;
    }
    if (taken > 0) writes.push_back({Position(first), uint32_t(taken * rs_)});
  }

  int capacity_;
  int32_t records_;
  int rs_;
  int64_t offset_;
  int64_t largest_;
  std::vector<Slot> slots_;
  int victim_ = 1;
};

class CacheOrder : public RecordFileTest {
 protected:
  void TearDown() override {
    // The host settings are shared state, so the values from before the test are put back.
    HostConfig() = saved_;
    RecordFileTest::TearDown();
  }
  HostSettings saved_ = HostConfig();
};

TEST_F(CacheOrder, WritesTheTransfersOfTheSlotScanInItsOrder) {
  constexpr int32_t kRecords = 300;
  struct Case {
    int capacity;
    uint16_t recordSize;
    int64_t largest;
  } cases[] = {{5, 64, 65519}, {9, 64, 65519}, {16, 64, 65519}, {40, 64, 65519},
               {200, 64, 65519}, {600, 64, 65519}, {40, 256, 65519}, {120, 64, 700}};
  for (const Case& c : cases) {
    Create(kRecords, c.recordSize, 12);
    // A fixed seed for each case makes a failure repeatable.
    std::mt19937 rng(uint32_t(c.capacity * 7 + c.recordSize));
    for (int round = 0; round < 3; ++round) {
      dos_.ClearLog();
      // The previous round left its own block size behind; Lock must size the cache from the saved
      // settings.
      HostConfig() = saved_;
      ASSERT_TRUE(Lock(f_, int16_t(c.capacity)));
      ASSERT_EQ(CacheCapacity(f_), c.capacity);
      HostConfig().largestFreeBlock = c.largest;  // the room for write-back runs
      CacheModel model(CacheCapacity(f_), kRecords, c.recordSize, f_.dataOffset, c.largest);
      std::vector<uint8_t> buffer(c.recordSize, 0);
      // Runs of neighbouring records and random ones, as list and tree
      // changes make them.
      int32_t at = 1;
      for (int i = 0; i < 4000; ++i) {
        const int op = int(rng() % 16);
        // Two steps in three go to the next record, with 300 wrapping to 1, which gives the runs
        // something to join.
        at = rng() % 3 == 0 ? int32_t(rng() % kRecords) + 1 : at % kRecords + 1;
        if (op < 6) {
          ReadRecord(f_, at, buffer.data());
          model.Read(at);
        } else if (op < 13) {
          buffer[1] = uint8_t(i);
          WriteRecord(f_, at, buffer.data());
          model.Write(at);
        } else if (op == 13) {
          uint8_t link[6] = {0, uint8_t(i), 0, 0, 0, 0};
          WriteLink(f_, link, at);
          model.WriteLink(at);
        } else if (op == 14) {
          FlushRecord(f_, at);
          model.FlushRecord(at);
        } else if (rng() % 20 == 0) {
          FlushCache(f_);
          model.FlushAll();
        }
      }
      // Unlock writes what is still changed, so the model flushes as well before the two logs are
      // compared.
      Unlock(f_);
      model.FlushAll();
      // Equal lengths are required first, because the loop indexes both logs.
      ASSERT_EQ(dos_.writes.size(), model.writes.size()) << c.capacity << " " << round;
      for (size_t w = 0; w < model.writes.size(); ++w) {
        ASSERT_EQ(dos_.writes[w].position, model.writes[w].position) << c.capacity << " write " << w;
        ASSERT_EQ(dos_.writes[w].count, model.writes[w].count) << c.capacity << " write " << w;
      }
    }
    CloseRecordFile(f_);
  }
}

}  // namespace
}  // namespace fw::test
