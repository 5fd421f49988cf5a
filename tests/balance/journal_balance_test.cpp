// A balance cut off after its Nth write (every later write and delete is
// lost, as when the program dies there), then the directory opened again:
// the entry file is as before the balance or as an undisturbed balance
// leaves it, never anything in between; a balance that changes nothing
// writes no journal.
#include <gtest/gtest.h>

#include "balance/balancer.h"
#include "balance/rebuild.h"
#include "recfile/journal.h"
#include "tests/balance/balance_fixture.h"

namespace fw::test {
namespace {

using E = FileEntryView;

// Lets the first `allowed` writes through; later writes and deletes are
// lost.
class CutOffDos : public StoppedClockDos {
 public:
  int allowed = -1;  // -1: no limit
  int writes = 0, deletes = 0;
  bool Lost() { return allowed >= 0 && writes + deletes >= allowed; }
  int Write(int h, int64_t pos, const void* b, uint32_t n) override {
    if (Lost()) return 0;
    ++writes;
    return inner_.Write(h, pos, b, n);
  }
  int Delete(const std::string& p) override {
    if (Lost()) return 0;
    ++deletes;
    return inner_.Delete(p);
  }
};

class CutOffBalanceTest : public BalanceFixture {
 protected:
  // Forty entries in name order (one long chain), every third one freed.
  void MakeDirectory() {
    for (RecordNumber r = 1; r <= 40; ++r) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.ZIP", r);
      Put(r, r % 3 == 0 ? FreeRecord() : MakeEntry(name, Day{1995, 1 + r % 12, 1 + r % 28}));
    }
    CloseDirectory();
    before_ = ReadFileBytes("AREA.VT2");
    blocks_ = ReadFileBytes("AREA.EDF");
  }
  void Restore() {
    CloseDirectory();
    WriteFileBytes("AREA.VT2", before_);
    WriteFileBytes("AREA.EDF", blocks_);
    if (FileExists("AREA.FWJ")) std::remove("AREA.FWJ");
  }
  std::string before_, blocks_;
};

TEST_F(CutOffBalanceTest, NextOpenFindsTheDirectoryAsBeforeOrBalanced) {
  MakeDirectory();
  CutOffDos cut;
  ScopedDos scoped(cut);
  OpenExisting("AREA");
  BalanceDirectory();
  CloseDirectory();
  const std::string balanced = ReadFileBytes("AREA.VT2");
  ASSERT_NE(balanced, before_);
  const int total = cut.writes + cut.deletes;

  int untouched = 0, finished = 0, journals = 0;
  for (int allowed = 0; allowed < total; ++allowed) {
    SCOPED_TRACE("cut off after " + std::to_string(allowed) + " writes");
    Restore();
    cut.allowed = allowed;
    cut.writes = cut.deletes = 0;
    OpenExisting("AREA");
    BalanceDirectory();
    // The program is gone: nothing more of it reaches the files.
    ResetAllUnits();
    cut.allowed = -1;
    journals += FileExists("AREA.FWJ");
    OpenExisting("AREA");
    EXPECT_FALSE(FileExists("AREA.FWJ"));
    CloseDirectory();
    const std::string now = ReadFileBytes("AREA.VT2");
    EXPECT_TRUE(now == before_ || now == balanced);
    untouched += now == before_;
    finished += now == balanced;
  }
  EXPECT_GE(untouched, 1);
  EXPECT_GE(journals, 3);
  EXPECT_GE(finished, journals);
}

TEST_F(CutOffBalanceTest, BalancedDirectoryIsNotWrittenAgain) {
  MakeDirectory();
  OpenExisting("AREA");
  BalanceDirectory();
  CutOffDos count;
  ScopedDos scoped(count);
  RecordFile& f = Entries();
  ASSERT_FALSE(BalanceRecordFile(f, NameCompare, DateCompare, EntryMustBeRemoved, true));
  EXPECT_EQ(count.writes, 0);
  EXPECT_EQ(count.deletes, 0);
  EXPECT_FALSE(FileExists("AREA.FWJ"));
}

}  // namespace
}  // namespace fw::test
