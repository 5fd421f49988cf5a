// Several runs of the program at once on an installation with one node:
// the BBS takes no lock there, but the runs must still exclude each other,
// so that the directory stays whole and holds every name once. And one run
// beside emulated nodes that hold locks of either kind.
//
// Settings: FILEWARD_LIVE_SCALE (amount of work in percent, default 200).
#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/lock_peer.h"

namespace fw::test {
namespace {

using namespace rel;

class OneNodeRuns : public Installation {
 protected:
  std::string Name(const std::string& prefix, int i) const {
    char b[16];
    std::snprintf(b, sizeof b, "%s%06d.DAT", prefix.c_str(), i);
    return b;
  }
};

TEST_F(OneNodeRuns, ConcurrentAddsKeepTheDirectoryWholeWithEveryNameOnce) {
  const std::string area = "GAMES";
  const int perSet = std::max(20, int(2 * EnvSetting("FILEWARD_LIVE_SCALE", 200)));
  // Two sets of names; the third run adds both, racing the other two for
  // every name.
  for (const char* prefix : {"OA", "OB"}) {
    for (int i = 0; i < perSet; ++i) WriteFileBytes(FilesPath(area) + Name(prefix, i), std::string(size_t(i % 700), 'x'));
  }
  const std::vector<std::vector<std::string>> runs = {
      {area, "A", "OA*.*", "First set"}, {area, "A", "OB*.*", "Second set"}, {area, "A", "O*.*", "Both sets"}};
  std::vector<RunReport> reports(runs.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < runs.size(); ++k) {
    threads.emplace_back([&, k] {
      reports[k] = ReadRun(RunToEnd(FilewardBinary(), runs[k], {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root, 240));
    });
  }
  for (std::thread& t : threads) t.join();

  int refused = 0;
  std::vector<int> refusedBy;  // refused locks of the entry file, by run
  int64_t counted = 0;
  for (const RunReport& r : reports) {
    EXPECT_EQ(r.exitCode, 0) << r.Shown();
    EXPECT_TRUE(r.faults.empty()) << r.Shown();
    EXPECT_GE(r.total, 0) << r.Shown();
    refusedBy.push_back(r.LocksOn(area + ".VT2"));
    refused += r.LocksOn(".VT2");
    counted += std::max<int64_t>(r.total, 0);
  }
  ASSERT_FALSE(HasFailure());
  EXPECT_GE(counted, 2 * perSet - refused);

  CheckReport rep = Check(area, true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  const FileImage img(EntryFile(area));
  std::map<std::string, int> seen;
  int32_t inUse = 0;
  for (int32_t r = 1; r <= img.count(); ++r) {
    const Record e = img.record(r);
    if (e.status() != RecordHeadView::kFree) ++seen[e.name()], ++inUse;
  }
  EXPECT_EQ(rep.treeNodes, inUse);
  int present = 0;
  for (int set = 0; set < 2; ++set) {
    int missing = 0;
    for (int i = 0; i < perSet; ++i) {
      const std::string name = Name(set == 0 ? "OA" : "OB", i);
      EXPECT_LE(seen[name], 1) << name << " is in the directory " << seen[name] << " times";
      present += seen[name] > 0;
      missing += seen[name] == 0;
    }
    // A name is missing only when both runs that add it (its set's own and
    // the run of both sets) were refused the entry file's lock for it: each
    // of the two had a refusal of its own for every missing name.
    EXPECT_LE(missing, std::min(refusedBy[size_t(set)], refusedBy[2]))
        << "set " << set << ": names missing beyond the refused locks (" << refusedBy[size_t(set)] << " and "
        << refusedBy[2] << ")";
  }
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name << " is in the directory " << n << " times";
  std::cout << "[ ONE NODE ] " << runs.size() << " runs, " << 2 * perSet << " names, " << counted
            << " counted, " << refused << " LOCK lines" << std::endl;
}

// A peer process holds a lock on the entry file while a run adds a file:
// with two or more nodes the run meets the nodes' locks on the FileHeader,
// of either kind, and with one node only another run's lock on the
// program's own region. A refused insert leaves the entry out, and the next
// run, after the peer let go, adds it.
class PeerLocks : public Installation {};

TEST_F(PeerLocks, ARunMeetsPeerLocksWhereTheInstallationLocks) {
  struct Case {
    const char* who;
    int nodes;
    Kind kind;
    short type;
    int64_t offset;
    bool blocks;
  } cases[] = {
      {"DOSBox-X node", 2, Kind::Process, F_WRLCK, 0, true},
      {"dosemu2 node", 2, Kind::OpenFile, F_WRLCK, 0, true},
      {"dosemu2 node with a read-only handle", 2, Kind::OpenFile, F_RDLCK, 0, true},
      {"run on a one-node installation, beside two nodes", 2, Kind::OpenFile, F_WRLCK, kOneNodeRegion, false},
      {"node lock on a one-node installation", 1, Kind::Process, F_WRLCK, 0, false},
      {"another run on a one-node installation", 1, Kind::OpenFile, F_WRLCK, kOneNodeRegion, true},
      {"another run on the fallback", 1, Kind::Process, F_WRLCK, kOneNodeRegion, true},
  };
  const std::string area = "GAMES";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    admin::InstallOptions options;
    options.nodes = c.nodes;
    options.overwrite = true;
    Make(options);
    WriteFileBytes(FilesPath(area) + "PEER.ZIP", "peer");
    const std::vector<std::string> add = {area, "A", "PEER.ZIP", "Beside a peer"};
    {
      Peer peer(EntryFile(area), c.kind, c.type, c.offset, 12);
      ASSERT_TRUE(peer.locked());
      const RunReport r = ReadRun(Fw(add));
      EXPECT_EQ(r.exitCode, 0) << r.Shown();
      EXPECT_TRUE(r.faults.empty()) << r.Shown();
      EXPECT_EQ(r.LocksOn(area + ".VT2") > 0, c.blocks) << r.Shown();
      EXPECT_EQ(r.lockNotes, r.lockFiles.size()) << r.Shown();
      EXPECT_EQ(FileImage(EntryFile(area)).find("PEER.ZIP") != 0, !c.blocks);
    }
    if (c.blocks) {
      const RunReport r = ReadRun(Fw(add));
      EXPECT_TRUE(r.lockFiles.empty()) << r.Shown();
      EXPECT_NE(FileImage(EntryFile(area)).find("PEER.ZIP"), 0);
    }
  }
}

}  // namespace
}  // namespace fw::test
