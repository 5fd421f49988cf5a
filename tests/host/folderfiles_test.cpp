// The host's folder listing, moves into another folder and the child
// process with limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/folderfiles.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The subdirectory SUB is expected to be left out, and names keep their case, spaces and length
// rather than being cut to the 8.3 form. Entries are checked by position, so ListFolderFiles has
// to give a fixed order, not whatever order the directory yields.
TEST(FolderFiles, ListsEveryRegularFileUnderItsOwnName) {
  TempDir dir;
  WriteFileBytes(dir.path() + "/GAME.ZIP", std::string(300, 'x'));
  WriteFileBytes(dir.path() + "/My Long Game.zip", "y");
  ASSERT_EQ(mkdir((dir.path() + "/SUB").c_str(), 0755), 0);
  std::vector<FolderFile> files;
  ASSERT_TRUE(ListFolderFiles(dir.path() + "/", files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "GAME.ZIP");
  EXPECT_EQ(files[0].size, 300);
  EXPECT_EQ(files[1].name, "My Long Game.zip");
  // A folder that is absent is reported as a failure, which callers can tell apart from a folder
  // that is merely empty.
  EXPECT_FALSE(ListFolderFiles(dir.path() + "/NOPE/", files));
}

// Both folders hold an A.ZIP with different contents, so a refused move can be shown to leave
// source and target untouched. Once the target is unlinked, the same call succeeds and the source
// name is gone.
TEST(FolderFiles, AMoveNeverReplacesAFile) {
  TempDir dir;
  const std::string bad = dir.path() + "/bad";
  ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
  WriteFileBytes(dir.path() + "/A.ZIP", "new");
  WriteFileBytes(bad + "/A.ZIP", "old");
  std::string why;
  EXPECT_TRUE(CanMoveInto(dir.path(), bad, why)) << why;
  EXPECT_FALSE(CanMoveInto(dir.path(), dir.path() + "/none", why));
  EXPECT_FALSE(MoveIntoFolder(dir.path() + "/A.ZIP", bad, why));
  EXPECT_NE(why.find("exists already"), std::string::npos) << why;
  EXPECT_EQ(ReadFileBytes(bad + "/A.ZIP"), "old");
  EXPECT_EQ(ReadFileBytes(dir.path() + "/A.ZIP"), "new");
  ASSERT_EQ(unlink((bad + "/A.ZIP").c_str()), 0);
  EXPECT_TRUE(MoveIntoFolder(dir.path() + "/A.ZIP", bad, why)) << why;
  EXPECT_EQ(ReadFileBytes(bad + "/A.ZIP"), "new");
  EXPECT_FALSE(test::FileExists(dir.path() + "/A.ZIP"));
}

TEST(FolderFiles, ProgramsAreFoundOnThePath) {
  EXPECT_TRUE(ProgramExists("sh"));
  EXPECT_FALSE(ProgramExists("no-such-program-here"));
}

}  // namespace
}  // namespace fw
