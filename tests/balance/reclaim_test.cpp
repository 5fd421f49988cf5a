// Leaked description blocks: the leak note's codec, and the rule that a
// block is given back only when two balances at least the note's age apart
// find it unreached with the same bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "balance/balancer.h"
#include "balance/rebuild.h"
#include "balance/reclaim.h"
#include "tests/balance/balance_fixture.h"

namespace fw::test {
namespace {

TEST(LeakNote, WholeNotesRoundTripAndAnythingElseIsRefused) {
  LeakNote note;
  note.blocks = {{2, 0xAABBCCDD, 100}, {7, 1, 200}};
  const std::vector<uint8_t> bytes = EncodeLeakNote(note);
  ASSERT_EQ(bytes.size(), size_t(LeakNoteView::kSize + 2 * LeakLineView::kSize));
  LeakNote back;
  ASSERT_TRUE(DecodeLeakNote(bytes, 7, back));
  EXPECT_EQ(back.blocks, note.blocks);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t most;
  };
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1), longer = bytes, flipped = bytes, magic = bytes;
  longer.push_back(0);
  flipped[LeakNoteView::kSize + LeakLineView::kSize] ^= 1;
  magic[3] = '2';
  LeakNote unordered;
  unordered.blocks = {{7, 0, 0}, {2, 0, 0}};
  LeakNote zero;
  zero.blocks = {{0, 0, 0}};
  const Case cases[] = {
      {"cut short", cut, 7},          {"longer than its count", longer, 7},
      {"a line changed", flipped, 7}, {"another magic", magic, 7},
      {"a block beyond the file", bytes, 6}, {"not ascending", EncodeLeakNote(unordered), 7},
      {"block 0", EncodeLeakNote(zero), 7}, {"empty bytes", {}, 7},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(DecodeLeakNote(c.bytes, c.most, back)) << c.what;
  }
}

class ReclaimTest : public BalanceFixture {
 protected:
  // Six entries, one with a linked chain; a chain of its own that no entry
  // reaches (as a node killed between writing and linking it leaves it).
  void SetUp() override {
    BalanceFixture::SetUp();
    const char* names[] = {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP", "FOUR.ZIP", "FIVE.ZIP", "SIX.ZIP"};
    for (RecordNumber r = 1; r <= 6; ++r) Put(r, MakeEntry(names[r - 1], Day{1995, 5, int(r)}));
    Record e = Get(1);
    linked_ = WriteDescription({"linked"});
    FileEntryView(e.data()).setLongDescription(linked_);
    Put(1, e);
    leaked_ = WriteDescription({"nobody links this"});
    ASSERT_NE(leaked_, linked_);
  }
  bool InUse(RecordNumber b) { return Block(GetBlock(b)).refCount() != DescriptionBlockView::kFreeBlock; }
  std::string Note() const { return LeakNotePath(Blocks().path()); }

  int32_t linked_ = 0, leaked_ = 0;
};

TEST_F(ReclaimTest, OneBalanceOnlyNotesTheLeakAndAYoungNoteGivesNothingBack) {
  BalanceDirectory();
  EXPECT_TRUE(InUse(leaked_));
  ASSERT_TRUE(std::filesystem::exists(Note()));
  // The clock stands still: the note is younger than its age.
  BalanceDirectory();
  EXPECT_TRUE(InUse(leaked_));
  EXPECT_TRUE(InUse(linked_));
  EXPECT_EQ(ReadDescription(linked_), std::vector<std::string>{"linked"});
}

TEST_F(ReclaimTest, AnOldEnoughNoteGivesTheBlockBackOntoTheFreeChain) {
  BalanceDirectory();
  Rebuild().leakNoteAge = 0;
  BalanceDirectory();
  EXPECT_FALSE(InUse(leaked_));
  EXPECT_TRUE(InUse(linked_));
  EXPECT_EQ(FreeChain(Blocks()), MarkedFree(Blocks()));
  EXPECT_FALSE(std::filesystem::exists(Note())) << "nothing is left to note";
  EXPECT_EQ(ReadDescription(linked_), std::vector<std::string>{"linked"});
}

TEST_F(ReclaimTest, ABlockLinkedOrChangedSinceTheNoteIsKept) {
  BalanceDirectory();
  Rebuild().leakNoteAge = 0;
  // A node links the chain it had written: it is reached now.
  Record e = Get(2);
  FileEntryView(e.data()).setLongDescription(leaked_);
  Put(2, e);
  BalanceDirectory();
  EXPECT_TRUE(InUse(leaked_));
  EXPECT_FALSE(std::filesystem::exists(Note()));
  // Unlinked again and noted, then its bytes change before the next look.
  FileEntryView(e.data()).setLongDescription(0);
  Put(2, e);
  BalanceDirectory();
  Record b = GetBlock(leaked_);
  DescriptionBlockView(b.data()).setText("rewritten");
  PutBlock(leaked_, b);
  BalanceDirectory();
  EXPECT_TRUE(InUse(leaked_)) << "a block whose bytes changed is a new one";
  BalanceDirectory();
  EXPECT_FALSE(InUse(leaked_));
}

TEST_F(ReclaimTest, ANoteThatIsALinkIsNeverWrittenThroughAndGivesNothingBack) {
  const std::string victim = "victim";
  WriteFileBytes(victim, "keep");
  std::filesystem::create_symlink(victim, Note());
  Rebuild().leakNoteAge = 0;
  BalanceDirectory();
  BalanceDirectory();
  EXPECT_TRUE(InUse(leaked_));
  EXPECT_EQ(ReadFileBytes(victim), "keep");
}

}  // namespace
}  // namespace fw::test
