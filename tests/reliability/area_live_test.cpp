// fwadmin area beside live nodes: two node stand-ins keep changing GAMES's
// entry file (counters, inserts, deletes, each under the lock) while the
// area is renamed and other areas are added and removed, and fileward runs
// count downloads in it under whatever name it has. Every node's change
// lands in the renamed files, every run ends normally, and the files and
// fwadmin check are clean at the end.
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "recfile/checker.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
namespace fs = std::filesystem;

const std::string kStandIn = FW_NODE_STANDIN;

TEST(AreaBesideLiveNodes, ARenameLosesNoChangeOfTheNodesAtWork) {
  TempDir dir;
  admin::InstallOptions options;
  options.nodes = 4;
  options.sampleEntries = true;
  std::string error;
  ASSERT_TRUE(admin::BuildInstallation(dir.path() + "/bbs", options, error)) << error;
  const std::string root = admin::InstallationRoot(dir.path() + "/bbs");
  const std::string games = root + "/areas/GAMES/";
  const std::vector<std::string> env = {"VTBBS=" + root, "FILEWARD_TEST_TICK_MS=1"};
  const int ops = int(EnvSetting("FILEWARD_LIVE_SCALE", 1)) * 600;
  std::mt19937 rng(TestSeed());

  std::mutex m;
  std::vector<RunResult> nodes;
  std::vector<std::thread> threads;
  for (int node = 1; node <= 2; ++node) {
    const std::vector<std::string> args = {games + "GAMES.VT2", std::to_string(node), std::to_string(ops),
                                           std::to_string(rng()), "GAME1.ZIP", "GAME2.ZIP"};
    threads.emplace_back([&, args] {
      RunResult r = RunToEnd(kStandIn, args, env, root, 300);
      std::lock_guard<std::mutex> hold(m);
      nodes.push_back(r);
    });
  }
  // The fwadmin side, meanwhile.
  auto admin = [&](const std::vector<std::string>& args) {
    const RunResult r = RunToEnd(FwadminBinary(), args, env, root, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out;
  };
  int downloads = 0;
  auto download = [&](const std::string& area) {
    const RunResult r = RunToEnd(FilewardBinary(), {area, "D", "README.TXT"}, env, root, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    downloads += ReadRun(r).total == 1;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  download("GAMES");
  admin({"area", "add", "NEW1"});
  admin({"area", "rename", "GAMES", "PLAY"});
  for (int k = 0; k < 5; ++k) {
    download("PLAY");
    admin({"area", "add", "TEMP" + std::to_string(k)});
    admin({"area", "remove", "TEMP" + std::to_string(k)});
  }
  admin({"area", "remove", "NEW1"});
  for (std::thread& t : threads) t.join();

  // Every node's step is in PLAY.VT2: its own entries that it left, and
  // every counter it raised.
  std::map<std::string, int> live, counted;
  for (const RunResult& r : nodes) {
    EXPECT_EQ(r.exitCode, 0) << r.out;
    size_t at = 0;
    for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = r.out.substr(at, nl - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("I ", 0) == 0) ++live[line.substr(2, 12)];
      if (line.rfind("K ", 0) == 0) --live[line.substr(2, 12)];
      if (line.rfind("C ", 0) == 0) ++counted[line.substr(2)];
    }
  }
  EXPECT_FALSE(fs::exists(games + "GAMES.VT2"));
  const FileImage image(games + "PLAY.VT2");
  std::map<std::string, int> inUse;
  std::map<std::string, int32_t> downloadsOf;
  for (int32_t r = 1; r <= image.count(); ++r) {
    const Record e = image.record(r);
    if (e.status() == RecordHeadView::kFree) continue;
    ++inUse[e.name()];
    downloadsOf[e.name()] = e.entry().downloads();
  }
  for (const auto& [name, n] : live) EXPECT_EQ(inUse[name], n) << name;
  EXPECT_EQ(downloadsOf["GAME1.ZIP"], counted["GAME1.ZIP"]);
  EXPECT_EQ(downloadsOf["GAME2.ZIP"], counted["GAME2.ZIP"]);
  EXPECT_EQ(downloadsOf["README.TXT"], downloads);
  EXPECT_EQ(downloads, 6);

  const RunResult listed = RunToEnd(FwadminBinary(), {"list", "--areas"}, env, root, 120);
  EXPECT_EQ(listed.out, "PLAY\nUPLOADS\nUTILS\n");
  const RunResult check = RunToEnd(FwadminBinary(), {"check"}, env, root, 120);
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

}  // namespace
}  // namespace fw::test
