// A node between writing a long description and linking it holds a chain
// that no entry reaches yet: balances that run meanwhile must not give its
// blocks back, and the node's entry links a whole chain afterwards.
#include <chrono>
#include <filesystem>
#include <thread>

#include "balance/reclaim.h"
#include "directory/descstore.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
namespace fs = std::filesystem;

const std::string kArea = "GAMES";
const std::string kChainStandIn = FW_CHAIN_STANDIN;

TEST(LeakedBlocks, BalancesBesideANodeWithAnUnlinkedChainLeaveItsBlocks) {
  TempDir dir;
  admin::InstallOptions options;
  options.nodes = 4;
  options.sampleEntries = true;
  std::string error;
  ASSERT_TRUE(admin::BuildInstallation(dir.path() + "/bbs", options, error)) << error;
  const std::string root = admin::InstallationRoot(dir.path() + "/bbs");
  const std::string areaPath = admin::AreaDirectoryPath(dir.path() + "/bbs", kArea);
  const std::string descFile = areaPath + kArea + ".EDF";
  const std::vector<std::string> env = {"VTBBS=" + root, "FILEWARD_TEST_TICK_MS=1"};
  const std::string signals = dir.path() + "/signals";
  fs::create_directories(signals);

  Child node(kChainStandIn, {areaPath, kArea, "NODEUP.ZIP", signals}, env, root);
  for (int i = 0; i < 3000 && !fs::exists(signals + "/written"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(signals + "/written")) << node.Wait(5).out;
  const int32_t chain = std::stoi(ReadFileBytes(signals + "/written"));

  // Two balances while the chain waits for its entry: the first notes its
  // blocks as unreached, the second, younger than the note's age, leaves them.
  std::string balances;
  for (int b = 0; b < 2; ++b) {
    const RunResult r = RunToEnd(FilewardBinary(), {kArea, "B"}, env, root, 120);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    balances += r.out;
  }
  ASSERT_TRUE(fs::exists(LeakNotePath(descFile))) << balances;
  {
    const FileImage blocks(descFile);
    ASSERT_GE(blocks.count(), chain);
    EXPECT_NE(blocks.record(chain).block().refCount(), DescriptionBlockView::kFreeBlock);
  }

  WriteFileBytes(signals + "/go", "");
  const RunResult done = node.Wait(60);
  ASSERT_EQ(done.exitCode, 0) << done.out;
  ASSERT_TRUE(fs::exists(signals + "/linked"));

  // The node's entry reads its whole description; the directory is sound,
  // nothing leaked, and the next balance has nothing left to note.
  const RunResult b = RunToEnd(FilewardBinary(), {kArea, "B"}, env, root, 120);
  ASSERT_EQ(b.exitCode, 0) << b.out;
  EXPECT_FALSE(fs::exists(LeakNotePath(descFile)));
  const RunResult check = RunToEnd(FwadminBinary(), {"check", kArea}, env, root, 120);
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_EQ(check.out.find("leaked"), std::string::npos) << check.out;
  const RunResult list = RunToEnd(FwadminBinary(), {"list", kArea, "--long"}, env, root, 120);
  EXPECT_NE(list.out.find("a second line"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace fw::test
