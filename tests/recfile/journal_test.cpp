// The redo journal of a relink: its bytes, what counts as a whole one, and
// what finishing one does to a record file in each state a killed run can
// leave it in.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/coding.h"
#include "recfile/journal.h"
#include "recfile/recovery.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "tests/support/forwarding_dos.h"
#include "tests/support/testutil.h"

namespace fw::test {
namespace {

// Damaged bytes are written by their offsets.
using J = JournalLayout;
using JR = JournalRecordLayout;

TEST(Checksum, Crc32OfTheCheckString) {
  const std::string s = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0xCBF43926u);
  // Continued over two parts, the same.
  uint32_t part = Crc32(reinterpret_cast<const uint8_t*>(s.data()), 4);
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(s.data()) + 4, 5, part), 0xCBF43926u);
}

TEST(JournalPathTest, ExtensionReplaced) {
  EXPECT_EQ(JournalPath("/srv/bbs/areas/GAMES/GAMES.VT2"), "/srv/bbs/areas/GAMES/GAMES.FWJ");
  EXPECT_EQ(JournalPath("C:\\BBS\\FILES\\GAMES.VT2"), "C:\\BBS\\FILES\\GAMES.FWJ");
  EXPECT_EQ(JournalPath("GAMES"), "GAMES.FWJ");
  EXPECT_EQ(JournalPath("dir.d/GAMES"), "dir.d/GAMES.FWJ");
}

RelinkPlan TwoRecordPlan() {
  RelinkPlan p;
  for (int i = 0; i < kRelinkHeaderBytes; ++i) {
    p.headersBefore[i] = uint8_t(i);
    p.headersAfter[i] = uint8_t(100 + i);
  }
  for (RecordNumber r : {3, 9}) {
    RelinkChange& c = p.changes.emplace_back();
    c.record = r;
    for (int i = 0; i < kRelinkHeadBytes; ++i) {
      c.before[i] = uint8_t(r * 16 + i);
      c.after[i] = uint8_t(200 + i);
    }
  }
  return p;
}

TEST(JournalFormat, Bytes) {
  const RelinkPlan plan = TwoRecordPlan();
  const std::vector<uint8_t> got = EncodeJournal(32, 24, plan);

  std::vector<uint8_t> want = {'F', 'W', 'J', '1', 146, 0, 0, 0, 0, 0, 0, 0, 32, 0, 24, 0, 0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 24; ++i) want.push_back(uint8_t(i));
  for (int i = 0; i < 24; ++i) want.push_back(uint8_t(100 + i));
  for (int r : {3, 9}) {
    want.insert(want.end(), {uint8_t(r), 0, 0, 0});
    for (int i = 0; i < 17; ++i) want.push_back(uint8_t(r * 16 + i));
    for (int i = 0; i < 17; ++i) want.push_back(uint8_t(200 + i));
  }
  ASSERT_EQ(want.size(), 146u);
  const uint32_t crc = Crc32(want.data() + 12, want.size() - 12);
  for (int i = 0; i < 4; ++i) want[size_t(8 + i)] = uint8_t(crc >> (8 * i));
  EXPECT_EQ(got, want);

  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  RelinkPlan back;
  ASSERT_TRUE(DecodeJournal(got, recordSize, dataOffset, back));
  EXPECT_EQ(recordSize, 32);
  EXPECT_EQ(dataOffset, 24);
  EXPECT_EQ(EncodeJournal(recordSize, dataOffset, back), got);
}

// A journal that is cut short, longer, or changed anywhere is not whole.
struct Damage {
  const char* what;
  int cutTo;     // -1: not cut
  int flipAt;    // -1: no byte changed
  bool appended;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

class JournalDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(JournalDamage, IsNotWhole) {
  std::vector<uint8_t> bytes = EncodeJournal(32, 24, TwoRecordPlan());
  const Damage& d = GetParam();
  if (d.cutTo >= 0) bytes.resize(size_t(d.cutTo));
  if (d.flipAt >= 0) bytes[size_t(d.flipAt)] ^= 0x40;
  if (d.appended) bytes.push_back(0);
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  RelinkPlan plan;
  EXPECT_FALSE(DecodeJournal(bytes, recordSize, dataOffset, plan));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JournalDamage,
    ::testing::Values(Damage{"Empty", 0, -1, false}, Damage{"HeaderOnly", J::kSize, -1, false},
                      Damage{"LastByteMissing", 145, -1, false}, Damage{"HalfARecord", J::kSize + 20, -1, false},
                      Damage{"ByteAppended", -1, -1, true}, Damage{"Magic", -1, 0, false},
                      Damage{"Length", -1, J::kLength, false}, Damage{"Checksum", -1, J::kChecksum + 3, false},
                      Damage{"RecordSize", -1, J::kRecordSize, false}, Damage{"Count", -1, J::kCount, false},
                      Damage{"NewHeaders", -1, J::kHeadersAfter + 5, false},
                      Damage{"RecordNumber", -1, J::kSize + JR::kNumber, false},
                      Damage{"NewHead", -1, J::kSize + JR::kSize + JR::kAfter + 16, false}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.what); });

TEST(JournalFormat, RecordsOutOfOrderAreNotWhole) {
  RelinkPlan plan = TwoRecordPlan();
  std::swap(plan.changes[0], plan.changes[1]);
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  RelinkPlan back;
  EXPECT_FALSE(DecodeJournal(EncodeJournal(32, 24, plan), recordSize, dataOffset, back));
}

// A record file of ten 32-byte records, each record's bytes its number.
class FinishJournalTest : public ::testing::Test {
 protected:
  static constexpr int kRecords = 10, kSize = 32;
  void SetUp() override {
    ResetAllUnits();
    cwd_.emplace(tmp_.path());
    InitRecordFile(f_);
    SetRecordFilePath(f_, "AREA.VT2");
    SetRecordLayout(f_, kSize, TreeHeaderView::kSize);
    ASSERT_TRUE(CreateRecordFile(f_, 0));
    for (RecordNumber r = 1; r <= kRecords; ++r) {
      std::vector<uint8_t> rec(kSize, uint8_t(r));
      WriteRecord(f_, r, rec.data());
    }
    original_ = ReadFileBytes("AREA.VT2");
    // Records 2, 3, 4 and 7 relinked; the headers too.
    std::memcpy(plan_.headersBefore, original_.data(), kRelinkHeaderBytes);
    std::memcpy(plan_.headersAfter, original_.data(), kRelinkHeaderBytes);
    TreeHeaderView(plan_.headersAfter + FileHeaderView::kSize).setRoot(3);
    for (RecordNumber r : {2, 3, 4, 7}) {
      RelinkChange& c = plan_.changes.emplace_back();
      c.record = r;
      std::memset(c.before, r, kRelinkHeadBytes);
      std::memset(c.after, 0xA0 + r, kRelinkHeadBytes);
    }
    std::string want = original_;
    std::memcpy(want.data(), plan_.headersAfter, kRelinkHeaderBytes);
    for (const RelinkChange& c : plan_.changes) {
      std::memcpy(want.data() + RecordOffset(f_, c.record), c.after, kRelinkHeadBytes);
    }
    relinked_ = want;
  }
  void TearDown() override {
    CloseRecordFile(f_);
    cwd_.reset();
    ResetAllUnits();
  }
  void PlaceJournal(std::vector<uint8_t> bytes) {
    WriteFileBytes("AREA.FWJ", std::string(bytes.begin(), bytes.end()));
  }
  // The file's bytes with record r's head (or the headers, for 0) as it
  // becomes.
  void Relinked(std::string& bytes, RecordNumber r) {
    const size_t at = r == 0 ? 0 : size_t(RecordOffset(f_, r));
    const size_t n = r == 0 ? kRelinkHeaderBytes : kRelinkHeadBytes;
    std::memcpy(bytes.data() + at, relinked_.data() + at, n);
  }
  JournalOutcome Finish() {
    CloseRecordFile(f_);
    InitRecordFile(f_);
    SetRecordFilePath(f_, "AREA.VT2");
    EXPECT_TRUE(OpenRecordFile(f_));
    EXPECT_TRUE(Lock(f_, 0));
    JournalOutcome o = Recover(f_, RecoveryMode::kFinish, kRelinkJournal).relink;
    Unlock(f_);
    return o;
  }

  CaptureDos dos_;
  ScopedDos scoped_{dos_};
  TempDir tmp_;
  std::optional<ScopedCwd> cwd_;
  RecordFile f_;
  RelinkPlan plan_;
  std::string original_, relinked_;
};

TEST_F(FinishJournalTest, CommitWritesTheRelinkAndRemovesTheJournal) {
  std::string image = relinked_;
  ASSERT_TRUE(Lock(f_, 0));
  CommitRelink(f_, plan_, reinterpret_cast<const uint8_t*>(image.data()) + f_.dataOffset);
  Unlock(f_);
  EXPECT_EQ(ReadFileBytes("AREA.VT2"), relinked_);
  EXPECT_FALSE(FileExists("AREA.FWJ"));
  EXPECT_EQ(TreeHeaderInMemory(f_).root(), 3);
}

// The order in which the commit reaches the disk: the whole journal,
// synced, before the first record is written back; every record and the
// headers, synced, before the journal goes. Without the first sync a crash
// could leave written-back records and a journal still in the page cache
// only; without the second, a removed journal and records not yet on disk.
class OrderDos : public CaptureDos {
 public:
  std::vector<std::string> ops;
  int CreateNew(const std::string& p, int& h) override {
    const int rc = CaptureDos::CreateNew(p, h);
    if (rc == 0) journal_ = h;
    return rc;
  }
  int Write(int h, int64_t pos, const void* b, uint32_t n) override {
    ops.push_back("write " + Name(h));
    return CaptureDos::Write(h, pos, b, n);
  }
  int Commit(int h) override {
    ops.push_back("sync " + Name(h));
    return CaptureDos::Commit(h);
  }
  int Delete(const std::string& p) override {
    ops.push_back("delete " + p);
    return CaptureDos::Delete(p);
  }

 private:
  std::string Name(int h) const { return h == journal_ ? "AREA.FWJ" : "AREA.VT2"; }
  int journal_ = -1;
};

TEST_F(FinishJournalTest, CommitSyncsTheJournalBeforeTheWriteBackAndTheWriteBackBeforeTheRemoval) {
  std::string image = relinked_;
  ASSERT_TRUE(Lock(f_, 0));
  OrderDos order;
  {
    ScopedDos scoped(order);
    CommitRelink(f_, plan_, reinterpret_cast<const uint8_t*>(image.data()) + f_.dataOffset);
  }
  SetDos(&dos_);
  Unlock(f_);
  ASSERT_EQ(ReadFileBytes("AREA.VT2"), relinked_);
  // Runs of the same operation shown once.
  std::vector<std::string> seen;
  for (const std::string& op : order.ops)
    if (seen.empty() || seen.back() != op) seen.push_back(op);
  const std::vector<std::string> want = {"write AREA.FWJ", "sync AREA.FWJ", "write AREA.VT2",
                                         "sync AREA.VT2", "delete AREA.FWJ"};
  EXPECT_EQ(seen, want) << ::testing::PrintToString(order.ops);
}

// A whole journal is finished from every state a killed write-back can
// leave: nothing written yet, some runs written, all but the headers, all.
TEST_F(FinishJournalTest, WholeJournalIsFinishedFromEveryPartOfTheWriteBack) {
  const std::vector<std::vector<RecordNumber>> written = {{}, {2, 3, 4}, {2, 3, 4, 7}, {2, 3, 4, 7, 0}, {7}};
  for (const std::vector<RecordNumber>& done : written) {
    std::string state = original_;
    for (RecordNumber r : done) Relinked(state, r);
    WriteFileBytes("AREA.VT2", state);
    PlaceJournal(EncodeJournal(kSize, f_.dataOffset, plan_));
    EXPECT_EQ(Finish(), JournalOutcome::kFinished) << done.size();
    EXPECT_EQ(ReadFileBytes("AREA.VT2"), relinked_) << done.size();
    EXPECT_FALSE(FileExists("AREA.FWJ"));
  }
}

TEST_F(FinishJournalTest, JournalCutShortOrDamagedIsDroppedAndTheFileUntouched) {
  std::vector<uint8_t> whole = EncodeJournal(kSize, f_.dataOffset, plan_);
  for (size_t cut : {size_t(0), size_t(10), whole.size() / 2, whole.size() - 1}) {
    PlaceJournal(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
    EXPECT_EQ(Finish(), JournalOutcome::kDropped) << cut;
    EXPECT_EQ(ReadFileBytes("AREA.VT2"), original_);
    EXPECT_FALSE(FileExists("AREA.FWJ"));
  }
  // Longer than any journal of ten records can be.
  std::vector<uint8_t> huge = whole;
  huge.resize(J::kSize + 11 * JR::kSize, 0);
  PlaceJournal(huge);
  EXPECT_EQ(Finish(), JournalOutcome::kDropped);
  EXPECT_EQ(ReadFileBytes("AREA.VT2"), original_);
  EXPECT_FALSE(FileExists("AREA.FWJ"));
  std::vector<uint8_t> bad = whole;
  bad[J::kSize + JR::kAfter] ^= 1;
  PlaceJournal(bad);
  EXPECT_EQ(Finish(), JournalOutcome::kDropped);
  EXPECT_EQ(ReadFileBytes("AREA.VT2"), original_);
  EXPECT_FALSE(FileExists("AREA.FWJ"));
}

// A record or header changed since the journal was written (by a node that
// knows nothing of journals): finishing would undo that change, so nothing
// is written.
TEST_F(FinishJournalTest, FileChangedSinceIsLeftAsItIs) {
  struct Change {
    const char* what;
    int64_t at;
  };
  for (const Change& c : {Change{"a relinked record", RecordOffset(f_, 4) + 5},
                          Change{"the free chain head", FileHeaderLayout::kFirstFree},
                          Change{"the root", TreeHeaderView::kFileOffset}}) {
    std::string state = original_;
    Relinked(state, 2);
    state[size_t(c.at)] = char(0x5A);
    WriteFileBytes("AREA.VT2", state);
    PlaceJournal(EncodeJournal(kSize, f_.dataOffset, plan_));
    EXPECT_EQ(Finish(), JournalOutcome::kOvertaken) << c.what;
    EXPECT_EQ(ReadFileBytes("AREA.VT2"), state) << c.what;
    EXPECT_FALSE(FileExists("AREA.FWJ"));
  }
  // A journal of another layout, or of records beyond the file's end.
  PlaceJournal(EncodeJournal(kSize + 1, f_.dataOffset, plan_));
  WriteFileBytes("AREA.VT2", original_);
  EXPECT_EQ(Finish(), JournalOutcome::kOvertaken);
  RelinkPlan beyond = plan_;
  beyond.changes.back().record = kRecords + 1;
  PlaceJournal(EncodeJournal(kSize, f_.dataOffset, beyond));
  EXPECT_EQ(Finish(), JournalOutcome::kOvertaken);
  EXPECT_EQ(ReadFileBytes("AREA.VT2"), original_);
}

// Held by another node (a balance writing back): the quiet lock gives up
// after the usual retries with no error line and no status, and the
// journal is left to the run that holds the lock.
class BusyDos : public CaptureDos {
 public:
  int LockRegion(int, bool unlock, int64_t, int64_t) override { return unlock ? 0 : 33; }
};

TEST_F(FinishJournalTest, QuietLockThatCannotBeHadShowsNothing) {
  BusyDos busy;
  ScopedDos scoped(busy);
  MultinodeLocking() = true;
  IoStatus() = 0;
  EXPECT_FALSE(LockQuietly(f_));
  MultinodeLocking() = false;
  EXPECT_EQ(LockDepth(f_), 0);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(busy.out, "");
  EXPECT_GT(busy.ticksSlept, 0);  // it did wait
}

TEST_F(FinishJournalTest, NoJournalNothingDone) {
  EXPECT_EQ(Finish(), JournalOutcome::kNone);
  EXPECT_EQ(ReadFileBytes("AREA.VT2"), original_);
}

}  // namespace
}  // namespace fw::test
