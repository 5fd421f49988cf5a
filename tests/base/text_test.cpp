// Text helpers, the quicksort, the file-mode stack, PString and dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/coding.h"
#include "base/text.h"
#include "base/sort.h"
#include "base/filemode.h"
#include "base/dates.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

// Copies the bytes out because the sort hands over untyped addresses, and compares instead of
// subtracting, which could overflow for ints far apart.
int CompareInts(const void* a, const void* b) {
  int x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? kOrderBefore : x > y ? kOrderAfter : kOrderEqual;
}

TEST(SortArray, SortsEveryShapeAndCallsNoCompareBelowTwo) {
  int calls = 0;
  auto counting = [&](const void* a, const void* b) {
    ++calls;
    return CompareInts(a, b);
  };
  std::vector<int> one = {5};
  SortArray(one.data(), 0, 4, counting);
  SortArray(one.data(), 1, 4, counting);
  EXPECT_EQ(calls, 0);

  std::mt19937 rng(7);
  // The inputs cover equal keys throughout, both sorted orders and heavy repetition, 1000 values
  // drawn from only 50; the fixed seed keeps them the same on every run.
  std::vector<std::vector<int>> inputs = {{3, 1, 2}, std::vector<int>(50, 4)};
  std::vector<int> sorted(300), reversed(300), random(1000);
  for (int i = 0; i < 300; ++i) sorted[size_t(i)] = i, reversed[size_t(i)] = 300 - i;
  for (int& v : random) v = int(rng() % 50);
  inputs.push_back(sorted);
  inputs.push_back(reversed);
  inputs.push_back(random);
  for (std::vector<int> v : inputs) {
    std::vector<int> expect = v;
    std::sort(expect.begin(), expect.end());
    SortArray(v.data(), uint16_t(v.size()), 4, CompareInts);
    EXPECT_EQ(v, expect);
  }
}

TEST(SortArray, LeavesEqualKeysInTheOrderOfItsExchanges) {
  // Elements are (key, tag); equal keys are exchanged when they meet the
  // pivot, so the tags come out in this exact order.
  struct Item {
    int key, tag;
  };
  std::vector<Item> v = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}};
  SortArray(v.data(), uint16_t(v.size()), sizeof(Item), [](const void* a, const void* b) {
    return CompareInts(a, b);
  });
  std::vector<int> tags;
  for (const Item& i : v) tags.push_back(i.tag);
  // Exchanging from the outside in gives 4 3 2 1 0; the pair on each side of the middle is then
  // exchanged again, giving 3 4 and 0 1. A stable sort would keep 0 to 4 and fail.
  EXPECT_EQ(tags, (std::vector<int>{3, 4, 2, 0, 1}));
}

TEST(TextHelpers, Table) {
  EXPECT_EQ(StrCompareNoCase("abc", "ABC"), kOrderEqual);
  EXPECT_EQ(StrCompareNoCase("AB", "ABC"), kOrderBefore);
  EXPECT_EQ(StrCompareNoCase("b", "A"), kOrderAfter);
  // The byte 0x80 orders before an ASCII letter, as it does when characters are signed.
  EXPECT_EQ(StrCompareNoCase("\x80Z", "A"), kOrderBefore);
  std::string s = " \t a b\t ";
  StrTrim(s);
  EXPECT_EQ(s, "a b");
  s = " \t\t ";
  StrTrim(s);
  EXPECT_EQ(s, "");
  s = "A\t";
  // Unlike StrTrim, this strips trailing spaces but stops at a tab.
  StrTrimRight(s);
  EXPECT_EQ(s, "A\t");
  s = "A  ";
  StrTrimRight(s);
  EXPECT_EQ(s, "A");
  s = "a1z{\xe4";
  // Only a to z change: the brace, which follows z in ASCII, and the byte above 0x7F stay.
  StrUpper(s);
  EXPECT_EQ(s, "A1Z{\xe4");
  EXPECT_TRUE(StrHasLower("ABc"));
  EXPECT_FALSE(StrHasLower(""));
  EXPECT_FALSE(StrHasLower("AB{"));
}

TEST(FileModes, NinePushesAndNinePopsRestoreTheStart) {
  ResetFileModes();
  uint8_t start = CurrentFileMode();
  for (int i = 0; i < 9; ++i) PushFileMode(uint8_t(0x40 + i));
  EXPECT_EQ(CurrentFileMode(), 0x47);  // the ninth push did nothing
  // Eight pops undo the eight pushes that took effect; the ninth finds nothing left to undo and
  // changes nothing.
  for (int i = 0; i < 9; ++i) PopFileMode();
  EXPECT_EQ(CurrentFileMode(), start);
}

TEST(PStringField, StoredLengthIsNeverTrustedBeyondTheCapacity) {
  // The length byte claims 200 where only 12 characters follow; reading by it would run past the
  // array, so loading cuts it to the capacity.
  uint8_t field[13] = {200, 'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', '!', '!'};
  EXPECT_EQ(LoadPString(field, 12), "README.TXT!!");
  PString<12> p;
  p.Load(field);
  EXPECT_EQ(p.size(), 12u);
  p.Assign("a much longer name than twelve");
  EXPECT_EQ(p.str(), "a much longe");
}

// Years count from 1900 and day 1 is 1 January 1987; the dates before it give 0. For {88, 3, 1}
// the sum is 365 + 31 + 29 + 1 = 426. A month or day out of range counts as 1.
TEST(Dates, DayNumbersAndRepairs) {
  struct Case {
    PackedDate d;
    int day;
  } cases[] = {
      {{87, 1, 1}, 1},      {{87, 12, 31}, 365}, {{88, 1, 1}, 366}, {{88, 3, 1}, 426},
      {{99, 12, 31}, 4748}, {{105, 1, 1}, 6576}, {{86, 5, 5}, 0},   {{0, 0, 0}, 0},
      {{93, 13, 40}, DayNumber({93, 1, 1})},     {{93, 0, 0}, DayNumber({93, 1, 1})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DayNumber(c.d), c.day) << int(c.d.year) << "/" << int(c.d.month);
  PackedDate empty{0, 0, 0};
  FixDate(empty);
  EXPECT_EQ(empty.month, 0);
  EXPECT_EQ(DateDiff({93, 3, 1}, {93, 2, 28}), 1);
  // 1992 is a leap year, so 29 February lies between; swapping the arguments flips the sign.
  EXPECT_EQ(DateDiff({92, 3, 1}, {92, 2, 28}), 2);
  EXPECT_EQ(DateDiff({92, 2, 28}, {92, 3, 1}), -2);
}

// A colon counts as a separator like either slash, so a bare drive stays as it is, and so does an
// empty path.
TEST(NormalisePathTest, AppendsABackslashUnlessTheEndIsASeparator) {
  const std::string full(60, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"C:", "C:"},
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"/srv/bbs", "/srv/bbs\\"},
      {"/srv/bbs/", "/srv/bbs/"},
      {full, full},  // no room left for the separator
  };
  for (const Case& c : cases) {
    std::string p = c.in;
    NormalisePath(p);
    EXPECT_EQ(p, c.out) << c.in;
  }
}

TEST(DosTextToUtf8, KeepsAsciiAndMapsTheUpperHalfOfCodePage437) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {std::string("a\0\x1f~", 4), std::string("a\0\x1f~", 4)},
      {"\x80", "\xc3\x87"},              // C with cedilla, the first
      {"Caf\x82", "Caf\xc3\xa9"},         // e with acute
      {"\x9e", "\xe2\x82\xa7"},           // peseta sign, three bytes
      {"\xb0\xc4\xdb", "\xe2\x96\x91\xe2\x94\x80\xe2\x96\x88"},  // shade, line, block
      {"\xe1", "\xc3\x9f"},              // sharp s
      {"\xfe\xff", "\xe2\x96\xa0\xc2\xa0"},  // square and no-break space, the last
  };
  // Compared as hex so that a failure prints control and non-ASCII bytes readably.
  for (const Case& c : cases) EXPECT_EQ(test::Hex(DosTextToUtf8(c.in)), test::Hex(c.out)) << test::Hex(c.in);
}

}  // namespace
}  // namespace fw
