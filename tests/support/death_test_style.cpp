// Death tests re-run the program for their one test instead of forking this process: a fork
// copies only the forking thread, so the in-process servers of earlier tests would leave their
// memory unreachable in the child and the leak check at its exit would fail the test.

#include <gtest/gtest.h>

namespace {

// Set once flags are parsed: a flag set during static initialisation could be overwritten
// by the flag's own initialiser.
class ThreadsafeDeathTests : public ::testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[maybe_unused]] ::testing::Environment* const kThreadsafeDeathTests =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

}  // namespace
