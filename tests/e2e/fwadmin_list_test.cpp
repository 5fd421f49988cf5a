// fwadmin list and check: read-only views of the directories.
#include <filesystem>
#include <map>

#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

// Maps the path of each regular file under root to its whole content, so comparing two snapshots
// shows a file added, removed or changed. Directories and timestamps are not recorded.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path().string()] = ReadFileBytes(e.path().string());
  return files;
}

class FwadminList : public Installation {
 protected:
  RunResult Admin(const std::vector<std::string>& args) {
    return RunProgram(FwadminBinary(), args, {"VTBBS="}, root);
  }
};

TEST_F(FwadminList, ListsInDateOrderOrByNameAndNeverWrites) {
  WriteFileBytes(root + "/long.txt", "Line one\nLine two\n");
  ASSERT_EQ(Fw({"GAMES", "A", "GAME2.ZIP", "\"Second\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "/Xlong.txt", "/OMARY_BROWN", "\"First\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "P", "GAME2.ZIP", "\"pw\""}).exitCode, 0);
  // Taken after the Fw runs, which do write, so that only the two list runs lie between this
  // snapshot and the comparison at the end.
  auto before = Snapshot(root);
  auto byDate = Admin({"list", "--long", "G*"});
  EXPECT_EQ(byDate.exitCode, 0);
  // Same day: the later insert comes first in the date list.
  size_t one = byDate.out.find("GAME1.ZIP"), two = byDate.out.find("GAME2.ZIP");
  ASSERT_NE(one, std::string::npos);
  // npos is the largest size_t, so without this check a missing GAME2.ZIP would satisfy the order
  // test below.
  ASSERT_NE(two, std::string::npos);
  EXPECT_LT(one, two);
  // The owner was given as /OMARY_BROWN; the listing shows the underscore as a space.
  EXPECT_NE(byDate.out.find("MARY BROWN"), std::string::npos);
  EXPECT_NE(byDate.out.find(" P-    "), std::string::npos) << byDate.out;
  EXPECT_NE(byDate.out.find("| Line two"), std::string::npos);
  // UPLOADS does not match the pattern G*.
  EXPECT_EQ(byDate.out.find("UPLOADS"), std::string::npos);
  auto byName = Admin({"list", "--by-name", "GAMES"});
  EXPECT_GT(byName.out.find("GAME2.ZIP"), byName.out.find("GAME1.ZIP"));
  // Without --long the text from long.txt stays out of the listing.
  EXPECT_EQ(byName.out.find("| Line"), std::string::npos);
  EXPECT_EQ(Snapshot(root), before);
}

TEST_F(FwadminList, CheckReportsADamagedListAndBalanceRepairsIt) {
  ASSERT_EQ(Fw({"GAMES", "A", "*.*"}).exitCode, 0);
  // A clean result first ties the later failure to the changed byte.
  EXPECT_EQ(Admin({"check"}).exitCode, 0);
  // Break the date list head.
  std::string bytes = ReadFileBytes(EntryFile("GAMES"));
  // One byte is overwritten in place, so the file keeps its length.
  bytes[16] = 9;
  WriteFileBytes(EntryFile("GAMES"), bytes);
  auto bad = Admin({"check", "GAMES"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("Area GAMES: "), std::string::npos);
  ASSERT_EQ(Fw({"GAMES", "B"}).exitCode, 0);
  EXPECT_EQ(Admin({"check", "GAMES"}).exitCode, 0);
}

}  // namespace
}  // namespace fw::test
