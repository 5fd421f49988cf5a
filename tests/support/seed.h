// The seed of a randomised test: FILEWARD_SEED when set, otherwise a fresh
// one. It is printed (and recorded as the test's property) so that a
// failing run can be repeated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace fw::test {

inline uint32_t TestSeed() {
  uint32_t seed = 0;
  if (const char* v = std::getenv("FILEWARD_SEED"); v != nullptr && *v != '\0') {
    seed = uint32_t(std::strtoul(v, nullptr, 10));
  } else {
    seed = std::random_device{}();
  }
  std::cout << "[   SEED   ] " << seed << " (FILEWARD_SEED=" << seed << " repeats this run)"
            << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

}  // namespace fw::test
