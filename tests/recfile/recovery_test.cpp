// Recovery of a redo record left behind: cleared after every change, never
// written through a link, finished only when a real change could have made
// it, and looked at without a write in report and read-as-finished modes.
#include <gtest/gtest.h>

#include <filesystem>

#include "recfile/held.h"
#include "recfile/list.h"
#include "recfile/recovery.h"
#include "recfile/tree.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> B(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class Recovery : public RecordFileTest {
 protected:
  // One locked change of many writes (tree and list inserts).
  void Change() {
    ASSERT_TRUE(Lock(f_, 15));
    for (int32_t key : {50, 30, 70, 20}) {
      std::vector<uint8_t> rec = MakeRecord(key, key % 7);
      RecordNumber r = 0;
      TreeInsert(f_, rec.data(), KeyCompareFn, 0, r);
      ListInsert(f_, rec.data(), StampCompareFn, r);
    }
    Unlock(f_);
  }
  std::string Journal() const { return RedoJournalPath(Path()); }
  // The change killed right after its record reached the journal: the file
  // as before, the record whole beside it.
  void KilledAfterTheRecord() {
    dos_.watch = -1;
    size_t made = 0;
    dos_.onWrite = [&](int64_t, uint32_t) { return made++ < 1 ? -1 : 0; };
    Change();
    dos_.onWrite = nullptr;
    const std::string file = Bytes();
    const std::string kept = ReadFileBytes(Journal());
    CloseRecordFile(f_);
    PutBytes(file);
    WriteFileBytes(Journal(), kept);
  }
  void PutRecord(const RedoRecord& r) {
    const std::vector<uint8_t> bytes = EncodeRedo(r);
    WriteFileBytes(Journal(), std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(Recovery, TheRecordIsClearedOnceTheChangeIsOnDisk) {
  Create(0);
  Change();
  const std::string after = Bytes();
  // The journal stays open for the next change, its record cleared: a run
  // opening the file now must find nothing to finish.
  ASSERT_TRUE(fs::exists(Journal()));
  EXPECT_EQ(ReadFileBytes(Journal()).substr(0, 4), std::string(4, '\0'));
  RecordFile other;
  InitRecordFile(other);
  SetRecordFilePath(other, Path());
  ASSERT_TRUE(OpenRecordFile(other));
  EXPECT_FALSE(Recover(other, RecoveryMode::kReport).Any());
  CloseRecordFile(other);
  EXPECT_EQ(Bytes(), after);
}

TEST_F(Recovery, AJournalThatIsALinkIsNeverWrittenThrough) {
  Create(0);
  const std::string victim = (fs::path(Path()).parent_path() / "victim").string();
  WriteFileBytes(victim, "precious");
  fs::create_symlink(victim, Journal());
  testing::internal::CaptureStderr();
  Change();  // goes out without a journal, as on a full disk
  CloseRecordFile(f_);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is a link or has another name"), std::string::npos) << err;
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(Journal()));
  Reopen();
  EXPECT_TRUE(Check().ok()) << Problems(Check());
  EXPECT_EQ(ReadFileBytes(victim), "precious");
}

TEST_F(Recovery, ARecordNoChangeCouldMakeIsDroppedAndNothingGrows) {
  Create(2);
  const std::string before = Bytes();
  const int64_t length = int64_t(before.size());
  struct Case {
    const char* what;
    RedoRecord record;
  } cases[] = {
      {"a region beyond the end", {length, {{int64_t{1} << 31, 4, {}}}, {{int64_t{1} << 31, B("GROW")}}}},
      {"for a longer file", {length + 100, {{length + 50, 2, {}}}, {{length + 50, B("xx")}}}},
      {"old bytes that do not fit the length", {length, {{0, 4, B("ab")}}, {{0, B("abcd")}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseRecordFile(f_);
    PutBytes(before);
    PutRecord(c.record);
    testing::internal::CaptureStderr();
    Reopen();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a change this file could have had"), std::string::npos) << err;
    EXPECT_EQ(Bytes(), before);
    CloseRecordFile(f_);
    EXPECT_FALSE(fs::exists(Journal()));
  }
}

TEST_F(Recovery, AJournalLongerThanAnyRecordIsNotRead) {
  Create(2);
  const std::string before = Bytes();
  CloseRecordFile(f_);
  // 256 MiB, sparse, behind a whole-looking header.
  WriteFileBytes(Journal(), "FWR1");
  fs::resize_file(Journal(), uintmax_t{256} << 20);
  testing::internal::CaptureStderr();
  Reopen();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("longer than any change writes"), std::string::npos) << err;
  EXPECT_EQ(Bytes(), before);
  CloseRecordFile(f_);
  EXPECT_FALSE(fs::exists(Journal()));
}

TEST_F(Recovery, ACodecRefusesMoreThanOneChangeWrites) {
  const size_t most = kRedoMostWriteBytes;
  for (size_t n : {most, most + 1}) {
    RedoRecord r;
    r.fileLength = 0;
    r.regions = {{0, uint32_t(n), {}}};
    r.writes = {{0, std::vector<uint8_t>(n, 'x')}};
    RedoRecord back;
    EXPECT_EQ(DecodeRedo(EncodeRedo(r), back), n == most) << n;
  }
}

TEST_F(Recovery, ReportAndReadAsFinishedWriteNothing) {
  Create(0);
  const std::string before = Bytes();
  Change();
  const std::string after = Bytes();
  CloseRecordFile(f_);
  PutBytes(before);
  fs::remove(Journal());
  Reopen();
  KilledAfterTheRecord();
  ASSERT_EQ(Bytes(), before);
  const std::string record = ReadFileBytes(Journal());

  // Report mode on open does nothing; under the lock it says what
  // finishing would do.
  SetRecoveryOnOpen(RecoveryMode::kReport);
  Reopen();
  ASSERT_TRUE(Lock(f_, 0));
  EXPECT_EQ(Recover(f_, RecoveryMode::kReport).redo, JournalOutcome::kFinished);
  Unlock(f_);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(ReadFileBytes(Journal()), record);

  // Read as finished: the reads see the file as after, the disk stays.
  EXPECT_EQ(Recover(f_, RecoveryMode::kReadFinished, kRedoRecord).redo, JournalOutcome::kFinished);
  std::string seen(after.size(), '\0');
  ReadAt(f_.file, seen.data(), 0, uint32_t(seen.size()));
  EXPECT_EQ(seen, after);
  EXPECT_EQ(FileLength(f_.file), int64_t(after.size()));
  EXPECT_TRUE(Check().ok()) << Problems(Check());
  CloseRecordFile(f_);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(ReadFileBytes(Journal()), record);

  // A writer finishes it.
  SetRecoveryOnOpen(RecoveryMode::kFinish);
  Reopen();
  EXPECT_EQ(Bytes(), after);
  CloseRecordFile(f_);
  EXPECT_FALSE(fs::exists(Journal()));
}

}  // namespace
}  // namespace fw::test
