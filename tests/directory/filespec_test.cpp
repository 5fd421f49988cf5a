/*
 * Pins how a typed list of file names is checked, split, limited and matched, then how a directory
 * is scanned with the result. The text rules run as value tables, with PrintTo naming the failing
 * case. The scans build a real directory in a temporary area through DirFixture, turn text into
 * specs with ParseFileSpecs and hand them to NextMatchingEntry, which takes the last record number
 * and gives the next match. Zero both starts a scan and ends it.
 */
#include "directory/filespec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/directory/dir_fixture.h"
#include "tests/support/forwarding_dos.h"

namespace fw::test {
namespace {

struct TextCase {
  std::string text;
  bool accepted;
};
// GoogleTest finds PrintTo by argument lookup, so it must stay in the type's namespace. The quotes
// keep the empty text visible.
void PrintTo(const TextCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }


class CheckFileNameTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CheckFileNameTextTest, Accepts) {
  EXPECT_EQ(CheckFileNameText(GetParam().text), GetParam().accepted) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CheckFileNameTextTest,
    ::testing::Values(TextCase{"GAME.ZIP", true}, TextCase{"A.B.C", true}, TextCase{".ZIP", true},
                      TextCase{"", true}, TextCase{"VERYLONGFILENAMEWITHOUTDOT", true},
                      TextCase{"ABCDEFGH.TXT", true}, TextCase{"ABCDEFGHI.TXT", false},
                      TextCase{"ABCDEFGH.TXTX", false}, TextCase{"A.BCDE", false},
                      TextCase{"A.B.CDE", false},  // 5 after the first dot
                      TextCase{"GAME,ZIP", false}, TextCase{"C:GAME.ZIP", false},
                      // Several names: only the characters are tested.
                      TextCase{"ABCDEFGHIJ.TXTXX SHORT", true},
                      TextCase{"GOOD.ZIP BAD|.ZIP", false},
                      // Only the first 85 characters count.
                      TextCase{std::string(85, 'A') + ":", true},
                      TextCase{std::string(84, 'A') + ":", false}));

// A, the character and B make a short name without a dot, so a rejection can't come from the
// length rules.
TEST(CheckFileNameText, EveryForbiddenCharacterIsRejected) {
  for (char c : std::string(":/\\|^{}[]'\"`<>,~")) {
    EXPECT_FALSE(CheckFileNameText(std::string("A") + c + "B")) << c;
  }
}

// A space counts as a wildcard because it means several names; a comma does not.
TEST(FileNameText, Wildcards) {
  struct {
    const char* text;
    bool wildcard;
  } cases[] = {{"GAME.ZIP", false}, {"*.ZIP", true}, {"GAME?.ZIP", true},
               {"A.ZIP B.ZIP", true}, {"", false}, {"A,B", false}};
  for (const auto& c : cases) EXPECT_EQ(HasWildcard(c.text), c.wildcard) << c.text;
}

struct ParseCase {
  const char* what;
  std::string text;
  std::vector<std::string> specs;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }


class ParseFileSpecsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFileSpecsTest, Splits) {
  FileSpecList list;
  // The list starts dirty, so a parser that appends to it or leaves the old count standing fails.
  list.count = 7;
  list.specs[5] = "OLD";
  ParseFileSpecs(GetParam().text, list);
  std::vector<std::string> got(list.specs, list.specs + list.count);
  EXPECT_EQ(got, GetParam().specs) << GetParam().what;
}

// Letters joined by single spaces, starting again at A after Z. 45 of them take 89 characters.
std::string Letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + char('A' + i % 26);
  return s;
}

// Wraps like Letters, so spec 39 is M in both.
std::vector<std::string> LetterSpecs(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(std::string(1, char('A' + i % 26)));
  return v;
}

// The 39 specs come from a limit on their number: 39 letters take only 77 characters, and 85 would
// hold 43. In the 80 X cases the second name starts at character 82, so ABCD ends exactly at 85
// and ABCDEFG is cut. Six LONGNM names with their spaces take 78 characters, which leaves 7 for
// the seventh.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFileSpecsTest,
    ::testing::Values(
        ParseCase{"bad word dropped", "GOOD.ZIP TOOLONGNAME.ZIP LAST.ZIP", {"GOOD.ZIP", "LAST.ZIP"}},
        ParseCase{"last word untested, cut to 15", "GOOD.ZIP LASTTOOLONGNAME.ZIP",
                  {"GOOD.ZIP", "LASTTOOLONGNAME"}},
        ParseCase{"one name", "*.*", {"*.*"}},
        ParseCase{"empty", "", {}},
        ParseCase{"several spaces between", "A.ZIP   B.ZIP", {"A.ZIP", "B.ZIP"}},
        ParseCase{"leading space gives no empty spec", " A.ZIP", {"A.ZIP"}},
        ParseCase{"spaces at the end give no empty spec", "A.ZIP  ", {"A.ZIP"}},
        ParseCase{"45 names give 39 specs", Letters(45), LetterSpecs(39)},
        // A name cut by the 85 characters is left out; one that ends there stays.
        ParseCase{"a name cut at 85 characters is left out", std::string(80, 'X') + " ABCDEFG",
                  {std::string(15, 'X')}},
        ParseCase{"a name ending at the 85th character stays", std::string(80, 'X') + " ABCD EFG",
                  {std::string(15, 'X'), "ABCD"}},
        ParseCase{"21 names of 12 characters: the cut seventh is no spec",
                  "LONGNM10.ZIP LONGNM11.ZIP LONGNM12.ZIP LONGNM13.ZIP LONGNM14.ZIP LONGNM15.ZIP "
                  "LONGNM16.ZIP LONGNM17.ZIP",
                  {"LONGNM10.ZIP", "LONGNM11.ZIP", "LONGNM12.ZIP", "LONGNM13.ZIP", "LONGNM14.ZIP",
                   "LONGNM15.ZIP"}}));

TEST(NamesBeyondLimitTest, NamesTheFirstNamePastTheLimit) {
  const struct {
    std::string text;
    // The whole name, even where the limit falls inside it; empty when nothing passes the limit.
    std::string first;
    // True when the name starts within the 85 characters and runs past them. After 84 X and a
    // space, ABC starts at 86 and is not cut.
    bool cut;
    // Names following the first one, which is not counted itself.
    int after;
  } cases[] = {
      {"A.ZIP B.ZIP", "", false, 0},
      {std::string(80, 'X') + " ABCDEFG", "ABCDEFG", true, 0},
      {std::string(80, 'X') + " ABCD EFG HIJ", "EFG", false, 1},
      {std::string(84, 'X') + " ABC", "ABC", false, 0},
      {std::string(90, 'X') + " ABC", std::string(90, 'X'), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const NamesPastLimit past = NamesBeyondLimit(c.text);
    EXPECT_EQ(past.first, c.first);
    EXPECT_EQ(past.cut, c.cut);
    EXPECT_EQ(past.after, c.after);
  }
}

struct MatchCase {
  std::string name, pattern;
  bool match;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name << " / " << c.pattern; }


class MatchWildcardTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchWildcardTest, Matches) {
  EXPECT_EQ(MatchWildcard(GetParam().name, GetParam().pattern), GetParam().match)
      << GetParam().name << " / " << GetParam().pattern;
}

// After a star the first place where the next pattern character occurs is taken, with no second
// try. For BANANA and *A that is the A at position 2, which leaves NANA over, so there is no
// match. ABXC fits A*C because its only C is the last character.
INSTANTIATE_TEST_SUITE_P(
    Names, MatchWildcardTest,
    ::testing::Values(MatchCase{"README.TXT", "*.*", true}, MatchCase{"README", "*.*", false},
                      MatchCase{"BANANA", "*A", false}, MatchCase{"ABXC", "A*C", true},
                      MatchCase{"ACXC", "A*C", false}, MatchCase{"A", "A*", true},
                      MatchCase{"A", "A?", false}, MatchCase{"", "*", true},
                      MatchCase{"", "", true}, MatchCase{"A", "", false},
                      MatchCase{"FILE.ZIP.ZIP", "*.ZIP", false},
                      MatchCase{"GAME.ZIP", "GAME.ZIP", true}, MatchCase{"game.zip", "GAME.ZIP", false},
                      MatchCase{"GAME.ZIP", "G??E.*", true}, MatchCase{"GAME.ZIP", "*.Z?P", true},
                      // A ? after a star is looked for as a literal question mark.
                      MatchCase{"AB", "*?", false}, MatchCase{"A?", "*?", true},
                      MatchCase{"ABC", "**", false}));

// ---- Scanning a directory ---------------------------------------------------

class ReadCountingDos : public CaptureDos {
 public:
  int reads = 0;
  // Bytes asked for, whatever the read returns.
  int64_t bytes = 0;
  // The end is exclusive: highest is one past the last byte asked for.
  int64_t lowest = INT64_MAX, highest = 0;  // the range of bytes read
  int Read(int h, int64_t pos, void* b, uint32_t n) override {
    ++reads;
    bytes += n;
    lowest = std::min(lowest, pos);
    highest = std::max(highest, pos + int64_t(n));
    return CaptureDos::Read(h, pos, b, n);
  }
};

class NextMatchingEntryTest : public DirFixture {
 protected:
  static FileSpecList Specs(const std::string& text) {
    FileSpecList l;
    ParseFileSpecs(text, l);
    return l;
  }
  // Feeds each record number back in as the next start. The limit of 100 ends a scan that fails to
  // advance.
  static std::vector<RecordNumber> Scan(const FileSpecList& specs) {
    std::vector<RecordNumber> out;
    uint8_t buffer[FileEntryView::kSize];
    for (RecordNumber r = NextMatchingEntry(0, specs, buffer); r != 0 && out.size() < 100;
         r = NextMatchingEntry(r, specs, buffer)) {
      // Reads the returned record again, to check that number and buffer belong together; only the
      // leading 32-bit value is compared.
      EXPECT_EQ(GetI32(ReadRec(Dir().entries, r).data()), GetI32(buffer));
      out.push_back(r);
    }
    return out;
  }
};

TEST_F(NextMatchingEntryTest, VisitsMatchesInRecordOrderAndSkipsFreeRecords) {
  OpenFresh();
  const RecordNumber a = Insert("B.ZIP"), b = Insert("A.TXT"), c = Insert("C.ZIP");
  ASSERT_TRUE(DeleteEntry("C.ZIP", false));
  const RecordNumber d = Insert("D.ZIP");  // takes C's record again
  EXPECT_EQ(d, c);
  // Frees the first record, so the scans below must step over it.
  ASSERT_TRUE(DeleteEntry("B.ZIP", false));
  EXPECT_EQ(Scan(Specs("*.ZIP")), std::vector<RecordNumber>{d});
  EXPECT_EQ(Scan(Specs("*.TXT *.ZIP")), (std::vector<RecordNumber>{b, d}));
  EXPECT_EQ(Scan(Specs("NONE.ZIP")), std::vector<RecordNumber>{});
  (void)a;
}

TEST_F(NextMatchingEntryTest, SeesTheChangesMadeBetweenTwoCalls) {
  // The scan reads ahead; what the command changed after the first match
  // must count for the next one.
  OpenFresh();
  const RecordNumber a = Insert("A.ZIP"), b = Insert("B.ZIP"), c = Insert("C.ZIP");
  uint8_t buffer[FileEntryView::kSize];
  ASSERT_EQ(NextMatchingEntry(0, Specs("*.ZIP"), buffer), a);
  ASSERT_TRUE(DeleteEntry("B.ZIP", false));
  // Starts from A again: B, possibly read ahead by the first call, must not turn up.
  EXPECT_EQ(NextMatchingEntry(a, Specs("*.ZIP"), buffer), c);
  const RecordNumber d = Insert("D.ZIP");  // takes B's record again
  EXPECT_EQ(d, b);
  // The same start now gives a lower number than before, since D lies in B's record, ahead of C.
  EXPECT_EQ(NextMatchingEntry(a, Specs("*.ZIP"), buffer), d);
  EXPECT_EQ(EntryName(buffer), "D.ZIP");
}

TEST_F(NextMatchingEntryTest, AllFreeDirectoryReadsEveryRecordAndGivesZero) {
  OpenFresh();
  Insert("A.ZIP");
  ASSERT_TRUE(DeleteEntry("A.ZIP", false));
  // A single insert grew the file to 16 records; with that entry deleted, every one is free.
  const int32_t n = RecordCount(Dir().entries);
  ASSERT_EQ(n, 16);
  // Put in place only after the setup, so that just the scan's reads are counted.
  ReadCountingDos dos;
  ScopedDos scoped(dos);
  uint8_t buffer[FileEntryView::kSize];
  EXPECT_EQ(NextMatchingEntry(0, Specs("*"), buffer), 0);
  // Every record once, in windows: 16 records, then the rest.
  EXPECT_EQ(dos.bytes, int64_t(n) * FileEntryView::kSize);
  // A read of the header would pull lowest below record 1. With two reads at most, the byte total
  // and both ends together rule out gaps and overlaps.
  EXPECT_EQ(dos.lowest, RecordOffset(Dir().entries, 1));
  EXPECT_EQ(dos.highest, RecordOffset(Dir().entries, n + 1));
  EXPECT_LE(dos.reads, 2);
  // Starting from the last record leaves nothing to look at.
  EXPECT_EQ(NextMatchingEntry(n, Specs("*"), buffer), 0);
}

// The match is record 32769, which a signed 16-bit number would turn negative.
TEST_F(NextMatchingEntryTest, CountsRecordsBeyond32767) {
  // All records free but the last-but-one, far beyond 16-bit numbers.
  constexpr int32_t kRecords = 32770;
  // The file is laid out by hand, about 8 MB. Tree and list stay zero, so the entry can be found
  // only by going through the records.
  std::string file(size_t(12 + DirectoryHeaderView::kSize) + size_t(kRecords) * 256, '\0');
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  FileHeaderView(p).setFormat(10);
  FileHeaderView(p).setRecordSize(256);
  FileHeaderView(p).setDataOffset(12 + DirectoryHeaderView::kSize);
  // A first byte of 255 marks a record as free.
  for (int32_t r = 1; r <= kRecords; ++r) p[12 + DirectoryHeaderView::kSize + size_t(r - 1) * 256] = 255;
  // Records count from 1, so record kRecords - 1 lies kRecords - 2 records past the data offset.
  uint8_t* last = p + 12 + DirectoryHeaderView::kSize + size_t(kRecords - 2) * 256;
  last[0] = 0;
  FileEntryView(last).setName("LAST.ZIP");
  WriteFileBytes(EntryPath(), file);
  ASSERT_TRUE(OpenDirectory(dir_, kArea, false));
  uint8_t buffer[FileEntryView::kSize];
  EXPECT_EQ(NextMatchingEntry(0, Specs("*.ZIP"), buffer), kRecords - 1);
  EXPECT_EQ(EntryName(buffer), "LAST.ZIP");
  // Only the free last record remains after the match.
  EXPECT_EQ(NextMatchingEntry(kRecords - 1, Specs("*.ZIP"), buffer), 0);
}

}  // namespace
}  // namespace fw::test
