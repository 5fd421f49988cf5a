/*
 * Checks a list of text lines that keeps each line in a store block of its own, as a length byte
 * followed by the text. The tests follow a line from allocation through writing and reading to
 * release, and look at the store's free ranges to see that the blocks come back. The store has to
 * be running before a list is made, and the list must be disposed of before the store stops.
 */
#include <gtest/gtest.h>

#include <string>

#include "directory/textlines.h"
#include "host/console.h"
#include "memory/ems.h"
#include "memory/vstore.h"
#include "tests/support/testutil.h"
#include "tests/support/units.h"

namespace fw {
namespace {

class LineListTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }
  // The list goes first, since its blocks belong to the store. It may be null here, after a test
  // that disposed of it.
  void TearDown() override {
    DisposeLineList(list_);
    test::StopStore();
  }
  void Start(int emsPages) {
    test::StartStore(emsPages);
    list_ = NewLineList();
    ASSERT_NE(list_, nullptr);
  }
  // The raw bytes of line i's block.
  std::string Block(int i) {
    // Lines are numbered from 1, the handles from 0.
    VsHandle h = list_->handles[i - 1];
    std::string bytes(size_t(VsBlockSize(h)), '\0');
    VsReadAll(h, bytes.data());
    return bytes;
  }

  test::TempDir dir_;
  // Must follow dir_, whose path it is built from. Members are destroyed in reverse order, so it
  // also ends first.
  test::ScopedCwd cwd_{dir_.path()};
  TextLineList* list_ = nullptr;
};

TEST_F(LineListTest, NewListIsEmptyAndDisposingItUsesNoStore) {
  Start(0);
  EXPECT_EQ(list_->count, 0);
  EXPECT_EQ(list_->heading, nullptr);
  for (VsHandle h : list_->handles) ASSERT_EQ(h, 0);
  DisposeLineList(list_);
  EXPECT_EQ(list_, nullptr);
  EXPECT_FALSE(VsTempFileOpen());
  EXPECT_TRUE(VsFreeRanges().empty());
}

TEST_F(LineListTest, EachLineGetsABlockSizedForItsText) {
  struct Case {
    std::string text;
    int32_t blockSize;
    std::string kept;
  };
  const std::string s255(255, 'x');
  // A block holds the length byte plus at least 77 characters, so texts up to 77 take 78 bytes and
  // a text of 78 takes 79. Text beyond 255 is cut, as one byte holds the length.
  const Case cases[] = {
      {"", 78, ""},
      {"  lead and trail  ", 78, "  lead and trail  "},
      {std::string(77, 'a'), 78, std::string(77, 'a')},
      {std::string(78, 'b'), 79, std::string(78, 'b')},
      {"\t" + std::string(198, 'c') + " ", 201, "\t" + std::string(198, 'c') + " "},
      {s255, 256, s255},
      {s255 + "cut", 256, s255},
  };
  Start(0);
  for (const Case& c : cases) AddLine(list_, c.text);
  ASSERT_EQ(list_->count, int16_t(std::size(cases)));
  for (int i = 1; i <= list_->count; ++i) {
    const Case& c = cases[i - 1];
    SCOPED_TRACE(i);
    ASSERT_NE(list_->handles[i - 1], 0);
    EXPECT_EQ(VsBlockSize(list_->handles[i - 1]), c.blockSize);
    std::string block = Block(i);
    EXPECT_EQ(block.substr(0, c.kept.size() + 1), char(c.kept.size()) + c.kept);
    EXPECT_EQ(GetLine(list_, i), c.kept);
  }
  EXPECT_EQ(list_->handles[std::size(cases)], 0);
}

TEST_F(LineListTest, ThousandLinesAtMostAndDisposeFreesThemAll) {
  Start(8);
  for (int i = 1; i <= 1001; ++i) AddLine(list_, "line " + std::to_string(i));
  EXPECT_EQ(list_->count, 1000);
  EXPECT_EQ(GetLine(list_, 1), "line 1");
  EXPECT_EQ(GetLine(list_, 1000), "line 1000");
  EXPECT_EQ(GetLine(list_, 1001), "");
  EXPECT_EQ(GetLine(list_, 0), "");
  EXPECT_GT(EmsHandlesHeld(), 0);
  list_->heading = new std::string("heading");
  DisposeLineList(list_);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(EmsHandlesHeld(), 0);
  EXPECT_TRUE(VsFreeRanges().empty());
}

TEST_F(LineListTest, DamagedLengthByteIsBoundedByTheBlock) {
  Start(0);
  AddLine(list_, "abc");
  const uint8_t bad = 200;
  VsWrite(list_->handles[0], &bad, 1, 1);
  std::string line = GetLine(list_, 1);
  // The block has 78 bytes, 77 of them for text, so the stored length of 200 is cut to 77.
  ASSERT_EQ(line.size(), 77u);
  EXPECT_EQ(line.substr(0, 3), "abc");
}

TEST_F(LineListTest, TextNeverOverrunsItsBlock) {
  Start(0);
  // Asking for 5 characters still gives a block with room for 77, and the text of 100 is cut to
  // that.
  AllocLine(list_, 1, 5);
  list_->count = 1;
  SetLineText(list_, 1, std::string(100, 'z'));
  EXPECT_EQ(GetLine(list_, 1), std::string(77, 'z'));
  EXPECT_EQ(Block(1)[0], char(77));
}

TEST_F(LineListTest, NewBlockForALineGivesTheOldOneBack) {
  Start(0);
  AddLine(list_, "first");
  AllocLine(list_, 1, 100);
  SetLineText(list_, 1, "second");
  EXPECT_EQ(GetLine(list_, 1), "second");
  EXPECT_EQ(VsBlockSize(list_->handles[0]), 101);
  // Only the new 112-byte reservation is in use.
  ASSERT_EQ(VsFreeRanges().size(), 1u);
  // One free range with all the rest shows that the old block was returned and joined with the
  // free space around it.
  EXPECT_EQ(VsFreeRanges()[0].size, 16384 - 112);
  FreeLine(list_, 1);
  EXPECT_EQ(list_->handles[0], 0);
  EXPECT_EQ(VsFreeRanges()[0].size, 16384);
}

}  // namespace
}  // namespace fw
