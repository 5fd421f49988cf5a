// Console output procedures and the exit chain.
#include <gtest/gtest.h>

#include "host/console.h"
#include "tests/support/forwarding_dos.h"

namespace fw {
namespace {

// The exit chain and other console state outlive a single test, so they are reset before and after
// each one.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }
  void TearDown() override { ResetConsole(); }
  test::CaptureDos dos;
  test::ScopedDos scoped{dos};
};

// The width pads on the left and counts the sign: 1234 in 6 gets two blanks, -5 in 5 gets three,
// and width 0 adds none.
TEST_F(ConsoleTest, WritersProduceExactBytes) {
  WriteNewLine();
  WriteNumber(1234, 6);
  WriteNumber(1234, 0);
  WriteNumber(-5, 5);
  WriteTextHook("a\rb");
  WriteCharHook('\n');
  EXPECT_EQ(dos.out, std::string("\r\n  12341234   -5a\rb\n"));
}

TEST_F(ConsoleTest, ExitChainRunsLastFirstOnEveryEnd) {
  std::string order;
  struct Case {
    const char* name;
    std::function<void()> body;
    int code;
  } cases[] = {
      {"normal", [] {}, 0},
      {"halt", [] { Halt(1); }, 1},
      {"deep halt", [] { [] { [] { Halt(2); }(); }(); }, 2},
      {"runtime error", [] { RuntimeError(30); }, 30},
  };
  for (const Case& c : cases) {
    ResetConsole();
    order.clear();
    dos.out.clear();
    RegisterExitStep("a", [&] { order += "a"; });
    RegisterExitStep("b", [&] { order += "b"; });
    RegisterExitStep("c", [&] { order += "c"; });
    EXPECT_EQ(RunProgram(c.body), c.code) << c.name;
    EXPECT_EQ(order, "cba") << c.name;
    EXPECT_EQ(ExitChainLength(), 0u);
  }
  // Every case clears the captured output first, so only the text of the last one, the runtime
  // error, is left here.
  EXPECT_EQ(dos.out, "Runtime error 30\r\n");
}

// A halt inside a step drops the rest of that step and turns exit code 0 into 7, but the step
// registered before it still runs.
TEST_F(ConsoleTest, AFailingStepEndsOnlyItself) {
  std::string order;
  RegisterExitStep("first", [&] { order += "1"; });
  RegisterExitStep("halts", [&] {
    order += "h";
    Halt(7);
    order += "never";
  });
  RegisterExitStep("last", [&] { order += "3"; });
  EXPECT_EQ(RunProgram([] {}), 7);
  EXPECT_EQ(order, "3h1");
}

class FailingOutput : public test::CaptureDos {
 public:
  int StdoutWrite(const void*, size_t) override { return kDosShortWrite; }
};

// This test needs a layer whose writes fail, so it does without the fixture and resets the console
// itself.
TEST(ConsoleOutput, CheckedOutputFailureInAStepEndsThatStepWithItsCode) {
  ResetConsole();
  FailingOutput dos;
  test::ScopedDos scoped(dos);
  std::string order;
  RegisterExitStep("first", [&] { order += "1"; });
  RegisterExitStep("prints", [&] {
    order += "p";
    OutLine("I/O Error Code = 100");
    order += "never";
  });
  EXPECT_EQ(RunProgram([] {}), kDosShortWrite);
  EXPECT_EQ(order, "p1");
  ResetConsole();
}

// A signal noted under a lock stays pending; the first check after the release halts with 128 + 15
// = 143.
TEST_F(ConsoleTest, SignalsWaitUntilNoLockIsHeld) {
  NoteLockTaken();
  RaisePendingSignalForTest(15);
  EXPECT_NO_THROW(CheckInterrupt());
  NoteLockReleased();
  try {
    CheckInterrupt();
    FAIL() << "no halt";
  } catch (const ProgramHalt& h) {
    EXPECT_EQ(h.code, 143);
  }
}

}  // namespace
}  // namespace fw
