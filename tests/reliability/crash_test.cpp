// Crashes: the program is killed with SIGKILL at a random moment of a large
// run. Afterwards every command can still read the directory, one balance
// restores every invariant, and no entry that was there before is lost.
//
// Each kill starts from the same installation (its data files are written
// back before every kill); the seed fixes the moments of the kills, as
// fractions of the length of an undisturbed run, not the interleaving.
// Right after a kill, before anything else touches the files, every link a
// reader may follow must be sound (see ReadLinkState) and the entries that
// were there must still be in the tree, within the limits of each kind.
//
// Settings: FILEWARD_SEED, FILEWARD_CRASH_KILLS (kills per kind of run,
// default 60).
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "directory/descstore.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;

using E = FileEntryLayout;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kArea = "GAMES";
constexpr int kPresent = 150;     // entries before the run: PR000000 ...
constexpr int kWithLines = 100;   // of which the first ones have long descriptions
constexpr int kFreed = 40;        // entries added and killed again, so the chain holds used records
constexpr int kToAdd = 300;       // files the runs add: AD000000 ...

std::string NumberedName(const std::string& prefix, int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%s%06d.DAT", prefix.c_str(), i);
  return b;
}

const std::vector<std::string> kPresentLines = {"Present before the run", "second line"};
const std::vector<std::string> kAddLines = {"Added by the killed run", "with two lines"};

// One kind of run that is killed.
struct Kind {
  const char* name;
  std::vector<std::string> args;  // after the area name
  bool addedFirst;                // the installation holds the AD entries too
  bool changesDates;              // the run gives the present entries new dates
  bool addsLines;                 // the AD entries have long descriptions
  // Right after a kill: entries present before that may be out of the tree
  // until the next balance (-1: any number), and whether the tree may lead
  // twice to one record.
  int unreachableAllowed;
  bool sharedNodesAllowed;
  bool listLoopsAllowed;  // the date list may lead back into itself
};

std::ostream& operator<<(std::ostream& os, const Kind& k) { return os << k.name; }

const Kind kKinds[] = {
    {"Add", {"A", "AD*.*", "/F", "Crash add"}, false, false, false, 0, false, false},
    {"AddWithLongDescriptions", {"A", "AD*.*", "/F", "/Xadd.txt", "Crash add"}, false, false, true, 0, false, false},
    // Deleting a node with two children moves its predecessor: between two
    // writes that one entry is out of the tree, and a subtree may hang
    // under two nodes.
    {"Kill", {"K", "AD*.*"}, true, false, true, 1, true, false},
    {"UpdateWithDosDate", {"U", "PR*.*", "/D"}, false, true, true, 0, false, false},
    // A balance killed during its write-back leaves records relinked and
    // records not yet relinked side by side, until the next run finishes
    // its journal: the tree may miss entries and the date list may lead
    // back into itself.
    {"Balance", {"B"}, true, false, true, -1, false, true},
};

const Kind& KindNamed(const std::string& name) {
  for (const Kind& k : kKinds) {
    if (name == k.name) return k;
  }
  throw std::logic_error("no kind " + name);
}

// Every regular file of the installation outside the files folders.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string p = e.path().string();
    if (p.rfind(root + "/files/", 0) == 0) continue;
    files[p] = ReadFileBytes(p);
  }
  return files;
}

void Restore(const std::string& root, const std::map<std::string, std::string>& files) {
  std::vector<std::string> extra;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string p = e.path().string();
    if (e.is_regular_file() && p.rfind(root + "/files/", 0) != 0 && !files.count(p)) extra.push_back(p);
  }
  for (const std::string& p : extra) fs::remove(p);
  for (const auto& [p, bytes] : files) WriteFileBytes(p, bytes);
}

std::vector<std::string> ChainLines(RecordFile& d, int32_t first) {
  std::vector<std::string> lines;
  if (TextLineList* list = ReadDescriptionChain(d, first)) {
    for (int i = 1; i <= list->count; ++i) lines.push_back(GetLine(list, i));
    DisposeLineList(list);
  }
  return lines;
}

class Crash : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    seed_ = TestSeed();
    kills_ = std::max<long>(1, EnvSetting("FILEWARD_CRASH_KILLS", 60));
    admin::InstallOptions options;
    options.nodes = 2;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    const std::string files = admin::AreaFilesPath(dir_.path() + "/bbs", kArea);
    entryFile_ = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea) + kArea + ".VT2";
    descFile_ = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea) + kArea + ".EDF";
    for (auto [prefix, n] : std::vector<std::pair<std::string, int>>{{"PR", kPresent}, {"FR", kFreed}, {"AD", kToAdd}}) {
      for (int i = 0; i < n; ++i) WriteFileBytes(files + NumberedName(prefix, i), std::string(size_t(i * 37 % 2000), 'x'));
    }
    WriteFileBytes(root_ + "/present.txt", kPresentLines[0] + "\r\n" + kPresentLines[1] + "\r\n");
    WriteFileBytes(root_ + "/add.txt", kAddLines[0] + "\r\n" + kAddLines[1] + "\r\n");
    // Entries with and without long descriptions, and free records that
    // once held entries, ahead of the records that growth appends.
    Prepare({"A", "PR0000*.*", "/F", "/Xpresent.txt", "\"Present\""}, kWithLines);
    Prepare({"A", "FR*.*", "/F", "Freed again"}, kFreed);
    Prepare({"A", "PR0001*.*", "/F", "\"Present\""}, kPresent - kWithLines);
    Prepare({"K", "FR*.*"}, kFreed);
    if (GetParam().addedFirst) Prepare({"A", "AD*.*", "/F", "/Xadd.txt", "Crash add"}, kToAdd);
    before_ = FileImage(entryFile_).bytes;
    snapshot_ = Snapshot(root_);
  }

  void Prepare(std::vector<std::string> args, int64_t expected) {
    args.insert(args.begin(), kArea);
    RunReport r = Fw(args);
    ASSERT_EQ(r.total, expected) << r.Shown();
  }

  std::vector<std::string> Env() const { return {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}; }
  RunReport Fw(const std::vector<std::string>& args) {
    return ReadRun(RunToEnd(FilewardBinary(), args, Env(), root_, 120));
  }
  std::vector<std::string> RunArgs() const {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.begin(), kArea);
    return args;
  }

  // The state after one kill and the runs that follow it.
  void CheckAfterKill(const std::string& when) {
    SCOPED_TRACE(when);
    // The state the kill left, before anything else touches it.
    const FileImage image(entryFile_);
    const LinkState state = ReadLinkState(image.bytes, GetParam().listLoopsAllowed);
    for (const std::string& p : state.problems) ADD_FAILURE() << "after the kill: " << p;
    if (!GetParam().sharedNodesAllowed) {
      EXPECT_EQ(state.sharedNodes, 0) << "after the kill: the tree leads twice to a record";
    }
    std::set<std::string> treeNames;
    for (int32_t r : state.treeRecords) treeNames.insert(image.record(r).name());
    int unreachable = 0;
    for (int i = 0; i < kPresent; ++i) unreachable += !treeNames.count(NumberedName("PR", i));
    if (GetParam().unreachableAllowed >= 0) {
      EXPECT_LE(unreachable, GetParam().unreachableAllowed) << "after the kill: entries out of the tree";
    }
    if (HasFailure()) return;

    // Every command still reads the directory and finds what it must: the
    // entries that are in the tree, the one it adds.
    struct After {
      std::vector<std::string> args;
      int64_t finds;  // -1: as many as the tree holds
    };
    const int allowed = GetParam().unreachableAllowed;
    for (const After& run : {After{{kArea, "D", "PR*.*"}, allowed < 0 ? -1 : kPresent - allowed},
                             After{{kArea, "U", "PR00000?.*", "Updated after"}, allowed < 0 ? -1 : 10 - allowed},
                             After{{kArea, "A", "ZZCHECK.DAT", "Added after"}, 1},
                             After{{kArea, "K", "ZZCHECK.DAT"}, 1}, After{{kArea, "B"}, 1}}) {
      const std::string& cmd = run.args[1];
      RunReport r = Fw(run.args);
      ASSERT_EQ(r.exitCode, 0) << cmd << ": " << r.Shown();
      ASSERT_TRUE(r.faults.empty()) << cmd << ": " << r.Shown();
      ASSERT_TRUE(r.lockFiles.empty()) << cmd << ": " << r.Shown();
      ASSERT_GE(r.total, 0) << cmd << ": " << r.Shown();
      if (cmd == "A" || cmd == "K" || cmd == "B") {
        EXPECT_EQ(r.total, run.finds) << cmd << ": " << r.Shown();
      } else if (run.finds >= 0) {
        EXPECT_GE(r.total, run.finds) << cmd << ": entries not found after the kill";
      }
    }

    // The balance restored every invariant of both files.
    ResetAllUnits();
    RecordFile f, d;
    InitRecordFile(f);
    InitRecordFile(d);
    SetRecordFilePath(f, entryFile_);
    SetRecordFilePath(d, descFile_);
    ASSERT_TRUE(OpenRecordFile(f));
    ASSERT_TRUE(OpenRecordFile(d));
    CheckOptions o;
    o.treeCompare = NameCompare;
    o.listCompare = DateCompare;
    o.freeChainComplete = true;
    CheckReport rep = CheckRecordFile(f, o);
    EXPECT_TRUE(rep.ok()) << Problems(rep);
    CheckOptions chainOnly;
    chainOnly.checkTree = chainOnly.checkList = false;
    chainOnly.freeChainComplete = true;
    CheckReport descRep = CheckRecordFile(d, chainOnly);
    EXPECT_TRUE(descRep.ok()) << Problems(descRep);

    // No entry that was there before is lost or changed beyond what the
    // runs change; the added ones are whole.
    const FileImage was(dir_.path() + "/before.VT2"), now(entryFile_);
    std::map<std::string, std::vector<Record>> live;
    for (int32_t r = 1; r <= now.count(); ++r) {
      if (now.record(r).status() != RecordHeadView::kFree) live[now.record(r).name()].push_back(now.record(r));
    }
    for (const auto& [name, records] : live) {
      EXPECT_EQ(records.size(), 1u) << name << " is in the directory " << records.size() << " times";
      const std::string p = name.substr(0, 2);
      EXPECT_TRUE(p == "PR" || p == "AD" || name == "ZZCHECK.DAT") << "unexpected entry " << name;
      if (p == "AD") {
        EXPECT_EQ(records[0].description(), "Crash add") << name;
        EXPECT_EQ(ChainLines(d, records[0].entry().longDescription()),
                  GetParam().addsLines ? kAddLines : std::vector<std::string>{})
            << name;
      }
    }
    for (int32_t r = 1; r <= was.count(); ++r) {
      const Record old = was.record(r);
      if (old.status() == RecordHeadView::kFree) continue;
      const std::string name = old.name();
      if (GetParam().args[0] == "K" && name.rfind("AD", 0) == 0) continue;
      auto it = live.find(name);
      ASSERT_TRUE(it != live.end()) << name << " was lost";
      const Record e = it->second.front();
      std::vector<std::pair<int, int>> changing = {{0, E::kName}, {E::kDownloads, 4}};
      if (name.rfind("PR00000", 0) == 0) changing.push_back({E::kDescription, 41});
      if (GetParam().changesDates) changing.push_back({E::kDate, 3});
      // A long description may move to other blocks; its lines must stay.
      changing.push_back({E::kLongDescription, 4});
      std::vector<uint8_t> a = old.b, b = e.b;
      for (auto [at, n] : changing) {
        std::fill(a.begin() + at, a.begin() + at + n, 0);
        std::fill(b.begin() + at, b.begin() + at + n, 0);
      }
      EXPECT_EQ(b, a) << name << " changed";
      std::vector<std::string> lines;
      if (name.rfind("AD", 0) == 0) lines = kAddLines;
      if (name.rfind("PR", 0) == 0 && name < NumberedName("PR", kWithLines)) lines = kPresentLines;
      EXPECT_EQ(ChainLines(d, e.entry().longDescription()), lines) << name;
    }
    CloseRecordFile(f);
    CloseRecordFile(d);
  }

  TempDir dir_;
  std::string root_, entryFile_, descFile_, before_;
  std::map<std::string, std::string> snapshot_;
  uint32_t seed_ = 0;
  long kills_ = 60;
};

TEST_P(Crash, AKilledRunLeavesADirectoryThatCommandsReadAndABalanceRepairs) {
  // The length of an undisturbed run (the middle one of three) sets the
  // span of the kill moments.
  std::vector<Clock::duration> lengths;
  for (int i = 0; i < 3; ++i) {
    Restore(root_, snapshot_);
    const auto t0 = Clock::now();
    RunReport calm = Fw(RunArgs());
    lengths.push_back(Clock::now() - t0);
    ASSERT_EQ(calm.exitCode, 0) << calm.Shown();
    ASSERT_GT(calm.total, 0) << calm.Shown();
  }
  std::sort(lengths.begin(), lengths.end());
  const auto span = lengths[1];
  WriteFileBytes(dir_.path() + "/before.VT2", before_);

  std::mt19937 rng(seed_);
  int hit = 0, midRun = 0;
  const auto began = Clock::now();
  for (long k = 1; k <= kills_; ++k) {
    Restore(root_, snapshot_);
    const double fraction = std::uniform_real_distribution<double>(0.0, 1.1)(rng);
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(span * fraction);
    Child run(FilewardBinary(), RunArgs(), Env(), root_);
    std::this_thread::sleep_for(delay);
    run.Kill();
    const RunResult r = run.Wait(60);
    const bool killed = r.exitCode == 128 + SIGKILL;
    hit += killed;
    // Killed after it had changed the directory: the kill landed mid-run.
    midRun += killed && (FileImage(entryFile_).bytes != before_ ||
                         ReadFileBytes(descFile_) != snapshot_.at(descFile_));
    CheckAfterKill("kill " + std::to_string(k) + " after " + std::to_string(delay.count()) + " us (" +
                   std::string(r.exitCode == 128 + SIGKILL ? "killed" : "had ended") + ")");
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  std::cout << "[ CRASH    ] " << GetParam().name << ": " << hit << " of " << kills_
            << " kills hit the running program, " << midRun << " of them after it had changed the directory, "
            << std::chrono::duration<double>(Clock::now() - began).count() << " s" << std::endl;
  if (HasFailure()) return;
  // The moments spread over 110% of a calm run, so a fair share of the
  // kills meet the program running, and some of them half way through its
  // changes: a test whose kills all came too early or too late would check
  // nothing. (The shares are kept low: on a busy machine a run's start-up
  // takes much of its time.)
  if (kills_ >= 20) {
    EXPECT_GE(hit, kills_ / 5) << "kills that met the running program";
    EXPECT_GE(midRun, kills_ / 20) << "kills that met the program between its changes";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Crash, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// A killed balance is either not begun or finished by the next run that
// opens the directory, so an add of the names that are there adds none of
// them, and the next balance leaves every name in the directory once.
class CrashThenAdd : public Crash {};

// A killed B followed by an A of every present name: nothing is added,
// nothing is lost, every link is sound.
TEST_P(CrashThenAdd, AnAddAfterAKilledBalanceLosesNothingAndTheNextBalanceIsSound) {
  Restore(root_, snapshot_);
  const auto t0 = Clock::now();
  ASSERT_EQ(Fw(RunArgs()).exitCode, 0);
  const auto span = Clock::now() - t0;
  std::mt19937 rng(seed_);
  const long kills = std::max<long>(1, kills_ / 3);
  int readded = 0, duplicates = 0;
  for (long k = 1; k <= kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    Restore(root_, snapshot_);
    Child run(FilewardBinary(), RunArgs(), Env(), root_);
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(
        span * std::uniform_real_distribution<double>(0.0, 1.0)(rng)));
    run.Kill();
    run.Wait(60);
    RunReport add = Fw({kArea, "A", "PR*.*", "/F", "Added again"});
    ASSERT_EQ(add.exitCode, 0) << add.Shown();
    readded += int(std::max<int64_t>(add.total, 0));
    EXPECT_EQ(add.total, 0) << add.Shown();
    RunReport balance = Fw({kArea, "B"});
    ASSERT_EQ(balance.total, 1) << balance.Shown();

    ResetAllUnits();
    RecordFile f;
    InitRecordFile(f);
    SetRecordFilePath(f, entryFile_);
    ASSERT_TRUE(OpenRecordFile(f));
    CheckOptions o;
    o.treeCompare = NameCompare;
    o.listCompare = DateCompare;
    o.freeChainComplete = true;
    CheckReport rep = CheckRecordFile(f, o);
    CloseRecordFile(f);
    EXPECT_TRUE(rep.ok()) << Problems(rep);
    std::map<std::string, int> names;
    const FileImage now(entryFile_);
    for (int32_t r = 1; r <= now.count(); ++r) {
      if (now.record(r).status() != RecordHeadView::kFree) ++names[now.record(r).name()];
    }
    for (int i = 0; i < kPresent; ++i) {
      const std::string name = NumberedName("PR", i);
      EXPECT_EQ(names[name], 1) << name;
      duplicates += names[name] - 1;
    }
    // Every name is in the tree exactly once: the checker saw no equal keys.
    EXPECT_EQ(rep.treeNodes, int32_t(names.size()));
    if (HasFailure()) break;
  }
  std::cout << "[ CRASH    ] " << kills << " killed balances, " << readded
            << " entries added again after them, " << duplicates << " duplicates"
            << std::endl;
}

INSTANTIATE_TEST_SUITE_P(KilledBalance, CrashThenAdd, ::testing::Values(KindNamed("Balance")),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::test
