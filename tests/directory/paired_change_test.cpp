// An entry and its long description are one change of both files: one
// record (the pair) in the entry file's journal. A run killed after the
// record reached the journal is finished by the next opener of both files;
// a pair whose description part a node overtook never links the entry to
// blocks the node may hold.
#include <gtest/gtest.h>

#include <filesystem>

#include "directory/areareader.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "recfile/recovery.h"
#include "recfile/redo.h"
#include "tests/directory/dir_fixture.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

TextLineList* Lines(std::initializer_list<const char*> lines) {
  TextLineList* list = NewLineList();
  for (const char* l : lines) AddLine(list, l);
  return list;
}

class PairedChange : public DirFixture {
 protected:
  // Adds NEW.ZIP with a long description and returns the files as a run
  // killed right after the pair reached the journal leaves them: both files
  // as before, the record whole (its cleared magic put back).
  void KilledAdd() {
    OpenFresh();
    Insert("OLD.ZIP");
    CloseDirectory();
    entriesBefore_ = ReadFileBytes(EntryPath());
    blocksBefore_ = ReadFileBytes(DescPath());
    ASSERT_TRUE(OpenDirectory(dir_, kArea, true));
    TextLineList* lines = Lines({"first line", "second line"});
    std::vector<uint8_t> e = Entry("NEW.ZIP", 95);
    RecordNumber r = 0;
    ASSERT_TRUE(InsertEntry(e.data(), r, true, false, lines));
    DisposeLineList(lines);
    ASSERT_NE(r, 0);
    journal_ = ReadFileBytes(RedoJournalPath(EntryPath()));
    CloseDirectory();
    entriesAfter_ = ReadFileBytes(EntryPath());
    blocksAfter_ = ReadFileBytes(DescPath());
    ASSERT_GE(journal_.size(), 4u);
    ASSERT_EQ(journal_.substr(0, 4), std::string(4, '\0')) << "cleared after the change";
    journal_.replace(0, 4, "FWR2");
    const std::vector<uint8_t> bytes(journal_.begin(), journal_.end());
    RedoRecord lead, partner;
    ASSERT_TRUE(DecodeRedoPair(bytes, lead, partner)) << "one record for both files";
    ASSERT_FALSE(partner.writes.empty());
    WriteFileBytes(EntryPath(), entriesBefore_);
    WriteFileBytes(DescPath(), blocksBefore_);
    WriteFileBytes(RedoJournalPath(EntryPath()), journal_);
  }
  std::string entriesBefore_, blocksBefore_, entriesAfter_, blocksAfter_, journal_;
};

TEST_F(PairedChange, TheNextOpenerOfTheDirectoryFinishesBothFiles) {
  KilledAdd();
  // An open of the entry file alone leaves the pair for an opener of both.
  RecordFile alone;
  InitRecordFile(alone);
  SetRecordFilePath(alone, EntryPath());
  ASSERT_TRUE(OpenRecordFile(alone));
  EXPECT_TRUE(PairedRecordWaits(alone));
  CloseRecordFile(alone);
  EXPECT_EQ(ReadFileBytes(EntryPath()), entriesBefore_);
  // A command that does not need the descriptions still finishes both.
  ASSERT_TRUE(OpenDirectory(dir_, kArea, false));
  CloseDirectory();
  EXPECT_EQ(ReadFileBytes(EntryPath()), entriesAfter_);
  EXPECT_EQ(ReadFileBytes(DescPath()), blocksAfter_);
  EXPECT_FALSE(fs::exists(RedoJournalPath(EntryPath())));
}

// fwadmin's readers: one reading as finished sees the entry with its long
// description and writes nothing; one that may write finishes both files.
TEST_F(PairedChange, AreaReadersSeeTheEntryWithItsLongDescription) {
  KilledAdd();
  for (const Recovery mode : {Recovery::kReadAsFinished, Recovery::kFinish}) {
    SCOPED_TRACE(mode == Recovery::kFinish ? "finish" : "read as finished");
    SnapshotRequest request;
    request.longDescriptions = true;
    request.recovery = mode;
    AreaSnapshot snap;
    ASSERT_EQ(ReadAreaSnapshot(dir_, kArea, request, snap), SnapshotStatus::kRead);
    ASSERT_EQ(snap.entries.size(), 2u);
    const ListedEntry& added = snap.entries[0];  // by name: NEW.ZIP, OLD.ZIP
    EXPECT_EQ(ConstFileEntryView(added.bytes.data()).name(), "NEW.ZIP");
    EXPECT_EQ(added.longLines, (std::vector<std::string>{"first line", "second line"}));
    if (mode == Recovery::kReadAsFinished) {
      EXPECT_TRUE(snap.leftBehind);
      EXPECT_EQ(ReadFileBytes(EntryPath()), entriesBefore_);
      EXPECT_EQ(ReadFileBytes(DescPath()), blocksBefore_);
    } else {
      EXPECT_EQ(ReadFileBytes(EntryPath()), entriesAfter_);
      EXPECT_EQ(ReadFileBytes(DescPath()), blocksAfter_);
    }
    ResetAllUnits();
  }
}

TEST_F(PairedChange, APairWhoseDescriptionsANodeChangedLeavesTheEntryOut) {
  KilledAdd();
  // A node took the free blocks meanwhile: the description file no longer
  // fits the pair, and no write of the entry file had been made.
  std::string changed = blocksBefore_;
  changed.append(256 * 4, '\x01');
  WriteFileBytes(DescPath(), changed);
  ASSERT_TRUE(OpenDirectory(dir_, kArea, true));
  uint8_t entry[FileEntryView::kSize];
  EXPECT_EQ(FindEntry("NEW.ZIP", entry), 0) << "an entry on blocks the node may hold";
  EXPECT_NE(FindEntry("OLD.ZIP", entry), 0);
  CloseDirectory();
  EXPECT_EQ(ReadFileBytes(EntryPath()), entriesBefore_);
  EXPECT_EQ(ReadFileBytes(DescPath()), changed);
}

TEST_F(PairedChange, APairCutShortIsDroppedFromBothFiles) {
  KilledAdd();
  WriteFileBytes(RedoJournalPath(EntryPath()), journal_.substr(0, journal_.size() - 3));
  ASSERT_TRUE(OpenDirectory(dir_, kArea, true));
  CloseDirectory();
  EXPECT_EQ(ReadFileBytes(EntryPath()), entriesBefore_);
  EXPECT_EQ(ReadFileBytes(DescPath()), blocksBefore_);
}

}  // namespace
}  // namespace fw::test
