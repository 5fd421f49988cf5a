// fwadmin move killed with SIGKILL at every step of its own (the intent's
// writes, the file's link, copy, syncs and removal: FILEWARD_TEST_MOVE_KILL)
// and at every write, commit and delete of the data files (the fault layer),
// on one file system and across two, and at random moments of a move of
// many entries. Right after each kill every entry is in at least one area
// and its file in one of the two folders; after the same move run again,
// each entry is in the target alone, with every field and its long
// description, its file in the target's folder alone, and fwadmin check
// finds nothing wrong. fwadmin purge is killed the same ways.
//
// FILEWARD_CRASH_KILLS (default 12) scales the random kills; FILEWARD_SEED
// repeats them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
namespace fs = std::filesystem;

struct Setup {
  const char* name;
  bool acrossFileSystems;
};

class KilledMove : public ::testing::TestWithParam<Setup> {
 protected:
  void TearDown() override {
    if (!other_.empty()) fs::remove_all(other_);
  }
  // A fresh installation with `count` entries NEWn.ZIP in UPLOADS (every
  // other one with a long description, one protected by a password).
  void Build(int count) {
    fs::remove_all(dir_.path() + "/bbs");
    if (!other_.empty()) fs::remove_all(other_);
    other_.clear();
    admin::InstallOptions options;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    from_ = admin::AreaFilesPath(dir_.path() + "/bbs", "UPLOADS");
    to_ = admin::AreaFilesPath(dir_.path() + "/bbs", "GAMES");
    if (GetParam().acrossFileSystems) {
      char tmpl[] = "/dev/shm/fwkilled.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      other_ = tmpl;
      std::string games = to_;
      games.pop_back();
      fs::remove_all(games);
      fs::create_symlink(other_, games);
    }
    WriteFileBytes(root_ + "/lines.txt", "A long description\r\nof two lines\r\n");
    count_ = count;
    for (int i = 0; i < count; ++i) WriteFileBytes(from_ + Name(i), Contents(i));
    ASSERT_EQ(Fw({"UPLOADS", "A", "NEW*.ZIP", "\"New\""}).exitCode, 0);
    for (int i = 0; i < count; i += 2)
      ASSERT_EQ(Fw({"UPLOADS", "U", Name(i), "/Xlines.txt", "\"Described\""}).exitCode, 0);
    ASSERT_EQ(Fw({"UPLOADS", "P", Name(0), "\"pw\""}).exitCode, 0);
    kept_.clear();
    for (int i = 0; i < count; ++i) kept_.push_back(Kept(Entry("UPLOADS", Name(i))));
  }
  static std::string Name(int i) { return "NEW" + std::to_string(i) + ".ZIP"; }
  static std::string Contents(int i) { return std::string(size_t(100 + i * 37), char('a' + i % 26)); }
  RunResult Fw(const std::vector<std::string>& args) {
    return RunProgram(FilewardBinary(), args, {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root_);
  }
  std::vector<std::string> Env(const std::string& extra = "") const {
    std::vector<std::string> env = {"VTBBS=" + root_, "FILEWARD_TEST_TICK_MS=1"};
    if (!extra.empty()) env.push_back(extra);
    return env;
  }
  RunResult Move(const std::string& extra = "") {
    return RunToEnd(FwadminBinary(), {"move", "UPLOADS", "NEW*.ZIP", "--to", "GAMES"}, Env(extra), root_, 600);
  }
  std::string EntryFile(const std::string& area) const {
    return admin::AreaDirectoryPath(dir_.path() + "/bbs", area) + area + ".VT2";
  }
  Record Entry(const std::string& area, const std::string& name) const {
    FileImage img(EntryFile(area));
    const int32_t r = img.find(name);
    return r ? img.record(r) : Record{std::vector<uint8_t>(256, 0)};
  }
  bool Has(const std::string& area, const std::string& name) const {
    return FileImage(EntryFile(area)).find(name) != 0;
  }
  static std::vector<uint8_t> Kept(const Record& r) {
    std::vector<uint8_t> b = r.b;
    b.resize(FileEntryLayout::kSize);
    for (int k = FileEntryLayout::kLeft; k < FileEntryLayout::kName; ++k) b[size_t(k)] = 0;
    for (int k = FileEntryLayout::kLongDescription; k < FileEntryLayout::kOwnPath; ++k) b[size_t(k)] = 0;
    return b;
  }

  // Right after a kill: nothing lost.
  void ExpectNothingLost() {
    for (int i = 0; i < count_; ++i) {
      SCOPED_TRACE(Name(i));
      EXPECT_TRUE(Has("UPLOADS", Name(i)) || Has("GAMES", Name(i)));
      const bool there = fs::exists(from_ + Name(i)), here = fs::exists(to_ + Name(i));
      EXPECT_TRUE(there || here);
      if (here && !there) {
        EXPECT_EQ(ReadFileBytes(to_ + Name(i)), Contents(i));
      }
    }
  }
  // After the rerun: each entry in the target alone, whole, with its file.
  void ExpectMoved() {
    for (int i = 0; i < count_; ++i) {
      SCOPED_TRACE(Name(i));
      EXPECT_FALSE(Has("UPLOADS", Name(i)));
      EXPECT_EQ(Kept(Entry("GAMES", Name(i))), kept_[size_t(i)]);
      EXPECT_FALSE(fs::exists(from_ + Name(i)));
      EXPECT_EQ(ReadFileBytes(to_ + Name(i)), Contents(i));
      EXPECT_FALSE(fs::exists(to_ + ".fwmove-" + Name(i)));
    }
    EXPECT_FALSE(fs::exists(admin::AreaDirectoryPath(dir_.path() + "/bbs", "UPLOADS") + "UPLOADS.FWM"));
    RunResult list = RunProgram(FwadminBinary(), {"list", "--long", "GAMES"}, {"VTBBS="}, root_);
    EXPECT_NE(list.out.find("of two lines"), std::string::npos) << list.out;
    RunResult check = RunProgram(FwadminBinary(), {"check"}, {"VTBBS="}, root_);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }

  // Kills at every point of one kind until a run goes through unkilled.
  int KillEveryPoint(const std::function<std::string(int)>& rule) {
    int killed = 0;
    for (int point = 0; point < 2000 && !::testing::Test::HasFailure(); ++point) {
      Build(3);
      SCOPED_TRACE("killed at point " + std::to_string(point));
      const RunResult r = Move(rule(point));
      if (r.exitCode != 128 + SIGKILL) {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        ExpectMoved();
        break;
      }
      ++killed;
      ExpectNothingLost();
      const RunResult again = Move();
      EXPECT_LE(again.exitCode, 1) << again.out << again.err;  // 1: every name moved already
      ExpectMoved();
    }
    return killed;
  }

  TempDir dir_;
  std::string root_, from_, to_, other_;
  int count_ = 0;
  std::vector<std::vector<uint8_t>> kept_;
};

bool HasSecondFileSystem(const std::string& near) {
  struct stat a, b;
  return stat(near.c_str(), &a) == 0 && stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev;
}

TEST_P(KilledMove, AtEveryStepOfItsOwnTheRerunFinishesIt) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the kill points are compiled in only with -DFILEWARD_TEST_HOOKS=ON";
#endif
  if (GetParam().acrossFileSystems && !HasSecondFileSystem(dir_.path())) GTEST_SKIP() << "no second file system";
  const int killed = KillEveryPoint([](int point) { return "FILEWARD_TEST_MOVE_KILL=" + std::to_string(point); });
  std::cout << "[ KILLED   ] " << killed << " steps of move" << std::endl;
  EXPECT_GE(killed, 15);
}

TEST_P(KilledMove, AtEveryWriteOfTheDataFilesTheRerunFinishesIt) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with -DFILEWARD_TEST_HOOKS=ON";
#endif
  if (GetParam().acrossFileSystems && !HasSecondFileSystem(dir_.path())) GTEST_SKIP() << "no second file system";
  const int killed =
      KillEveryPoint([](int point) { return "FILEWARD_TEST_FAULTS=kill:*:" + std::to_string(point) + ":1:9"; });
  std::cout << "[ KILLED   ] " << killed << " writes of move" << std::endl;
  EXPECT_GE(killed, 10);
}

TEST_P(KilledMove, AtRandomMomentsOfALongMoveTheRerunFinishesIt) {
  if (GetParam().acrossFileSystems && !HasSecondFileSystem(dir_.path())) GTEST_SKIP() << "no second file system";
  const int kills = int(EnvSetting("FILEWARD_CRASH_KILLS", 12));
  std::mt19937 random(TestSeed());
  // The kills fall within the time a whole move takes here.
  Build(60);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Move().exitCode, 0);
  const int whole = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  int killed = 0;
  for (int i = 0; i < kills && !HasFailure(); ++i) {
    Build(60);
    const int ms = std::uniform_int_distribution<int>(1, std::max(2, whole))(random);
    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(ms) + " ms");
    Child child(FwadminBinary(), {"move", "UPLOADS", "NEW*.ZIP", "--to", "GAMES"}, Env(), root_);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    child.Kill();
    killed += child.Wait(30).exitCode == 128 + SIGKILL;
    ExpectNothingLost();
    const RunResult again = Move();
    EXPECT_LE(again.exitCode, 1) << again.out << again.err;
    ExpectMoved();
  }
  std::cout << "[ KILLED   ] " << killed << " of " << kills << " moves killed before their end" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Folders, KilledMove,
                         ::testing::Values(Setup{"OneFileSystem", false}, Setup{"AcrossFileSystems", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// fwadmin purge --delete-files killed at every write, commit and delete of
// the data files and at each removal of a file: after the same purge run
// again, the entries that met the condition are gone with their files and
// long descriptions, the others are whole, and fwadmin check finds nothing.
TEST(KilledPurge, AtEveryWriteAndRemovalTheRerunFinishesIt) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the kill points are compiled in only with -DFILEWARD_TEST_HOOKS=ON";
#endif
  TempDir dir;
  std::string root, files, entryFile;
  auto build = [&] {
    fs::remove_all(dir.path() + "/bbs");
    admin::InstallOptions options;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir.path() + "/bbs", options, error)) << error;
    root = admin::InstallationRoot(dir.path() + "/bbs");
    files = admin::AreaFilesPath(dir.path() + "/bbs", "UPLOADS");
    entryFile = admin::AreaDirectoryPath(dir.path() + "/bbs", "UPLOADS") + "UPLOADS.VT2";
    WriteFileBytes(root + "/lines.txt", "A long description\r\n");
    for (int i = 0; i < 4; ++i) WriteFileBytes(files + "OLD" + std::to_string(i) + ".ZIP", std::string(50, 'o'));
    const std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
    ASSERT_EQ(RunProgram(FilewardBinary(), {"UPLOADS", "A", "OLD*.ZIP", "/Xlines.txt", "\"Old\""}, env, root).exitCode, 0);
    // Downloaded ones stay.
    ASSERT_EQ(RunProgram(FilewardBinary(), {"UPLOADS", "D", "OLD0.ZIP"}, env, root).exitCode, 0);
  };
  auto purge = [&](const std::string& extra) {
    std::vector<std::string> env = {"VTBBS=" + root, "FILEWARD_TEST_TICK_MS=1"};
    if (!extra.empty()) env.push_back(extra);
    return RunToEnd(FwadminBinary(), {"purge", "UPLOADS", "--downloads-below", "1", "--delete-files"}, env, root, 600);
  };
  int killed = 0;
  for (const char* kind : {"FILEWARD_TEST_FAULTS=kill:*:%d:1:9", "FILEWARD_TEST_MOVE_KILL=%d"}) {
    for (int point = 0; point < 500 && !::testing::Test::HasFailure(); ++point) {
      build();
      char rule[80];
      std::snprintf(rule, sizeof rule, kind, point);
      SCOPED_TRACE(rule);
      const RunResult r = purge(rule);
      if (r.exitCode == 128 + SIGKILL) {
        ++killed;
        EXPECT_EQ(purge("").exitCode, 0);
      } else {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      }
      const FileImage img(entryFile);
      EXPECT_NE(img.find("OLD0.ZIP"), 0);
      EXPECT_TRUE(fs::exists(files + "OLD0.ZIP"));
      for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(img.find("OLD" + std::to_string(i) + ".ZIP"), 0) << i;
        EXPECT_FALSE(fs::exists(files + "OLD" + std::to_string(i) + ".ZIP")) << i;
      }
      const RunResult check = RunProgram(FwadminBinary(), {"check", "--json", "UPLOADS"}, {"VTBBS="}, root);
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
      EXPECT_NE(check.out.find("\"descriptionBlocks\": 1,"), std::string::npos) << check.out;  // OLD0's alone
      if (r.exitCode != 128 + SIGKILL) break;
    }
  }
  std::cout << "[ KILLED   ] " << killed << " points of purge" << std::endl;
  EXPECT_GE(killed, 10);
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// fwadmin move beside stand-in nodes that count downloads and add and
// delete entries of their own in both areas, while entries move from
// UPLOADS to GAMES and back again: every move is made under the nodes'
// locks, so every counter a node raised and every entry it kept is there
// afterwards, each moved entry is in one area with its file, and the
// directories are sound.
TEST(MoveBesideLiveNodes, EveryNodeChangeKeptAndEveryEntryInOneArea) {
  const uint32_t seed = TestSeed();
  std::mt19937 rng(seed);
  const long scale = std::clamp<long>(EnvSetting("FILEWARD_LIVE_SCALE", 100), 5, 1000);
  const int moved = std::max(5, int(20 * scale / 100));
  const int nodeOps = std::max(20, int(300 * scale / 100));
  const int rounds = std::max(2, int(6 * scale / 100));

  TempDir dir;
  admin::InstallOptions options;
  options.nodes = 3;
  options.sampleEntries = true;
  std::string error;
  ASSERT_TRUE(admin::BuildInstallation(dir.path() + "/bbs", options, error)) << error;
  const std::string root = admin::InstallationRoot(dir.path() + "/bbs");
  const std::string uploads = admin::AreaFilesPath(dir.path() + "/bbs", "UPLOADS");
  const std::string games = admin::AreaFilesPath(dir.path() + "/bbs", "GAMES");
  auto entryFile = [&](const std::string& area) {
    return admin::AreaDirectoryPath(dir.path() + "/bbs", area) + area + ".VT2";
  };
  const std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
  for (int i = 0; i < moved; ++i) WriteFileBytes(uploads + "MV" + std::to_string(i) + ".ZIP", std::string(size_t(i + 1), 'm'));
  ASSERT_EQ(RunProgram(FilewardBinary(), {"UPLOADS", "A", "MV*.ZIP", "\"Moving\""}, env, root).exitCode, 0);

  const std::string fwadmin = "'" + FwadminBinary() + "'";
  Child mover("/bin/sh",
              {"-c", "i=0; while [ $i -lt " + std::to_string(rounds) + " ]; do " + fwadmin +
                         " move UPLOADS 'MV*' --to GAMES; [ $? -le 1 ] || exit 9; " + fwadmin +
                         " move GAMES 'MV*' --to UPLOADS; [ $? -le 1 ] || exit 9; i=$((i+1)); done"},
              env, root);
  struct Node {
    std::string area, counted;
    std::unique_ptr<Child> child;
  };
  std::vector<Node> nodes;
  const std::pair<const char*, const char*> work[] = {{"UPLOADS", "NEWTOOL.ZIP"}, {"GAMES", "GAME1.ZIP"}};
  int id = 1;
  for (const auto& [area, counted] : work) {
    std::vector<std::string> args = {entryFile(area), std::to_string(id++), std::to_string(nodeOps),
                                     std::to_string(rng()), counted};
    nodes.push_back({area, counted, std::make_unique<Child>(std::string(FW_NODE_STANDIN), args, env, root)});
  }
  RunReport m = ReadRun(mover.Wait(480));
  EXPECT_EQ(m.exitCode, 0) << m.Shown();
  for (Node& n : nodes) {
    RunReport r = ReadRun(n.child->Wait(480));
    EXPECT_EQ(r.exitCode, 0) << r.Shown();
    int raised = 0;
    std::set<std::string> own;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("C ", 0) == 0) ++raised;
      if (line.rfind("I ", 0) == 0) own.insert(line.substr(2, line.find(' ', 2) - 2));
      if (line.rfind("K ", 0) == 0) own.erase(line.substr(2));
    }
    const FileImage img(entryFile(n.area));
    EXPECT_EQ(img.record(img.find(n.counted)).entry().downloads(), raised) << n.area;
    for (const std::string& name : own) EXPECT_NE(img.find(name), 0) << n.area << " " << name;
  }
  // Whatever a refused lock left half way, a move finishes first.
  RunResult last = RunProgram(FwadminBinary(), {"move", "GAMES", "MV*", "--to", "UPLOADS"}, env, root);
  EXPECT_LE(last.exitCode, 1) << last.out << last.err;
  const FileImage up(entryFile("UPLOADS")), ga(entryFile("GAMES"));
  for (int i = 0; i < moved; ++i) {
    const std::string name = "MV" + std::to_string(i) + ".ZIP";
    EXPECT_NE(up.find(name), 0) << name;
    EXPECT_EQ(ga.find(name), 0) << name;
    EXPECT_EQ(ReadFileBytes(uploads + name), std::string(size_t(i + 1), 'm')) << name;
    EXPECT_FALSE(fs::exists(games + name)) << name;
  }
  RunResult check = RunProgram(FwadminBinary(), {"check"}, {"VTBBS="}, root);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

}  // namespace
}  // namespace fw::test
