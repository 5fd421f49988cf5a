// Balances of fixed directories leave exactly the files and the console
// output recorded here: every record, link, free chain and description
// block, byte for byte. The figures were taken from the balance that
// relinked the file one record transfer at a time, so a balance that works
// in memory and writes back once must give the same bytes.
//
// The digests are recorded, not derived; what stands behind them apart
// from the code that made them: the checker passes on every balanced file
// and the tree is the shallow one (balance_test.cpp, random_test.cpp), and
// here, byte for byte, a balance with another slot-cache budget (all
// records cached, or a tenth of them, evicting) gives the same files, and a
// second balance changes none of their bytes. Those comparisons show the
// first differing byte and the bytes around it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "balance/balancer.h"
#include "balance/rebuild.h"
#include "tests/balance/balance_fixture.h"
#include "tests/support/byte_diff.h"

namespace fw::test {
namespace {

using E = FileEntryView;
using B = DescriptionBlockView;
using H = RecordHeadView;

uint64_t Fnv(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct KnownCase {
  const char* what;
  uint32_t seed;
  int32_t records;
  int slotsPercent;  // slot cache budget as a share of the records; 0: all fit
  uint64_t entries, blocks, output;              // after one balance
  uint64_t entriesAgain, blocksAgain, outputAgain;  // after a second one
};
void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.what; }

class KnownResultsTest : public BalanceFixture, public ::testing::WithParamInterface<KnownCase> {
 protected:
  std::mt19937 rng;
  uint32_t Pick(uint32_t n) { return rng() % n; }
  bool Chance(int percent) { return int(Pick(100)) < percent; }

  std::string Name() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-!";
    std::string base, ext;
    for (uint32_t i = 0, n = 1 + Pick(8); i < n; ++i) base += kChars[Pick(sizeof kChars - 1)];
    for (uint32_t i = 0, n = Pick(4); i < n; ++i) ext += kChars[Pick(sizeof kChars - 1)];
    std::string name = ext.empty() ? base : base + "." + ext;
    switch (Pick(40)) {
      case 0:
        return "readme.txt";
      case 1:
        return "A*" + ext;
      case 2:
        return "";
      case 3:
        return " " + name;
      case 4:
        return "AB CD";
      default:
        return name;
    }
  }

  void Make(const KnownCase& k) {
    rng.seed(k.seed);
    std::vector<std::string> pool;
    for (RecordNumber r = 1; r <= k.records; ++r) {
      Record e{};
      if (Chance(12)) {
        for (uint8_t& b : e) b = uint8_t(rng());
        RecordHeadView(e.data()).setStatus(RecordHeadView::kFree);
        Put(r, e);
        continue;
      }
      std::string name = !pool.empty() && Chance(10) ? pool[Pick(uint32_t(pool.size()))] : Name();
      pool.push_back(name);
      e = MakeEntry(name, Day{1980 + int(Pick(50)), 1 + int(Pick(12)), 1 + int(Pick(3))});
      // Stale links and a stray byte in the description text, as raw bytes.
      for (int off = RecordHeadLayout::kLeft; off < FileEntryLayout::kName; ++off) e[size_t(off)] = uint8_t(rng());
      const uint32_t status = Pick(20);
      e[FileEntryLayout::kDescription + 1 + Pick(30)] = uint8_t(rng());
      RecordHeadView(e.data()).setStatus(status == 0 ? 7 : status == 1 ? 254 : RecordHeadView::kInUse);
      if (Chance(30)) {
        const int32_t first = WriteDescription({"LINE OF " + name, std::string(Pick(300), 'x')});
        E(e.data()).setLongDescription(Chance(10) ? first + 5000 : first);
      }
      Put(r, e);
    }
    if (k.slotsPercent > 0) {
      const int64_t perSlot = E::kSize + 2;
      HostConfig().totalFreeMemory =
          kBalanceHeapReserve + 2 * k.records + (k.records * k.slotsPercent / 100 + 6) * perSlot;
    }
  }

  struct Result {
    uint64_t entries, blocks, output;
    std::string entryBytes, blockBytes;
  };
  Result BalanceOnce() {
    dos_.out.clear();
    BalanceDirectory();
    Result r{0, 0, Fnv(Output()), "", ""};
    CloseDirectory();
    r.entryBytes = ReadFileBytes("AREA.VT2");
    r.blockBytes = ReadFileBytes("AREA.EDF");
    r.entries = Fnv(r.entryBytes);
    r.blocks = Fnv(r.blockBytes);
    OpenExisting("AREA");
    return r;
  }
  // Both files of `got` are those of `want`, byte for byte.
  void ExpectSameFiles(const Result& want, const Result& got, const std::string& what) {
    EXPECT_EQ(ByteDifference(want.entryBytes, got.entryBytes, E::kSize, size_t(Entries().dataOffset)), "")
        << what << ": the entry file";
    EXPECT_EQ(ByteDifference(want.blockBytes, got.blockBytes, B::kSize, size_t(Blocks().dataOffset)), "")
        << what << ": the description file";
  }
};

TEST_P(KnownResultsTest, SameBytesAsTheRecordedBalance) {
  const KnownCase& k = GetParam();
  Make(k);
  CloseDirectory();
  const std::string entriesBefore = ReadFileBytes("AREA.VT2"), blocksBefore = ReadFileBytes("AREA.EDF");
  OpenExisting("AREA");
  const Result once = BalanceOnce();
  const Result again = BalanceOnce();
  ExpectSameFiles(once, again, "a second balance");

  // The same directory balanced with another slot-cache budget.
  CloseDirectory();
  WriteFileBytes("AREA.VT2", entriesBefore);
  WriteFileBytes("AREA.EDF", blocksBefore);
  HostConfig() = saved_;
  if (k.slotsPercent == 0) {
    HostConfig().totalFreeMemory =
        kBalanceHeapReserve + 2 * k.records + (k.records / 10 + 6) * int64_t(E::kSize + 2);
  }
  OpenExisting("AREA");
  const Result otherBudget = BalanceOnce();
  ExpectSameFiles(once, otherBudget, k.slotsPercent == 0 ? "a tenth of the records cached" : "every record cached");
  HostConfig() = saved_;
  if (HasFailure()) std::printf("{\"%s\", %u, %d, %d, 0x%016llxull, 0x%016llxull, 0x%016llxull, 0x%016llxull, "
              "0x%016llxull, 0x%016llxull},\n",
              k.what, k.seed, k.records, k.slotsPercent, (unsigned long long)once.entries,
              (unsigned long long)once.blocks, (unsigned long long)once.output,
              (unsigned long long)again.entries, (unsigned long long)again.blocks,
              (unsigned long long)again.output);
  EXPECT_EQ(once.entries, k.entries);
  EXPECT_EQ(once.blocks, k.blocks);
  EXPECT_EQ(once.output, k.output);
  EXPECT_EQ(again.entries, k.entriesAgain);
  EXPECT_EQ(again.blocks, k.blocksAgain);
  EXPECT_EQ(again.output, k.outputAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, KnownResultsTest,
    ::testing::Values(
        KnownCase{"Six", 11, 6, 0, 0x8c1bd3675a66b3aeull, 0x6cb35d71daa63644ull, 0xa09fe51820d5ceaeull, 0x8c1bd3675a66b3aeull, 0x6cb35d71daa63644ull, 0xa09fe51820d5ceaeull},
        KnownCase{"Small", 12, 40, 0, 0x46db0239b1c81fb4ull, 0x02f1f3d9e4576108ull, 0x3d1ba2c35ecf5ca4ull, 0x46db0239b1c81fb4ull, 0x02f1f3d9e4576108ull, 0x3d1ba2c35ecf5ca4ull},
        KnownCase{"Medium", 13, 700, 0, 0x214921fb6d109adaull, 0x8ce32533ccdabf4bull, 0xb1e48255200d91faull, 0x214921fb6d109adaull, 0x8ce32533ccdabf4bull, 0xb1e48255200d91faull},
        KnownCase{"Large", 14, 5000, 0, 0x3999433675088e70ull, 0x08af2828cee0fca6ull, 0x713c63341759afd5ull, 0x3999433675088e70ull, 0x08af2828cee0fca6ull, 0x713c63341759afd5ull},
        KnownCase{"EvictingHalf", 15, 600, 50, 0xcf30b343e25ac9deull, 0x415e13a890410cb7ull, 0x6fbb889849ae1226ull, 0xcf30b343e25ac9deull, 0x415e13a890410cb7ull, 0x6fbb889849ae1226ull},
        KnownCase{"EvictingMost", 16, 400, 2, 0x8d6354947e944e93ull, 0x57ca8e8ee75542d9ull, 0xd8e7459e9ef8bc43ull, 0x8d6354947e944e93ull, 0x57ca8e8ee75542d9ull, 0xd8e7459e9ef8bc43ull},
        KnownCase{"FourFifths", 17, 500, 80, 0x576a545cc033dbb9ull, 0x12dc84e48b94e604ull, 0xe4bbb2b3db29ec37ull, 0x576a545cc033dbb9ull, 0x12dc84e48b94e604ull, 0xe4bbb2b3db29ec37ull}),
    [](const ::testing::TestParamInfo<KnownCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace fw::test
