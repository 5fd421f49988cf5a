// fwadmin area add, rename and remove killed with SIGKILL: at every write,
// commit, delete and rename a run makes (the test build's fault layer stops
// the process there), and at random moments. Right after the kill the
// area file names either the old areas or the new ones; the same command
// run again then ends done, the area is fully as asked (its directory
// files where they belong, byte for byte), no intent is left and fwadmin
// check is clean.
//
// FILEWARD_CRASH_KILLS (default 40) scales the random kills; FILEWARD_SEED
// repeats them.
#include <signal.h>

#include <filesystem>
#include <map>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
namespace fs = std::filesystem;

struct AreaStep {
  const char* name;
  std::vector<std::string> args;  // after "fwadmin area"
  std::string before, after;      // the area names, in name order
};

class KilledAreaChanges : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    admin::InstallOptions options;
    options.nodes = GetParam();
    options.sampleEntries = true;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    for (const char* area : {"GAMES", "UTILS"}) {
      const std::string folder = root_ + "/areas/" + area + "/";
      original_[area] = ReadFileBytes(folder + area + ".VT2") + "|" + ReadFileBytes(folder + area + ".EDF");
    }
  }

  std::vector<AreaStep> Steps() const {
    return {
        {"add", {"add", "NEW", "--like", "GAMES"}, "GAMES UPLOADS UTILS", "GAMES NEW UPLOADS UTILS"},
        {"rename", {"rename", "GAMES", "PLAY"}, "GAMES NEW UPLOADS UTILS", "NEW PLAY UPLOADS UTILS"},
        {"remove", {"remove", "UTILS", "--force"}, "NEW PLAY UPLOADS UTILS", "NEW PLAY UPLOADS"},
        {"remove empty", {"remove", "NEW"}, "NEW PLAY UPLOADS", "PLAY UPLOADS"},
    };
  }

  std::vector<std::string> Env(const std::string& faults = "") const {
    std::vector<std::string> env = {"VTBBS=" + root_, "FILEWARD_TEST_TICK_MS=1"};
    if (!faults.empty()) env.push_back("FILEWARD_TEST_FAULTS=" + faults);
    return env;
  }
  static std::vector<std::string> Args(const AreaStep& s) {
    std::vector<std::string> a = {"area"};
    a.insert(a.end(), s.args.begin(), s.args.end());
    return a;
  }
  RunResult Run(const AreaStep& s, const std::string& faults = "") {
    return RunToEnd(FwadminBinary(), Args(s), Env(faults), root_, 120);
  }
  std::string Names() {
    const RunResult r = RunToEnd(FwadminBinary(), {"list", "--areas"}, Env(), root_, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string names = r.out;
    std::replace(names.begin(), names.end(), '\n', ' ');
    while (!names.empty() && names.back() == ' ') names.pop_back();
    return names;
  }

  // Every regular file of the installation, to put back before each kill.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) all[e.path().string()] = ReadFileBytes(e.path().string());
    return all;
  }
  void PutBack(const std::map<std::string, std::string>& files) const {
    std::vector<fs::path> extra;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file() && !files.count(e.path().string())) extra.push_back(e.path());
    for (const fs::path& p : extra) fs::remove(p);
    for (const auto& [p, bytes] : files) WriteFileBytes(p, bytes);
  }

  // The step done: again to its end, then the installation as it must be.
  void ExpectDone(const AreaStep& s) {
    // A run killed after its last step (the intent gone, the redo record
    // of FILEDIR.VT2 not yet removed) had finished: the run again then
    // finds the change made and refuses it as it refuses any repeat.
    const RunResult again = Run(s);
    if (again.exitCode == 2) {
      EXPECT_TRUE(again.out.find("exists already") != std::string::npos ||
                  again.out.find("no area named") != std::string::npos)
          << again.out;
    } else {
      ASSERT_EQ(again.exitCode, 0) << again.out;
    }
    EXPECT_EQ(Names(), s.after);
    EXPECT_FALSE(fs::exists(root_ + "/FILEDIR.FWI"));
    const RunResult check = RunToEnd(FwadminBinary(), {"check"}, Env(), root_, 120);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const std::string name = s.args[0] == "rename" ? s.args[2] : s.args[1];
    if (s.args[0] == "add") {
      EXPECT_TRUE(fs::exists(root_ + "/areas/NEW/NEW.VT2"));
      EXPECT_TRUE(fs::exists(root_ + "/areas/NEW/NEW.EDF"));
    } else if (s.args[0] == "rename") {
      const std::string folder = root_ + "/areas/GAMES/";
      EXPECT_EQ(ReadFileBytes(folder + "PLAY.VT2") + "|" + ReadFileBytes(folder + "PLAY.EDF"), original_["GAMES"]);
      EXPECT_FALSE(fs::exists(folder + "GAMES.VT2"));
      EXPECT_FALSE(fs::exists(folder + "GAMES.EDF"));
    } else {
      const std::string folder = root_ + "/areas/" + name + "/";
      EXPECT_FALSE(fs::exists(folder + name + ".VT2"));
      EXPECT_FALSE(fs::exists(folder + name + ".EDF"));
      // Moved aside whole, once: exactly one folder under removed/ holds it.
      int holders = 0;
      for (const auto& e : fs::recursive_directory_iterator(root_ + "/removed")) {
        if (e.path().filename() != name + ".VT2") continue;
        ++holders;
        const std::string aside = e.path().parent_path().string() + "/";
        if (name == "UTILS") {
          EXPECT_EQ(ReadFileBytes(aside + "UTILS.VT2") + "|" + ReadFileBytes(aside + "UTILS.EDF"), original_["UTILS"]);
        }
        EXPECT_TRUE(fs::exists(aside + name + ".EDF"));
      }
      EXPECT_EQ(holders, 1);
    }
  }

  // Between the kill and the run again: the area file names the old areas
  // or the new ones, nothing else.
  void ExpectOldOrNew(const AreaStep& s) {
    const std::string names = Names();
    EXPECT_TRUE(names == s.before || names == s.after) << names;
  }

  TempDir dir_;
  std::string root_;
  std::map<std::string, std::string> original_;  // "VT2|EDF" bytes of GAMES and UTILS
};

TEST_P(KilledAreaChanges, AtEveryWriteTheAreaIsOldOrNewAndTheRunAgainFinishesIt) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                  "-DFILEWARD_TEST_HOOKS=ON";
#endif
  int killed = 0;
  for (const AreaStep& s : Steps()) {
    if (HasFailure()) break;
    const auto before = Files();
    for (int point = 0; !HasFailure(); ++point) {
      SCOPED_TRACE(std::string(s.name) + " killed before call " + std::to_string(point + 1));
      PutBack(before);
      const RunResult r = Run(s, "kill:*:" + std::to_string(point) + ":1:9");
      if (r.exitCode != 128 + SIGKILL) {
        ASSERT_EQ(r.exitCode, 0) << r.out;
        ExpectDone(s);
        break;
      }
      ++killed;
      ExpectOldOrNew(s);
      ExpectDone(s);
    }
  }
  std::cout << "[ KILLED   ] " << killed << " kill points (" << GetParam() << " node(s))" << std::endl;
  EXPECT_GE(killed, 40);
}

TEST_P(KilledAreaChanges, AtRandomMomentsTheRunAgainFinishesIt) {
  const int kills = int(EnvSetting("FILEWARD_CRASH_KILLS", 40));
  std::mt19937 rng(TestSeed());
  const std::vector<AreaStep> steps = Steps();
  int killed = 0;
  for (size_t k = 0; k < steps.size() && !HasFailure(); ++k) {
    const AreaStep& s = steps[k];
    const auto before = Files();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(s).exitCode, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < kills / int(steps.size()) && !HasFailure(); ++i) {
      PutBack(before);
      const double at = std::uniform_real_distribution<double>(0, seconds)(rng);
      SCOPED_TRACE(std::string(s.name) + " killed after " + std::to_string(at) + " s");
      Child child(FwadminBinary(), Args(s), Env(), root_);
      std::this_thread::sleep_for(std::chrono::duration<double>(at));
      child.Kill();
      killed += child.Wait(60).exitCode == 128 + SIGKILL;
      ExpectOldOrNew(s);
      ExpectDone(s);
    }
  }
  std::cout << "[ KILLED   ] " << killed << " of " << kills << " runs killed before their end (" << GetParam()
            << " node(s))" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Nodes, KilledAreaChanges, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + (info.param == 1 ? "Node" : "Nodes");
                         });

}  // namespace
}  // namespace fw::test
