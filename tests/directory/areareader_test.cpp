// The area reader: the header probe, the snapshot's orders, long
// descriptions and files path, damaged files, a killed balance's journal in
// each recovery mode, and files this user may only read.
#include "directory/areareader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "recfile/journal.h"
#include "tests/directory/dir_fixture.h"
#include "tests/support/forwarding_dos.h"

namespace fw::test {
namespace {

using E = FileEntryView;
constexpr int32_t kFirstRecord = DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize;

std::vector<std::string> Names(const AreaSnapshot& s) {
  std::vector<std::string> out;
  for (const ListedEntry& e : s.entries) out.push_back(EntryName(e.bytes.data()));
  return out;
}

// Answers every read/write open with "access denied", as for a user who may
// only read, and counts what would change a file.
class ReadOnlyDos : public ForwardingDos {
 public:
  int Open(const std::string& p, int& h, bool ro) override {
    if (!ro) return kDosAccessDenied;
    return ForwardingDos::Open(p, h, ro);
  }
  int Create(const std::string&, int&) override {
    ++changes;
    return kDosAccessDenied;
  }
  int Write(int, int64_t, const void*, uint32_t) override {
    ++changes;
    return kDosAccessDenied;
  }
  int LockRegion(int, bool, int64_t, int64_t) override {
    ++changes;
    return kDosAccessDenied;
  }
  int changes = 0;
};

class AreaReaderTest : public DirFixture {
 protected:
  // GAMMA (record 1, 1994), ALPHA (record 2, 1993, with a long
  // description), BETA (record 3, 1995) and a deleted DELTA (record 4).
  void MakeArea() {
    OpenFresh("/srv/files/games/");
    Insert("GAMMA", 94);
    auto alpha = Entry("ALPHA", 93);
    Lines lines({"first line", "second line"});
    FileEntryView(alpha.data()).setLongDescription(WriteLongDescription(lines.list));
    RecordNumber r = 0;
    ASSERT_TRUE(InsertEntry(alpha.data(), r, true));
    Insert("BETA", 95);
    Insert("DELTA", 96);
    ASSERT_TRUE(DeleteEntry("DELTA", true));
    CloseDirectory();
  }

  SnapshotStatus Read(EntryOrder order, bool withLong = false, Recovery recovery = Recovery::kFinish) {
    SnapshotRequest request;
    request.order = order;
    request.longDescriptions = withLong;
    request.recovery = recovery;
    return ReadAreaSnapshot(dir_, kArea, request, snap_);
  }

  // Entry record r's bytes at `offset` replaced by the 32-bit value v.
  void PokeEntry(RecordNumber r, int offset, int32_t v) {
    std::string bytes = ReadFileBytes(EntryPath());
    const size_t at = size_t(kFirstRecord) + size_t(r - 1) * E::kSize + size_t(offset);
    std::memcpy(bytes.data() + at, &v, sizeof v);
    WriteFileBytes(EntryPath(), bytes);
  }

  AreaSnapshot snap_;
};

TEST_F(AreaReaderTest, EachOrderMeetsTheEntriesInUseOnce) {
  MakeArea();
  const struct {
    EntryOrder order;
    std::vector<std::string> names;
  } cases[] = {
      {EntryOrder::kRecords, {"GAMMA", "ALPHA", "BETA"}},
      {EntryOrder::kNames, {"ALPHA", "BETA", "GAMMA"}},
      {EntryOrder::kTree, {"ALPHA", "BETA", "GAMMA"}},
      {EntryOrder::kDateList, {"BETA", "GAMMA", "ALPHA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.order));
    ASSERT_EQ(Read(c.order), SnapshotStatus::kRead);
    EXPECT_EQ(Names(snap_), c.names);
    EXPECT_EQ(snap_.filesPath, "/srv/files/games/");
    EXPECT_FALSE(snap_.readOnly);
    for (const ListedEntry& e : snap_.entries) EXPECT_TRUE(e.longLines.empty());
  }
}

TEST_F(AreaReaderTest, LongDescriptionsOnlyWhenAskedAndOnlyInRange) {
  MakeArea();
  ASSERT_EQ(Read(EntryOrder::kNames, true), SnapshotStatus::kRead);
  ASSERT_EQ(snap_.entries.size(), 3u);
  EXPECT_EQ(snap_.entries[0].longLines, (std::vector<std::string>{"first line", "second line"}));
  EXPECT_EQ(snap_.entries[0].record, 2);
  EXPECT_TRUE(snap_.descriptionTrouble.empty());

  // A link beyond the description file is left out, the entry kept.
  PokeEntry(2, FileEntryLayout::kLongDescription, 77777);
  ASSERT_EQ(Read(EntryOrder::kNames, true), SnapshotStatus::kRead);
  EXPECT_EQ(Names(snap_), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
  EXPECT_TRUE(snap_.entries[0].longLines.empty());

  // A description file of another layout is named, the entries read.
  WriteFileBytes(DescPath(), std::string(5, '\0'));
  ASSERT_EQ(Read(EntryOrder::kNames, true), SnapshotStatus::kRead);
  EXPECT_EQ(snap_.entries.size(), 3u);
  EXPECT_NE(snap_.descriptionTrouble.find("too short for the 12-byte header"), std::string::npos)
      << snap_.descriptionTrouble;
  // A missing one is no trouble.
  std::filesystem::remove(DescPath());
  ASSERT_EQ(Read(EntryOrder::kNames, true), SnapshotStatus::kRead);
  EXPECT_TRUE(snap_.descriptionTrouble.empty());
}

// Links that loop or point beyond the file end no walk and repeat no entry.
TEST_F(AreaReaderTest, DamagedLinksEndEveryWalk) {
  MakeArea();
  PokeEntry(3, FileEntryLayout::kNext, 3);      // BETA, the date list's head, names itself
  PokeEntry(2, FileEntryLayout::kLeft, 99999);  // beyond the file
  PokeEntry(1, FileEntryLayout::kLeft, 1);      // the root is its own left child
  ASSERT_EQ(Read(EntryOrder::kDateList), SnapshotStatus::kRead);
  EXPECT_EQ(Names(snap_), (std::vector<std::string>{"BETA"}));
  ASSERT_EQ(Read(EntryOrder::kTree), SnapshotStatus::kRead);
  EXPECT_LE(snap_.entries.size(), 3u);
  ASSERT_EQ(Read(EntryOrder::kNames), SnapshotStatus::kRead);
  EXPECT_EQ(Names(snap_), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
}

TEST_F(AreaReaderTest, AFileTheProbeRefusesIsNotOpened) {
  ASSERT_EQ(Read(EntryOrder::kNames), SnapshotStatus::kMissing);
  MakeArea();
  const std::string good = ReadFileBytes(EntryPath());
  struct Case {
    const char* what;
    std::string bytes;
    const char* problem;
  };
  std::string otherSize = good;
  otherSize[2] = char(200);
  otherSize[3] = 0;
  std::string farOffset = good;
  const int32_t far = 1 << 30;
  std::memcpy(farOffset.data() + 4, &far, 4);
  std::string lowOffset = good;
  const int32_t low = 12;
  std::memcpy(lowOffset.data() + 4, &low, 4);
  const Case cases[] = {
      {"empty", "", "the file has 0 bytes, too short for the 12-byte header"},
      {"short", good.substr(0, 11), "the file has 11 bytes, too short"},
      {"record size", otherSize, "header: record size 200, not 256"},
      {"offset beyond the end", farOffset, "header: data offset 1073741824 does not lie between 268"},
      {"offset inside the header", lowOffset, "header: data offset 12 does not lie between 268"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(EntryPath(), c.bytes);
    EXPECT_EQ(Read(EntryOrder::kNames), SnapshotStatus::kDamaged);
    EXPECT_EQ(snap_.probe.state, HeaderState::Damaged);
    EXPECT_NE(snap_.probe.problem.find(c.problem), std::string::npos) << snap_.probe.problem;
    EXPECT_EQ(ReadFileBytes(EntryPath()), c.bytes);  // left as it was
  }
  // A partial last record is read past, and counted by the probe.
  WriteFileBytes(EntryPath(), good + std::string(100, 'x'));
  EXPECT_EQ(Read(EntryOrder::kNames), SnapshotStatus::kRead);
  EXPECT_EQ(snap_.probe.partialBytes, 100);
  EXPECT_EQ(snap_.entries.size(), 3u);
}

class AreaReaderJournal : public AreaReaderTest {
 protected:
  // A balance killed after its journal was synced: the journal moves the
  // date list's head from BETA (record 3) to GAMMA (record 1).
  void LeaveJournal() {
    MakeArea();
    const std::string bytes = ReadFileBytes(EntryPath());
    RelinkPlan plan;
    std::memcpy(plan.headersBefore, bytes.data(), kRelinkHeaderBytes);
    std::memcpy(plan.headersAfter, bytes.data(), kRelinkHeaderBytes);
    TreeHeaderView(plan.headersAfter + FileHeaderView::kSize).setListHead(1);
    const std::vector<uint8_t> journal = EncodeJournal(E::kSize, kFirstRecord, plan);
    WriteFileBytes(JournalPath(EntryPath()), std::string(journal.begin(), journal.end()));
  }
};

TEST_F(AreaReaderJournal, FinishModeFinishesAKilledBalance) {
  LeaveJournal();
  ASSERT_EQ(Read(EntryOrder::kDateList), SnapshotStatus::kRead);
  EXPECT_EQ(Names(snap_), (std::vector<std::string>{"GAMMA", "ALPHA"}));
  EXPECT_FALSE(snap_.leftBehind);
  EXPECT_FALSE(std::filesystem::exists(JournalPath(EntryPath())));
}

TEST_F(AreaReaderJournal, ReportOnlyLeavesItAndSaysSo) {
  LeaveJournal();
  const std::string before = ReadFileBytes(EntryPath());
  ASSERT_EQ(Read(EntryOrder::kDateList, false, Recovery::kReportOnly), SnapshotStatus::kRead);
  EXPECT_TRUE(snap_.leftBehind);
  EXPECT_EQ(Names(snap_), (std::vector<std::string>{"BETA", "GAMMA", "ALPHA"}));
  EXPECT_TRUE(std::filesystem::exists(JournalPath(EntryPath())));
  EXPECT_EQ(ReadFileBytes(EntryPath()), before);
}

// A user who may only read: the files are opened read-only, nothing is
// locked, created or written, the journal is left, and the area is read.
TEST_F(AreaReaderJournal, ReadOnlyFilesAreReadWithoutAnyChange) {
  LeaveJournal();
  const std::string before = ReadFileBytes(EntryPath());
  ReadOnlyDos dos;
  ScopedDos scoped(dos);
  for (Recovery mode : {Recovery::kFinish, Recovery::kReportOnly, Recovery::kReadAsFinished}) {
    SCOPED_TRACE(int(mode));
    ASSERT_EQ(Read(EntryOrder::kNames, true, mode), SnapshotStatus::kRead);
    EXPECT_TRUE(snap_.readOnly);
    EXPECT_TRUE(snap_.leftBehind);
    EXPECT_EQ(Names(snap_), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
    EXPECT_EQ(snap_.entries[0].longLines, (std::vector<std::string>{"first line", "second line"}));
    EXPECT_TRUE(snap_.descriptionTrouble.empty()) << snap_.descriptionTrouble;
    EXPECT_EQ(IoStatus(), 0);
  }
  EXPECT_EQ(dos.changes, 0);
  EXPECT_EQ(ReadFileBytes(EntryPath()), before);
  EXPECT_TRUE(std::filesystem::exists(JournalPath(EntryPath())));
}

TEST_F(AreaReaderTest, OpenForReadingFallsBackOnlyOnAccessDenied) {
  MakeArea();
  RecordFile f;
  InitRecordFile(f);
  SetRecordFilePath(f, EntryPath());
  bool readOnly = true;
  ASSERT_TRUE(OpenForReading(f, readOnly));
  EXPECT_FALSE(readOnly);
  EXPECT_TRUE(LockForReading(f, readOnly));
  EXPECT_TRUE(IsLocked(f));
  EXPECT_EQ(ReadFilesPath(f), "/srv/files/games/");
  UnlockForReading(f, readOnly);
  CloseRecordFile(f);
  {
    ReadOnlyDos dos;
    ScopedDos scoped(dos);
    ASSERT_TRUE(OpenForReading(f, readOnly));
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(f.recordSize, E::kSize);
    EXPECT_EQ(f.dataOffset, kFirstRecord);
    EXPECT_TRUE(LockForReading(f, readOnly));
    EXPECT_TRUE(IsLocked(f));  // shared: the exclusive kind would count as a change
    EXPECT_EQ(ReadFilesPath(f), "/srv/files/games/");
    UnlockForReading(f, readOnly);
    CloseRecordFile(f);
    EXPECT_EQ(dos.changes, 0);
  }
  EXPECT_EQ(PeekFilesPath(EntryPath()), "/srv/files/games/");
  EXPECT_EQ(PeekFilesPath(dir_ + "NOSUCH.VT2"), "");
  SetRecordFilePath(f, dir_ + "NOSUCH.VT2");
  EXPECT_FALSE(OpenForReading(f, readOnly));
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
  IoStatus() = 0;
}

}  // namespace
}  // namespace fw::test
