// The pieces of the upload checks and the disk findings that need no
// installation: the scanner command's split, the names that can never be
// entries, and the full read of an archive.
#include <gtest/gtest.h>

#include <random>

#include "admin/archive.h"
#include "admin/diskcheck.h"
#include "admin/uploadtest.h"
#include "tests/support/testutil.h"

namespace fw::admin {
namespace {

using fw::test::TempDir;
using fw::test::WriteFileBytes;

// Checks three independent functions from tables: SplitScanCommand and NameProblem work on strings
// alone, while TestArchive reads files the test writes into a temporary folder. NameProblem and
// TestArchive answer with a reason, and an empty string means that nothing is wrong.
// SplitScanCommand returns false and sets an error instead.
TEST(ScanCommand, SplitsOnBlanksWithQuotes) {
  struct Case {
    std::string text;
    bool ok;
    // Quotes can make an empty argument, so "scan ''" has two words, but the program name itself
    // may not be empty.
    std::vector<std::string> argv;
  } cases[] = {
      {"clamscan --no-summary", true, {"clamscan", "--no-summary"}},
      {"  scan   -q\t-x ", true, {"scan", "-q", "-x"}},
      {"'/opt/my scanner/scan' --db \"a b\"", true, {"/opt/my scanner/scan", "--db", "a b"}},
      {"scan ''", true, {"scan", ""}},
      {"scan 'open", false, {}},
      {"   ", false, {}},
      {"'' -x", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> argv;
    std::string error;
    EXPECT_EQ(SplitScanCommand(c.text, argv, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(argv, c.argv);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

// Names come in as UTF-8 and there are two separate refusals: É exists in code page 437 and fails
// only the 8.3 rule, while the euro sign and a stray 0xFF cannot be converted at all. Lower case
// is accepted.
TEST(DiskFindings, NamesThatCanNeverBeEntries) {
  struct Case {
    std::string name;
    std::string problem;
  } cases[] = {
      {"GAME.ZIP", ""},
      {"readme.txt", ""},
      {"A-B_C$.Z", ""},
      {"My Long Game.zip", "not an 8.3 name"},
      {"LONGERNAME.ZIP", "not an 8.3 name"},
      {"A.TOOLONG", "not an 8.3 name"},
      {"TWO.DOTS.Z", "not an 8.3 name"},
      {"PLUS+.ZIP", "not an 8.3 name"},
      {"CAF\xC3\x89.ZIP", "not an 8.3 name"},               // É is in code page 437
      {"\xE2\x82\xAC.ZIP", "not representable in code page 437"},  // the euro sign is not
      {"BAD\xFF.ZIP", "not representable in code page 437"},      // not UTF-8 at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameProblem(c.name), c.problem);
  }
}

TEST(ArchiveTest, ReadsEveryMemberToItsEnd) {
  TempDir dir;
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(3);
  std::string data;
  for (int i = 0; i < 20000; ++i) data += char(rng());
  const std::string zip = MakeArchive("zip", {{"FILE_ID.DIZ", "x\r\n"}, {"DATA.BIN", data}});
  const std::string seven = MakeArchive("7zip", {{"DATA.BIN", data}});
  ASSERT_FALSE(zip.empty());
  std::string crc = zip;
  // Flips one bit inside DATA.BIN and leaves the archive's structure whole, so only the checksum
  // can tell. The 16 bytes searched for must stand unpacked in the archive, or find has no
  // position to give.
  crc[crc.find(data.substr(10000, 16))] ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
    const char* failure;  // part of the reason; "" = passes
  } cases[] = {
      {"GOOD.ZIP", zip, ""},
      {"GOOD.7Z", seven, ""},
      {"CUT.ZIP", zip.substr(0, 100), "damaged"},
      {"HALF.ZIP", zip.substr(0, zip.size() / 2), "damaged"},
      {"CRC.ZIP", crc, "CRC"},
      {"CUT.7Z", seven.substr(0, seven.size() / 2), "archive"},
      {"TEXT.ZIP", "only text", "named as an archive"},
      {"NOTES.TXT", "only text", ""},
      {"EMPTY.TXT", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    WriteFileBytes(path, c.bytes);
    const std::string why = TestArchive(path);
    if (*c.failure == 0) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.failure), std::string::npos) << why;
    }
  }
  EXPECT_EQ(TestArchive(dir.path() + "/MISSING.ZIP"), "the file cannot be read");
}

}  // namespace
}  // namespace fw::admin
