// Links in a files folder: a link whose target is not a file of the folder
// itself is marked, and a file looked at again is seen without following a
// last link unless asked to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/folderfiles.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

using test::TempDir;
using test::WriteFileBytes;

TEST(FolderLinks, LinksLeadingOutAreMarkedAndNotSeenAsFiles) {
  TempDir dir;
  const std::string folder = dir.path() + "/files/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder + "SUB").c_str(), 0755), 0);
  WriteFileBytes(folder + "GAME.ZIP", std::string(300, 'g'));
  WriteFileBytes(folder + "SUB/DEEP.ZIP", "d");
  WriteFileBytes(dir.path() + "/secret", "s");
  const struct {
    const char* name;
    std::string target;
    bool listed, outside;
  } cases[] = {
      {"GAME.ZIP", "", true, false},
      {"SAME.ZIP", "GAME.ZIP", true, false},                 // a file of the folder
      {"SAME2.ZIP", "../files/GAME.ZIP", true, false},       // the same, spelt another way
      {"SHADOW.TXT", dir.path() + "/secret", true, true},    // outside
      {"UP.ZIP", "../secret", true, true},
      {"DEEP.ZIP", "SUB/DEEP.ZIP", true, true},              // a subfolder is not the folder
      {"NOWHERE.ZIP", "../none", false, false},              // leads nowhere: not a file
      {"LOOP.ZIP", "LOOP.ZIP", false, false},
  };
  for (const auto& c : cases) {
    if (!c.target.empty()) {
      ASSERT_EQ(symlink(c.target.c_str(), (folder + c.name).c_str()), 0) << c.name;
    }
  }
  std::vector<FolderFile> files;
  ASSERT_TRUE(ListFolderFiles(folder, files));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderFile* f = nullptr;
    for (const FolderFile& x : files)
      if (x.name == c.name) f = &x;
    ASSERT_EQ(f != nullptr, c.listed);
    if (f) {
      EXPECT_EQ(f->linkOutside, c.outside);
    }
    // A link that leads nowhere leads out of the folder too.
    EXPECT_EQ(LinkLeadsOutside(folder, c.name), c.outside || (!c.listed && !c.target.empty()));
    int64_t size = -1;
    EXPECT_EQ(FileStillThere(folder, c.name, false, size), c.listed && !c.outside);
    EXPECT_EQ(FileStillThere(folder, c.name, true, size), c.listed);
  }
  int64_t size = -1;
  ASSERT_TRUE(FileStillThere(folder, "SAME.ZIP", false, size));
  EXPECT_EQ(size, 300);
  EXPECT_FALSE(FileStillThere(folder, "SUB", true, size));  // a folder is no file
  // Names are matched as the DOS search matches them.
  WriteFileBytes(folder + "Mixed.Zip", std::string(5, 'm'));
  WriteFileBytes(folder + "lower.zip", std::string(6, 'l'));
  for (const char* n : {"MIXED.ZIP", "mixed.zip", "LOWER.ZIP"}) EXPECT_TRUE(FileStillThere(folder, n, false, size)) << n;
  EXPECT_EQ(size, 6);
  EXPECT_FALSE(FileStillThere(folder, "GONE.ZIP", true, size));
}

}  // namespace
}  // namespace fw
