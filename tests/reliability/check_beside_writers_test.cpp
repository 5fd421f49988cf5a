// fwadmin check beside live writers: a loop of fileward A (with a long
// description), K and B on one area runs in a child process while check
// runs again and again. A live change's redo record and a live balance's
// journal are looked at under the lock, so check never names them as left
// behind: every check finds nothing, with open-file-description locks and
// with the classic-lock fallback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "admin/builder.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using rel::Child;
using rel::EnvSetting;

struct LockKind {
  const char* name;
  const char* noOfdLocks;  // FILEWARD_TEST_NO_OFD_LOCKS
  int16_t nodes;           // 1: the sole-node lock region; more: the header's bytes
};

class CheckBesideWriters : public ::testing::TestWithParam<LockKind> {};

TEST_P(CheckBesideWriters, FindsNoJournalLeftBehindAndNoDamage) {
  TempDir dir;
  admin::InstallOptions options;
  options.nodes = GetParam().nodes;
  options.sampleEntries = true;
  std::string error;
  ASSERT_TRUE(admin::BuildInstallation(dir.path() + "/bbs", options, error)) << error;
  const std::string root = admin::InstallationRoot(dir.path() + "/bbs");
  const std::string files = admin::AreaFilesPath(dir.path() + "/bbs", "GAMES");
  for (int i = 0; i < 4; ++i) WriteFileBytes(files + "LIVE" + std::to_string(i) + ".ZIP", std::string(900, 'l'));
  WriteFileBytes(root + "/long.txt", "A long description\r\nover two lines\r\n");
  const std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1",
                                        std::string("FILEWARD_TEST_NO_OFD_LOCKS=") + GetParam().noOfdLocks};
  const std::string stop = dir.path() + "/stop";
  const std::string fw = FilewardBinary();
  const std::string rounds = dir.path() + "/rounds";
  const std::string loop = "while [ ! -e '" + stop + "' ]; do for i in 0 1 2 3; do '" + fw +
                           "' GAMES A LIVE$i.ZIP /Xlong.txt '\"Live\"'; done; '" + fw +
                           "' GAMES K 'LIVE*.ZIP'; '" + fw + "' GAMES B; echo >> '" + rounds + "'; done >/dev/null 2>&1";
  Child writers("/bin/sh", {"-c", loop}, env, root);
  const long checks = std::clamp<long>(EnvSetting("FILEWARD_LIVE_SCALE", 100), 5, 1000) * 3;
  long alarms = 0;
  std::string first;
  for (long k = 0; k < checks; ++k) {
    const RunResult r = RunProgram(FwadminBinary(), {"check", "GAMES"}, env, root);
    if (r.exitCode == 0 && r.out.find("No problems found.") != std::string::npos) continue;
    if (++alarms == 1) first = r.out + r.err;
  }
  std::ofstream(stop).put('x');
  const RunResult w = writers.Wait(120);
  EXPECT_EQ(alarms, 0) << "of " << checks << " checks; the first:\n" << first;
  EXPECT_EQ(w.exitCode, 0) << w.out;
  EXPECT_GE(ReadFileBytes(rounds).size(), 2u) << "the writers hardly ran";
  const RunResult after = RunProgram(FwadminBinary(), {"check", "GAMES"}, env, root);
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
}

INSTANTIATE_TEST_SUITE_P(Locks, CheckBesideWriters,
                         ::testing::Values(LockKind{"OfdLocks", "0", 2}, LockKind{"ClassicLocks", "1", 2},
                                           LockKind{"OfdLocksOneNode", "0", 1},
                                           LockKind{"ClassicLocksOneNode", "1", 1}),
                         [](const ::testing::TestParamInfo<LockKind>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace fw::test
