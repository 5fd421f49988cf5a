// A reader that may not write the installation still takes the file lock,
// in its shared kind: a live writer's lock keeps it out as it keeps out a
// node, and another reader's does not.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tests/support/lock_peer.h"

namespace fw::test {
namespace {

struct WriterCase {
  const char* who;
  int nodes;
  int64_t region;  // where the installation's writers lock the entry file
  Kind kind;
  bool classicFallback;  // fwadmin itself on classic locks
};

class SharedReadLock : public Installation, public ::testing::WithParamInterface<WriterCase> {
 protected:
  void SetUp() override {}  // made by the test, with the case's nodes
};

TEST_P(SharedReadLock, AReadOnlyListMeetsALiveWritersLock) {
  const WriterCase& c = GetParam();
  admin::InstallOptions options;
  options.nodes = c.nodes;
  Make(options);
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "\"First\""}).exitCode, 0);

  std::string fwadmin = FwadminBinary();
  std::vector<std::string> args;
  TempDir programs;
  if (geteuid() == 0) {
    // As an unprivileged user, whom the permission bits refuse writing; the
    // program copied where that user can reach it.
    ASSERT_EQ(chmod(programs.path().c_str(), 0755), 0);
    const std::string copy = programs.path() + "/fwadmin";
    std::filesystem::copy_file(fwadmin, copy);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", copy};
    fwadmin = "/usr/bin/setpriv";
    if (!std::filesystem::exists(fwadmin)) GTEST_SKIP() << "running as root, and no setpriv";
  }
  args.insert(args.end(), {"list", "GAMES"});
  std::vector<std::filesystem::path> folders = {dir.path()}, files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    (e.is_directory() ? folders : files).push_back(e.path());
  struct Restore {
    const std::vector<std::filesystem::path>& folders;
    ~Restore() {
      for (const auto& f : folders) chmod(f.c_str(), 0755);
    }
  } restore{folders};
  for (const auto& f : files) ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  for (const auto& f : folders) ASSERT_EQ(chmod(f.c_str(), 0555), 0);

  std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
  if (c.classicFallback) env.push_back("FILEWARD_TEST_NO_OFD_LOCKS=1");
  const std::string entries = EntryFile("GAMES");
  {
    Peer writer(entries, c.kind, F_WRLCK, c.region, 12);
    ASSERT_TRUE(writer.locked());
    const RunResult r = RunProgram(fwadmin, args, env, root);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("GAME1.ZIP"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("is locked by another node; not listed"), std::string::npos) << r.out << r.err;
  }
  {
    Peer reader(entries, c.kind, F_RDLCK, c.region, 12);
    ASSERT_TRUE(reader.locked());
    const RunResult r = RunProgram(fwadmin, args, env, root);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("GAME1.ZIP"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SharedReadLock,
    ::testing::Values(WriterCase{"FileWardRunOnOneNode", 1, kOneNodeRegion, Kind::OpenFile, false},
                      WriterCase{"FileWardRunOnOneNodeClassic", 1, kOneNodeRegion, Kind::Process, true},
                      WriterCase{"NodeOfAMultinodeBoard", 2, 0, Kind::Process, false},
                      WriterCase{"NodeOfAMultinodeBoardClassic", 2, 0, Kind::Process, true}),
    [](const ::testing::TestParamInfo<WriterCase>& i) { return std::string(i.param.who); });

}  // namespace
}  // namespace fw::test
