// Adds, deletes, updates and imports killed with SIGKILL: at a random
// moment of a run over many files, and at every write, commit and delete
// that a run over a few files makes (the test build's fault layer stops the
// process there). The same command run again, and fwadmin check after it,
// must find every entry once, in the tree and on the list, with no record
// left in use outside them.
//
// FILEWARD_CRASH_KILLS (default 40) and FILEWARD_CRASH_FILES (default 300)
// scale the random kills; FILEWARD_SEED repeats them.
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "recfile/recovery.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
namespace fs = std::filesystem;

const std::string kArea = "GAMES";

std::string NumberedName(const std::string& prefix, int i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05d", i);
  return prefix + digits + ".ZIP";
}

struct Command {
  const char* name;
  bool fwadmin;
  std::vector<std::string> args;  // after the area (fileward) or as given (fwadmin)
  bool leavesEntries;             // every file has its entry afterwards (else none has)
};

class KilledChanges : public ::testing::TestWithParam<int> {
 protected:
  void Build(int files) {
    admin::InstallOptions options;
    options.nodes = GetParam();
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    files_ = admin::AreaFilesPath(dir_.path() + "/bbs", kArea);
    const std::string area = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea);
    entryFile_ = area + kArea + ".VT2";
    descFile_ = area + kArea + ".EDF";
    count_ = files;
    for (int i = 0; i < files; ++i) WriteFileBytes(files_ + NumberedName("N", i), std::string(size_t(i % 97), 'n'));
    WriteFileBytes(root_ + "/lines.txt", "A long description\r\nof two lines\r\n");
  }

  std::vector<Command> Commands() const {
    return {
        {"A", false, {"A", "N*.ZIP", "/Xlines.txt", "\"New\""}, true},
        {"U /D", false, {"U", "N*.ZIP", "/D", "\"Updated\""}, true},
        {"K", false, {"K", "N*.ZIP"}, false},
        // Without long descriptions the adds go out in batches under one lock.
        {"A in batches", false, {"A", "N*.ZIP", "\"New\""}, true},
        {"K", false, {"K", "N*.ZIP"}, false},
        {"import", true, {"import", kArea, "N*.ZIP", "--description", "Imported"}, true},
        {"U /D", false, {"U", "N*.ZIP", "/D", "/Xlines.txt", "\"Again\""}, true},
        {"K", false, {"K", "N*.ZIP"}, false},
    };
  }

  std::vector<std::string> Env(const std::string& faults = "") const {
    std::vector<std::string> env = {"VTBBS=" + root_, "FILEWARD_TEST_TICK_MS=1"};
    if (!faults.empty()) env.push_back("FILEWARD_TEST_FAULTS=" + faults);
    return env;
  }
  std::vector<std::string> Args(const Command& c) const {
    if (c.fwadmin) return c.args;
    std::vector<std::string> a = {kArea};
    a.insert(a.end(), c.args.begin(), c.args.end());
    return a;
  }
  std::string Program(const Command& c) const { return c.fwadmin ? FwadminBinary() : FilewardBinary(); }

  RunResult Run(const Command& c, const std::string& faults = "") {
    return RunToEnd(Program(c), Args(c), Env(faults), root_, 600);
  }

  // Every block of the description file is on exactly one of the free
  // chain and the chains of the entries in use: marked free exactly when on
  // the free chain, and in use only when an entry reaches it. A change of
  // two writes that went out without its record leaves a block marked free
  // on no chain; an add killed between the two files, one in use that no
  // entry reaches (leaked).
  void ExpectEveryBlockReached() {
    if (!fs::exists(descFile_)) return;
    const FileImage entries(entryFile_), blocks(descFile_);
    const int32_t m = blocks.count();
    std::vector<uint8_t> live(size_t(m) + 1, 0), free(size_t(m) + 1, 0);
    std::vector<int32_t> users(size_t(m) + 1, 0);  // entries whose chain reaches the block
    for (int32_t r = 1; r <= entries.count(); ++r) {
      const Record e = entries.record(r);
      if (e.status() == RecordHeadView::kFree) continue;
      int32_t b = e.entry().longDescription();
      for (int32_t steps = 0; b != 0 && steps <= m; ++steps) {
        if (b < 1 || b > m) {
          ADD_FAILURE() << "a chain leads to block " << b << " of " << m;
          break;
        }
        live[size_t(b)] = 1;
        ++users[size_t(b)];
        b = blocks.record(b).block().nextBlock();
      }
    }
    int32_t b = blocks.fileHeader().firstFree();
    for (int32_t steps = 0; b != 0 && steps <= m; ++steps) {
      if (b < 1 || b > m || free[size_t(b)]) {
        ADD_FAILURE() << "the free chain leads to block " << b << " of " << m << " or loops";
        break;
      }
      free[size_t(b)] = 1;
      b = blocks.record(b).head().freeNext();
    }
    int wrong = 0;
    for (int32_t k = 1; k <= m && wrong < 5; ++k) {
      const bool markedFree = blocks.record(k).block().refCount() == DescriptionBlockView::kFreeBlock;
      std::string why;
      if (live[size_t(k)] && free[size_t(k)]) why = "on a live chain and on the free chain";
      if (markedFree && !free[size_t(k)]) why = "marked free but on no free chain";
      if (!markedFree && free[size_t(k)]) why = "on the free chain but not marked free";
      if (!markedFree && !free[size_t(k)] && !live[size_t(k)]) why = "in use but on no chain (leaked)";
      if (!markedFree && users[size_t(k)] > std::max<int32_t>(blocks.record(k).block().refCount(), 1))
        why = "on the chains of " + std::to_string(users[size_t(k)]) + " entries, its use count " +
              std::to_string(blocks.record(k).block().refCount()) + " (cross-linked)";
      if (!why.empty()) {
        ADD_FAILURE() << "block " << k << " of " << m << ": " << why;
        ++wrong;
      }
    }
  }

  // The command again, to its end, then the directory as it must be.
  void ExpectWhole(const Command& c, const std::string& when) {
    SCOPED_TRACE(when);
    const RunResult again = Run(c);
    ASSERT_LT(again.exitCode, 2) << again.out;
    const RunResult check = RunToEnd(FwadminBinary(), {"check", kArea}, Env(), root_, 600);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_FALSE(fs::exists(RedoJournalPath(entryFile_)));
    EXPECT_FALSE(fs::exists(RedoJournalPath(descFile_)));
    ExpectEveryBlockReached();
    const std::string bytes = ReadFileBytes(entryFile_);
    const LinkState state = ReadLinkState(bytes);
    for (const std::string& p : state.problems) ADD_FAILURE() << p;
    std::map<std::string, int> inTree, live;
    const FileImage image(entryFile_);
    for (int32_t r : state.treeRecords) ++inTree[image.record(r).name()];
    for (int32_t r = 1; r <= image.count(); ++r) {
      if (image.record(r).status() != RecordHeadView::kFree) ++live[image.record(r).name()];
    }
    const int expected = c.leavesEntries ? 1 : 0;
    int wrong = 0;
    for (int i = 0; i < count_ && wrong < 5; ++i) {
      const std::string n = NumberedName("N", i);
      if (live[n] != expected || inTree[n] != expected) {
        ADD_FAILURE() << n << ": " << live[n] << " records in use, " << inTree[n] << " in the tree";
        ++wrong;
      }
    }
  }

  TempDir dir_;
  std::string root_, files_, entryFile_, descFile_;
  int count_ = 0;
};

// SIGKILL at a random moment of each command in turn, over many files.
TEST_P(KilledChanges, AtRandomMomentsTheNextRunFindsEveryEntryOnce) {
  const int kills = int(EnvSetting("FILEWARD_CRASH_KILLS", 40));
  Build(int(EnvSetting("FILEWARD_CRASH_FILES", 300)));
  std::mt19937 rng(TestSeed());
  const std::vector<Command> commands = Commands();
  // How long each command runs undisturbed, from its first clean run.
  std::vector<double> seconds(commands.size(), 0);
  for (size_t k = 0; k < commands.size(); ++k) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_LT(Run(commands[k]).exitCode, 2);
    seconds[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  int killed = 0;
  for (int i = 0; i < kills && !HasFailure(); ++i) {
    const size_t k = size_t(i) % commands.size();
    const Command& c = commands[k];
    const double at = std::uniform_real_distribution<double>(0, seconds[k])(rng);
    SCOPED_TRACE(std::string("kill ") + std::to_string(i) + " of " + c.name + " after " + std::to_string(at) + " s");
    Child child(Program(c), Args(c), Env(), root_);
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    child.Kill();
    const RunResult r = child.Wait(60);
    killed += r.exitCode == 128 + SIGKILL;
    ExpectWhole(c, "after the kill");
  }
  std::cout << "[ KILLED   ] " << killed << " of " << kills << " runs killed before their end (" << count_
            << " files, " << GetParam() << " node(s))" << std::endl;
  EXPECT_GT(killed, 0);
}

// SIGKILL at every write, commit and delete of each command in turn, over
// a few files (the kill points include the journal's own writes).
TEST_P(KilledChanges, AtEveryWriteTheNextRunFindsEveryEntryOnce) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                  "-DFILEWARD_TEST_HOOKS=ON";
#endif
  Build(6);
  // An add with long descriptions after a delete takes its blocks from the
  // free chain: a change of more than one write to the description file.
  const std::vector<Command> all = Commands();
  const std::vector<Command> commands = {all[0], all[1], all[2], all[0], all[2], all[3]};
  std::map<std::string, std::string> before;  // the files of the installation, per command
  int killed = 0;
  for (size_t k = 0; k < commands.size() && !HasFailure(); ++k) {
    const Command& c = commands[k];
    before.clear();
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file()) before[e.path().string()] = ReadFileBytes(e.path().string());
    }
    for (int point = 0; !HasFailure(); ++point) {
      SCOPED_TRACE(std::string(c.name) + " killed before call " + std::to_string(point + 1));
      for (const auto& e : fs::recursive_directory_iterator(root_)) {
        if (e.is_regular_file() && !before.count(e.path().string())) fs::remove(e.path());
      }
      for (const auto& [p, bytes] : before) WriteFileBytes(p, bytes);
      const RunResult r = Run(c, "kill:/games:" + std::to_string(point) + ":1:9");
      if (r.exitCode != 128 + SIGKILL) {
        ASSERT_LT(r.exitCode, 2) << r.out;
        break;
      }
      ++killed;
      ExpectWhole(c, "after the kill");
    }
  }
  std::cout << "[ KILLED   ] " << killed << " kill points (" << GetParam() << " node(s))" << std::endl;
  EXPECT_GE(killed, 20);
}

// A delete killed while its change (the entry and the release of its long
// description, one change of both files) is only in its redo record: check
// names the record as a change to finish and finds the description file
// sound as the change will leave it, then the next run finishes it.
TEST_P(KilledChanges, CheckNamesALeftDescriptionChangeAsOneToFinish) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                  "-DFILEWARD_TEST_HOOKS=ON";
#endif
  Build(6);
  const std::vector<Command> all = Commands();
  ASSERT_LT(Run(all[0]).exitCode, 2);  // A /X
  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (e.is_regular_file()) before[e.path().string()] = ReadFileBytes(e.path().string());
  }
  int named = 0;
  for (int point = 0; !HasFailure(); ++point) {
    SCOPED_TRACE("K killed before call " + std::to_string(point + 1));
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file() && !before.count(e.path().string())) fs::remove(e.path());
    }
    for (const auto& [p, bytes] : before) WriteFileBytes(p, bytes);
    const RunResult r = Run(all[2], "kill:/games:" + std::to_string(point) + ":1:9");
    if (r.exitCode != 128 + SIGKILL) break;
    const std::string journal = RedoJournalPath(entryFile_);
    if (!fs::exists(journal) || ReadFileBytes(journal).substr(0, 4) != "FWR2") continue;
    const std::string vt2 = ReadFileBytes(entryFile_), edf = ReadFileBytes(descFile_);
    const RunResult check = RunToEnd(FwadminBinary(), {"check", kArea}, Env(), root_, 600);
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_NE(check.out.find("GAMES-VT2.FWJ (a change to finish, with its long descriptions"), std::string::npos)
        << check.out;
    // The journal's line is the only problem: the description file is read
    // as the change leaves it (no block leaked, none free off the chain).
    EXPECT_EQ(check.out.find("GAMES.EDF"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("leaked"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("1 problem found."), std::string::npos) << check.out;
    EXPECT_EQ(ReadFileBytes(entryFile_), vt2);  // check wrote nothing
    EXPECT_EQ(ReadFileBytes(descFile_), edf);
    ++named;
    ExpectWhole(all[2], "after the kill");
  }
  EXPECT_GT(named, 0);
}

INSTANTIATE_TEST_SUITE_P(Nodes, KilledChanges, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + (info.param == 1 ? "Node" : "Nodes");
                         });

}  // namespace
}  // namespace fw::test
