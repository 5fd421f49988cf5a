// The durability level: from the environment, set by an option, reset.
#include <gtest/gtest.h>

#include "host/durability.h"
#include "tests/support/testutil.h"

namespace fw::test {
namespace {

TEST(DurabilityTest, TheEnvironmentChoosesTheLevelAndABadValueIsNamedOnce) {
  struct Case {
    const char* value;  // nullptr: not set
    Durability level;
    // True when the value is refused with a note on stderr: letter case is ignored, but the
    // trailing space in "full " is not, and an empty value counts as not set.
    bool named;
  } cases[] = {
      {nullptr, Durability::kNormal, false}, {"", Durability::kNormal, false},
      {"off", Durability::kOff, false},      {"FULL", Durability::kFull, false},
      {"Normal", Durability::kNormal, false}, {"fast", Durability::kNormal, true},
      {"full ", Durability::kNormal, true},
  };
  for (const Case& c : cases) {
    ScopedEnv env("FILEWARD_DURABILITY", c.value);
    // Forgets the level kept from the previous case; the environment is read again at the next
    // DurabilityLevel call, inside the capture.
    ResetDurability();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DurabilityLevel(), c.level) << (c.value ? c.value : "(not set)");
    EXPECT_EQ(DurabilityLevel(), c.level);  // read once: no second note
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("is not off, normal or full; normal is used") != std::string::npos, c.named) << err;
    // The first newline must be the last byte, so a second note would fail here.
    EXPECT_EQ(err.find('\n'), err.empty() ? std::string::npos : err.size() - 1) << err;
  }
  ResetDurability();
}

TEST(DurabilityTest, ASetLevelWinsOverTheEnvironmentUntilReset) {
  ScopedEnv env("FILEWARD_DURABILITY", "off");
  ResetDurability();
  SetDurabilityLevel(Durability::kFull);
  EXPECT_EQ(DurabilityLevel(), Durability::kFull);
  // Drops the set level, so the next call falls back to the environment's "off".
  ResetDurability();
  EXPECT_EQ(DurabilityLevel(), Durability::kOff);
  ResetDurability();
}

}  // namespace
}  // namespace fw::test
