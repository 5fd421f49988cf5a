// What a killed move or area command leaves behind, seen by the other
// commands: an area is not renamed or removed under a move's intent, a
// move waits for an area change that concerns its areas, and check names
// each intent as a change to finish (a link there is named, not followed).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/area.h"
#include "admin/builder.h"
#include "base/checksum.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LeftChanges : public Installation {
 protected:
  RunResult Admin(const std::vector<std::string>& args) { return RunProgram(FwadminBinary(), args, {"VTBBS="}, root); }
  std::string MoveIntent(const std::string& area) const {
    return admin::AreaDirectoryPath(dir.path() + "/bbs", area) + area + ".FWM";
  }
  // An area change's intent as a killed run leaves it.
  void LeaveAreaRename(const std::string& from, const std::string& to) {
    uint8_t bytes[admin::AreaIntentView::kSize] = {};
    const admin::AreaIntentView v(bytes);
    v.setMagic(admin::kAreaIntentMagic);
    v.setOperation(admin::kAreaRename);
    v.setName(from);
    v.setNewName(to);
    v.setChecksum(Crc32(bytes + v.kChecked, size_t(v.kSize - v.kChecked)));
    WriteFileBytes(root + "/FILEDIR.FWI", std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  }
};

TEST_F(LeftChanges, AreaChangesWaitForAMoveIntentOfTheArea) {
  WriteFileBytes(MoveIntent("GAMES"), "FWM 1\n");
  const std::string before = ReadFileBytes(root + "/FILEDIR.VT2");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"area", "rename", "GAMES", "PLAY"},
           {"area", "rename", "GAMES", "PLAY", "--dry-run"},
           {"area", "remove", "GAMES", "--force"}}) {
    const RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, 2) << args[1] << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "GAMES.FWM was left unfinished by a killed move from GAMES;")) << r.err;
    EXPECT_TRUE(Has(r.err, "'fwadmin move'")) << r.err;
  }
  EXPECT_EQ(ReadFileBytes(root + "/FILEDIR.VT2"), before);
  EXPECT_TRUE(FileExists(EntryFile("GAMES")));
  // Another area's intent does not hold this one.
  EXPECT_EQ(Admin({"area", "rename", "UTILS", "TOOLS"}).exitCode, 0);
}

class LeftChangesWithEntries : public LeftChanges {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
};

// A move killed half way: its source and its target keep their names and
// records until a move has finished it; then the areas change as asked.
TEST_F(LeftChangesWithEntries, AKilledMoveHoldsItsSourceAndTargetUntilAMoveFinishesIt) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the kill points are compiled in only with -DFILEWARD_TEST_HOOKS=ON";
#endif
  const RunResult killed = RunProgram(FwadminBinary(), {"move", "UPLOADS", "NEWTOOL.ZIP", "--to", "GAMES"},
                                      {"VTBBS=", "FILEWARD_TEST_TICK_MS=1", "FILEWARD_TEST_MOVE_KILL=4"}, root);
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
  ASSERT_TRUE(FileExists(MoveIntent("UPLOADS")));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"area", "rename", "UPLOADS", "NEW"},
           {"area", "rename", "GAMES", "PLAY"},
           {"area", "remove", "GAMES", "--force"}}) {
    const RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, 2) << args[2] << r.out;
    EXPECT_TRUE(Has(r.err, "UPLOADS.FWM was left unfinished by a killed move from UPLOADS to GAMES")) << r.err;
  }
  EXPECT_EQ(Admin({"area", "rename", "UTILS", "TOOLS"}).exitCode, 0);
  const RunResult check = Admin({"check"});
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_TRUE(Has(check.out, "UPLOADS.FWM: a change to finish")) << check.out;
  const RunResult finished = RunProgram(FwadminBinary(), {"move", "UPLOADS", "NOSUCH.ZIP", "--to", "GAMES"},
                                        {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root);
  EXPECT_TRUE(Has(finished.out, "finished")) << finished.out << finished.err;
  EXPECT_EQ(Admin({"area", "rename", "GAMES", "PLAY"}).exitCode, 0);
  const RunResult clean = Admin({"check"});
  EXPECT_EQ(clean.exitCode, 0) << clean.out;
}

TEST_F(LeftChanges, AMoveWaitsForAnAreaChangeOfItsAreas) {
  LeaveAreaRename("GAMES", "PLAY");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"move", "GAMES", "*", "--to", "UTILS"}, {"move", "UPLOADS", "*", "--to", "GAMES", "--dry-run"}}) {
    const RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "'fwadmin area rename GAMES PLAY' was left unfinished by a killed run")) << r.err;
  }
  // One that cannot be read may name any area.
  std::string damaged = ReadFileBytes(root + "/FILEDIR.FWI");
  damaged[20] ^= 1;
  WriteFileBytes(root + "/FILEDIR.FWI", damaged);
  const RunResult unread = Admin({"move", "UPLOADS", "*", "--to", "UTILS", "--dry-run"});
  EXPECT_EQ(unread.exitCode, 2) << unread.err;
  EXPECT_TRUE(Has(unread.err, "FILEDIR.FWI holds an area change that a killed run left and cannot be read"))
      << unread.err;
  LeaveAreaRename("GAMES", "PLAY");
  // A move between two other areas goes on.
  const RunResult other = Admin({"move", "UPLOADS", "*", "--to", "UTILS", "--dry-run"});
  EXPECT_FALSE(Has(other.err, "FILEDIR.FWI")) << other.err;
  EXPECT_NE(other.exitCode, 2) << other.err;
}

TEST_F(LeftChanges, CheckNamesEachIntentAndFollowsNoLink) {
  LeaveAreaRename("GAMES", "PLAY");
  WriteFileBytes(MoveIntent("UPLOADS"), "FWM 1\n");
  const std::string elsewhere = dir.path() + "/elsewhere";
  ASSERT_EQ(symlink(elsewhere.c_str(), MoveIntent("UTILS").c_str()), 0);
  const std::string fwi = ReadFileBytes(root + "/FILEDIR.FWI"), fwm = ReadFileBytes(MoveIntent("UPLOADS"));
  const RunResult r = Admin({"check"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "a change to finish (a killed run's, or one under way): 'fwadmin area rename GAMES PLAY' run again"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "a change to finish (a killed run's, or one under way): a move from UPLOADS; any 'fwadmin move'"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "UTILS.FWM")) << r.out;
  EXPECT_TRUE(Has(r.out, "a link where an intent would lie; not followed")) << r.out;
  // Nothing written, nothing made through the link.
  EXPECT_EQ(ReadFileBytes(root + "/FILEDIR.FWI"), fwi);
  EXPECT_EQ(ReadFileBytes(MoveIntent("UPLOADS")), fwm);
  EXPECT_FALSE(FileExists(elsewhere));
  // A damaged area intent and a folder at a move intent's name.
  std::string damaged = fwi;
  damaged[20] ^= 1;
  WriteFileBytes(root + "/FILEDIR.FWI", damaged);
  ASSERT_EQ(mkdir(MoveIntent("GAMES").c_str(), 0755), 0);
  const RunResult again = Admin({"check"});
  EXPECT_EQ(again.exitCode, 1) << again.out;
  EXPECT_TRUE(Has(again.out, "FILEDIR.FWI: a change to finish (a killed run's, or one under way): damaged"))
      << again.out;
  EXPECT_TRUE(Has(again.out, "GAMES.FWM: not a file where an intent would lie")) << again.out;
}

}  // namespace
}  // namespace fw::test
