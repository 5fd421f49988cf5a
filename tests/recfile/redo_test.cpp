// Redo journal of locked changes: the record's bytes, the points of a
// write-back it accepts, and a change cut off after each of its writes in
// turn, which the next open of the file finishes, or leaves alone when a
// node changed the file since.
#include <gtest/gtest.h>

#include <filesystem>

#include "recfile/journal.h"
#include "recfile/freechain.h"
#include "recfile/list.h"
#include "recfile/tree.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

std::vector<uint8_t> B(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Two regions: 4 bytes at 10 (the last two past the end of the file) and
// 2 bytes at 100, made by three writes, the first and last over the same
// bytes.
RedoRecord Sample() {
  RedoRecord r;
  r.fileLength = 12;
  r.regions = {{10, 4, B("ab")}, {100, 2, B("wx")}};
  r.writes = {{10, B("12")}, {100, B("WX")}, {10, B("ABCD")}};
  return r;
}

TEST(RedoRecordBytes, WholeRecordOnlyIsRead) {
  const std::vector<uint8_t> bytes = EncodeRedo(Sample());
  RedoRecord back;
  ASSERT_TRUE(DecodeRedo(bytes, back));
  EXPECT_EQ(RedoAfter(back), (std::vector<std::vector<uint8_t>>{B("ABCD"), B("WX")}));
  // Bytes of an older, longer record behind it are not part of it.
  std::vector<uint8_t> longer = bytes;
  longer.insert(longer.end(), 50, 0x5A);
  EXPECT_TRUE(DecodeRedo(longer, back));
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeRedo(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)), back)) << n;
  }
  for (size_t at : {size_t(0), size_t(13), bytes.size() - 1}) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at] ^= 0x40;
    EXPECT_FALSE(DecodeRedo(damaged, back)) << at;
  }
  // A write outside the regions, or a region byte no write makes.
  RedoRecord outside = Sample();
  outside.writes.push_back({101, B("zz")});
  EXPECT_FALSE(DecodeRedo(EncodeRedo(outside), back));
  RedoRecord unmade = Sample();
  unmade.writes.pop_back();
  EXPECT_FALSE(DecodeRedo(EncodeRedo(unmade), back));
}

TEST(RedoRecordFits, EveryPointOfTheWriteBackAndNothingElse) {
  const RedoRecord r = Sample();
  struct Case {
    const char* what;
    std::string first, second;
    bool fits;
  } cases[] = {
      {"before", "ab", "wx", true},
      {"after one write", "12", "wx", true},
      {"after two writes", "12", "WX", true},
      {"after all", "ABCD", "WX", true},
      {"the second write cut short", "12", "Wx", true},
      {"the last write cut short, the file not grown yet", "AB", "WX", true},
      {"the last write cut short, the file grown by one", "ABC", "WX", true},
      {"a node's change", "ab", "wQ", false},
      {"a mix no order of the writes makes", "AB", "wx", false},
      {"the file shorter than before", "a", "wx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedoFits(r, {B(c.first), B(c.second)}), c.fits) << c.what;
  }
}

// After a power loss any of the writes may be lost and the rest torn: every
// byte old, a write's, or a zero where the file had none.
TEST(RedoRecordFits, AnyOrderAcceptsEveryMixOfTheWritesAndNothingElse) {
  const RedoRecord r = Sample();
  struct Case {
    const char* what;
    std::string first, second;
    bool fits;
  } cases[] = {
      {"before", "ab", "wx", true},
      {"after all", "ABCD", "WX", true},
      {"the last write only", "AB", "wx", true},
      {"the first write only, the second torn", "12", "wX", true},
      {"bytes of different writes side by side", "1B", "Wx", true},
      {"a lost append below a later one", std::string("AB\0D", 4), "WX", true},
      {"the grown part with a byte no write makes", "ABZ", "WX", false},
      {"a node's change", "ab", "wQ", false},
      {"a zero over an old byte", std::string("a\0", 2), "wx", false},
      {"the file shorter than before", "a", "wx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedoFitsAnyOrder(r, {B(c.first), B(c.second)}), c.fits) << c.what;
  }
  EXPECT_FALSE(RedoFitsAnyOrder(r, {B("ab")})) << "a region missing";
}

// A change under the lock is cut off after each of its writes in turn (the
// writes after the cut are answered as done but never made, as a kill
// leaves them); the next open finds the file as before or as after.
class RedoCuts : public RecordFileTest {
 protected:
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
  // Runs the change with the writes after the first `cut` not made, and
  // leaves the files as a kill there would: the journal is not removed.
  void CutChange(size_t cut) {
    dos_.watch = -1;  // the journal's writes are cut too
    size_t made = 0;
    dos_.onWrite = [&](int64_t, uint32_t) { return made++ < cut ? -1 : 0; };
    Change();
    dos_.onWrite = nullptr;
    const std::string file = Bytes();
    const bool journal = std::filesystem::exists(Journal());
    const std::string kept = journal ? ReadFileBytes(Journal()) : "";
    CloseRecordFile(f_);
    PutBytes(file);
    if (journal) WriteFileBytes(Journal(), kept);
  }
};

TEST_F(RedoCuts, TheNextOpenFinishesEveryCutAndRemovesTheJournal) {
  Create(0);
  const std::string before = Bytes();
  Change();
  const std::string after = Bytes();
  const size_t writes = dos_.writes.size();
  ASSERT_GT(writes, 2u);
  EXPECT_TRUE(std::filesystem::exists(Journal()));  // kept open until the close
  CloseRecordFile(f_);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  int finished = 0;
  for (size_t cut = 0; cut <= writes; ++cut) {
    SCOPED_TRACE("cut after write " + std::to_string(cut));
    PutBytes(before);
    std::filesystem::remove(Journal());
    Reopen();
    CutChange(cut);
    const std::string left = Bytes();
    Reopen();
    const std::string now = Bytes();
    EXPECT_TRUE(now == before || now == after) << "neither before nor after";
    finished += now == after && left != after;
    EXPECT_TRUE(Check().ok()) << Problems(Check());
    CloseRecordFile(f_);
    EXPECT_FALSE(std::filesystem::exists(Journal()));
  }
  EXPECT_GT(finished, 2);
}

TEST_F(RedoCuts, AFileChangedSinceIsLeftAsItIs) {
  Create(0);
  const std::string before = Bytes();
  Change();
  const std::string after = Bytes();
  CloseRecordFile(f_);
  PutBytes(before);
  Reopen();
  CutChange(2);  // the journal and one write
  ASSERT_EQ(ReadFileBytes(Journal()).substr(0, 4), "FWR1");  // a whole record left behind
  // A node writes the tree header meanwhile: the record no longer fits.
  PokeI32(12 + 8, 99);
  const std::string changed = Bytes();
  Reopen();
  EXPECT_EQ(Bytes(), changed);
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

}  // namespace
}  // namespace fw::test
