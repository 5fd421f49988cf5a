// The per-file commands in process, on a directory made by the record
// engine: what an add that loses its name at the locked insert leaves in
// the description file.
#include <gtest/gtest.h>

#include "commands/filecmd.h"
#include "recfile/list.h"
#include "recfile/tree.h"
#include "tests/directory/dir_fixture.h"
#include "tests/support/forwarding_dos.h"

namespace fw::test {
namespace {

// Another node adds `name`, with a long description of its own, just
// before this program takes the entry file's lock for the first time.
class RaceToInsert : public ForwardingDos {
 public:
  RaceToInsert(std::string entryPath, std::string name) : path_(std::move(entryPath)), name_(std::move(name)) {}
  int LockRegion(int h, bool unlock, int64_t o, int64_t l) override {
    if (!unlock && !done_ && Dir().entries.isOpen && h == Dir().entries.file.handle) {
      done_ = true;
      RecordFile other;
      InitRecordFile(other);
      SetRecordFilePath(other, path_);
      if (OpenRecordFile(other)) {
        uint8_t e[FileEntryView::kSize] = {};
        FileEntryView(e).setName(name_);
        FileEntryView(e).setDate(PackedDate{94, 3, 15});
        RecordNumber r = 0;
        inserted_ = TreeInsert(other, e, NameCompare, 0, r) && r != 0;
        if (inserted_) ListInsert(other, e, DateCompare, r);
        CloseRecordFile(other);
      }
    }
    return ForwardingDos::LockRegion(h, unlock, o, l);
  }
  bool inserted() const { return inserted_; }

 private:
  std::string path_, name_;
  bool done_ = false, inserted_ = false;
};

class FileCommandTest : public DirFixture {};

// Records of the description file that are in use (not on its free chain).
int32_t UsedBlocks() {
  RecordFile& d = Dir().descriptions;
  const int32_t count = RecordCount(d);
  return count - int32_t(FreeChain(d).size());
}

TEST_F(FileCommandTest, AddLosingItsNameAtTheLockedInsertReleasesItsDescription) {
  OpenFresh();
  // A first add grows the description file so that blocks are counted in a
  // file that already has some.
  Lines first({"kept"});
  DescriptionInput keep;
  keep.text = "first";
  keep.lines = first.list;
  ASSERT_TRUE(FileCommand(kAdd, "KEEP.ZIP", keep, dir_));
  const int32_t usedBefore = UsedBlocks();
  ASSERT_GT(usedBefore, 0);

  Lines lines({"one", "two", "three", "four", "five"});
  DescriptionInput input;
  input.text = "lost";
  input.lines = lines.list;
  RaceToInsert race(EntryPath(), "RACE.ZIP");
  {
    ScopedDos scoped(race);
    FileCommand(kAdd, "RACE.ZIP", input, dir_);
  }
  ASSERT_TRUE(race.inserted());
  EXPECT_EQ(LastAddOutcome(), AddOutcome::kNameTaken);
  // The entry is the other node's, without a long description; the chain
  // the lost add wrote is back on the free chain.
  uint8_t entry[FileEntryView::kSize];
  ASSERT_NE(FindEntry("RACE.ZIP", entry), 0);
  EXPECT_EQ(ConstFileEntryView(entry).longDescription(), 0);
  EXPECT_EQ(UsedBlocks(), usedBefore);
  ExpectSoundFreeChain(Dir().descriptions);
}

}  // namespace
}  // namespace fw::test
