// A balance relinks the directory before it takes the lock. When another
// node changes the entry file in between, the relink is made again under
// the lock from the file as it then is; when nothing changed, the lock is
// held only to compare and write back.
#include <gtest/gtest.h>

#include <functional>

#include "balance/balancer.h"
#include "balance/rebuild.h"
#include "tests/balance/balance_fixture.h"

namespace fw::test {
namespace {

// Runs `atLock` just before the first region lock of the entry file is
// taken (as a node's change made while the balance computed); notes
// whether the records were read in one transfer while the lock was held.
class ChangeAtLockDos : public StoppedClockDos {
 public:
  std::function<void(int handle)> atLock;
  uint32_t wholeRead = 0;  // bytes of a read of the headers and every record
  bool readWholeUnderLock = false;
  int LockRegion(int h, bool unlock, int64_t o, int64_t l) override {
    const bool entries = h == Dir().entries.file.handle;
    if (entries && !unlock && atLock) {
      auto change = std::move(atLock);
      atLock = nullptr;
      change(h);
    }
    if (entries) locked_ = !unlock;
    return StoppedClockDos::LockRegion(h, unlock, o, l);
  }
  int Read(int h, int64_t pos, void* b, uint32_t n) override {
    if (locked_ && h == Dir().entries.file.handle && n >= wholeRead) readWholeUnderLock = true;
    return StoppedClockDos::Read(h, pos, b, n);
  }

 private:
  bool locked_ = false;
};

struct NodeChange {
  const char* what;
  std::function<void(std::string& file)> apply;  // on the bytes of the entry file
};
void PrintTo(const NodeChange& c, std::ostream* os) { *os << c.what; }

int64_t At(RecordNumber r, int offset) {
  return DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize + (r - 1) * int64_t(FileEntryView::kSize) + offset;
}

class PreparedBalanceTest : public BalanceFixture, public ::testing::WithParamInterface<NodeChange> {
 protected:
  void MakeDirectory() {
    const char* names[] = {"MANGO.ZIP", "APPLE.ZIP", "PEAR.ZIP", "KIWI.ZIP", "FIG.ZIP",
                           "LIME.ZIP",  "PLUM.ZIP",  "DATE.ZIP", "OLIVE.ZIP", "BERRY.ZIP"};
    for (RecordNumber r = 1; r <= 12; ++r) {
      Put(r, r > 10 ? FreeRecord() : MakeEntry(names[r - 1], Day{1996, 1 + r % 12, 1 + r}));
    }
    CloseDirectory();
  }
  // Balances AREA with `change` made at the first lock; returns the entry
  // file and the output.
  std::pair<std::string, std::string> BalanceChanged(const std::function<void(int)>& change, bool& wholeUnderLock) {
    ChangeAtLockDos dos;
    ScopedDos scoped(dos);
    OpenExisting("AREA");
    dos.atLock = change;
    // The relink reads the headers and every record in one transfer; the
    // comparison reads the records alone.
    dos.wholeRead = uint32_t(At(RecordCount(Entries()) + 1, 0));
    MultinodeLocking() = true;
    BalanceDirectory();
    MultinodeLocking() = false;
    CloseDirectory();
    wholeUnderLock = dos.readWholeUnderLock;
    FlushOut();
    return {ReadFileBytes("AREA.VT2"), dos.out};
  }
};

TEST_P(PreparedBalanceTest, ChangeBeforeTheLockIsBalancedToo) {
  MakeDirectory();
  const std::string original = ReadFileBytes("AREA.VT2");
  const std::string blocks = ReadFileBytes("AREA.EDF");
  std::string changed = original;
  GetParam().apply(changed);

  // The reference: the changed file balanced with nothing in between.
  WriteFileBytes("AREA.VT2", changed);
  bool wholeUnderLock = false;
  const auto reference = BalanceChanged(nullptr, wholeUnderLock);
  EXPECT_FALSE(wholeUnderLock) << "nothing changed, yet the relink was made under the lock";

  WriteFileBytes("AREA.VT2", original);
  WriteFileBytes("AREA.EDF", blocks);
  const auto got = BalanceChanged(
      [&](int handle) {
        // The node's change, through another handle.
        int other = -1;
        ASSERT_EQ(LinuxDos().Open("AREA.VT2", other, false), 0);
        ASSERT_EQ(LinuxDos().Write(other, 0, changed.data(), uint32_t(changed.size())), 0);
        LinuxDos().Close(other);
        (void)handle;
      },
      wholeUnderLock);
  EXPECT_TRUE(wholeUnderLock) << "the change was not seen";
  EXPECT_EQ(got.first, reference.first);
  EXPECT_EQ(got.second, reference.second);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PreparedBalanceTest,
    ::testing::Values(
        NodeChange{"EntryRenamed",
                   [](std::string& f) { f[size_t(At(4, FileEntryLayout::kName + 1))] = 'Z'; }},
        NodeChange{"EntryFreed",
                   [](std::string& f) { f[size_t(At(7, RecordHeadLayout::kStatus))] = char(0xFF); }},
        NodeChange{"RecordAppended",
                   [](std::string& f) {
                     Record e = MakeEntry("ADDED.ZIP", Day{2001, 2, 3});
                     f.append(reinterpret_cast<const char*>(e.data()), e.size());
                   }},
        NodeChange{"FreeChainHead", [](std::string& f) { f[size_t(FileHeaderLayout::kFirstFree)] = 11; }},
        NodeChange{"RootLink", [](std::string& f) { f[size_t(TreeHeaderLayout::kFileOffset)] = 3; }}),
    [](const ::testing::TestParamInfo<NodeChange>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace fw::test
