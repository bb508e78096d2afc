/*
 * Runs `body` in a forked child; a nonzero exit status from the child becomes a failure of the
 * calling test, and the child's standard error is returned.
 */
#include "CheckedChild.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ChildProcess.h"

namespace platform_test {

std::string RunCheckedChild(const std::function<void()>& body) {
  const auto result = test_support::RunInChild([&] {
    body();
    std::fflush(stdout);
    // _exit skips exit handlers and does not flush stdio, which is why stdout is flushed just
    // before it.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(result.exit_status, 0) << "child log:\n" << result.stderr_text;
  return result.stderr_text;
}

}  // namespace platform_test
