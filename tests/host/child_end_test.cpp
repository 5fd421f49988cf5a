// Children that must not outlive their use: a tool and everything it
// started end with it (at its own end, at the time limit, on a signal for
// the program), and a caged child ends when the program dies.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "host/cage.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/spawn.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

using fw::test::ReadFileBytes;
using fw::test::TempDir;
using fw::test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

// A process that is gone or only waits to be reaped.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// Waits up to `seconds` for `pid` to go; true when it went.
bool GoesWithin(pid_t pid, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Alive(pid)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

pid_t PidIn(const std::string& path, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string text = ReadFileBytes(path);
    if (!text.empty() && text.back() == '\n') return pid_t(std::stol(text));
    if (Clock::now() > until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A tool that ignores TERM, leaves a sleeper in the background (holding
// its standard output open) and then does `then`.
std::string HostileTool(const TempDir& dir, const std::string& then) {
  const std::string path = dir / "tool.sh";
  WriteFileBytes(path, "#!/bin/sh\ntrap '' TERM\n(sleep 60) &\necho $! > '" + dir / "bg.pid" +
                           ".tmp' && mv '" + dir / "bg.pid.tmp' '" + dir / "bg.pid" +
                           "'\necho out\n" + then + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(ToolEnd, NothingTheToolStartedOutlivesIt) {
  struct Case {
    const char* what;
    std::string then;
    int seconds;
    bool timedOut, interrupted;
    int exitCode;
  } cases[] = {
      {"a tool that ends at once", "exit 0", 30, false, false, 0},
      {"a tool that finds something", "exit 1", 30, false, false, 1},
      {"a tool over its time limit", "sleep 60", 1, true, false, 128 + SIGKILL},
      {"a signal for the program", "sleep 60", 30, false, true, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string tool = HostileTool(dir, c.then);
    // The program's own handlers, as in fwadmin, while a real SIGTERM
    // comes; the test process's are put back after.
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
    struct sigaction saved[5];
    for (int i = 0; i < 5; ++i) sigaction(sigs[i], nullptr, &saved[i]);
    std::thread raiser;
    if (c.interrupted) {
      InstallSignalHandlers();
      raiser = std::thread([&] {
        if (PidIn(dir / "bg.pid", 20) != 0) kill(getpid(), SIGTERM);
      });
    }
    const auto start = Clock::now();
    ToolRun r = RunTool({tool}, 4096, c.seconds);
    const auto took = Clock::now() - start;
    if (raiser.joinable()) raiser.join();
    for (int i = 0; i < 5; ++i) sigaction(sigs[i], &saved[i], nullptr);
    PendingSignalFlag() = 0;
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.timedOut, c.timedOut);
    EXPECT_EQ(r.interrupted, c.interrupted);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // A signal may come before the output is read.
    if (!c.interrupted) {
      EXPECT_EQ(r.output, "out\n");
    }
    // A liveness bound, far below the sleepers' 60 s.
    EXPECT_LT(took, std::chrono::seconds(15));
    const pid_t bg = PidIn(dir / "bg.pid", 5);
    ASSERT_NE(bg, 0);
    EXPECT_TRUE(GoesWithin(bg, 10)) << "the background sleeper " << bg << " outlived the tool";
    if (Alive(bg)) kill(bg, SIGKILL);
  }
}

TEST(ToolEnd, AMissingToolIsNotStarted) {
  ToolRun r = RunTool({"/nonexistent/fileward-no-such-tool"}, 4096, 5);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.output, "");
}

// A program killed outright (no chance to stop its child): the caged
// child goes with it instead of waiting for ever.
TEST(CageEnd, TheCagedChildDiesWithTheProgram) {
  TempDir dir;
  const std::string pidFile = dir / "cage.pid";
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    CageLimits limits;
    limits.wallSeconds = 120;
    RunCaged(limits, [&] {
      WriteFileBytes(pidFile, std::to_string(getpid()) + "\n");
      for (;;) pause();
      return std::string();
    });
    _exit(0);
  }
  const pid_t caged = PidIn(pidFile, 20);
  kill(program, SIGKILL);
  int status = 0;
  waitpid(program, &status, 0);
  ASSERT_NE(caged, 0);
  EXPECT_TRUE(GoesWithin(caged, 10)) << "the caged child " << caged << " outlived the program";
  if (Alive(caged)) kill(caged, SIGKILL);
}

}  // namespace
}  // namespace fw
