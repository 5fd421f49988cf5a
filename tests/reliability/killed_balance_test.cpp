// A balance killed at every write, commit and delete it makes, in turn (the
// test build's fault layer stops the process there). Whatever the point,
// the next run that opens the directory finds it either as it was before
// the balance or as an undisturbed balance leaves it: an add of the names
// that are there adds none of them, and every entry is in the directory
// once and in its tree.
#include <filesystem>
#include <map>
#include <set>

#include "recfile/journal.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
namespace fs = std::filesystem;

const std::string kArea = "GAMES";
constexpr int kPresent = 120;

std::string NumberedName(const std::string& prefix, int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%s%05d.ZIP", prefix.c_str(), i);
  return b;
}

class KilledBalance : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef FILEWARD_TEST_HOOKS
    GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                    "-DFILEWARD_TEST_HOOKS=ON";
#endif
    admin::InstallOptions options;
    options.nodes = 2;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    const std::string files = admin::AreaFilesPath(dir_.path() + "/bbs", kArea);
    entryFile_ = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea) + kArea + ".VT2";
    journal_ = JournalPath(entryFile_);
    for (int i = 0; i < kPresent; ++i) WriteFileBytes(files + NumberedName("PR", i), std::string(size_t(i * 31 % 900), 'x'));
    for (int i = 0; i < 30; ++i) WriteFileBytes(files + NumberedName("FR", i), "x");
    WriteFileBytes(root_ + "/lines.txt", "A long description\r\nof two lines\r\n");
    // Added in name order (a tree that is one long chain), with records
    // freed between them and some taken again.
    Run({"A", "PR0000*.*", "/F", "/Xlines.txt", "\"Present\""}, 10);
    Run({"A", "FR*.*", "/F", "\"Freed\""}, 30);
    Run({"A", "PR0001*.*", "/F", "\"Present\""}, 10);
    Run({"K", "FR0001*.*"}, 10);
    Run({"A", "PR*.*", "/F", "\"Present\""}, kPresent - 20);
    Run({"K", "FR0002*.*"}, 10);
    before_ = ReadFileBytes(entryFile_);
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file() && e.path().string().rfind(files, 0) != 0) {
        snapshot_[e.path().string()] = ReadFileBytes(e.path().string());
      }
    }
    RunReport calm = Fw({kArea, "B"});
    ASSERT_EQ(calm.total, 1) << calm.Shown();
    balanced_ = ReadFileBytes(entryFile_);
    ASSERT_NE(balanced_, before_);
  }

  void Run(std::vector<std::string> args, int64_t expected) {
    args.insert(args.begin(), kArea);
    RunReport r = Fw(args);
    ASSERT_EQ(r.total, expected) << r.Shown();
  }
  RunReport Fw(const std::vector<std::string>& args, const std::string& faults = "") {
    std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
    if (!faults.empty()) env.push_back("FILEWARD_TEST_FAULTS=" + faults);
    return ReadRun(RunToEnd(FilewardBinary(), args, env, root_, 120));
  }
  void Restore() {
    if (fs::exists(journal_)) fs::remove(journal_);
    for (const auto& [p, bytes] : snapshot_) WriteFileBytes(p, bytes);
  }

  TempDir dir_;
  std::string root_, entryFile_, journal_, before_, balanced_;
  std::map<std::string, std::string> snapshot_;
};

TEST_F(KilledBalance, EveryKillPointIsEitherNotBegunOrFinishedByTheNextRun) {
  int killed = 0, journalsLeft = 0, untouched = 0, finished = 0;
  for (int point = 0;; ++point) {
    SCOPED_TRACE("killed before call " + std::to_string(point + 1));
    Restore();
    RunReport b = Fw({kArea, "B"}, "kill:games.:" + std::to_string(point) + ":1:9");
    if (b.exitCode != 128 + SIGKILL) {
      ASSERT_EQ(b.total, 1) << b.Shown();
      break;
    }
    ++killed;
    const bool journal = fs::exists(journal_);
    journalsLeft += journal;
    if (journal) {
      // The one line that tells the sysop, and check leaves it for the run.
      RunResult check = RunToEnd(FwadminBinary(), {"check", kArea}, {"VTBBS=" + root_}, root_);
      EXPECT_NE(check.out.find("journal of a killed balance left behind"), std::string::npos) << check.out;
      EXPECT_TRUE(fs::exists(journal_));
      if (point % 2 == 1) {
        // A node-free run that reads the directory under its lock finishes
        // the journal too, and lists every entry once (the FR0000 ones stay).
        RunResult list = RunToEnd(FwadminBinary(), {"list", kArea}, {"VTBBS=" + root_}, root_);
        EXPECT_NE(list.out.find("Area GAMES: " + std::to_string(kPresent + 10) + " entries"), std::string::npos)
            << list.out;
        EXPECT_FALSE(fs::exists(journal_));
      }
    }

    // An add of every name there: all are found.
    RunReport add = Fw({kArea, "A", "PR*.*", "/F", "Added again"});
    ASSERT_EQ(add.exitCode, 0) << add.Shown();
    EXPECT_EQ(add.total, 0) << add.Shown();
    EXPECT_FALSE(fs::exists(journal_));

    const std::string now = ReadFileBytes(entryFile_);
    EXPECT_TRUE(now == before_ || now == balanced_) << "neither as before nor balanced";
    untouched += now == before_;
    finished += now == balanced_;
    const LinkState state = ReadLinkState(now);
    for (const std::string& p : state.problems) ADD_FAILURE() << p;
    std::map<std::string, int> inTree, live;
    const FileImage image(entryFile_);
    for (int32_t r : state.treeRecords) ++inTree[image.record(r).name()];
    for (int32_t r = 1; r <= image.count(); ++r) {
      if (image.record(r).status() != RecordHeadView::kFree) ++live[image.record(r).name()];
    }
    for (int i = 0; i < kPresent; ++i) {
      EXPECT_EQ(live[NumberedName("PR", i)], 1) << NumberedName("PR", i);
      EXPECT_EQ(inTree[NumberedName("PR", i)], 1) << NumberedName("PR", i);
    }
    if (HasFailure()) break;
  }
  std::cout << "[ KILLED   ] " << killed << " kill points: " << journalsLeft << " journals left, "
            << untouched << " directories untouched, " << finished << " finished" << std::endl;
  // The kills met the journal's write, its sync, the write-back (more than
  // one run of records), the sync and the removal.
  EXPECT_GE(killed, 6);
  EXPECT_GE(journalsLeft, 5);
  EXPECT_GE(untouched, 1);
}

}  // namespace
}  // namespace fw::test
