// The cage: a child's answer comes back over the pipe; a child over its
// memory, processor-time or wall-clock limit, or answering too much, is
// stopped and said to be.
#include "host/cage.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "host/dos.h"

namespace fw {
namespace {

CageLimits Small() {
  CageLimits l;
  l.memoryBytes = 64LL << 20;
  l.cpuSeconds = 1;
  l.wallSeconds = 2;
  l.outputCap = 4096;
  return l;
}

TEST(Cage, AnswerAndLimits) {
  struct Case {
    const char* what;
    std::function<std::string()> body;
    bool finished, timedOut, cpuLimit, overCap;
    int wallSeconds = 2;  // the processor-time case gets room: a loaded machine gives it less than wall time
  };
  const Case cases[] = {
      {"an answer", [] { return std::string("answer\0bytes", 12); }, true, false, false, false},
      {"memory over the limit",
       [] {
         std::vector<std::string> hog;
         for (;;) hog.emplace_back(1 << 20, 'x');
         return std::string("never");
       },
       false, false, false, false},
      {"processor time over the limit",
       [] {
         volatile uint64_t n = 0;
         for (;;) n = n + 1;
         return std::string("never");
       },
       false, false, true, false, 60},
      {"wall-clock time over the limit",
       [] {
         for (;;) pause();
         return std::string("never");
       },
       false, true, false, false},
      {"an answer over the cap", [] { return std::string(10000, 'x'); }, false, false, false, true},
  };
  for (const Case& c : cases) {
    if (!kCageLimitsMemory && std::string(c.what).find("memory") != std::string::npos) continue;
    CageLimits limits = Small();
    limits.wallSeconds = c.wallSeconds;
    CageRun r = RunCaged(limits, c.body);
    ASSERT_TRUE(r.started) << c.what;
    EXPECT_EQ(r.finished, c.finished) << c.what;
    EXPECT_EQ(r.timedOut, c.timedOut) << c.what;
    EXPECT_EQ(r.cpuLimit, c.cpuLimit) << c.what;
    EXPECT_EQ(r.overCap, c.overCap) << c.what;
    if (c.finished) {
      EXPECT_EQ(r.output, std::string("answer\0bytes", 12)) << c.what;
    }
  }
}

// A signal noted for the program stops the wait: the child is ended.
TEST(Cage, APendingSignalEndsTheWait) {
  PendingSignalFlag() = SIGTERM;
  CageRun r = RunCaged(Small(), [] {
    for (;;) pause();
    return std::string();
  });
  PendingSignalFlag() = 0;
  EXPECT_TRUE(r.interrupted);
  EXPECT_FALSE(r.finished);
}

}  // namespace
}  // namespace fw
