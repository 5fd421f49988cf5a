// The per-file commands in process, on a directory made by the record
// engine: what each command says it did, and what an add that loses its
// name at the locked insert leaves in the description file.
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

// Every lock of the entry file, or of the description file, is refused
// as another node holding it would refuse it.
class RefuseLocks : public ForwardingDos {
 public:
  explicit RefuseLocks(bool descriptions) : descriptions_(descriptions) {}
  int LockRegion(int h, bool unlock, int64_t o, int64_t l) override {
    const RecordFile& f = descriptions_ ? Dir().descriptions : Dir().entries;
    if (!unlock && f.isOpen && h == f.file.handle) return kDosLockViolation;
    return ForwardingDos::LockRegion(h, unlock, o, l);
  }

 private:
  bool descriptions_;
};

class FileCommandTest : public DirFixture {
 protected:
  FileResult Run(uint8_t command, const std::string& name, TextLineList* lines = nullptr) {
    DescriptionInput input;
    input.text = "text";
    input.lines = lines;
    return FileCommand(command, name, input, dir_, options_);
  }
  CommandOptions options_;
};

TEST_F(FileCommandTest, SaysWhatEachCommandDid) {
  OpenFresh();
  struct Case {
    uint8_t command;
    const char* name;
    bool counted;
    FileOutcome outcome;
  };
  const Case cases[] = {
      {kAdd, "ONE.ZIP", true, FileOutcome::kAdded},
      {kAdd, "ONE.ZIP", false, FileOutcome::kNotFound},  // it has an entry
      {kUpdate, "ONE.ZIP", true, FileOutcome::kUpdated},
      {kUpdate, "NONE.ZIP", false, FileOutcome::kNotFound},
      {kDownload, "ONE.ZIP", true, FileOutcome::kChanged},
      {kPassword, "ONE.ZIP", true, FileOutcome::kChanged},
      {kKill, "ONE.ZIP", true, FileOutcome::kChanged},
      {kKill, "ONE.ZIP", false, FileOutcome::kNotFound},
      {kDownload, "ONE.ZIP", false, FileOutcome::kNotFound},
  };
  for (const Case& c : cases) {
    const FileResult r = Run(c.command, c.name);
    EXPECT_EQ(r.counted, c.counted) << int(c.command) << " " << c.name;
    EXPECT_EQ(r.outcome, c.outcome) << int(c.command) << " " << c.name;
    EXPECT_FALSE(r.descriptionRefused);
  }
}

TEST_F(FileCommandTest, RefusedLocksAreOutcomesNotGuesses) {
  OpenFresh();
  ASSERT_EQ(Run(kAdd, "HAVE.ZIP").outcome, FileOutcome::kAdded);
  {
    RefuseLocks entries(false);
    ScopedDos scoped(entries);
    const FileResult add = Run(kAdd, "NEW.ZIP");
    EXPECT_TRUE(add.counted);  // as the BBS counts it
    EXPECT_EQ(add.outcome, FileOutcome::kLockRefused);
    EXPECT_EQ(Run(kUpdate, "HAVE.ZIP").outcome, FileOutcome::kLockRefused);
  }
  // The entry goes in; its long description does not, and the result says so.
  Lines lines({"one", "two"});
  RefuseLocks descriptions(true);
  ScopedDos scoped(descriptions);
  const FileResult add = Run(kAdd, "LONG.ZIP", lines.list);
  EXPECT_EQ(add.outcome, FileOutcome::kAdded);
  EXPECT_TRUE(add.descriptionRefused);
  const FileResult update = Run(kUpdate, "HAVE.ZIP", lines.list);
  EXPECT_EQ(update.outcome, FileOutcome::kUpdated);
  EXPECT_TRUE(update.descriptionRefused);
}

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
  ASSERT_EQ(FileCommand(kAdd, "KEEP.ZIP", keep, dir_, CommandOptions{}).outcome, FileOutcome::kAdded);
  const int32_t usedBefore = UsedBlocks();
  ASSERT_GT(usedBefore, 0);

  Lines lines({"one", "two", "three", "four", "five"});
  DescriptionInput input;
  input.text = "lost";
  input.lines = lines.list;
  RaceToInsert race(EntryPath(), "RACE.ZIP");
  FileResult result;
  {
    ScopedDos scoped(race);
    result = FileCommand(kAdd, "RACE.ZIP", input, dir_, CommandOptions{});
  }
  ASSERT_TRUE(race.inserted());
  EXPECT_EQ(result.outcome, FileOutcome::kNameTaken);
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
