// Power loss: a run is recorded through the DOS seam, then every crash state
// its log allows (see tests/support/powerloss_sim.h) is put on the disk and
// the next run is made in this process; the promise of each level is
// checked on what it leaves.
//  - off: the next B makes both files of the directory sound (no leaked or
//    cross-linked records or blocks) and loses or doubles no entry that was
//    there before the run.
//  - normal: the next opener (no B) leaves the directory sound, every
//    change whole or absent, nothing doubled.
//  - full: normal, and every change is there once the run has printed its
//    total line.
// Each workload prints one line with its crash-state count and the broken
// promises at its level. A run is recorded at each level
// (FILEWARD_DURABILITY), since the syncs it makes differ. Settings:
// FILEWARD_SEED (the sampled states).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "app/rundriver.h"
#include "admin/commands.h"
#include "app/startup.h"
#include "commands/startup.h"
#include "directory/desccheck.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/forwarding_dos.h"
#include "tests/support/powerloss_sim.h"
#include "tests/support/seed.h"

namespace fw::test {
namespace {

using namespace powerloss;
namespace fs = std::filesystem;
using E = FileEntryLayout;

const std::string kArea = "GAMES";

// What went wrong in one crash state, as bits.
enum Broken : unsigned {
  kEntryFileUnsound = 1,   // a link of NAME.VT2's tree, list or free chain broken
  kDescFileUnsound = 2,    // NAME.EDF's free chain or chains broken or cross-linked
  kDescBlocksLeaked = 4,   // blocks no entry reaches, or free ones off the free chain
  kChangeNotWhole = 8,     // an entry that is neither as before nor as after the run
  kEntryDoubled = 16,      // a name in use twice
  kEntryLost = 32,         // an entry there before the run (and not removed by it) missing
  kReportedMissing = 64,   // the run printed its total, and a change is not there
  kRunFailed = 128,        // the next run ended with an I/O error or a halt of 2 or more
  kEntryRecordsLeaked = 256,  // records of NAME.VT2 free but off the free chain, or in use but unlinked
};

std::string BrokenText(unsigned b) {
  static const char* names[] = {"entry file unsound", "description file unsound", "description blocks leaked",
                                "change not whole", "entry doubled", "entry lost", "reported change missing",
                                "next run failed", "entry records leaked"};
  std::string s;
  for (int i = 0; i < 9; ++i) {
    if (b & (1u << i)) s += std::string(s.empty() ? "" : ", ") + names[i];
  }
  return s;
}

// The promise levels and the findings each one forbids.
struct Level {
  const char* name;
  unsigned forbidden;
};
constexpr unsigned kSound = kEntryFileUnsound | kEntryRecordsLeaked | kDescFileUnsound | kDescBlocksLeaked;
const Level kOff = {"off", kSound | kEntryLost | kEntryDoubled | kRunFailed};
const Level kNormal = {"normal", kSound | kChangeNotWhole | kEntryDoubled | kRunFailed};
const Level kFull = {"full", kNormal.forbidden | kReportedMissing};

struct Workload {
  const char* name;
  std::vector<std::string> args;  // after the area name
  size_t sampled = 0;             // > 0: that many random states, else the systematic ones
  size_t limit = 0;               // a cap on the systematic states
  std::string dropCommitOf;       // suffix of a file whose commits the recording drops
  unsigned killedToday = 0;       // findings a killed run shows today beside leaked blocks
  std::map<std::string, unsigned> pendingAt;  // by level: findings not yet mended there
};

std::ostream& operator<<(std::ostream& os, const Workload& w) { return os << w.name; }

// Entries PR00..PR07 (four with long descriptions) are there before each run; NA?
// and NB* are files without entries. The systematic states of a workload
// are all of them unless `limit` caps them; A of 40 files is sampled.
const unsigned kWholeToday = kFull.forbidden;
// At off nothing is synced, so a power loss can leave description blocks
// that no entry reaches, and the next B gives them back only when a later
// balance, ten minutes on, finds them unreached still (a node may be about
// to link a chain it has just written); in a few U /F states the
// description file's free chain stays broken after B.
const std::map<std::string, unsigned> kOffDescLeaks = {{"off", kDescBlocksLeaked}};
const std::map<std::string, unsigned> kOffDescUnsound = {{"off", kDescBlocksLeaked | kDescFileUnsound}};
const Workload kWorkloads[] = {
    {"A1", {"A", "NA0.ZIP", "\"New\""}, 0, 0, "", 0, {}},
    {"A1X", {"A", "NA0.ZIP", "/Xlines.txt", "\"New\""}, 0, 0, "", 0, kOffDescLeaks},
    {"A5", {"A", "NA?.ZIP", "\"New\""}, 0, 0, "", 0, {}},
    {"A5X", {"A", "NA?.ZIP", "/Xlines.txt", "\"New\""}, 0, 0, "", 0, kOffDescLeaks},
    {"A40", {"A", "NB*.ZIP", "\"New\""}, 2500, 0, "", 0, {}},
    {"A40X", {"A", "NB*.ZIP", "/Xlines.txt", "\"New\""}, 2500, 0, "", 0, kOffDescLeaks},
    {"K", {"K", "PR0?.ZIP"}, 0, 0, "", 0, kOffDescLeaks},
    {"UF", {"U", "PR*.ZIP", "/F", "/Xother.txt", "\"Updated\""}, 0, 0, "", 0, kOffDescUnsound},
    // One write per entry: whole or absent in any state at every level.
    {"P", {"P", "PR*.ZIP", "\"secret\""}, 0, 0, "", 0, {}},
    {"D", {"D", "PR*.ZIP"}, 0, 0, "", 0, {}},
    // The journal is synced before the write-back at every level.
    {"B", {"B"}, 0, 0, "", 0, {}},
    {"import", {"import", "GAMES", "NA?.ZIP", "--description", "Imported"}, 0, 0, "", 0, {}},
    {"sync", {"sync", "GAMES", "--add-orphans"}, 1500, 0, "", 0, {}},
};

// One entry as a value: its record without links and chain head, and the
// text of its long description.
std::string EntryValue(const FileImage& blocks, const Record& e) {
  if (e.b.size() < size_t(E::kSize)) return "<short>";
  std::string v(e.b.begin(), e.b.end());
  v.replace(1, E::kName - 1, size_t(E::kName - 1), '\0');
  v.replace(E::kLongDescription, 4, 4, '\0');
  int32_t blk = e.entry().longDescription();
  for (int32_t steps = 0; blk != 0 && steps <= blocks.count(); ++steps) {
    if (blk < 1 || blk > blocks.count()) {
      v += "<outside>";
      break;
    }
    const Record r = blocks.record(blk);
    v += std::string(r.block().text()) + "|";
    blk = r.block().nextBlock();
  }
  return v;
}

// Live entries by name: every value met (several when doubled).
std::map<std::string, std::vector<std::string>> Entries(const std::string& entryFile, const std::string& descFile) {
  std::map<std::string, std::vector<std::string>> out;
  const FileImage e(entryFile), d(descFile);
  for (int32_t r = 1; r <= e.count(); ++r) {
    const Record rec = e.record(r);
    if (rec.status() == RecordHeadView::kFree) continue;
    out[rec.name()].push_back(EntryValue(d, rec));
  }
  return out;
}

// The crash states of a small hand-made log: folder /r holds A ("aaaa");
// A is written and committed, written twice more; B is made, written and
// renamed to C.
TEST(PowerLossSimulator, CrashStatesKeepSyncedChangesAndVaryThePendingOnes) {
  RunLog log;
  log.initial = {{"/r/A", "aaaa"}};
  log.initialPaths = {"/r/A"};
  auto write = [](int inode, int64_t at, std::string bytes) { return Op{OpKind::kWrite, inode, "", "", at, bytes}; };
  log.ops = {write(0, 0, "XX"),
             {OpKind::kCommit, 0, "", "", 0, ""},
             write(0, 2, "YY"),
             {OpKind::kCreate, 1, "/r/B", "", 0, ""},
             write(1, 0, "b"),
             {OpKind::kRename, 1, "/r/B", "/r/C", 0, ""},
             write(0, 0, "ZZZ"),
             {OpKind::kOutput, -1, "", "", 0, "done"}};
  auto plan = [&](size_t prefix, std::set<size_t> lost, bool newestFirst = false) {
    CrashPlan s;
    s.prefix = prefix;
    s.lost.assign(prefix, false);
    for (size_t i : lost) s.lost[i] = true;
    s.newestFirst = newestFirst;
    return s;
  };
  struct Case {
    const char* what;
    CrashPlan plan;
    Files files;
  } cases[] = {
      {"nothing happened", plan(0, {}), {{"/r/A", "aaaa"}}},
      {"every call reached the disk", plan(8, {}), {{"/r/A", "ZZZY"}, {"/r/C", "b"}}},
      {"only the synced write", plan(8, {2, 3, 4, 5, 6}), {{"/r/A", "XXaa"}}},
      {"a synced write cannot be lost", plan(8, {0, 2, 3, 4, 5, 6}), {{"/r/A", "XXaa"}}},
      {"a middle write lost", plan(8, {2}), {{"/r/A", "ZZZa"}, {"/r/C", "b"}}},
      {"the last write lost", plan(8, {6}), {{"/r/A", "XXYY"}, {"/r/C", "b"}}},
      {"writes newest first", plan(8, {}, true), {{"/r/A", "ZZYY"}, {"/r/C", "b"}}},
      {"the rename lost", plan(8, {5}), {{"/r/A", "ZZZY"}, {"/r/B", "b"}}},
      {"the create lost: its file is gone", plan(8, {3}), {{"/r/A", "ZZZY"}}},
      {"the power lost before the rename", plan(5, {}), {{"/r/A", "XXYY"}, {"/r/B", "b"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildCrashState(log, c.plan), c.files) << c.what;
  }
  EXPECT_EQ(OutputBefore(log, 7), "");
  EXPECT_EQ(OutputBefore(log, 8), "done");

  // A commit of C makes its create, write and rename durable; a delete
  // stays pending until a file of its folder is committed.
  log.ops.push_back({OpKind::kCommit, 1, "", "", 0, ""});
  log.ops.push_back({OpKind::kDelete, 0, "/r/A", "", 0, ""});
  std::vector<bool> pending = PendingOps(log, log.ops.size());
  EXPECT_EQ(pending, (std::vector<bool>{false, false, true, false, false, false, true, false, false, true}));
  EXPECT_EQ(BuildCrashState(log, plan(10, {2, 6, 9})), (Files{{"/r/A", "XXaa"}, {"/r/C", "b"}}));
  EXPECT_EQ(BuildCrashState(log, plan(10, {2, 6})), (Files{{"/r/C", "b"}}));
  log.ops.push_back({OpKind::kCommit, 1, "", "", 0, ""});
  EXPECT_FALSE(PendingOps(log, log.ops.size())[9]);

  // A torn write: sectors of 512 bytes, the head or the tail kept.
  RunLog big;
  big.initial = {{"/r/A", std::string(1024, 'a')}};
  big.initialPaths = {"/r/A"};
  big.ops = {write(0, 256, std::string(768, 'n'))};
  const std::vector<CrashPlan> plans = SystematicPlans(big);
  std::set<std::string> torn;
  for (const CrashPlan& s : plans) {
    if (s.tornOp >= 0) torn.insert(BuildCrashState(big, s).at("/r/A"));
  }
  EXPECT_EQ(torn, (std::set<std::string>{std::string(256, 'a') + std::string(256, 'n') + std::string(512, 'a'),
                                         std::string(512, 'a') + std::string(512, 'n')}));
}

// The recorder logs the calls on files below its folder, in their order,
// and knows a file by what it was when the run began.
TEST(PowerLossSimulator, TheRecorderLogsTheCallsOfARun) {
  TempDir dir;
  const std::string root = dir.path();
  fs::create_directories(root + "/sub");
  fs::create_directories(root + "/skip");
  WriteFileBytes(root + "/sub/OLD.DAT", "old");
  WriteFileBytes(root + "/skip/UP.ZIP", "upload");
  RecordingDos rec(root, {root + "/skip"});
  rec.Begin();
  EXPECT_EQ(rec.Log().initial, (Files{{root + "/sub/OLD.DAT", "old"}}));
  int h = -1, n = -1, u = -1;
  ASSERT_EQ(rec.Open(root + "/sub/OLD.DAT", h, false), 0);
  ASSERT_EQ(rec.Write(h, 1, "LD", 2), 0);
  ASSERT_EQ(rec.Commit(h), 0);
  ASSERT_EQ(rec.Truncate(h, 2), 0);
  ASSERT_EQ(rec.Close(h), 0);
  ASSERT_EQ(rec.Create(root + "/sub/NEW.TMP", n), 0);
  ASSERT_EQ(rec.Write(n, 0, "new", 3), 0);
  ASSERT_EQ(rec.Close(n), 0);
  ASSERT_EQ(rec.Rename(root + "/sub/NEW.TMP", root + "/sub/NEW.DAT"), 0);
  ASSERT_EQ(rec.Delete(root + "/sub/OLD.DAT"), 0);
  ASSERT_EQ(rec.Open(root + "/skip/UP.ZIP", u, false), 0);
  ASSERT_EQ(rec.Write(u, 0, "U", 1), 0);
  ASSERT_EQ(rec.Close(u), 0);
  ASSERT_EQ(rec.StdoutWrite("hi", 2), 0);
  std::vector<OpKind> kinds;
  for (const Op& op : rec.Log().ops) kinds.push_back(op.kind);
  EXPECT_EQ(kinds, (std::vector<OpKind>{OpKind::kWrite, OpKind::kCommit, OpKind::kTruncate, OpKind::kCreate,
                                        OpKind::kWrite, OpKind::kRename, OpKind::kDelete, OpKind::kOutput}));
  EXPECT_EQ(rec.Out(), "hi");
  // Every call in order gives the files as they are on the disk.
  CrashPlan all;
  all.prefix = rec.Log().ops.size();
  EXPECT_EQ(BuildCrashState(rec.Log(), all), (Files{{root + "/sub/NEW.DAT", "new"}}));
  // Power lost after the commit: the old file with its synced write only,
  // or with the later truncate.
  CrashPlan early;
  early.prefix = 3;
  EXPECT_EQ(BuildCrashState(rec.Log(), early), (Files{{root + "/sub/OLD.DAT", "oL"}}));
  early.lost = {false, false, true};
  EXPECT_EQ(BuildCrashState(rec.Log(), early), (Files{{root + "/sub/OLD.DAT", "oLD"}}));
}

class PowerLoss : public ::testing::TestWithParam<Workload> {
 protected:
  void SetUp() override {
    ResetAllUnits();
    admin::InstallOptions options;
    options.nodes = 2;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    files_ = admin::AreaFilesPath(dir_.path() + "/bbs", kArea);
    const std::string area = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea);
    entryFile_ = area + kArea + ".VT2";
    descFile_ = area + kArea + ".EDF";
    auto put = [&](const std::string& name, size_t n) { WriteFileBytes(files_ + name, std::string(n, 'x')); };
    for (int i = 0; i < 8; ++i) put("PR0" + std::to_string(i) + ".ZIP", size_t(100 + i * 700));
    for (int i = 0; i < 4; ++i) put("FR" + std::to_string(i) + ".ZIP", 10);
    for (int i = 0; i < 5; ++i) put("NA" + std::to_string(i) + ".ZIP", size_t(50 + i));
    for (int i = 0; i < 40; ++i) put("NB" + std::to_string(10 + i) + ".ZIP", size_t(60 + i));
    std::string lines, other;
    for (int i = 1; i <= 6; ++i) lines += "Line " + std::to_string(i) + " of a long description, with more words\r\n";
    for (int i = 1; i <= 3; ++i) other += "Another text, line " + std::to_string(i) + "\r\n";
    WriteFileBytes(root_ + "/lines.txt", lines);
    WriteFileBytes(root_ + "/other.txt", other);
    // Entries with long descriptions (PR00..PR03) and without, and free
    // records and blocks that once held entries.
    ASSERT_EQ(RunHere({kArea, "A", "PR00.ZIP", "PR01.ZIP", "PR02.ZIP", "PR03.ZIP", "/Xlines.txt", "\"Present\""}), 0);
    ASSERT_EQ(RunHere({kArea, "A", "FR?.ZIP", "/Xother.txt", "\"Freed\""}), 0);
    ASSERT_EQ(RunHere({kArea, "A", "PR0?.ZIP", "\"Present\""}), 0);
    ASSERT_EQ(RunHere({kArea, "K", "FR?.ZIP"}), 0);
    ASSERT_EQ(Entries(entryFile_, descFile_).size(), 8u);
  }
  void TearDown() override { ResetAllUnits(); }

  static bool IsAdmin(const Workload& w) { return w.args[0] == "import" || w.args[0] == "sync"; }

  // An fwadmin command run in this process.
  int RunAdminHere(const std::vector<std::string>& args, DosServices& dos) {
    ScopedCwd here(root_);
    ScopedEnv home("VTBBS", nullptr);
    ScopedDos use(dos);
    ResetUnits();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const int code = fw::RunProgram([&] {
      StartUnits();
      const auto command = args[0] == "import" ? admin::MakeImportCommand() : admin::MakeSyncCommand();
      const int c = admin::RunCommand(*command, rest);
      if (c != 0) Halt(c);
    });
    ResetUnits();
    return code;
  }

  // fileward run in this process through `dos` (output kept there).
  int RunHere(const std::vector<std::string>& args, DosServices* dos = nullptr) {
    CaptureDos capture;
    ScopedCwd here(root_);
    ScopedEnv home("VTBBS", nullptr);
    ScopedDos use(dos != nullptr ? *dos : capture);
    ResetUnits();
    const int code = fw::RunProgram([&] {
      StartUnits();
      RunFileWard(args);
    });
    ResetUnits();
    return code;
  }

  // Puts the files of a crash state on the disk; `disk_` is what is there.
  void Materialize(const Files& state) {
    for (auto it = disk_.begin(); it != disk_.end();) {
      if (!state.count(it->first)) {
        fs::remove(it->first);
        it = disk_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [path, bytes] : state) {
      auto it = disk_.find(path);
      if (it != disk_.end() && it->second == bytes) continue;
      WriteFileBytes(path, bytes);
      disk_[path] = bytes;
    }
  }

  // A run after the crash, through a recorder that tells which files it
  // changed (they are put back by the next Materialize).
  int RunAfter(const std::vector<std::string>& args) {
    RecordingDos rec(root_, {FilesRoot()});
    rec.Begin();
    const int code = RunHere(args, &rec);
    for (const std::string& p : rec.Touched()) disk_.erase(p);
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string p = e.path().string();
      if (e.is_regular_file() && p.rfind(FilesRoot() + "/", 0) != 0 && !disk_.count(p))
        disk_[p] = "\x01 unknown";  // changed or made by the run: put back or removed next time
    }
    return code;
  }
  std::string FilesRoot() const { return fs::path(files_).parent_path().parent_path().string(); }

  unsigned SoundnessFindings() {
    unsigned b = 0;
    if (!fs::exists(entryFile_) || !fs::exists(descFile_)) return kEntryFileUnsound | kDescFileUnsound;
    ResetAllUnits();
    RecordFile f, d;
    InitRecordFile(f);
    InitRecordFile(d);
    SetRecordFilePath(f, entryFile_);
    SetRecordFilePath(d, descFile_);
    if (!OpenRecordFile(f)) b |= kEntryFileUnsound;
    if (!OpenRecordFile(d)) b |= kDescFileUnsound;
    if (b == 0) {
      // Links first; what only the complete free chain and linked records
      // in use add is a leak.
      CheckOptions o;
      o.treeCompare = NameCompare;
      o.listCompare = DateCompare;
      o.inUseMustBeLinked = false;
      if (!CheckRecordFile(f, o).ok()) b |= kEntryFileUnsound;
      o.inUseMustBeLinked = o.freeChainComplete = true;
      if (b == 0 && !CheckRecordFile(f, o).ok()) b |= kEntryRecordsLeaked;
      CheckOptions chain;
      chain.checkTree = chain.checkList = false;
      chain.inUseMustBeLinked = false;
      if (!CheckRecordFile(d, chain).ok()) b |= kDescFileUnsound;
      chain.freeChainComplete = true;
      if ((b & kDescFileUnsound) == 0 && !CheckRecordFile(d, chain).ok()) b |= kDescBlocksLeaked;
    }
    CloseRecordFile(f);
    CloseRecordFile(d);
    ResetAllUnits();
    const FileImage e(entryFile_), blocks(descFile_);
    std::vector<std::vector<uint8_t>> entries;
    for (int32_t r = 1; r <= e.count(); ++r) entries.push_back(e.record(r).b);
    const int32_t m = blocks.count();
    std::vector<uint8_t> raw;
    for (int32_t r = 1; r <= m; ++r) {
      const Record rec = blocks.record(r);
      raw.insert(raw.end(), rec.b.begin(), rec.b.end());
    }
    const ChainReport chains = CheckDescriptionChains(entryFile_, descFile_, entries, raw, m);
    if (!chains.problems.empty()) b |= kDescFileUnsound;
    if (!chains.leaked.empty()) b |= kDescBlocksLeaked;
    return b;
  }

  // The findings after the next opener (no B), then after the next B, each
  // from the crash state itself.
  struct Findings {
    unsigned opener = 0, balance = 0;
  };
  Findings Evaluate(const Files& state, bool reported, bool balance = true) {
    Findings out;
    Materialize(state);
    const int openCode = RunAfter({kArea, "D", "ZZNONE.ZIP"});
    if (openCode >= 2) out.opener |= kRunFailed;
    out.opener |= SoundnessFindings();
    const auto now = Entries(entryFile_, descFile_);
    std::set<std::string> names;
    for (const auto& [n, v] : before_) names.insert(n);
    for (const auto& [n, v] : after_) names.insert(n);
    for (const auto& [n, v] : now) names.insert(n);
    for (const std::string& n : names) {
      auto it = now.find(n);
      if (it != now.end() && it->second.size() > 1) out.opener |= kEntryDoubled;
      const std::string* value = it == now.end() ? nullptr : &it->second.front();
      auto was = before_.find(n), will = after_.find(n);
      auto same = [&](const std::map<std::string, std::vector<std::string>>::const_iterator& x,
                      const std::map<std::string, std::vector<std::string>>& m) {
        return x == m.end() ? value == nullptr : value != nullptr && *value == x->second.front();
      };
      if (!same(was, before_) && !same(will, after_)) out.opener |= kChangeNotWhole;
      if (reported && !same(will, after_)) out.opener |= kReportedMissing;
    }

    if (!balance) return out;
    Materialize(state);
    const int balanceCode = RunAfter({kArea, "B"});
    if (balanceCode >= 2) out.balance |= kRunFailed;
    out.balance |= SoundnessFindings();
    const auto balanced = Entries(entryFile_, descFile_);
    for (const auto& [n, v] : balanced) {
      if (v.size() > 1) out.balance |= kEntryDoubled;
    }
    for (const auto& [n, v] : before_) {
      if (!balanced.count(n) && after_.count(n)) out.balance |= kEntryLost;
    }
    return out;
  }

  // Records the workload once, from the prepared installation.
  void RecordRun(const Workload& w) {
    RecordingDos rec(root_, {FilesRoot()});
    if (!w.dropCommitOf.empty()) {
      rec.dropCommit = [&](const std::string& p) {
        return p.size() >= w.dropCommitOf.size() && p.compare(p.size() - w.dropCommitOf.size(), w.dropCommitOf.size(), w.dropCommitOf) == 0;
      };
    }
    // sync finds a file gone (an offline mark) beside the files without entries.
    if (w.args[0] == "sync") fs::remove(files_ + "PR06.ZIP");
    rec.Begin();
    before_ = Entries(entryFile_, descFile_);
    if (IsAdmin(w)) {
      ASSERT_EQ(RunAdminHere(w.args, rec), 0) << rec.Out();
    } else {
      std::vector<std::string> args = w.args;
      args.insert(args.begin(), kArea);
      ASSERT_EQ(RunHere(args, &rec), 0) << rec.Out();
    }
    after_ = Entries(entryFile_, descFile_);
    log_ = rec.Log();
    for (const auto& [p, bytes] : log_.initial) disk_[p] = "\x01 changed";
    for (const auto& [p, bytes] : SnapshotNow()) disk_[p] = bytes;
  }
  Files SnapshotNow() {
    Files f;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string p = e.path().string();
      if (e.is_regular_file() && p.rfind(FilesRoot() + "/", 0) != 0) f[p] = ReadFileBytes(p);
    }
    return f;
  }

  // Runs every state once (states that leave the same files are run once).
  struct Census {
    size_t states = 0;
    std::map<std::string, size_t> brokenPerLevel;             // by level name
    std::map<std::string, std::map<unsigned, size_t>> kinds;  // level -> findings -> states
    std::map<std::string, unsigned> seenPerLevel;             // every finding met, by level
    std::map<std::string, std::string> firstPerLevel;         // the first state that broke it
    size_t Broken(const Level& l) const {
      auto it = brokenPerLevel.find(l.name);
      return it == brokenPerLevel.end() ? 0 : it->second;
    }
    // States of which the level's findings include one of `bits`, and the
    // first of them.
    size_t With(const Level& l, unsigned bits, std::string* first = nullptr) const {
      size_t n = 0;
      auto it = kinds.find(l.name);
      if (it != kinds.end()) {
        for (const auto& [found, count] : it->second) n += (found & bits) != 0 ? count : 0;
      }
      if (first != nullptr) {
        auto f = firstWith.find({l.name, bits});
        *first = f == firstWith.end() ? "" : f->second;
      }
      return n;
    }
    std::map<std::pair<std::string, unsigned>, std::string> firstWith;
  };
  // The finding sets whose first state is kept for messages.
  std::vector<unsigned> watched_;

  // `only`: the states are judged for that level alone (the next B is run
  // only for off).
  Census RunStates(const std::vector<CrashPlan>& plans, const Level* only = nullptr) {
    Census c;
    std::set<std::pair<size_t, bool>> seen;
    // fileward has reported its changes done once it printed its total
    // line, fwadmin once it ended.
    const std::string totalMark = GetParam().args[0] == "B" ? " Directories Balanced" : " File(s) ";
    const bool admin = IsAdmin(GetParam());
    for (const CrashPlan& s : plans) {
      const Files state = BuildCrashState(log_, s);
      const bool reported = admin ? s.prefix >= log_.ops.size()
                                  : OutputBefore(log_, s.prefix).find(totalMark) != std::string::npos;
      size_t h = std::hash<std::string>()(std::to_string(state.size()));
      for (const auto& [p, b] : state) h = h * 1000003u ^ std::hash<std::string>()(p) ^ (std::hash<std::string>()(b) << 1);
      if (!seen.insert({h, reported}).second) continue;
      ++c.states;
      const Findings f = Evaluate(state, reported, only == nullptr || only->name == kOff.name);
      const std::string where = s.family + " state, power lost after call " + std::to_string(s.prefix) + " of " +
                                std::to_string(log_.ops.size());
      for (const Level& l : {kOff, kNormal, kFull}) {
        if (only != nullptr && only->name != l.name) continue;
        const unsigned found = (l.name == kOff.name ? f.balance : f.opener) & l.forbidden;
        if (found == 0) continue;
        ++c.brokenPerLevel[l.name];
        ++c.kinds[l.name][found];
        for (unsigned w : watched_) {
          if ((found & w) != 0) c.firstWith.insert({{l.name, w}, where + ": " + BrokenText(found)});
        }
      }
    }
    return c;
  }

  void CheckLevel(const Level& level);

  std::vector<CrashPlan> Plans(const Workload& w) {
    return w.sampled > 0 ? SampledPlans(log_, w.sampled, TestSeed()) : SystematicPlans(log_, w.limit);
  }

  TempDir dir_;
  std::string root_, files_, entryFile_, descFile_;
  RunLog log_;
  std::map<std::string, std::vector<std::string>> before_, after_;
  Files disk_;
};

// A run killed at any call (every write before it reached the disk, in
// order) is all or nothing for the next opener, both files together: an
// entry and its long description are one change, so no block is leaked.
// `killedToday` names known faults.
TEST_P(PowerLoss, AKilledRunIsAllOrNothingForTheNextOpener) {
  const unsigned promise = kNormal.forbidden & ~GetParam().killedToday;
  watched_ = {promise};
  RecordRun(GetParam());
  if (HasFatalFailure()) return;
  const Census c = RunStates(InOrderPlans(log_), &kNormal);
  std::printf("[ POWERLOSS ] %s killed at every call: %zu states, %zu leak description blocks, %zu show the "
              "known fault, %zu break the normal promise\n",
              GetParam().name, c.states, c.With(kNormal, kDescBlocksLeaked),
              GetParam().killedToday != 0 ? c.With(kNormal, GetParam().killedToday) : 0, c.Broken(kNormal));
  std::string first;
  EXPECT_EQ(c.With(kNormal, promise, &first), 0u) << first;
}

// The promise of each level, on a run made at that level (the next opener
// runs at it too). `pendingAt` names what a workload still shows there.
void PowerLoss::CheckLevel(const Level& level) {
  ScopedEnv use("FILEWARD_DURABILITY", level.name);
  const Workload& w = GetParam();
  unsigned pending = 0;
  for (const auto& [name, bits] : w.pendingAt) pending |= name == level.name ? bits : 0;
  watched_ = {level.forbidden & ~pending};
  RecordRun(w);
  if (HasFatalFailure()) return;
  const Census c = RunStates(Plans(w), &level);
  std::string first;
  const size_t broken = c.With(level, level.forbidden & ~pending, &first);
  std::printf("[ POWERLOSS ] %s at %s: %zu crash states, %zu logged calls; broken promises: %zu\n", w.name,
              level.name, c.states, log_.ops.size(), broken);
  for (const auto& [name, kinds] : c.kinds) {
    for (const auto& [bits, n] : kinds) {
      std::printf("[ POWERLOSS ]   %s: %zu x %s%s\n", name.c_str(), n, BrokenText(bits).c_str(),
                  (bits & ~pending) == 0 ? " (known, not yet mended)" : "");
    }
  }
  std::fflush(stdout);
  RecordProperty("crash_states", int(c.states));
  RecordProperty(std::string("broken_") + level.name, int(broken));
  EXPECT_GT(c.states, 0u);
  EXPECT_EQ(broken, 0u) << first;
}

TEST_P(PowerLoss, OffTheNextBalanceMakesTheDirectorySound) { CheckLevel(kOff); }
TEST_P(PowerLoss, NormalTheNextOpenerLeavesEveryChangeWholeOrAbsent) { CheckLevel(kNormal); }
TEST_P(PowerLoss, FullEveryReportedChangeIsThere) { CheckLevel(kFull); }

// The simulator catches a broken promise: a run at normal whose commit of
// one journal is dropped (a balance's, before its write-back; a locked
// change's redo record, before its writes) may leave a change half made.
class PowerLossCatches : public PowerLoss {};
TEST_P(PowerLossCatches, ARunWithoutAJournalSyncBreaksAPromise) {
  ScopedEnv use("FILEWARD_DURABILITY", kNormal.name);
  const unsigned caught = kEntryFileUnsound | kEntryRecordsLeaked | kChangeNotWhole;
  watched_ = {caught};
  RecordRun(GetParam());
  if (HasFatalFailure()) return;
  const Census c = RunStates(Plans(GetParam()), &kNormal);
  std::string first;
  const size_t n = c.With(kNormal, caught, &first);
  std::printf("[ POWERLOSS ] %s at normal: %zu crash states, %zu broken promises; caught: %s\n", GetParam().name,
              c.states, n, first.c_str());
  EXPECT_GT(n, 0u) << "the lost journal sync went unnoticed";
}
INSTANTIATE_TEST_SUITE_P(DroppedSync, PowerLossCatches,
                         ::testing::Values(Workload{"BWithoutJournalSync", {"B"}, 0, 0, "GAMES.FWJ", 0, {}},
                                           Workload{"A5WithoutRedoSync", {"A", "NA?.ZIP", "\"New\""}, 0, 0,
                                                    "GAMES-VT2.FWJ", 0, {}}),
                         [](const ::testing::TestParamInfo<Workload>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Workloads, PowerLoss, ::testing::ValuesIn(kWorkloads),
                         [](const ::testing::TestParamInfo<Workload>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::test
