/*
 * Fetches records through a slot cache and checks which slot each one lands in, when it is loaded
 * again and what its bytes are. The fixture owns the cache, and its loader counts calls per record
 * and fills each block with a pattern derived from the record number, so a mixed-up slot or a
 * needless load shows. Slot numbers expected by the tests follow from a hand that starts at 1 and
 * steps forward before it fills a slot, so the order of fetches matters.
 */
#include "tests/support/seed.h"
#include "balance/slotcache.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace fw {
namespace {

// Record r's bytes: r's low byte, r's high byte, then (r + i) for byte i.
uint8_t PatternByte(uint16_t r, size_t i) {
  if (i == 0) return uint8_t(r);
  if (i == 1) return uint8_t(r >> 8);
  return uint8_t(r + i);
}

class SlotCacheTest : public ::testing::Test {
 protected:
  // Also runs after tests that released the cache themselves, so it depends on a second release
  // doing nothing.
  void TearDown() override { SlotCacheRelease(cache); }

  // Returns what SlotCacheInit returns, which is false when there are too few slots to be of use;
  // the counts in the cache can be checked either way. A budget of 2 * count + slots * (size + 2)
  // gives that many slots, up to one for each record.
  bool Init(int32_t budget, uint16_t count, uint16_t size) {
    // Set before the init because the loader reads this member, not a copy, each time it runs.
    recordSize = size;
    return SlotCacheInit(cache, budget, count, size, [this](int32_t r) {
      ++loads[r];
      auto block = TakeHeapBlock(recordSize);
      for (size_t i = 0; i < recordSize; ++i) block[i] = PatternByte(uint16_t(r), i);
      return block;
    });
  }

  // The record's bytes as the cache hands them out, checked against the
  // record's pattern.
  ::testing::AssertionResult Holds(const uint8_t* p, uint16_t r) {
    if (p == nullptr) return ::testing::AssertionFailure() << "no address for " << r;
    for (size_t i = 0; i < recordSize; ++i) {
      if (p[i] != PatternByte(r, i))
        return ::testing::AssertionFailure() << "record " << r << " byte " << i << " is "
                                             << int(p[i]);
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult MapsAgree() {
    // Zero stands for an empty slot in one map and for an uncached record in the other, so both
    // count from 1.
    for (uint16_t s = 1; s <= cache.slotCount; ++s) {
      uint16_t r = SlotCacheRecordIn(cache, s);
      if (r != 0 && SlotCacheSlotOf(cache, r) != s)
        return ::testing::AssertionFailure() << "slot " << s << " holds " << r
                                             << " but the record map says "
                                             << SlotCacheSlotOf(cache, r);
    }
    // The first loop can't see a stale record entry. If record 16 took slot 2 from record 7 and
    // the record map still sent 7 to slot 2, slot 2 and record 16 would agree, and only this pass
    // would find 7.
    for (uint16_t r = 1; r <= cache.recordCount; ++r) {
      uint16_t s = SlotCacheSlotOf(cache, r);
      if (s != 0 && SlotCacheRecordIn(cache, s) != r)
        return ::testing::AssertionFailure() << "record " << r << " maps to slot " << s
                                             << " which holds " << SlotCacheRecordIn(cache, s);
    }
    return ::testing::AssertionSuccess();
  }

  SlotCache cache;
  uint16_t recordSize = 0;
  std::map<int32_t, int> loads;
};

struct InitCase {
  const char* what;
  int32_t budget;
  uint16_t count;
  uint16_t size;
  uint16_t slots;
  bool promote;
  // The expected result of the init: five slots or fewer are refused, even when every record fits.
  bool usable;
  uint16_t perChunk;
};
// Shown by its name (the test's listed name carries it), never as the bytes
// of the pointer.
std::ostream& operator<<(std::ostream& os, const InitCase& c) { return os << c.what; }

class SlotCacheInitTest : public SlotCacheTest,
                          public ::testing::WithParamInterface<InitCase> {};

TEST_P(SlotCacheInitTest, SizesTablesAndChunks) {
  const InitCase& k = GetParam();
  EXPECT_EQ(Init(k.budget, k.count, k.size), k.usable);
  EXPECT_EQ(cache.slotCount, k.slots);
  EXPECT_EQ(cache.promote, k.promote);
  EXPECT_EQ(cache.recordsPerChunk, k.perChunk);
  EXPECT_EQ(cache.hand, 1);
  EXPECT_EQ(cache.budget, k.budget);

  // Every chunk but the last is full, all slots are placed, none beyond 16.
  uint32_t placed = 0;
  int used = 0;
  for (int i = 0; i < kSlotChunks; ++i) {
    if (cache.chunkSizes[i] == 0) continue;
    ++used;
    EXPECT_EQ(cache.chunkSizes[i] % k.size, 0u);
    uint32_t here = cache.chunkSizes[i] / k.size;
    if (placed + here < k.slots) {
      EXPECT_EQ(here, k.perChunk) << "chunk " << i;
    }
    placed += here;
  }
  EXPECT_EQ(placed, k.slots);
  // Chunks in use must sit at the front: with chunks 0 and 2 filled, used would be 2 and chunk 2
  // would fail here.
  for (int i = used; i < kSlotChunks; ++i) EXPECT_EQ(cache.chunkSizes[i], 0u);
  // The byte limit applies only when a full chunk fits it. With 16379 records of 256 bytes, 16
  // chunks of 255 hold just 4080, so a full chunk takes 1024 records, 262144 bytes, and the limit
  // is not checked.
  if (uint32_t(k.perChunk) * k.size <= kSlotChunkBytes) {
    for (uint32_t size : cache.chunkSizes) EXPECT_LE(size, kSlotChunkBytes);
  }
}

// Promotion goes off once slots * 5 reaches count * 4: 8 slots for 10 records give 40 against 40,
// for 11 records 40 against 44. The nine-slot budget has 11 bytes to spare, one short of a tenth
// slot.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotCacheInitTest,
    ::testing::Values(
        InitCase{"all fit", 100000, 100, 100, 100, false, true, 655},
        InitCase{"five records never usable", 1 << 30, 5, 256, 5, false, false, 255},
        InitCase{"six records usable", 1 << 30, 6, 256, 6, false, true, 255},
        InitCase{"budget eaten by the record map", 200, 100, 10, 0, true, false, 6551},
        InitCase{"nine slots", 2 * 20 + 9 * 12 + 11, 20, 10, 9, true, true, 6551},
        InitCase{"four fifths fit: no promotion", 2 * 10 + 8 * 12, 10, 10, 8, false, true, 6551},
        InitCase{"just under four fifths", 2 * 11 + 8 * 12, 11, 10, 8, true, true, 6551},
        InitCase{"16 DOS chunks exactly", 64 << 20, 4080, 256, 4080, false, true, 255},
        InitCase{"largest file: chunks grow", (64 << 20) - 4096, 16379, 256, 16379, false,
                 true, 1024},
        InitCase{"records above the chunk size", 1 << 30, 20, 65535, 20, false, true, 2}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(SlotCacheTest, EverythingFitsNothingIsEvicted) {
  ASSERT_TRUE(Init(100000, 100, 100));
  for (int pass = 0; pass < 3; ++pass) {
    for (uint16_t r = 100; r >= 1; --r) ASSERT_TRUE(Holds(SlotCacheGet(cache, r), r));
  }
  for (uint16_t r = 1; r <= 100; ++r) EXPECT_EQ(loads[r], 1) << r;
  EXPECT_TRUE(MapsAgree());
}

TEST_F(SlotCacheTest, RingFillsFromSlotTwoAndEvictsOldestFirst) {
  // 9 slots for 20 records, promotion on.
  ASSERT_TRUE(Init(2 * 20 + 9 * 12, 20, 10));
  ASSERT_EQ(cache.slotCount, 9);
  ASSERT_TRUE(Holds(SlotCacheGet(cache, 7), 7));
  EXPECT_EQ(SlotCacheSlotOf(cache, 7), 2);
  EXPECT_EQ(cache.hand, 2);
  for (uint16_t r = 8; r <= 15; ++r) SlotCacheGet(cache, r);
  EXPECT_EQ(SlotCacheSlotOf(cache, 15), 1);  // slot 1 is filled last
  EXPECT_EQ(cache.hand, 1);
  SlotCacheGet(cache, 16);  // evicts the oldest, record 7 in slot 2
  EXPECT_EQ(SlotCacheSlotOf(cache, 16), 2);
  EXPECT_EQ(SlotCacheSlotOf(cache, 7), 0);
  ASSERT_TRUE(Holds(SlotCacheGet(cache, 7), 7));
  EXPECT_EQ(loads[7], 2);
  EXPECT_TRUE(MapsAgree());
}

struct PromoteCase {
  // Slot of the record to fetch. Its age is the number of steps from there forward to the hand, so
  // slot 1 with the hand at 9 has age 1.
  uint16_t hitSlot;
  bool moves;
};

class SlotCachePromoteTest : public SlotCacheTest,
                             public ::testing::WithParamInterface<PromoteCase> {};

TEST_P(SlotCachePromoteTest, OnlyTheOldestThirdMoves) {
  // 9 slots, 20 records; 17 misses leave the hand at 9 with every slot
  // full: slot 1 holds record 9, slot s (2..9) holds record s + 8.
  ASSERT_TRUE(Init(2 * 20 + 9 * 12, 20, 10));
  for (uint16_t r = 1; r <= 17; ++r) SlotCacheGet(cache, r);
  ASSERT_EQ(cache.hand, 9);
  uint16_t hit = SlotCacheRecordIn(cache, GetParam().hitSlot);
  // Read before the fetch, which may move this record. In the slot 1 case it is the fetched record
  // itself, and the exchange leaves it in place.
  uint16_t inSlot1 = SlotCacheRecordIn(cache, 1);
  ASSERT_EQ(inSlot1, 9);

  const uint8_t* p = SlotCacheGet(cache, hit);
  ASSERT_TRUE(Holds(p, hit));
  EXPECT_EQ(loads[hit], 1);
  if (GetParam().moves) {
    // A promoted record goes where the hand steps next, here from 9 round to 1, and the record
    // found there takes the old slot, so neither has to be loaded again.
    EXPECT_EQ(SlotCacheSlotOf(cache, hit), 1);
    EXPECT_EQ(cache.hand, 1);
    EXPECT_EQ(SlotCacheSlotOf(cache, inSlot1), GetParam().hitSlot);
    // This fetch is a hit that can promote again, so it comes after the slot checks.
    EXPECT_TRUE(Holds(SlotCacheGet(cache, inSlot1), inSlot1));
    EXPECT_EQ(loads[inSlot1], 1);
  } else {
    EXPECT_EQ(SlotCacheSlotOf(cache, hit), GetParam().hitSlot);
    EXPECT_EQ(cache.hand, 9);
  }
  EXPECT_TRUE(MapsAgree());
}

INSTANTIATE_TEST_SUITE_P(Ages, SlotCachePromoteTest,
                         ::testing::Values(PromoteCase{3, true},    // age 6: 18 >= 18
                                           PromoteCase{4, false},   // age 5: 15 < 18
                                           PromoteCase{1, true},    // oldest
                                           PromoteCase{9, false}));  // newest

TEST_F(SlotCacheTest, NoPromotionWhenFourFifthsFit) {
  ASSERT_TRUE(Init(2 * 10 + 8 * 12, 10, 10));
  ASSERT_FALSE(cache.promote);
  // Eight misses bring the hand back to 1 with record 1 in slot 2 at age 7, old enough to move if
  // promotion were on.
  for (uint16_t r = 1; r <= 8; ++r) SlotCacheGet(cache, r);
  SlotCacheGet(cache, 1);  // the oldest: stays where it is
  EXPECT_EQ(SlotCacheSlotOf(cache, 1), 2);
  SlotCacheGet(cache, 9);  // evicts record 1 all the same
  EXPECT_EQ(SlotCacheSlotOf(cache, 1), 0);
}

TEST_F(SlotCacheTest, ForgetEmptiesTheSlotAndReloadsLater) {
  ASSERT_TRUE(Init(2 * 20 + 9 * 12, 20, 10));
  for (uint16_t r = 1; r <= 9; ++r) SlotCacheGet(cache, r);  // slots 2..9, 1
  SlotCacheForget(cache, 3);                                  // slot 4
  EXPECT_EQ(SlotCacheSlotOf(cache, 3), 0);
  EXPECT_EQ(SlotCacheRecordIn(cache, 4), 0);
  SlotCacheForget(cache, 3);   // not cached: nothing happens
  SlotCacheForget(cache, 15);  // never cached
  EXPECT_TRUE(MapsAgree());

  // The hand is at 1: the next misses evict records 1 and 2, then fill the
  // empty slot 4 without evicting anything.
  for (uint16_t r = 10; r <= 11; ++r) SlotCacheGet(cache, r);  // slots 2, 3
  SlotCacheGet(cache, 12);                                    // the empty slot 4
  EXPECT_EQ(SlotCacheSlotOf(cache, 12), 4);
  EXPECT_EQ(SlotCacheSlotOf(cache, 4), 5);  // nothing else was evicted for it
  ASSERT_TRUE(Holds(SlotCacheGet(cache, 3), 3));
  EXPECT_EQ(loads[3], 2);
  EXPECT_TRUE(MapsAgree());
}

TEST_F(SlotCacheTest, PromotionOntoAnEmptySlotLeavesTheOldSlotEmpty) {
  ASSERT_TRUE(Init(2 * 20 + 9 * 12, 20, 10));
  for (uint16_t r = 1; r <= 17; ++r) SlotCacheGet(cache, r);  // hand 9, slot 1 holds 9
  SlotCacheForget(cache, 9);                                  // slot 1 empty
  // Age 6 is just enough to promote, and with nothing in slot 1 to exchange, slot 3 is left empty
  // instead of keeping a second entry for record 11.
  ASSERT_TRUE(Holds(SlotCacheGet(cache, 11), 11));           // slot 3, age 6
  EXPECT_EQ(SlotCacheSlotOf(cache, 11), 1);
  EXPECT_EQ(SlotCacheRecordIn(cache, 3), 0);
  EXPECT_EQ(cache.hand, 1);
  EXPECT_TRUE(MapsAgree());
}

// Random traffic over several shapes: every address holds the record asked
// for, the maps agree, and a record is loaded again only after it left.
TEST_F(SlotCacheTest, RandomTrafficKeepsContentsAndMaps) {
  struct Shape {
    uint16_t count, size;
    uint16_t slots;
  };
  // The first two shapes promote; 45 of 50 and 299 of 300 exceed four fifths, so they evict
  // without promoting; the last holds every record.
  const Shape shapes[] = {{50, 7, 6}, {50, 7, 30}, {50, 7, 45}, {300, 33, 299}, {40, 3, 40}};
  const uint32_t seed = test::TestSeed();
  std::mt19937 rng(seed);
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " count " << sh.count << " slots "
                                    << sh.slots);
    loads.clear();
    ASSERT_EQ(Init(2 * sh.count + sh.slots * (sh.size + 2), sh.count, sh.size), sh.slots > 5);
    ASSERT_EQ(cache.slotCount, sh.slots);
    std::vector<bool> cached(sh.count + 1, false);
    std::map<int32_t, int> expectLoads;
    for (int step = 0; step < 5000; ++step) {
      uint16_t r = uint16_t(1 + rng() % sh.count);
      if (rng() % 10 == 0) {
        SlotCacheForget(cache, r);
        ASSERT_EQ(SlotCacheSlotOf(cache, r), 0);
        continue;
      }
      // Must be asked before the fetch, which leaves the record in a slot either way.
      bool wasCached = SlotCacheSlotOf(cache, r) != 0;
      uint8_t* p = SlotCacheGet(cache, r);
      if (!wasCached) ++expectLoads[r];
      ASSERT_TRUE(Holds(p, r));
      ASSERT_NE(SlotCacheSlotOf(cache, r), 0);
      ASSERT_EQ(loads[r], expectLoads[r]);
    }
    ASSERT_TRUE(MapsAgree());
    // Filled slots are added and cached records taken away, so zero means both maps hold the same
    // number.
    uint16_t held = 0;
    for (uint16_t s = 1; s <= cache.slotCount; ++s) held += SlotCacheRecordIn(cache, s) != 0;
    for (uint16_t r = 1; r <= sh.count; ++r) held -= SlotCacheSlotOf(cache, r) != 0;
    EXPECT_EQ(held, 0);
    SlotCacheRelease(cache);
  }
}

TEST_F(SlotCacheTest, ReleaseGivesBackEverything) {
  ASSERT_TRUE(Init(1 << 20, 100, 100));
  SlotCacheGet(cache, 5);
  SlotCacheRelease(cache);
  EXPECT_FALSE(cache.recordMap);
  EXPECT_FALSE(cache.slotMap);
  for (int i = 0; i < kSlotChunks; ++i) {
    EXPECT_EQ(cache.chunkSizes[i], 0u);
    EXPECT_FALSE(cache.chunks[i]);
  }
  SlotCacheRelease(cache);  // twice is harmless
}

}  // namespace
}  // namespace fw
