// fwadmin list and check: read-only views of the directories.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "recfile/journal.h"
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

// Every command that only reads works on an installation this user may
// only read (files 0444, folders 0555), with the output and exit code it
// has on a writable one, and changes nothing. As root, whom permission
// bits do not refuse, the runs are made as an unprivileged user.
TEST_F(FwadminList, ReadingCommandsWorkOnAReadOnlyInstallation) {
  WriteFileBytes(root + "/long.txt", "Line one\nLine two\n");
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "/Xlong.txt", "\"First\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "A", "GAME2.ZIP", "\"Second\""}).exitCode, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"list", "--long"}, {"list", "--json"}, {"list", "--areas"}, {"check"},
      {"files"},          {"export", "GAMES"}, {"dupes"}, {"import", "--dry-run", "GAMES"},
      {"sync", "--dry-run", "GAMES"},
  };
  std::vector<RunResult> writable;
  for (const auto& c : commands) writable.push_back(Admin(c));

  std::string fwadmin = FwadminBinary();
  std::vector<std::string> prefix;
  TempDir programs;
  if (geteuid() == 0) {
    // A copy of the program in a folder that user can enter: the build
    // folder may sit where only its owner can.
    ASSERT_EQ(chmod(programs.path().c_str(), 0755), 0);
    const std::string copy = programs.path() + "/fwadmin";
    std::filesystem::copy_file(fwadmin, copy);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    fwadmin = copy;
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", fwadmin};
    fwadmin = "/usr/bin/setpriv";
    if (!std::filesystem::exists(fwadmin)) GTEST_SKIP() << "running as root, and no setpriv";
  }
  // Read-only from here; writable again at the end, however the test ends.
  std::vector<std::filesystem::path> folders = {dir.path()}, files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    (e.is_directory() ? folders : files).push_back(e.path());
  struct Restore {
    const std::vector<std::filesystem::path>& folders;
    ~Restore() {
      for (const auto& f : folders) chmod(f.c_str(), 0755);
    }
  } restore{folders};
  for (const auto& f : files) {
    ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  }
  for (const auto& f : folders) {
    ASSERT_EQ(chmod(f.c_str(), 0555), 0);
  }
  const auto before = Snapshot(root);
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0] + (commands[i].size() > 1 ? " " + commands[i][1] : ""));
    std::vector<std::string> args = prefix;
    args.insert(args.end(), commands[i].begin(), commands[i].end());
    const RunResult r = RunProgram(fwadmin, args, {"VTBBS="}, root);
    EXPECT_EQ(r.exitCode, writable[i].exitCode) << r.err;
    EXPECT_EQ(r.out, writable[i].out) << r.err;
    EXPECT_EQ(r.err.find("cannot be opened"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Snapshot(root), before);
}

// A balance killed after its journal was synced: every command that reads
// the area finishes it first (one way for all of them), as fileward's own
// open does; check only names it.
TEST_F(FwadminList, EveryReaderFinishesAKilledBalanceCheckOnlyNamesIt) {
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "\"First\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "A", "GAME2.ZIP", "\"Second\""}).exitCode, 0);
  const std::string entries = ReadFileBytes(EntryFile("GAMES"));
  // The journal moves the date list's head to record 1.
  RelinkPlan plan;
  std::memcpy(plan.headersBefore, entries.data(), kRelinkHeaderBytes);
  std::memcpy(plan.headersAfter, entries.data(), kRelinkHeaderBytes);
  TreeHeaderView(plan.headersAfter + FileHeaderView::kSize).setListHead(1);
  ASSERT_NE(std::memcmp(plan.headersBefore, plan.headersAfter, kRelinkHeaderBytes), 0);
  const std::vector<uint8_t> j =
      EncodeJournal(FileEntryView::kSize, DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize, plan);
  const std::string journal(j.begin(), j.end());
  std::string finished = entries;
  std::memcpy(finished.data(), plan.headersAfter, kRelinkHeaderBytes);
  const std::string journalPath = JournalPath(EntryFile("GAMES"));

  const std::vector<std::vector<std::string>> readers = {
      {"list"},  {"list", "--sort", "name", "--json"}, {"export", "GAMES"}, {"dupes"},
      {"files"}, {"import", "--dry-run", "GAMES"},      {"sync", "--dry-run", "GAMES"},
  };
  for (const auto& c : readers) {
    SCOPED_TRACE(c[0] + (c.size() > 1 ? " " + c[1] : ""));
    WriteFileBytes(EntryFile("GAMES"), entries);
    WriteFileBytes(journalPath, journal);
    const RunResult r = Admin(c);
    EXPECT_LE(r.exitCode, 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(journalPath));
    EXPECT_TRUE(ReadFileBytes(EntryFile("GAMES")) == finished);
  }
  WriteFileBytes(EntryFile("GAMES"), entries);
  WriteFileBytes(journalPath, journal);
  const RunResult check = Admin({"check", "GAMES"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("journal of a killed balance left behind"), std::string::npos) << check.out;
  EXPECT_EQ(ReadFileBytes(journalPath), journal);
  EXPECT_TRUE(ReadFileBytes(EntryFile("GAMES")) == entries);
}

}  // namespace
}  // namespace fw::test
