// I/O faults: chosen transfers fail with the codes of a shared DOS file
// system (5, 33, 100, 101, 4) or on a full disk. Every run must either end
// with exit code 0 and every invariant intact, or end non-zero with the
// exact error report; the exit chain must run, no stray file may be left,
// the area index must be the old one or a complete new one, and a
// following B must restore every invariant.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/rundriver.h"
#include "app/startup.h"
#include "memory/ems.h"
#include "recfile/journal.h"
#include "tests/reliability/faults_support.h"
#include "tests/support/forwarding_dos.h"

namespace fw::test {
namespace {

// ---- In-process runs: retries and waits counted ------------------------------------

// Fails chosen transfers of the files whose path contains `pattern`, counts
// the failures it injects and the second handles opened on those files.
class InjectingDos : public CaptureDos {
 public:
  std::string op, pattern;  // op: read, write, lock or tempwrite
  int skip = 0, count = 0, code = 0;
  int injected = 0, opens = 0, tempCloses = 0, tempHandle = -2;

  int Open(const std::string& p, int& h, bool ro) override {
    int rc = ForwardingDos::Open(p, h, ro);
    if (rc == 0) {
      paths_[h] = p;
      if (Matches(h)) ++opens;
    }
    return rc;
  }
  int Create(const std::string& p, int& h) override {
    int rc = ForwardingDos::Create(p, h);
    if (rc == 0) paths_[h] = p;
    return rc;
  }
  int CreateNew(const std::string& p, int& h) override {
    int rc = ForwardingDos::CreateNew(p, h);
    if (rc == 0) paths_[h] = p;
    return rc;
  }
  int OpenOwn(const std::string& p, int& h, bool ro) override {
    int rc = ForwardingDos::OpenOwn(p, h, ro);
    if (rc == 0) paths_[h] = p;
    return rc;
  }
  int CreateTemp(int& h) override {
    int rc = ForwardingDos::CreateTemp(h);
    if (rc == 0) tempHandle = h;
    return rc;
  }
  int Close(int h) override {
    if (h == tempHandle) ++tempCloses;
    paths_.erase(h);
    return ForwardingDos::Close(h);
  }
  int Read(int h, int64_t pos, void* b, uint32_t n) override {
    if (Fire("read", h)) return code;
    return ForwardingDos::Read(h, pos, b, n);
  }
  int Write(int h, int64_t pos, const void* b, uint32_t n) override {
    if (Fire(h == tempHandle ? "tempwrite" : "write", h)) return code;
    return ForwardingDos::Write(h, pos, b, n);
  }
  int LockRegion(int h, bool unlock, int64_t o, int64_t l) override {
    if (!unlock && Fire("lock", h)) return code;
    return ForwardingDos::LockRegion(h, unlock, o, l);
  }

 private:
  bool Matches(int h) const {
    auto it = paths_.find(h);
    return it != paths_.end() && it->second.find(pattern) != std::string::npos;
  }
  bool Fire(const char* what, int h) {
    if (op != what || (op != "tempwrite" && !Matches(h))) return false;
    if (skip > 0) {
      --skip;
      return false;
    }
    if (count == 0) return false;
    if (count > 0) --count;
    ++injected;
    return true;
  }
  std::map<int, std::string> paths_;
};

class FaultsInProcess : public PreparedInstallation {
 protected:
  // Runs the program in this process with the injecting services.
  int RunHere(InjectingDos& dos, const std::vector<std::string>& args) {
    ScopedCwd here(root);
    ScopedEnv home("VTBBS", nullptr);
    ScopedDos use(dos);
    ResetUnits();
    int code = fw::RunProgram([&] {
      StartUnits();
      RunFileWard(args);
    });
    EXPECT_EQ(ExitChainLength(), 0u);  // every exit step ran
    ResetUnits();
    return code;
  }
};

TEST_F(FaultsInProcess, RetriesWaitsAndReportsOfTransfers) {
  const int w = 9, report = 4;  // ticks of one retry wait and of the exit report
  struct Case {
    const char* what;
    const char* op;
    int count, code;
    int exit, injected, ticks, extraOpens;
  } cases[] = {
      {"access denied on 121 attempts", "write", 121, 5, 2, 121, 121 * w + report, 0},
      {"access denied on 120 attempts, then written", "write", 120, 5, 0, 120, 120 * w, 0},
      {"lock violation once", "write", 1, 33, 2, 1, w + report, 0},
      {"short write", "write", 1, 101, 2, 1, report, 0},
      {"read access denied on 121 attempts", "read", 121, 5, 2, 121, 121 * w + report, 0},
      {"short read once: refreshed and read again", "read", 1, 100, 0, 1, 0, 1},
      {"short read twice", "read", 2, 100, 2, 2, report, 1},
      {"too many open files", "read", 1, 4, 2, 1, report, 0},
  };
  const std::vector<std::string> args = {"GAMES", "A", "NEWONE.ZIP", "/Xdesc.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore();
    InjectingDos clean;
    clean.pattern = "GAMES.VT2";
    RunHere(clean, args);
    const int cleanOpens = clean.opens;
    Restore();
    InjectingDos dos;
    dos.op = c.op;
    dos.pattern = "GAMES.VT2";
    dos.count = c.count;
    dos.code = c.code;
    // The first transfer of the kind on the entry file: the header read at
    // open, or the first record written back by the insert.
    EXPECT_EQ(RunHere(dos, args), c.exit);
    EXPECT_EQ(dos.injected, c.injected);
    EXPECT_EQ(dos.ticksSlept, c.ticks);
    EXPECT_EQ(dos.opens, cleanOpens + c.extraOpens);
    if (c.exit == 0) {
      EXPECT_TRUE(EndsWith(dos.out, "     1 File(s) Added\r\n")) << dos.out;
      EXPECT_EQ(EntryNames().count("NEWONE.ZIP"), 1u);
      ExpectSound("after the run");
    } else {
      const std::string kind = std::string(c.op) == "read" ? "READ" : "WRITE";
      EXPECT_TRUE(EndsWith(dos.out, kind + " Error " + std::to_string(c.code) + " on file " +
                                        EntryFile("GAMES") + "\r\n" + ExitReportText(c.code)))
          << dos.out;
      ASSERT_EQ(Fw({"GAMES", "B"}).exitCode, 0);
      ExpectSound("after B", true);
    }
  }
}

TEST_F(FaultsInProcess, RegionLockRefusedLeavesTheDirectoryAsItWas) {
  // Two nodes: every change takes the region lock, here held elsewhere.
  admin::InstallOptions o;
  o.sampleEntries = true;
  o.overwrite = true;
  o.nodes = 2;
  Make(o);
  WriteFileBytes(root + "/desc.txt", "one line\r\n");
  SaveTemplate();
  InjectingDos dos;
  dos.op = "lock";
  dos.pattern = "GAMES.VT2";
  dos.count = -1;
  dos.code = 33;
  EXPECT_EQ(RunHere(dos, {"GAMES", "A", "NEWONE.ZIP", "/Xdesc.txt"}), 0);
  EXPECT_EQ(dos.injected, 46);
  EXPECT_EQ(dos.ticksSlept, 45 * 9);
  EXPECT_NE(dos.out.find("LOCK Error 33 on file " + EntryFile("GAMES") + "\r\n"), std::string::npos)
      << dos.out;
  EXPECT_TRUE(EndsWith(dos.out, "     1 File(s) Added\r\n")) << dos.out;
  TreeFiles after = SnapshotTree(root);
  EXPECT_EQ(after.at(Rel(EntryFile("GAMES"))), base.at(Rel(EntryFile("GAMES"))));
  // The description written for the entry was given back.
  ExpectSound("after the refused lock", true);
}

TEST_F(FaultsInProcess, OverflowFileFailureEndsWithRuntimeErrorAndClosesIt) {
  // Without expanded memory every store block lives in the overflow file.
  struct PagesGuard {
    int saved = EmsConfig().pages;
    PagesGuard() { EmsConfig().pages = 0; }
    ~PagesGuard() { EmsConfig().pages = saved; }
  } noEms;
  for (int skip : {0, 1, 2, 3}) {
    SCOPED_TRACE(skip);
    Restore();
    InjectingDos dos;
    dos.op = "tempwrite";
    dos.skip = skip;
    dos.count = 1;
    dos.code = 101;
    int code = RunHere(dos, {"GAMES", "U", "*.*", "/D", "/Xdesc.txt"});
    if (dos.injected == 0) {
      EXPECT_EQ(code, 0);
      break;
    }
    EXPECT_EQ(code, 101);
    EXPECT_NE(dos.out.find("Runtime error 101\r\n"), std::string::npos) << dos.out;
    EXPECT_EQ(dos.tempCloses, 1);
    std::set<std::string> changed = DifferingFiles(base, SnapshotTree(root));
    for (const std::string& p : changed)
      EXPECT_TRUE(p == Rel(EntryFile("GAMES")) || p == Rel(DescFile("GAMES"))) << p;
    ASSERT_EQ(Fw({"GAMES", "B"}).exitCode, 0);
    ExpectSound("after B", true);
    EXPECT_EQ(EntryNames(), (std::set<std::string>{"GAME1.ZIP", "GAME2.ZIP", "README.TXT", "EXTRA2.ZIP"}));
  }
}

// ---- Runs of the binary: sweeps over every transfer --------------------------------

struct FaultKind {
  const char* name;
  const char* rule;  // %d: the number of matching calls let through
  bool recovers;     // the engine's retries must hide the fault
  int maxPositions;  // positions swept (the sweep ends earlier when the rule no longer fires)
};

const FaultKind kKinds[] = {
    {"ShortWrite", "write:*:%d:1:101", false, 400},
    {"LockViolationOnWrite", "write:*:%d:1:33", false, 400},
    {"ShortReadTwice", "read:*:%d:2:100", false, 400},
    {"TooManyFilesOnRead", "read:games.:%d:1:4", false, 400},
    {"AccessDeniedForGood", "write:games.:%d:-1:5", false, 1},
    {"ShortReadOnce", "read:games.:%d:1:100", true, 400},
    {"AccessDeniedThreeTimes", "write:games.:%d:3:5", true, 400},
    {"ReadAccessDeniedThreeTimes", "read:games.:%d:3:5", true, 400},
};

class FaultedRuns : public PreparedInstallation {
 protected:
  struct Reference {
    std::string out;
    TreeFiles files;
  };

  void SetUp() override {
#ifndef FILEWARD_TEST_HOOKS
    GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                    "-DFILEWARD_TEST_HOOKS=ON";
#endif
    PreparedInstallation::SetUp();
    log = dir.path() + "/faults.log";
  }

  Reference CleanRun(const CommandCase& c) {
    Restore();
    RunResult r = FwFault(c.args, "");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    Reference ref{Settled(r.out), SnapshotTree(root)};
    return ref;
  }

  // The injected failures of the last run, one "op code path" line each.
  // A failure of a redo journal is absorbed (the change then goes out
  // without one) and is not listed.
  std::vector<std::string> Fired() {
    std::vector<std::string> lines;
    std::string all = ReadFileBytes(log);
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      const std::string line = all.substr(at, end - at);
      if (!IsRedoJournal(line)) lines.push_back(line);
      at = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
  }
  bool IsRedoJournal(const std::string& line) const {
    const std::string path = line.substr(line.rfind(' ') + 1);
    for (const std::string& f : {EntryFile("GAMES"), DescFile("GAMES")}) {
      if (path == Lower(RedoJournalPath(f))) return true;
    }
    return false;
  }

  // Entries a command removes for good.
  static std::set<std::string> Removed(const CommandCase& c) {
    if (std::string(c.name) == "Kill") return {"GAME1.ZIP"};
    return {};
  }

  // The checks of one faulted run; `recovers`: the fault must not show.
  void CheckFaultedRun(const CommandCase& c, const RunResult& r, const Reference& ref,
                       bool recovers) {
    const std::vector<std::string> fired = Fired();
    ASSERT_FALSE(fired.empty());
    const TreeFiles after = SnapshotTree(root);
    EXPECT_LT(r.exitCode, 128) << "died by a signal or was stopped: " << r.out;
    // A short read of the area index is taken as entries of no area (the
    // run then does nothing); ShortReadOfTheAreaIndexIsNotTakenForNoAreas.
    if (r.exitCode == 0 && fired.front().find("filedir.sqx") != std::string::npos) return;
    if (recovers || r.exitCode == 0) {
      // A fault that does not end the run leaves no trace.
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(Settled(r.out), ref.out);
      EXPECT_EQ(Joined(DifferingFiles(ref.files, after)), "");
      return;
    }
    // The fault is reported exactly.
    if (r.exitCode == 2) {
      ErrorLine e = FirstErrorLine(r.out);
      const std::string first = fired.front();
      const std::string op = first.substr(0, first.find(' '));
      const int code = std::stoi(first.substr(first.find(' ') + 1));
      EXPECT_EQ(e.kind, op == "read" ? "READ" : "WRITE") << r.out;
      EXPECT_EQ(e.code, code);
      EXPECT_EQ(Lower(e.path), first.substr(first.rfind(' ') + 1));
      // The exit report, when it is there, tells the same code (that it is
      // always there is checked by ExitReportKeepsTheCodeOfTheFailedTransfer).
      if (r.out.find("I/O Error Code = ") != std::string::npos) {
        EXPECT_TRUE(EndsWith(r.out, ExitReportText(IoCodeOfLastError(r.out)))) << r.out;
      }
    } else {
      EXPECT_NE(r.out.find("Runtime error " + std::to_string(r.exitCode) + "\r\n"), std::string::npos)
          << r.out;
    }
    // Only the directory pair and the index may change, and the index is
    // the complete one; no other file appears.
    const std::string sqx = "FILEDIR.SQX";
    for (const std::string& p : DifferingFiles(base, after)) {
      if (p == sqx && base.count(sqx)) {
        EXPECT_EQ(after.count(sqx) ? after.at(sqx) : base.at(sqx), base.at(sqx)) << "index damaged";
        continue;
      }
      // A balance that failed during its write-back leaves its journal, whole,
      // for the next run to finish.
      if (p == Rel(JournalPath(EntryFile("GAMES"))) && !base.count(p)) {
        uint16_t recordSize = 0;
        int32_t dataOffset = 0;
        RelinkPlan plan;
        const std::string& j = after.at(p);
        EXPECT_TRUE(DecodeJournal(std::vector<uint8_t>(j.begin(), j.end()), recordSize, dataOffset, plan))
            << "a journal that is not whole is left behind";
        continue;
      }
      EXPECT_TRUE(p == Rel(EntryFile("GAMES")) || p == Rel(DescFile("GAMES")) ||
                  (p == sqx && after.count(sqx) && after.at(sqx) == completeIndex))
          << "unexpected change of " << p;
    }
    // A following B restores every invariant and loses no entry.
    RunResult b = FwFault({"GAMES", "B"}, "");
    ASSERT_EQ(b.exitCode, 0) << b.out;
    ExpectSound("after B", true);
    std::set<std::string> names = EntryNames();
    for (const std::string& n : EntryNamesOf(base))
      if (!Removed(c).count(n)) {
        EXPECT_EQ(names.count(n), 1u) << n << " lost";
      }
  }

  static int IoCodeOfLastError(const std::string& out) {
    int code = 0;
    for (const ErrorLine& e : ErrorLines(out))
      if (e.kind == "READ" || e.kind == "WRITE") code = e.code;
    return code;
  }
  static std::string Lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }
  std::set<std::string> EntryNamesOf(const TreeFiles& files) {
    std::set<std::string> names;
    const std::string tmp = dir.path() + "/names.vt2";
    WriteFileBytes(tmp, files.at(Rel(EntryFile("GAMES"))));
    FileImage img(tmp);
    for (int32_t r = 1; r <= img.count(); ++r)
      if (img.record(r).status() == RecordHeadView::kInUse) names.insert(img.record(r).name());
    return names;
  }

  // Runs `rule` (with %d) at every position until it no longer fires.
  void Sweep(const CommandCase& c, const FaultKind& kind) {
    const Reference ref = CleanRun(c);
    completeIndex = base.at("FILEDIR.SQX");
    int k = 0;
    for (; k < kind.maxPositions; ++k) {
      SCOPED_TRACE(std::string(kind.rule) + " at " + std::to_string(k));
      Restore();
      std::remove(log.c_str());
      char rule[128];
      std::snprintf(rule, sizeof rule, kind.rule, k);
      RunResult r = FwFault(c.args, rule, log);
      if (!FileExists(log)) {
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(Settled(r.out), ref.out);
        break;
      }
      if (Fired().empty()) {
        // Only a redo journal failed: the run ends as a clean one.
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(Settled(r.out), ref.out);
        continue;
      }
      CheckFaultedRun(c, r, ref, kind.recovers);
      if (HasFatalFailure() || (HasFailure() && ++failures > 3)) return;
    }
    if (kind.maxPositions > 1) {
      EXPECT_LT(k, kind.maxPositions) << "the sweep did not reach the end";
    }
  }

  std::string log;
  std::string completeIndex;
  int failures = 0;
};

class FaultSweep : public FaultedRuns,
                   public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(FaultSweep, EveryPositionEndsSoundOrReported) {
  const CommandCase& c = AllCommands()[size_t(std::get<0>(GetParam()))];
  const FaultKind& kind = kKinds[std::get<1>(GetParam())];
  Sweep(c, kind);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FaultSweep,
    ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, int(std::size(kKinds)))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
      return std::string(AllCommands()[size_t(std::get<0>(info.param))].name) +
             kKinds[std::get<1>(info.param)].name;
    });

// A full disk: the files may grow by a number of bytes, then every write
// that would grow them fails after writing the part that fits.
TEST_F(FaultedRuns, FullDiskAtRandomBudgets) {
  // Enough new files that both directory files must grow.
  for (int i = 0; i < 24; ++i)
    WriteFileBytes(FilesPath("GAMES") + "NEW" + std::to_string(i) + ".ZIP", std::string(300, 'n'));
  SaveTemplate();
  // With long descriptions, and without them (the adds then go to the
  // entry file in batches under one lock).
  const CommandCase add = {"AddMany", {"GAMES", "A", "NEW*.ZIP", "/Xdesc.txt", "\"new\""}};
  const CommandCase batched = {"AddManyBatched", {"GAMES", "A", "NEW*.ZIP", "\"new\""}};
  const Reference ref = CleanRun(add);
  const Reference batchedRef = CleanRun(batched);
  completeIndex = base.at("FILEDIR.SQX");
  // FILEWARD_TEST_SEED repeats a run.
  const char* given = std::getenv("FILEWARD_TEST_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::printf("full disk budgets: seed %u (FILEWARD_TEST_SEED=%u repeats them)\n", seed, seed);
  std::mt19937 rng(seed);
  std::vector<long> budgets = {0, 1, 255, 256, 257, 4095, 4096, 4097, 8192};
  for (int i = 0; i < 12; ++i) budgets.push_back(long(rng() % 12000));
  for (const auto& [command, reference] : {std::pair{add, ref}, std::pair{batched, batchedRef}}) {
    for (const char* files : {"games.", "*"}) {
      for (long budget : budgets) {
        SCOPED_TRACE(std::string("seed ") + std::to_string(seed) + " " + command.name + " files " + files +
                     " budget " + std::to_string(budget));
        Restore();
        std::remove(log.c_str());
        RunResult r = FwFault(command.args, std::string("full:") + files + ":" + std::to_string(budget) +
                                                ":-1:101", log);
        if (!FileExists(log) || Fired().empty()) {
          EXPECT_EQ(r.exitCode, 0) << r.out;
          continue;
        }
        CheckFaultedRun(command, r, reference, false);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// An index file that reads short (shortened meanwhile, or failing) is not
// a table of empty entries: the run must not end with exit code 0 having
// silently skipped every area.
TEST_F(FaultedRuns, ShortReadOfTheAreaIndexIsNotTakenForNoAreas) {
  RunResult r = FwFault({"GAMES", "D", "GAME1.ZIP"}, "read:filedir.sqx:0:1:100");
  const bool reported = r.exitCode != 0 && r.out.find("Error 100") != std::string::npos;
  // Rebuilt from the area file instead ("Please wait"), the run does its work.
  const bool done = r.exitCode == 0 && Settled(r.out) == "Please wait" + DirLine("GAMES") +
                                                             Redraw(1) +
                                                             "\r\n     1 File(s) Updated\r\n";
  EXPECT_TRUE(reported || done) << "exit " << r.exitCode << ": " << r.out;
}

// The exit steps close the directory files before the engine's report, and
// closing may write (a deferred header, changed cached records); the report
// must still show the code of the transfer that ended the run.
TEST_F(FaultedRuns, ExitReportKeepsTheCodeOfTheFailedTransfer) {
  for (int i = 0; i < 24; ++i)
    WriteFileBytes(FilesPath("GAMES") + "NEW" + std::to_string(i) + ".ZIP", std::string(300, 'n'));
  // The description file must grow for the first new chain, inside a hold.
  RunResult r = FwFault({"GAMES", "A", "NEW*.ZIP", "/Xdesc.txt"}, "full:games.edf:0:-1:101");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(EndsWith(r.out, "WRITE Error 101 on file " + DescFile("GAMES") + "\r\n" +
                                  ExitReportText(101)))
      << r.out;
}

// Faults on the area index file: it is written beside FILEDIR.VT2 under
// another name and moved into place, so a failure leaves the old index (or
// none) and no partial one.
TEST_F(FaultedRuns, AreaIndexWriteFailureLeavesNoTemporaryFile) {
  const std::string sqx = root + "/FILEDIR.SQX";
  // Each run writes its own temporary index, named with its process id.
  auto strayTemp = [&] {
    for (const auto& f : std::filesystem::directory_iterator(root)) {
      const std::string n = f.path().filename().string();
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".SQ$") == 0) return true;
    }
    return false;
  };
  struct Case {
    const char* what;
    bool oldIndex;  // a stale index is there before the run
    const char* rule;
    int exit;
  } cases[] = {
      {"short write of a new index", false, "write:.sq$:0:1:101", 101},
      {"full disk for a new index", false, "full:.sq$:0:-1:101", 101},
      {"short write replacing a stale index", true, "write:.sq$:0:1:101", 101},
      {"index cannot be created", true, "open:.sq$:0:1:5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore();
    std::string old;
    if (c.oldIndex) {
      old = ReadFileBytes(sqx);
      SetModifiedSecondsAgo(sqx, 3600);
    } else {
      std::remove(sqx.c_str());
    }
    std::remove(log.c_str());
    RunResult r = FwFault({"GAMES", "D", "GAME1.ZIP"}, c.rule, log);
    EXPECT_TRUE(FileExists(log));
    EXPECT_EQ(r.exitCode, c.exit) << r.out;
    EXPECT_EQ(r.out.rfind("Please wait", 0), 0u) << r.out;
    if (c.exit != 0) {
      EXPECT_TRUE(EndsWith(r.out, "Runtime error " + std::to_string(c.exit) + "\r\n")) << r.out;
    }
    EXPECT_FALSE(strayTemp()) << "stray temporary index";
    EXPECT_EQ(FileExists(sqx), c.oldIndex);
    if (c.oldIndex) {
      EXPECT_EQ(ReadFileBytes(sqx), old);
    }
    // The next run builds a complete index again.
    EXPECT_EQ(Fw({"GAMES", "D", "GAME2.ZIP"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(sqx), base.at("FILEDIR.SQX"));
  }
}

// A failed open of a directory file: the area is skipped without a message
// and the exit report shows the code, with its advice.
TEST_F(FaultedRuns, RefusedOpenOfTheEntryFileSkipsTheArea) {
  Restore();
  RunResult r = FwFault({"GAMES", "A", "NEWONE.ZIP"}, "open:games.vt2:0:-1:4");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "\r\n     0 File(s) Added\r\n" + ExitReportText(4));
  EXPECT_EQ(Joined(DifferingFiles(base, SnapshotTree(root))), "");
}

}  // namespace
}  // namespace fw::test
