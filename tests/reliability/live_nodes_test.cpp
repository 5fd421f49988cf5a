// Live nodes: many runs of the program on one directory at the same time
// (adds of disjoint and of shared names, kills, updates, passwords,
// downloads and balancing) beside stand-in nodes that change the same entry
// file through the engine. Afterwards the directory must be whole and
// every change that was reported must be in it, by the counting rules of
// the file commands.
//
// Settings: FILEWARD_SEED (the run's seed), FILEWARD_LIVE_SCALE (amount of
// work in percent, default 200).
#include <cstdlib>
#include <sys/types.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "commands/input.h"
#include "directory/descstore.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;

using E = FileEntryLayout;
using Clock = std::chrono::steady_clock;

const std::string kArea = "GAMES";
const std::string kStandIn = FW_NODE_STANDIN;
constexpr int kChunk = 10;  // files per add or kill run of a lane

std::string NumberedName(const std::string& prefix, int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%s%06d.DAT", prefix.c_str(), i);
  return b;
}
// The names prefix + 6 digits whose first five digits are `chunk`.
std::string ChunkPattern(const std::string& prefix, int chunk) {
  char b[16];
  std::snprintf(b, sizeof b, "%s%05d?.*", prefix.c_str(), chunk);
  return b;
}
std::string Prefix(const std::string& name) { return name.substr(0, 2); }

// One area's directory as the bytes of its two files show it.
struct DirectoryView {
  std::map<std::string, std::vector<Record>> byName;  // entries in use
  int32_t inUse = 0;
  std::vector<int32_t> blockRefs;  // description blocks: live entries reaching each
  std::vector<uint8_t> blockInUse;
  std::map<std::string, std::vector<std::string>> longDescriptions;
};

DirectoryView ViewDirectory(const std::string& entryFile, const std::string& descFile) {
  DirectoryView v;
  FileImage img(entryFile);
  FileImage desc(descFile);
  v.blockRefs.assign(size_t(std::max(desc.count(), 0)) + 1, 0);
  v.blockInUse.assign(v.blockRefs.size(), 0);
  for (int32_t b = 1; b <= desc.count(); ++b) {
    v.blockInUse[size_t(b)] = desc.record(b).status() != RecordHeadView::kFree;
  }
  ResetAllUnits();
  RecordFile d;
  InitRecordFile(d);
  SetRecordFilePath(d, descFile);
  const bool descOpen = OpenRecordFile(d);
  for (int32_t r = 1; r <= img.count(); ++r) {
    Record e = img.record(r);
    if (e.status() == RecordHeadView::kFree) continue;
    ++v.inUse;
    v.byName[e.name()].push_back(e);
    const int32_t first = e.entry().longDescription();
    if (first == 0 || !descOpen) continue;
    // The blocks of the chain, each counted once per entry.
    std::set<int32_t> seen;
    for (int32_t b = first; b >= 1 && b <= desc.count() && seen.insert(b).second;
         b = desc.record(b).block().nextBlock()) {
      ++v.blockRefs[size_t(b)];
    }
    std::vector<std::string> lines;
    if (TextLineList* list = ReadDescriptionChain(d, first)) {
      for (int i = 1; i <= list->count; ++i) lines.push_back(GetLine(list, i));
      DisposeLineList(list);
    }
    v.longDescriptions[e.name()] = lines;
  }
  if (descOpen) CloseRecordFile(d);
  return v;
}

CheckReport CheckFile(const std::string& path, bool tree, bool freeChainComplete) {
  ResetAllUnits();
  RecordFile f;
  InitRecordFile(f);
  SetRecordFilePath(f, path);
  if (!OpenRecordFile(f)) {
    CheckReport r;
    r.problems.push_back("cannot open " + path);
    return r;
  }
  CheckOptions o;
  o.treeCompare = NameCompare;
  o.listCompare = DateCompare;
  o.checkTree = tree;
  o.checkList = tree;
  o.freeChainComplete = freeChainComplete;
  CheckReport rep = CheckRecordFile(f, o);
  CloseRecordFile(f);
  return rep;
}

// One finished run of a lane.
struct LaneRun {
  std::vector<std::string> args;
  RunReport report;
};

class LiveNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = TestSeed();
    scale_ = std::clamp<long>(EnvSetting("FILEWARD_LIVE_SCALE", 200), 5, 1000);
    admin::InstallOptions options;
    options.nodes = 2;
    options.sampleEntries = true;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    files_ = admin::AreaFilesPath(dir_.path() + "/bbs", kArea);
    entryFile_ = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea) + kArea + ".VT2";
    descFile_ = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea) + kArea + ".EDF";
  }

  int Scaled(int n) const { return std::max(1, int(n * scale_ / 100)); }

  // Makes the DOS files prefix000000.DAT ... with sizes and dates of the
  // seed; the facts are kept for the checks of the added entries.
  void MakeFiles(const std::string& prefix, int count, std::mt19937& rng) {
    for (int i = 0; i < count; ++i) {
      const std::string name = NumberedName(prefix, i);
      const size_t size = rng() % 3000;
      WriteFileBytes(files_ + name, std::string(size, 'x'));
      struct tm t = {};
      t.tm_year = 90 + int(rng() % 34);
      t.tm_mon = int(rng() % 12);
      t.tm_mday = 1 + int(rng() % 28);
      t.tm_hour = 12;
      t.tm_isdst = -1;
      const time_t when = mktime(&t);
      struct utimbuf u = {when, when};
      ASSERT_EQ(utime((files_ + name).c_str(), &u), 0);
      facts_[name] = {int32_t(size / 128),
                      {uint8_t(t.tm_year), uint8_t(t.tm_mon + 1), uint8_t(t.tm_mday)}};
    }
  }

  std::vector<std::string> Env() const { return {"VTBBS=", "FILEWARD_TEST_TICK_MS=" + tickMs_}; }

  RunReport Fw(const std::vector<std::string>& args) {
    return ReadRun(RunToEnd(FilewardBinary(), args, Env(), root_, 240));
  }
  std::string tickMs_ = "1";  // the BIOS tick of the runs, in milliseconds

  struct Facts {
    int32_t blocks;
    PackedDate date;
  };

  TempDir dir_;
  std::string root_, files_, entryFile_, descFile_;
  uint32_t seed_ = 0;
  long scale_ = 200;
  std::map<std::string, Facts> facts_;
};

// Lines of the /X file of update run k.
std::vector<std::string> UpdateLines(int k) {
  return {"Update " + std::to_string(k) + " first line", "and its second line"};
}
const std::vector<std::string> kAddLines = {"Added with a long description", "over two lines"};

// The tick sets how long a lock is waited for: 46 attempts 9 ticks apart.
// With 1 ms a LOCK line is rare; with 0.05 ms the runs crowd each other out
// (a balance holds the lock longer than 46 attempts last) and many steps are
// refused, which the counting rules must account for.
struct Tick {
  const char* name;
  const char* ms;
};
// Shown by value (the test's listed name carries it), never as the bytes of
// the pointers.
std::ostream& operator<<(std::ostream& os, const Tick& t) { return os << t.name << ", " << t.ms << " ms"; }
class LiveNodesAtTick : public LiveNodes, public ::testing::WithParamInterface<Tick> {
 protected:
  void SetUp() override {
    LiveNodes::SetUp();
    tickMs_ = GetParam().ms;
  }
};

TEST_P(LiveNodesAtTick, ConcurrentRunsAndNodesKeepTheDirectoryWholeAndLoseNoChange) {
  std::mt19937 rng(seed_);
  // Name sets. AX: added by one lane. AY: added by one lane (with long
  // descriptions) while another kills them. OV: added by two lanes at once.
  // TK: present at the start, killed by a lane. DS, US, PS: present at the
  // start, targets of downloads, updates and passwords. KE: present at the
  // start and left alone.
  const int nAX = Scaled(25) * kChunk, nAY = Scaled(25) * kChunk, nOV = Scaled(25) * kChunk,
            nTK = Scaled(20) * kChunk;
  const int nDS = 16, nUS = 16, nPS = 16, nKE = Scaled(100);
  const int downloadRuns = Scaled(60), updateRuns = Scaled(12), balanceRuns = std::max(2, Scaled(5)),
            nodeOps = Scaled(300);
  for (auto [prefix, n] : std::vector<std::pair<std::string, int>>{
           {"AX", nAX}, {"AY", nAY}, {"OV", nOV}, {"TK", nTK}, {"DS", nDS}, {"US", nUS}, {"PS", nPS}, {"KE", nKE}}) {
    MakeFiles(prefix, n, rng);
  }
  ASSERT_FALSE(HasFatalFailure());
  WriteFileBytes(root_ + "/add.txt", kAddLines[0] + "\r\n" + kAddLines[1] + "\r\n");
  for (int k = 1; k <= updateRuns; ++k) {
    std::vector<std::string> l = UpdateLines(k);
    WriteFileBytes(root_ + "/upd" + std::to_string(k) + ".txt", l[0] + "\r\n" + l[1] + "\r\n");
  }

  // The entries present at the start.
  for (auto [prefix, n] : std::vector<std::pair<std::string, int>>{
           {"TK", nTK}, {"DS", nDS}, {"US", nUS}, {"PS", nPS}, {"KE", nKE}}) {
    RunReport r = Fw({kArea, "A", prefix + "*.*", "/F", "Present at the start"});
    ASSERT_EQ(r.total, n) << r.Shown();
  }
  const FileImage start(entryFile_);
  std::map<std::string, std::vector<uint8_t>> startBytes;
  for (int32_t r = 1; r <= start.count(); ++r) {
    Record e = start.record(r);
    if (e.status() != RecordHeadView::kFree) startBytes[e.name()] = e.b;
  }
  std::vector<std::string> dsNames;
  for (int i = 0; i < nDS; ++i) dsNames.push_back(NumberedName("DS", i));

  // ---- The lanes: each runs its programs one after another; all lanes run
  // at the same time.
  std::map<std::string, std::vector<LaneRun>> lanes;
  std::mutex lanesMutex;
  std::atomic<bool> addingAY{true};
  std::vector<std::pair<std::string, std::function<void(std::vector<LaneRun>&, std::mt19937&)>>> plan;
  auto fw = [this](std::vector<LaneRun>& log, std::vector<std::string> args) {
    log.push_back({args, Fw(args)});
  };
  auto chunks = [fw](const std::string& prefix, int n, std::vector<std::string> extra, const char* cmd) {
    return [=](std::vector<LaneRun>& log, std::mt19937&) {
      for (int c = 0; c < n / kChunk; ++c) {
        std::vector<std::string> args = {kArea, cmd, ChunkPattern(prefix, c)};
        args.insert(args.end(), extra.begin(), extra.end());
        fw(log, args);
      }
    };
  };
  plan.emplace_back("add AX", chunks("AX", nAX, {"/F", "Disjoint add"}, "A"));
  plan.emplace_back("add AY", [&, fw](std::vector<LaneRun>& log, std::mt19937& r) {
    chunks("AY", nAY, {"/F", "/Xadd.txt", "Added then killed"}, "A")(log, r);
    addingAY = false;
  });
  plan.emplace_back("kill AY", [&, fw](std::vector<LaneRun>& log, std::mt19937& r) {
    while (addingAY) {
      fw(log, {kArea, "K", "AY*.*"});
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + r() % 25));
    }
    fw(log, {kArea, "K", "AY*.*"});
  });
  plan.emplace_back("add OV 1", chunks("OV", nOV, {"/F", "Shared add"}, "A"));
  plan.emplace_back("add OV 2", chunks("OV", nOV, {"/F", "Shared add"}, "A"));
  plan.emplace_back("kill TK", chunks("TK", nTK, {}, "K"));
  for (const char* lane : {"download 1", "download 2"}) {
    plan.emplace_back(lane, [&, fw](std::vector<LaneRun>& log, std::mt19937& r) {
      for (int i = 0; i < downloadRuns; ++i) fw(log, {kArea, "D", dsNames[r() % dsNames.size()]});
    });
  }
  plan.emplace_back("update US", [&, fw](std::vector<LaneRun>& log, std::mt19937&) {
    for (int k = 1; k <= updateRuns; ++k) {
      fw(log, {kArea, "U", "US*.*", "/Xupd" + std::to_string(k) + ".txt", "Update " + std::to_string(k)});
    }
  });
  plan.emplace_back("password PS", [&, fw](std::vector<LaneRun>& log, std::mt19937&) {
    for (int k = 1; k <= updateRuns; ++k) fw(log, {kArea, "P", "PS*.*", "\"pw" + std::to_string(k) + "\""});
  });
  plan.emplace_back("balance", [&, fw](std::vector<LaneRun>& log, std::mt19937& r) {
    for (int k = 0; k < balanceRuns; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + r() % 150));
      fw(log, {kArea, "B"});
    }
  });
  for (int node = 1; node <= 2; ++node) {
    plan.emplace_back("node " + std::to_string(node), [&, node](std::vector<LaneRun>& log, std::mt19937& r) {
      std::vector<std::string> args = {entryFile_, std::to_string(node), std::to_string(nodeOps),
                                       std::to_string(r())};
      args.insert(args.end(), dsNames.begin(), dsNames.end());
      RunResult res = RunToEnd(kStandIn, args, Env(), root_, 240);
      log.push_back({args, ReadRun(res)});
    });
  }

  const auto began = Clock::now();
  std::vector<std::thread> threads;
  for (auto& [name, body] : plan) {
    const uint32_t laneSeed = rng();
    threads.emplace_back([&, name, body, laneSeed] {
      std::mt19937 laneRng(laneSeed);
      std::vector<LaneRun> log;
      body(log, laneRng);
      std::lock_guard<std::mutex> hold(lanesMutex);
      lanes[name] = std::move(log);
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

  // ---- Every run ended normally; LOCK lines are the only complaint allowed.
  int runs = 0;
  int64_t operations = 0;
  int lockLines = 0, descLockLines = 0;
  for (auto& [name, log] : lanes) {
    for (const LaneRun& run : log) {
      ++runs;
      const RunReport& r = run.report;
      const bool node = name.rfind("node", 0) == 0;
      EXPECT_EQ(r.exitCode, 0) << name << ": " << r.Shown();
      EXPECT_TRUE(r.faults.empty()) << name << ": " << r.Shown();
      if (!node) {
        EXPECT_EQ(r.directoryLines, 1) << name << ": " << r.Shown();
        EXPECT_GE(r.total, 0) << name << ": " << r.Shown();
        operations += run.args[1] == "B" ? 1 : std::max<int64_t>(r.total, 0);
      }
      lockLines += int(r.lockFiles.size());
      descLockLines += r.LocksOn(".EDF");
    }
  }
  ASSERT_FALSE(HasFailure());

  // ---- The stand-in nodes' own records of what they did.
  std::map<std::string, int64_t> nodeRaises;
  std::map<std::string, PackedDate> nodeLive;
  std::set<std::string> nodeKilled;
  for (const char* lane : {"node 1", "node 2"}) {
    for (const LaneRun& run : lanes[lane]) {
      std::istringstream lines(run.report.out);
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string op, name;
        words >> op >> name;
        if (op == "C") {
          ++nodeRaises[name];
        } else if (op == "I") {
          int y = 0, m = 0, d = 0;
          words >> y >> m >> d;
          nodeLive[name] = {uint8_t(y), uint8_t(m), uint8_t(d)};
        } else if (op == "K") {
          ASSERT_EQ(nodeLive.erase(name), 1u) << line;
          nodeKilled.insert(name);
        } else {
          ASSERT_EQ(line.rfind("LOCK Error ", 0), 0u) << lane << ": " << line;
          continue;
        }
        ++operations;
      }
    }
  }

  std::cout << "[ LIVE     ] " << runs << " runs in " << lanes.size() << " lanes, up to "
            << Child::Peak() << " programs at once; " << operations << " operations in "
            << seconds << " s; " << lockLines << " LOCK lines" << std::endl;

  // ---- Every invariant holds, also after one more balance.
  CheckReport rep = CheckFile(entryFile_, true, true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  CheckReport descRep = CheckFile(descFile_, false, false);
  EXPECT_TRUE(descRep.ok()) << Problems(descRep);

  // ---- Every change that was reported is there.
  DirectoryView v = ViewDirectory(entryFile_, descFile_);
  EXPECT_EQ(rep.treeNodes, v.inUse);
  std::map<std::string, int> present;  // per name set
  for (const auto& [name, records] : v.byName) {
    EXPECT_EQ(records.size(), 1u) << name << " is in the directory " << records.size() << " times";
    ++present[Prefix(name)];
  }
  auto has = [&](const std::string& name) { return v.byName.count(name) != 0; };
  auto entry = [&](const std::string& name) { return v.byName.at(name).front(); };
  auto sum = [&](const std::string& lane, const std::function<bool(const LaneRun&)>& which) {
    int64_t n = 0;
    for (const LaneRun& run : lanes[lane]) n += which(run) ? run.report.total : 0;
    return n;
  };
  auto all = [](const LaneRun&) { return true; };
  auto locksOn = [&](const std::string& lane, const std::string& suffix) {
    int n = 0;
    for (const LaneRun& run : lanes[lane]) n += run.report.LocksOn(suffix);
    return n;
  };

  // Entries nobody removes are all there; those nobody changes are as they were.
  for (const auto& [name, bytes] : startBytes) {
    if (Prefix(name) == "TK") continue;
    ASSERT_TRUE(has(name)) << name << " was lost";
    const Record e = entry(name);
    const std::string p = Prefix(name);
    std::vector<uint8_t> was = bytes, now = e.b;
    // Fields the lanes change, and the links, are left out of the comparison.
    std::vector<std::pair<int, int>> changing = {{0, E::kName}};
    if (p == "DS") changing.push_back({E::kDownloads, 4});
    if (p == "US") changing.insert(changing.end(), {{E::kDescription, 41}, {E::kLongDescription, 4}});
    if (p == "PS") changing.push_back({E::kPasswordHash, 3});
    for (auto [at, n] : changing) {
      std::fill(was.begin() + at, was.begin() + at + n, 0);
      std::fill(now.begin() + at, now.begin() + at + n, 0);
    }
    EXPECT_EQ(now, was) << name << " changed";
  }

  // Adds of names no one else adds count every file; each counted file is
  // there unless its insert could not have the lock.
  EXPECT_EQ(sum("add AX", all), nAX);
  EXPECT_EQ(present["AX"], nAX - locksOn("add AX", ".VT2"));
  for (int i = 0; i < nAX; ++i) {
    const std::string name = NumberedName("AX", i);
    if (!has(name)) continue;
    const Record e = entry(name);
    EXPECT_EQ(e.description(), "Disjoint add") << name;
    EXPECT_EQ(e.entry().blocks(), facts_[name].blocks) << name;
    EXPECT_EQ(e.entry().date(), facts_[name].date) << name;
  }
  // Added while being killed: what was inserted was either killed (and
  // counted by a kill) or is still there.
  EXPECT_EQ(sum("add AY", all), nAY);
  EXPECT_EQ(sum("kill AY", all) + present["AY"], nAY - locksOn("add AY", ".VT2"));
  // Added by two lanes: each name at least once counted; present unless
  // every insert of it could not have the lock.
  const int64_t ovCounted = sum("add OV 1", all) + sum("add OV 2", all);
  const int ovRefused = locksOn("add OV 1", ".VT2") + locksOn("add OV 2", ".VT2");
  EXPECT_GE(ovCounted, nOV);
  EXPECT_LE(present["OV"], nOV);
  EXPECT_GE(present["OV"], nOV - ovRefused);
  EXPECT_LE(present["OV"], ovCounted - ovRefused);
  // Killed entries were counted once each.
  EXPECT_EQ(sum("kill TK", all) + present["TK"], nTK);

  // Download counters: the runs that found the entry and had the lock, and
  // the nodes' raises.
  std::map<std::string, int64_t> downloads = nodeRaises;
  for (const char* lane : {"download 1", "download 2"}) {
    for (const LaneRun& run : lanes[lane]) {
      if (run.report.total == 1 && run.report.lockFiles.empty()) ++downloads[run.args[2]];
    }
  }
  for (const std::string& name : dsNames) {
    EXPECT_EQ(entry(name).entry().downloads(), downloads[name]) << name;
  }

  // Updates and passwords: the last run that reached every entry with no
  // LOCK line sets a floor; each entry carries the text of that run or a
  // later one, with the long description of the same run.
  auto lastClean = [&](const std::string& lane, int64_t all) {
    int k = 0;
    for (size_t i = 0; i < lanes[lane].size(); ++i) {
      const RunReport& r = lanes[lane][i].report;
      if (r.total == all && r.lockFiles.empty()) k = int(i) + 1;
    }
    return k;
  };
  const int usFloor = lastClean("update US", nUS);
  for (int i = 0; i < nUS; ++i) {
    const std::string name = NumberedName("US", i);
    const Record e = entry(name);
    int k = 0;
    if (std::sscanf(e.description().c_str(), "Update %d", &k) != 1) k = 0;
    EXPECT_GE(k, std::max(usFloor, 1)) << name << ": " << e.description();
    if (k >= 1 && locksOn("update US", ".EDF") == 0) {
      EXPECT_EQ(v.longDescriptions[name], UpdateLines(k)) << name;
    }
  }
  const int psFloor = lastClean("password PS", nPS);
  for (int i = 0; i < nPS; ++i) {
    const std::string name = NumberedName("PS", i);
    const Record e = entry(name);
    const std::array<uint8_t, 3> hash = {e.entry().passwordHash()[0], e.entry().passwordHash()[1],
                                         e.entry().passwordHash()[2]};
    bool matched = false;
    for (int k = std::max(psFloor, 1); k <= updateRuns; ++k) {
      std::string pw = "PW" + std::to_string(k);
      matched = matched || PasswordHash(pw) == hash;
    }
    EXPECT_TRUE(matched) << name;
  }

  // The nodes' entries: the live ones with their dates, the killed ones gone.
  for (const auto& [name, date] : nodeLive) {
    ASSERT_TRUE(has(name)) << name << " inserted by a node was lost";
    const Record e = entry(name);
    EXPECT_EQ(e.description(), "Uploaded on a node");
    EXPECT_EQ(e.entry().date(), date);
  }
  for (const std::string& name : nodeKilled) EXPECT_FALSE(has(name)) << name << " was killed";
  EXPECT_EQ(present["SN"], int(nodeLive.size()));

  // Nothing else is there, and the sample entries are still there.
  int known = 0;
  for (const auto& [prefix, n] : present) {
    if (std::set<std::string>{"AX", "AY", "OV", "TK", "DS", "US", "PS", "KE", "SN"}.count(prefix)) known += n;
  }
  for (const admin::SampleFile& s : admin::SampleFiles(kArea)) {
    EXPECT_TRUE(has(s.name)) << s.name;
    ++known;
  }
  EXPECT_EQ(known, v.inUse);

  // Long descriptions: the added ones read back; every block in use belongs
  // to exactly one entry, unless a release could not have its lock.
  for (int i = 0; i < nAY; ++i) {
    const std::string name = NumberedName("AY", i);
    if (has(name)) {
      EXPECT_EQ(v.longDescriptions[name], kAddLines) << name;
    }
  }
  int leaked = 0;
  for (size_t b = 1; b < v.blockRefs.size(); ++b) {
    EXPECT_LE(v.blockRefs[b], 1) << "block " << b << " is shared";
    if (v.blockRefs[b] > 0) {
      EXPECT_TRUE(v.blockInUse[b]) << "block " << b << " is marked free";
    }
    leaked += v.blockInUse[b] && v.blockRefs[b] == 0;
  }
  EXPECT_LE(leaked, descLockLines) << "description blocks that no entry reaches";

  // One more balance leaves everything as sound, with complete free chains.
  RunReport last = Fw({kArea, "B"});
  EXPECT_EQ(last.total, 1) << last.Shown();
  rep = CheckFile(entryFile_, true, true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  descRep = CheckFile(descFile_, false, true);
  EXPECT_TRUE(descRep.ok()) << Problems(descRep);
  EXPECT_EQ(ViewDirectory(entryFile_, descFile_).inUse, v.inUse);
}

INSTANTIATE_TEST_SUITE_P(Ticks, LiveNodesAtTick, ::testing::Values(Tick{"Calm", "1"}, Tick{"Crowded", "0.05"}),
                         [](const ::testing::TestParamInfo<Tick>& info) { return std::string(info.param.name); });

// Balances while an update gives thousands of entries their first long
// description (the description file grows during each balance's check of
// the description links), and while a second update replaces them (their
// old blocks are released during the check). No link written meanwhile may
// be taken for broken, and no block released meanwhile taken back into use.
TEST_F(LiveNodes, BalancesBesideUpdatesKeepEveryNewLongDescription) {
  std::mt19937 rng(seed_);
  const int n = Scaled(2000);
  MakeFiles("US", n, rng);
  ASSERT_FALSE(HasFatalFailure());
  for (int k = 1; k <= 2; ++k) {
    const std::vector<std::string> l = UpdateLines(k);
    WriteFileBytes(root_ + "/upd" + std::to_string(k) + ".txt", l[0] + "\r\n" + l[1] + "\r\n");
  }
  RunReport added = Fw({kArea, "A", "US*.*", "Before the update"});
  ASSERT_EQ(added.total, n) << added.Shown();
  const std::string start = ReadFileBytes(entryFile_), startDesc = ReadFileBytes(descFile_);
  // A short tick lets an update go on as soon as a balance lets go of the
  // entry file, while that balance still checks the description links.
  tickMs_ = "0.5";

  // Five rounds from the same start, as the overlap of the runs is left to
  // the scheduler.
  for (int round = 1; round <= 5; ++round) {
    WriteFileBytes(entryFile_, start);
    WriteFileBytes(descFile_, startDesc);
    for (int k = 1; k <= 2; ++k) {
      SCOPED_TRACE("round " + std::to_string(round) + ", update " + std::to_string(k));
      const std::string text = "Updated " + std::to_string(k);
      RunReport update;
      std::vector<RunReport> balances;
      std::thread updater([&] { update = Fw({kArea, "U", "US*.*", "/Xupd" + std::to_string(k) + ".txt", text}); });
      for (int b = 0; b < 6; ++b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + rng() % 20));
        balances.push_back(Fw({kArea, "B"}));
      }
      updater.join();
      for (const RunReport& b : balances) {
        ASSERT_EQ(b.exitCode, 0) << b.Shown();
        ASSERT_TRUE(b.faults.empty()) << b.Shown();
      }
      ASSERT_EQ(update.exitCode, 0) << update.Shown();
      ASSERT_TRUE(update.faults.empty()) << update.Shown();
      ASSERT_GE(update.total, 0) << update.Shown();

      // Every entry the update reached and could lock has the new text, and
      // its long description unless the description file's lock was refused.
      const DirectoryView v = ViewDirectory(entryFile_, descFile_);
      int updated = 0, described = 0;
      for (const auto& [name, records] : v.byName) {
        if (records.front().description() != text) continue;
        ++updated;
        auto it = v.longDescriptions.find(name);
        described += it != v.longDescriptions.end() && it->second == UpdateLines(k);
      }
      EXPECT_EQ(updated, update.total - update.LocksOn(".VT2"));
      EXPECT_EQ(described, updated - update.LocksOn(".EDF")) << "long descriptions lost";
      // The description file's free chain holds free blocks only, and every
      // block in use belongs to one entry.
      CheckReport descRep = CheckFile(descFile_, false, false);
      EXPECT_TRUE(descRep.ok()) << Problems(descRep);
      int leaked = 0;
      for (size_t b = 1; b < v.blockRefs.size(); ++b) leaked += v.blockInUse[b] && v.blockRefs[b] == 0;
      EXPECT_LE(leaked, update.LocksOn(".EDF")) << "description blocks that no entry reaches";
      if (HasFailure()) return;
    }
  }
}


// Streams of kills, updates, passwords and downloads of single existing
// names while balances relink the tree again and again. The search outside
// the lock may meet the tree half relinked; every run must still find its
// entry and count it (a run whose lock was refused may count it or not).
TEST_F(LiveNodes, CommandsOnExistingNamesBesideBalancesCountEveryFile) {
  std::mt19937 rng(seed_);
  const int nKE = Scaled(600), nTK = Scaled(150), nDS = 16, nUS = 16, nPS = 16;
  const int runsPerLane = Scaled(150);
  for (auto [prefix, n] : std::vector<std::pair<std::string, int>>{
           {"KE", nKE}, {"TK", nTK}, {"DS", nDS}, {"US", nUS}, {"PS", nPS}}) {
    MakeFiles(prefix, n, rng);
    RunReport r = Fw({kArea, "A", prefix + "*.*", "Present at the start"});
    ASSERT_EQ(r.total, n) << r.Shown();
  }
  ASSERT_FALSE(HasFatalFailure());
  WriteFileBytes(root_ + "/upd.txt", "Updated beside a balance\r\n");

  struct Run {
    std::string lane;
    std::vector<std::string> args;
    RunReport report;
  };
  std::vector<Run> runs;
  std::mutex runsMutex;
  std::atomic<bool> busy{true};
  auto lane = [&](const std::string& name, std::function<std::vector<std::string>(int, std::mt19937&)> args) {
    return std::thread([&, name, args, laneSeed = uint32_t(rng())] {
      std::mt19937 r(laneSeed);
      std::vector<Run> mine;
      for (int i = 0; i < runsPerLane; ++i) {
        std::vector<std::string> a = args(i, r);
        if (a.empty()) break;
        mine.push_back({name, a, Fw(a)});
      }
      std::lock_guard<std::mutex> hold(runsMutex);
      runs.insert(runs.end(), mine.begin(), mine.end());
    });
  };
  auto pick = [](const std::string& prefix, int n) {
    return [prefix, n](int, std::mt19937& r) {
      return std::vector<std::string>{NumberedName(prefix, int(r() % uint32_t(n)))};
    };
  };
  std::vector<std::thread> threads;
  auto withCommand = [&](const char* cmd, auto names, std::vector<std::string> extra) {
    return [cmd, names, extra](int i, std::mt19937& r) {
      std::vector<std::string> a = names(i, r);
      if (a.empty()) return a;
      a.insert(a.begin(), {kArea, cmd});
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
  };
  threads.push_back(lane("download 1", withCommand("D", pick("DS", nDS), {})));
  threads.push_back(lane("download 2", withCommand("D", pick("DS", nDS), {})));
  threads.push_back(lane("update", withCommand("U", pick("US", nUS), {"/Xupd.txt", "Updated"})));
  threads.push_back(lane("password", withCommand("P", pick("PS", nPS), {"\"pw\""})));
  // Adds of names that are there add nothing (the locked insert is their
  // final check); they count by the rules of Add, so only the directory tells.
  threads.push_back(lane("add present", withCommand("A", pick("KE", nKE), {"Added again"})));
  threads.push_back(lane("kill", withCommand("K", [nTK](int i, std::mt19937&) {
    return i < nTK ? std::vector<std::string>{NumberedName("TK", i)} : std::vector<std::string>{};
  }, {})));
  std::vector<RunReport> balances;
  std::thread balancer([&] {
    while (busy) balances.push_back(Fw({kArea, "B"}));
  });
  for (std::thread& t : threads) t.join();
  busy = false;
  balancer.join();

  int missed = 0, refused = 0, addsCounted = 0;
  for (const Run& run : runs) {
    const RunReport& r = run.report;
    EXPECT_EQ(r.exitCode, 0) << run.lane << ": " << r.Shown();
    EXPECT_TRUE(r.faults.empty()) << run.lane << ": " << r.Shown();
    if (!r.lockFiles.empty()) {
      ++refused;
      continue;
    }
    if (run.lane == "add present") {
      addsCounted += r.total == 1;
      continue;
    }
    if (r.total != 1) {
      ++missed;
      ADD_FAILURE() << run.lane << " " << run.args[2] << " did not count its file: " << r.Shown();
    }
  }
  for (const RunReport& b : balances) {
    EXPECT_EQ(b.exitCode, 0) << b.Shown();
    EXPECT_EQ(b.total, 1) << b.Shown();
  }
  std::cout << "[ LIVE     ] " << runs.size() << " runs beside " << balances.size() << " balances; "
            << missed << " missed their entry, " << refused << " had a lock refused; "
            << addsCounted << " adds of present names counted" << std::endl;

  // Every counted kill removed its entry; nothing else was lost.
  const DirectoryView v = ViewDirectory(entryFile_, descFile_);
  for (const Run& run : runs) {
    if (run.lane == "kill" && run.report.total == 1) {
      EXPECT_EQ(v.byName.count(run.args[2]), 0u) << run.args[2];
    }
  }
  for (int i = 0; i < nKE; ++i) {
    auto it = v.byName.find(NumberedName("KE", i));
    ASSERT_NE(it, v.byName.end()) << NumberedName("KE", i) << " was lost";
    EXPECT_EQ(it->second.size(), 1u) << it->first << " is there " << it->second.size() << " times";
    EXPECT_EQ(it->second.front().description(), "Present at the start") << it->first;
  }
  CheckReport rep = CheckFile(entryFile_, true, false);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
}


// Runs that all find the area index missing or stale rebuild it at the
// same moment. Each writes its own file and moves it into place whole, so
// every run finds its area and an index that describes the area file is
// left behind, with no stray files.
TEST_F(LiveNodes, RunsThatRebuildTheAreaIndexAtOnceAllFindTheirArea) {
  const std::string index = root_ + "/FILEDIR.SQX";
  RunReport first = Fw({kArea, "D", "NOSUCH.ZIP"});
  ASSERT_EQ(first.exitCode, 0) << first.Shown();
  const std::string good = ReadFileBytes(index);
  ASSERT_EQ(good.size(), 48u);
  const std::string name = admin::SampleFiles(kArea).front().name;
  const int rounds = Scaled(15), perRound = 8;
  int runs = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      std::filesystem::remove(index);
    } else {
      // Stale: older than the area file.
      struct utimbuf u = {time(nullptr) - 3600, time(nullptr) - 3600};
      ASSERT_EQ(utime(index.c_str(), &u), 0);
    }
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < perRound; ++i) {
      children.push_back(std::make_unique<Child>(FilewardBinary(), std::vector<std::string>{kArea, "D", name},
                                                 Env(), root_));
    }
    for (auto& c : children) {
      RunReport r = ReadRun(c->Wait(120));
      ++runs;
      EXPECT_EQ(r.exitCode, 0) << "round " << round << ": " << r.Shown();
      EXPECT_TRUE(r.faults.empty()) << "round " << round << ": " << r.Shown();
      EXPECT_EQ(r.total, 1) << "round " << round << ": " << r.Shown();
    }
    ASSERT_TRUE(FileExists(index)) << "round " << round << " left no index";
    EXPECT_EQ(ReadFileBytes(index), good) << "round " << round;
    if (HasFailure()) break;
  }
  std::vector<std::string> stray;
  for (const auto& f : std::filesystem::directory_iterator(root_)) {
    const std::string n = f.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".SQ$") == 0) stray.push_back(n);
  }
  EXPECT_TRUE(stray.empty()) << stray.front();
  std::cout << "[ LIVE     ] " << runs << " runs rebuilding the area index " << perRound << " at a time"
            << std::endl;
}

}  // namespace
}  // namespace fw::test
