// fwadmin toss killed with SIGKILL: at random moments of a run over many
// TICs, and at every write, commit and delete of a run over a few. Right
// after the kill each TIC is either tossed (entry and file in the area's
// folder, TIC gone) or not (TIC and file still in INBOUND); only the one
// that the toss journal names may be between the two, and the next toss
// finishes it. After that rerun every file is tossed once and fwadmin
// check finds the directories sound.
//
// FILEWARD_CRASH_KILLS (default 24) scales the random kills; FILEWARD_SEED
// repeats them.
#include <signal.h>

#include <filesystem>
#include <thread>

#include "base/checksum.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
namespace fs = std::filesystem;

const std::string kArea = "GAMES";

std::string CrcHex(const std::string& bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X",
                unsigned(Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  return text;
}

std::string Name(int i) {
  char n[16];
  std::snprintf(n, sizeof n, "T%04d.ZIP", i);
  return n;
}
std::string TicName(int i) {
  char n[16];
  std::snprintf(n, sizeof n, "T%04d.TIC", i);
  return n;
}

class KilledToss : public ::testing::TestWithParam<int> {
 protected:
  void Build() {
    admin::InstallOptions options;
    options.nodes = GetParam();
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    files_ = admin::AreaFilesPath(dir_.path() + "/bbs", kArea);
    entryFile_ = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea) + kArea + ".VT2";
    inbound_ = dir_.path() + "/inbound/";
    fs::create_directories(inbound_);
  }
  // Round `round` of hatches: every file new (round 0) or a new version of
  // the one before; every tenth replaces an old name that round 0 made.
  void Hatch(int round, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string bytes = Contents(round, i);
      WriteFileBytes(inbound_ + Name(i), bytes);
      std::string tic = "Area games\r\nFile " + Name(i) + "\r\nDesc Round " + std::to_string(round) +
                        "\r\nLDesc long line\r\nCrc " + CrcHex(bytes) + "\r\nSize " + std::to_string(bytes.size()) +
                        "\r\n";
      if (round > 0 && i % 10 == 0) tic += "Replaces OLD" + std::to_string(i) + ".*\r\n";
      WriteFileBytes(inbound_ + TicName(i), tic);
    }
  }
  static std::string Contents(int round, int i) {
    return "round " + std::to_string(round) + " file " + std::to_string(i) + std::string(size_t(i % 300), 'x');
  }
  std::vector<std::string> Env(const std::string& faults = "") const {
    std::vector<std::string> env = {"VTBBS=" + root_, "FILEWARD_TEST_TICK_MS=1"};
    if (!faults.empty()) env.push_back("FILEWARD_TEST_FAULTS=" + faults);
    return env;
  }
  std::vector<std::string> Args() const { return {"toss", inbound_}; }

  // Right after a kill: each TIC tossed or not, but the journal's own.
  void ExpectEachTossedOrNot(int round, int count) {
    std::string journaled;
    if (FileExists(inbound_ + "FWTOSS.FWJ")) {
      const std::string j = ReadFileBytes(inbound_ + "FWTOSS.FWJ");
      const size_t at = j.find("\ntic ");
      ASSERT_NE(at, std::string::npos) << j;
      journaled = j.substr(at + 5, j.find('\n', at + 5) - at - 5);
    }
    const FileImage image(entryFile_);
    for (int i = 0; i < count; ++i) {
      const bool ticThere = FileExists(inbound_ + TicName(i));
      const bool fileThere = FileExists(inbound_ + Name(i));
      const bool moved = ReadFileBytes(files_ + Name(i)) == Contents(round, i);
      const int32_t r = image.find(Name(i));
      const bool described = r != 0 && image.record(r).description() == "Round " + std::to_string(round);
      const bool notTossed = ticThere && fileThere;
      const bool tossed = !ticThere && !fileThere && moved && described;
      if (TicName(i) == journaled) {
        EXPECT_TRUE(ticThere || tossed) << TicName(i) << ": its TIC is gone before it was tossed";
        continue;
      }
      EXPECT_TRUE(notTossed || tossed) << TicName(i) << ": TIC " << ticThere << ", file in INBOUND " << fileThere
                                       << ", file moved " << moved << ", entry " << described;
    }
  }

  // The toss again, to its end, then everything tossed and sound.
  void ExpectAllTossed(int round, int count) {
    const RunResult again = RunToEnd(FwadminBinary(), Args(), Env(), root_, 600);
    ASSERT_EQ(again.exitCode, 0) << again.out;
    const RunResult check = RunToEnd(FwadminBinary(), {"check", kArea}, Env(), root_, 600);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    // A redo record that a kill left at the very end (every TIC done) is
    // the next opener's, as after any change; the entries below are read
    // as they are on disk without it.
    EXPECT_FALSE(FileExists(inbound_ + "FWTOSS.FWJ"));
    const std::string bytes = ReadFileBytes(entryFile_);
    const LinkState state = ReadLinkState(bytes);
    for (const std::string& p : state.problems) ADD_FAILURE() << p;
    const FileImage image(entryFile_);
    std::map<std::string, int> live;
    for (int32_t r = 1; r <= image.count(); ++r)
      if (image.record(r).status() != RecordHeadView::kFree) ++live[image.record(r).name()];
    int wrong = 0;
    for (int i = 0; i < count && wrong < 5; ++i) {
      const bool ok = live[Name(i)] == 1 && ReadFileBytes(files_ + Name(i)) == Contents(round, i) &&
                      !FileExists(inbound_ + TicName(i)) &&
                      image.record(image.find(Name(i))).description() == "Round " + std::to_string(round);
      if (!ok) {
        ADD_FAILURE() << Name(i) << ": " << live[Name(i)] << " entries, not tossed whole";
        ++wrong;
      }
      if (i % 10 == 0 && round > 0) {
        EXPECT_EQ(live["OLD" + std::to_string(i) + ".ZIP"], 0);
        EXPECT_FALSE(FileExists(files_ + "OLD" + std::to_string(i) + ".ZIP"));
      }
    }
    for (const auto& e : fs::directory_iterator(inbound_))
      if (e.is_regular_file()) ADD_FAILURE() << "left in INBOUND: " << e.path();
  }

  // Files that the replacements of later rounds remove, with entries.
  void OldFiles(int count) {
    for (int i = 0; i < count; i += 10) {
      const std::string name = "OLD" + std::to_string(i) + ".ZIP";
      const std::string bytes = "old " + std::to_string(i);
      WriteFileBytes(inbound_ + name, bytes);
      WriteFileBytes(inbound_ + "O" + std::to_string(i) + ".TIC",
                     "Area GAMES\r\nFile " + name + "\r\nDesc Old\r\nCrc " + CrcHex(bytes) + "\r\n");
    }
    ASSERT_EQ(RunToEnd(FwadminBinary(), Args(), Env(), root_, 600).exitCode, 0);
  }

  TempDir dir_;
  std::string root_, files_, entryFile_, inbound_;
};

// SIGKILL at a random moment of each round; the files of a round are new
// versions of the ones before (updates, replacements).
TEST_P(KilledToss, AtRandomMomentsEachFileIsTossedOrStillInInbound) {
  const int kills = int(EnvSetting("FILEWARD_CRASH_KILLS", 24));
  const int count = 60;
  Build();
  std::mt19937 rng(TestSeed());
  OldFiles(count);
  // How long a round runs undisturbed.
  Hatch(0, count);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunToEnd(FwadminBinary(), Args(), Env(), root_, 600).exitCode, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int killed = 0;
  for (int round = 1; round <= kills && !HasFailure(); ++round) {
    if (round % 6 == 0) OldFiles(count);  // more to replace
    Hatch(round, count);
    const double at = std::uniform_real_distribution<double>(0, seconds)(rng);
    SCOPED_TRACE("round " + std::to_string(round) + " killed after " + std::to_string(at) + " s");
    Child child(FwadminBinary(), Args(), Env(), root_);
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    child.Kill();
    const RunResult r = child.Wait(60);
    killed += r.exitCode == 128 + SIGKILL;
    ExpectEachTossedOrNot(round, count);
    ExpectAllTossed(round, count);
  }
  std::cout << "[ KILLED   ] " << killed << " of " << kills << " runs killed before their end (" << count
            << " TICs, " << GetParam() << " node(s))" << std::endl;
  EXPECT_GT(killed, 0);
}

// SIGKILL at every write, commit and delete of a toss of a few TICs (new
// files, then new versions with replacements).
TEST_P(KilledToss, AtEveryWriteEachFileIsTossedOrStillInInbound) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                  "-DFILEWARD_TEST_HOOKS=ON";
#endif
  const int count = 3;
  Build();
  OldFiles(count);
  int killed = 0;
  for (int round = 0; round < 2 && !HasFailure(); ++round) {
    for (int point = 0; !HasFailure(); ++point) {
      SCOPED_TRACE("round " + std::to_string(round) + " killed before call " + std::to_string(point + 1));
      if (round == 1) OldFiles(count);
      Hatch(round, count);
      const RunResult r = RunToEnd(FwadminBinary(), Args(), Env("kill:*:" + std::to_string(point) + ":1:9"), root_, 600);
      if (r.exitCode != 128 + SIGKILL) {
        ASSERT_EQ(r.exitCode, 0) << r.out;
        ExpectAllTossed(round, count);
        break;
      }
      ++killed;
      ExpectEachTossedOrNot(round, count);
      ExpectAllTossed(round, count);
    }
  }
  std::cout << "[ KILLED   ] " << killed << " kill points (" << GetParam() << " node(s))" << std::endl;
  EXPECT_GE(killed, 10);
}

INSTANTIATE_TEST_SUITE_P(Nodes, KilledToss, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + (info.param == 1 ? "Node" : "Nodes");
                         });

}  // namespace
}  // namespace fw::test
