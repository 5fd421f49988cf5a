// The upload side that import and sync share: which description lists a
// folder gives (and which it refuses), and the order in which a file's
// description is looked for.
#include <gtest/gtest.h>

#include "admin/upload.h"
#include "tests/support/testutil.h"

namespace fw::admin {
namespace {

using fw::test::TempDir;
using fw::test::WriteFileBytes;

class Upload : public ::testing::Test {
 protected:
  std::string Folder() const { return temp_.path() + "/"; }
  TempDir temp_;
};

TEST_F(Upload, AFolderGivesItsListsInOrderAndSaysWhyOneIsNotUsed) {
  WriteFileBytes(Folder() + "FILES.BBS", "A.TXT  From files.bbs\r\nB.TXT\r\n");
  WriteFileBytes(Folder() + "DESCRIPT.ION", "A.TXT From descript.ion\r\nB.TXT Only here\r\n");
  Lists lists = LoadLists(Folder());
  ASSERT_EQ(lists.sources.size(), 2u);
  EXPECT_EQ(lists.sources[0].label, "FILES.BBS");
  EXPECT_EQ(lists.sources[1].label, "DESCRIPT.ION");
  EXPECT_TRUE(lists.problems.empty());
  EXPECT_EQ(lists.ownNames, (std::set<std::string>{"FILES.BBS", "DESCRIPT.ION"}));

  struct Case {
    const char* name;
    const char* source;
    const char* shortText;
    bool withFallback;
  } cases[] = {
      {"A.TXT", "FILES.BBS", "From files.bbs", false},    // the first list wins
      {"B.TXT", "DESCRIPT.ION", "Only here", false},      // a blank one is passed over
      {"C.TXT", "--description", "Fallback", true},        // in no list
      {"C.TXT", "none", "", false},
  };
  const std::string fallback = "Fallback";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(Folder() + c.name, "not an archive");
    const Described d = Describe(Folder(), c.name, lists, c.withFallback ? &fallback : nullptr);
    EXPECT_EQ(d.source, c.source);
    EXPECT_EQ(d.description.shortText, c.shortText);
    EXPECT_FALSE(d.interrupted);
  }
}

TEST_F(Upload, ListsTooLargeOrBinaryOrUnreadableAreNotUsed) {
  WriteFileBytes(Folder() + "FILES.BBS", std::string(kListCap + 1, 'x'));
  static const char kBinary[] = "A.TXT \0\1\2 binary\r\n";
  WriteFileBytes(Folder() + "DESCRIPT.ION", std::string(kBinary, sizeof kBinary - 1));
  Lists lists = LoadLists(Folder());
  EXPECT_TRUE(lists.sources.empty());
  ASSERT_EQ(lists.problems.size(), 2u);
  EXPECT_EQ(lists.problems[0], "FILES.BBS: larger than 8 MiB, not used");
  EXPECT_EQ(lists.problems[1].rfind("DESCRIPT.ION: ", 0), 0u) << lists.problems[1];

  // A list named for the run replaces the folder's and must be there.
  Lists named = LoadLists(Folder(), Folder() + "missing.bbs");
  EXPECT_TRUE(named.sources.empty());
  EXPECT_EQ(named.problems, std::vector<std::string>{"MISSING.BBS: cannot be read"});
  EXPECT_EQ(named.ownNames.count("MISSING.BBS"), 1u);
}

}  // namespace
}  // namespace fw::admin
