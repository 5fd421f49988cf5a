/*
 * Exercises the directory layer on files in a test folder: opening and closing an area's entry and
 * description files, inserting, finding, changing and deleting entries, and storing long
 * descriptions as chains of blocks. The calls under test share one open directory, reached through
 * Dir(), so a test opens it before working on entries, and another open replaces it. An entry sits
 * in a name tree and a date list and may point at a description chain, so a change has to keep
 * these in step. The tests verify that from outside, by rereading raw records, comparing whole
 * file images and running a structure checker.
 */
#include "directory/dirfile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "admin/builder.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "base/coding.h"
#include "base/text.h"
#include "recfile/checker.h"
#include "recfile/list.h"
#include "tests/directory/dir_fixture.h"
#include "tests/support/forwarding_dos.h"

namespace fw::test {
namespace {

using E = FileEntryView;

class DirectoryTest : public DirFixture {
 protected:
  // Checks the tree by name and the list by date, the orders the directory keeps them in. Pass
  // false when a record in use is left out of the tree on purpose, as with an unlinked insert or a
  // duplicate name; with true such a record counts as a problem.
  static CheckReport Check(bool allInTree = true) {
    CheckOptions o;
    o.treeCompare = NameCompare;
    o.listCompare = DateCompare;
    o.inUseMustBeLinked = allInTree;
    return CheckRecordFile(Dir().entries, o);
  }
  static std::string Problems(const CheckReport& r) {
    std::string s;
    for (const auto& p : r.problems) s += p + "\n";
    return s;
  }
  // Reads the record afresh, so the result is what the last call stored. In these tests 0 is an
  // entry in use and 255 a freed record.
  static int Status(RecordNumber r) { return ConstFileEntryView(ReadRec(Dir().entries, r).data()).status(); }
};

TEST_F(DirectoryTest, OpenCreatesAMissingDescriptionFile) {
  CreateEntryFile("C:\\FILES\\");
  ASSERT_FALSE(FileExists(DescPath()));
  ASSERT_TRUE(OpenDirectory(dir_, kArea, true));
  EXPECT_EQ(FilesPath(), "C:\\FILES\\");
  EXPECT_EQ(Dir().areaName, kArea);
  EXPECT_EQ(Dir().areaPath, dir_);
  ASSERT_TRUE(Dir().descriptions.isOpen);
  // The file is closed before its bytes are compared, so the comparison sees it as an open and
  // close leave it.
  CloseDirectory();
  // Header: format 10, record size 256, data offset 12 + 128, no free record;
  // then the zeroed extension area and no records.
  std::string want = Bytes({10, 0, 0, 1, 140, 0, 0, 0, 0, 0, 0, 0});
  // Numbers are stored low byte first: 0, 1 reads as 256 and 140, 0, 0, 0 as 140. The new file is
  // therefore exactly 12 + 128 = 140 bytes long.
  want += std::string(128, '\0');
  EXPECT_EQ(Hex(ReadFileBytes(DescPath())), Hex(want));
}

TEST_F(DirectoryTest, MissingEntryFileIsSkippedAndNothingCreated) {
  // Descriptions are asked for, but the entry file has to be found first. A failed open must not
  // leave a new description file behind.
  EXPECT_FALSE(OpenDirectory(dir_, kArea, true));
  EXPECT_FALSE(FileExists(EntryPath()));
  EXPECT_FALSE(FileExists(DescPath()));
}

TEST_F(DirectoryTest, WithoutDescriptionsTheDescriptionFileStaysClosed) {
  CreateEntryFile();
  ASSERT_TRUE(OpenDirectory(dir_, kArea, false));
  EXPECT_FALSE(Dir().descriptions.isOpen);
  EXPECT_FALSE(FileExists(DescPath()));
  Lines lines({"text"});
  // With the description file closed, a write returns 0, the link value for no description, and a
  // read returns null. The caller can store that 0 in an entry as it is.
  EXPECT_EQ(WriteLongDescription(lines.list), 0);
  EXPECT_EQ(ReadLongDescription(1), nullptr);
}

TEST_F(DirectoryTest, OpeningAnotherDirectoryClosesTheFirst) {
  OpenFresh();
  Insert("A.ZIP");
  const auto firstPath = Dir().entries.path();
  // The second open fails, yet the first directory is closed all the same. After a failed open no
  // directory is left to work on.
  EXPECT_FALSE(OpenDirectory(dir_, "MISSING", true));
  EXPECT_FALSE(Dir().entries.isOpen);
  EXPECT_FALSE(Dir().descriptions.isOpen);
  // The stored path has moved on too, although nothing was opened.
  EXPECT_NE(Dir().entries.path(), firstPath);
}

TEST_F(DirectoryTest, FindEntryComparesTheFirst12BytesExactly) {
  OpenFresh();
  const RecordNumber readme = Insert("README.TXT");
  const RecordNumber twelve = Insert("ABCDEFGHIJKL");
  // The 15-letter name is cut to ABCDEFGHIJKL and finds that entry, while its first 11 letters
  // alone find nothing. Case counts, so readme.txt is a miss.
  struct {
    const char* name;
    RecordNumber want;
  } cases[] = {{"README.TXT", readme},    {"readme.txt", 0}, {"ABCDEFGHIJKLMNO", twelve},
               {"ABCDEFGHIJK", 0},       {"README.TX", 0},  {"", 0}};
  for (const auto& c : cases) {
    // The 0xEE filling makes a stray write visible: on a miss the caller's buffer must come back
    // untouched.
    std::vector<uint8_t> buffer(E::kSize, 0xEE);
    const RecordNumber r = FindEntry(c.name, buffer.data());
    EXPECT_EQ(r, c.want) << c.name;
    if (r != 0) {
      EXPECT_EQ(buffer, ReadRec(Dir().entries, r)) << c.name;
    } else {
      EXPECT_EQ(buffer, std::vector<uint8_t>(E::kSize, 0xEE)) << c.name;
    }
  }
}

TEST_F(DirectoryTest, InsertingAnExistingNameChangesNothing) {
  OpenFresh();
  Insert("A.ZIP");
  const auto before = ReadFileBytes(EntryPath());
  // Differs from the stored entry in date and long description, so an overwrite would show in the
  // file bytes.
  auto entry = Entry("A.ZIP", 99, 1, 1);
  FileEntryView(entry.data()).setLongDescription(7);
  const auto copy = entry;
  RecordNumber r = -1;
  // A duplicate name still returns true; the record number 0 is what tells the caller that nothing
  // was stored. Starting r at -1 proves that the call sets it.
  EXPECT_TRUE(InsertEntry(entry.data(), r, true));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ReadFileBytes(EntryPath()), before);
  // The caller keeps its entry, and with it the long description it named.
  EXPECT_EQ(entry, copy);
}

TEST_F(DirectoryTest, DateListRunsFromNewestAndSameDayGoesFirst) {
  OpenFresh();
  const RecordNumber x = Insert("X", 94, 3, 15);
  const RecordNumber y = Insert("Y", 95, 1, 1);
  const RecordNumber z = Insert("Z", 94, 3, 15);
  const RecordNumber old = Insert("OLD", 80, 1, 1);  // before 1987: day 0
  // Y has the latest date. X and Z share the date 94, 3, 15, and Z was inserted later, so it
  // stands before X.
  EXPECT_EQ(DateList(), (std::vector<RecordNumber>{y, z, x, old}));
  auto none = Entry("N", 0, 0, 0);
  RecordNumber n = 0;
  // Passing false stores the record without linking it, which is why the check below must accept a
  // record in use outside the tree.
  ASSERT_TRUE(InsertEntry(none.data(), n, false));
  EXPECT_EQ(DateList().size(), 4u);  // not linked into the list
  EXPECT_TRUE(Check(false).ok()) << Problems(Check(false));
}

TEST_F(DirectoryTest, NextInsertTakesTheRecordJustDeleted) {
  OpenFresh();
  Insert("A.ZIP");
  const RecordNumber b = Insert("B.ZIP");
  Insert("C.ZIP");
  ASSERT_TRUE(DeleteEntry("B.ZIP", false));
  EXPECT_EQ(Status(b), 255);
  // The vector from ReadRec serves only as an output buffer here; as a temporary it lives until
  // the call has finished.
  EXPECT_EQ(FindEntry("B.ZIP", ReadRec(Dir().entries, b).data()), 0);
  EXPECT_FALSE(DeleteEntry("B.ZIP", false));
  // A freed record number is given out again at once, so a number kept across a delete may name
  // another file. ChangeEntry takes the name as well for this reason.
  EXPECT_EQ(Insert("D.ZIP"), b);
  EXPECT_TRUE(Check().ok()) << Problems(Check());
}

// A second entry of the same name, on the date list but not in the tree, as
// the balancer leaves a duplicate. It is newer, so it comes first on the list.
class DuplicateNameTest : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    OpenFresh();
    tree_ = Insert("A.ZIP", 94, 1, 1);
    auto dup = Entry("A.ZIP", 95, 1, 1);
    // Goes straight to the date list, because InsertEntry would find A.ZIP in the tree and store
    // nothing.
    dup_ = ListInsert(Dir().entries, dup.data(), DateCompare, 0);
    ASSERT_EQ(DateList(), (std::vector<RecordNumber>{dup_, tree_}));
  }
  RecordNumber tree_ = 0, dup_ = 0;
};

TEST_F(DuplicateNameTest, DeleteByNameUnlinksTheTreeRecordItself) {
  // The name leads to tree_ through the tree, and that same record must leave the date list.
  // Searching the list by name would meet dup_ first and unlink the wrong one.
  ASSERT_TRUE(DeleteEntry("A.ZIP", false));
  EXPECT_EQ(Status(tree_), 255);
  EXPECT_EQ(DateList(), std::vector<RecordNumber>{dup_});
  EXPECT_EQ(Status(dup_), 0);
  uint8_t buffer[E::kSize];
  // The duplicate stays in use and on the date list, but a lookup goes through the tree, so the
  // name is no longer found.
  EXPECT_EQ(FindEntry("A.ZIP", buffer), 0);
  const CheckReport report = Check(false);
  EXPECT_TRUE(report.ok()) << Problems(report);
}

class LongDescriptionTest : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    OpenFresh();
  }
  // Inserts an entry that points at an existing chain. The reference counts in the blocks are not
  // raised by this, so a test that shares a chain sets them itself.
  static RecordNumber InsertWith(const std::string& name, int32_t first) {
    auto e = Entry(name);
    FileEntryView(e.data()).setLongDescription(first);
    RecordNumber r = 0;
    EXPECT_TRUE(InsertEntry(e.data(), r, true));
    return r;
  }
  // Byte 0 of a block counts the entries that use it; 255 marks a free block.
  static int RefCount(RecordNumber b) { return ReadRec(Dir().descriptions, b)[0]; }
};

TEST_F(LongDescriptionTest, WriteReadAndKillReleaseTheChain) {
  Lines lines({"first line", "", "the thing " + std::string(300, '-')});
  const int32_t first = WriteLongDescription(lines.list);
  ASSERT_EQ(first, 1);
  Lines back(ReadLongDescription(first));
  // The expected text comes from the list, not from the literals above, so shortening done by the
  // list itself does not count as a fault of writing or reading.
  std::vector<std::string> want = lines.text();
  EXPECT_EQ(back.text(), want);
  InsertWith("A.ZIP", first);
  ASSERT_TRUE(DeleteEntry("A.ZIP", true));
  EXPECT_EQ(RefCount(first), 255);
  ExpectSoundFreeChain(Dir().descriptions);
}

TEST_F(LongDescriptionTest, SharedChainLosesOneReferencePerDeletedEntry) {
  std::string digits;
  while (digits.size() < 249) digits += char('0' + digits.size() % 10);
  Lines lines({digits, "tail"});  // two blocks
  const int32_t first = WriteLongDescription(lines.list);
  // A block is 256 bytes, and its last four, 252 to 255, hold the number of the next block. A
  // value of 0 would mean that the text fitted into one.
  const RecordNumber second = GetI32(ReadRec(Dir().descriptions, first).data() + 252);
  ASSERT_NE(second, 0);
  for (RecordNumber b : {first, second}) {
    auto block = ReadRec(Dir().descriptions, b);
    // Both blocks are counted by hand as used twice. Each deletion that includes the description
    // must then lower both, from 2 to 1 and then to free, 255.
    block[0] = 2;
    WriteRecord(Dir().descriptions, b, block.data());
  }
  InsertWith("A.ZIP", first);
  InsertWith("B.ZIP", first);
  InsertWith("C.ZIP", first);
  // C.ZIP is the third entry on a chain counted for two. Passing false removes the entry and
  // leaves the count at 2.
  ASSERT_TRUE(DeleteEntry("C.ZIP", false));  // without its description
  EXPECT_EQ(RefCount(first), 2);
  ASSERT_TRUE(DeleteEntry("A.ZIP", true));
  EXPECT_EQ(RefCount(first), 1);
  EXPECT_EQ(RefCount(second), 1);
  ASSERT_TRUE(DeleteEntry("B.ZIP", true));
  EXPECT_EQ(RefCount(first), 255);
  EXPECT_EQ(RefCount(second), 255);
}

TEST_F(LongDescriptionTest, FreeingAFreeChainReleasesNothingAgain) {
  Lines lines({"text"});
  const int32_t first = WriteLongDescription(lines.list);
  FreeLongDescription(first);
  const auto before = ReadFileBytes(DescPath());
  // The first block already reads 255, and the call has to stop there. Counting it down again, or
  // linking it into the free chain twice, would corrupt that chain.
  FreeLongDescription(first);
  EXPECT_EQ(ReadFileBytes(DescPath()), before);
  ExpectSoundFreeChain(Dir().descriptions);
}

TEST_F(LongDescriptionTest, NothingToWriteAndLinksOutOfRange) {
  Lines empty;
  EXPECT_EQ(WriteLongDescription(empty.list), 0);
  EXPECT_EQ(WriteLongDescription(nullptr), 0);
  EXPECT_EQ(RecordCount(Dir().descriptions), 0);
  // No block exists yet, so even 1 lies past the end. Zero, negative and too large links are all
  // ignored, by reading and by freeing.
  for (int32_t link : {0, -5, 1, 1000}) {
    EXPECT_EQ(ReadLongDescription(link), nullptr) << link;
    FreeLongDescription(link);
  }
  EXPECT_EQ(RecordCount(Dir().descriptions), 0);
}

// ChangeEntry on a record that a node changed since it was found: deleted
// and reused for another file, or the entry of the name moved.
TEST_F(LongDescriptionTest, ChangeEntryConfirmsTheNameUnderTheLock) {
  const RecordNumber a = Insert("A.ZIP");
  const RecordNumber b = Insert("B.ZIP");
  EntryChange count;
  count.apply = [](const FileEntryView& e) { e.setDownloads(e.downloads() + 1); };
  // Found at b, which now holds another file: the entry of the name is
  // found again.
  EXPECT_EQ(ChangeEntry(b, "A.ZIP", count), ChangeStatus::kChanged);
  EXPECT_EQ(ConstFileEntryView(ReadRec(Dir().entries, a).data()).downloads(), 1);
  EXPECT_EQ(ConstFileEntryView(ReadRec(Dir().entries, b).data()).downloads(), 0);
  ASSERT_TRUE(DeleteEntry("A.ZIP", false));
  // No entry of this name is left, so the call reports kGone and does not write to record a,
  // although a was valid when found.
  EXPECT_EQ(ChangeEntry(a, "A.ZIP", count), ChangeStatus::kGone);
  EXPECT_EQ(Status(a), 255);  // a freed record is left as it is
  EXPECT_TRUE(Check().ok()) << Problems(Check());
}

TEST_F(LongDescriptionTest, ChangeEntryReplacesTheChainAndMovesOnANewDate) {
  Lines old({"old"});
  const RecordNumber a = InsertWith("A.ZIP", WriteLongDescription(old.list));
  const RecordNumber b = Insert("B.ZIP", 95, 1, 1);
  // A.ZIP starts at the back, so the date 96, 2, 2 given below has to move it to the front.
  ASSERT_EQ(DateList(), (std::vector<RecordNumber>{b, a}));
  const int32_t oldFirst = ConstFileEntryView(ReadRec(Dir().entries, a).data()).longDescription();
  Lines fresh({"new", "lines"});
  EntryChange change;
  change.longDescription = fresh.list;
  change.date = PackedDate{96, 2, 2};
  ASSERT_EQ(ChangeEntry(a, "A.ZIP", change), ChangeStatus::kChanged);
  const auto entry = ReadRec(Dir().entries, a);
  const int32_t first = ConstFileEntryView(entry.data()).longDescription();
  // A different number shows that the new chain was written while the old one was still held; a
  // block released first could have been given out again.
  EXPECT_NE(first, oldFirst);
  EXPECT_EQ(Lines(ReadLongDescription(first)).text(), fresh.text());
  EXPECT_EQ(RefCount(oldFirst), 255);  // the old chain is released
  EXPECT_EQ(DateList(), (std::vector<RecordNumber>{a, b}));  // newest first
  // An empty list removes the long description.
  Lines none;
  EntryChange remove;
  remove.longDescription = none.list;
  ASSERT_EQ(ChangeEntry(a, "A.ZIP", remove), ChangeStatus::kChanged);
  EXPECT_EQ(ConstFileEntryView(ReadRec(Dir().entries, a).data()).longDescription(), 0);
  EXPECT_EQ(RefCount(first), 255);
  ExpectSoundFreeChain(Dir().descriptions);
  EXPECT_TRUE(Check().ok()) << Problems(Check());
}

struct LocationCase {
  const char* what;
  int ownPath;
  std::string filePath;  // "%" stands for the test folder
  bool wantOwn;
};
// GoogleTest calls this to show the parameter in its messages instead of raw bytes.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.what; }


class EntryLocationTest : public DirectoryTest, public ::testing::WithParamInterface<LocationCase> {};

// An own path is used only if ownPath is exactly 1 and the path names an existing directory that
// is not empty. Anything else falls back to the area's path.
TEST_P(EntryLocationTest, PicksTheDirectory) {
  namespace fs = std::filesystem;
  fs::create_directory(dir_ + "own");
  WriteFileBytes(dir_ + "own/GAME.ZIP", "x");
  fs::create_directory(dir_ + "empty");
  fs::create_directory(dir_ + "cwd");
  WriteFileBytes(dir_ + "cwd/OTHER.ZIP", "x");
  ScopedCwd cwd(dir_ + "cwd");  // holds a file: an empty own path must not use it
  std::string path = GetParam().filePath;
  if (!path.empty() && path[0] == '%') path = dir_ + path.substr(1);
  auto entry = Entry("GAME.ZIP");
  FileEntryView(entry.data()).setOwnPath(uint8_t(GetParam().ownPath));
  FileEntryView(entry.data()).setFilePath(path);
  std::string want = "AREA\\";
  if (GetParam().wantOwn) {
    want = path;
    // The result comes back normalised, so the expected path goes through the same step, whether
    // or not the case ends in a slash.
    NormalisePath(want);
  }
  EXPECT_EQ(EntryLocation("AREA\\", entry.data()), want) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EntryLocationTest,
    ::testing::Values(LocationCase{"own directory with a file", 1, "%own", true},
                      LocationCase{"own directory, trailing slash", 1, "%own/", true},
                      LocationCase{"ownPath 0 ignores the path", 0, "%own", false},
                      LocationCase{"ownPath 2 is not own", 2, "%own", false},
                      LocationCase{"empty own directory", 1, "%empty", false},
                      LocationCase{"missing own directory", 1, "%missing", false},
                      LocationCase{"empty own path", 1, "", false}));

class LockRefusingDos : public CaptureDos {
 public:
  // Refuses every lock but lets an unlock succeed, as if another node held the region for the
  // whole test.
  int LockRegion(int, bool unlock, int64_t, int64_t) override {
    return unlock ? 0 : kDosLockViolation;
  }
};

TEST_F(DirectoryTest, RefusedLockChangesNothing) {
  OpenFresh();
  Insert("A.ZIP");
  Lines lines({"text"});
  const auto entries = ReadFileBytes(EntryPath());
  const auto descriptions = ReadFileBytes(DescPath());
  LockRefusingDos dos;
  ScopedDos scoped(dos);
  // This setting outlives the test, so it is switched off again before the files are read back.
  MultinodeLocking() = true;
  auto e = Entry("B.ZIP");
  RecordNumber r = -1;
  EXPECT_FALSE(InsertEntry(e.data(), r, true));
  // On a refused lock r keeps its -1, unlike the duplicate name, where it becomes 0.
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(DeleteEntry("A.ZIP", true));
  EXPECT_EQ(WriteLongDescription(lines.list), 0);
  MultinodeLocking() = false;
  EXPECT_EQ(ReadFileBytes(EntryPath()), entries);
  EXPECT_EQ(ReadFileBytes(DescPath()), descriptions);
}

TEST_F(DirectoryTest, ExitStepClosesTheOpenDirectory) {
  OpenFresh();
  ASSERT_TRUE(Dir().entries.isOpen);
  CaptureDos dos;
  ScopedDos scoped(dos);
  // There is no CloseDirectory call here on purpose: running the exit chain alone has to close
  // both files.
  RunExitChain(0);
  EXPECT_FALSE(Dir().entries.isOpen);
  EXPECT_FALSE(Dir().descriptions.isOpen);
}

}  // namespace
}  // namespace fw::test
