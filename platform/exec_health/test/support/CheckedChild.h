// Runs a test body in a forked child whose expectations count for the calling test: the child exits with
// status 1 when any of its expectations failed (gtest has printed the failure there already).
#ifndef PLATFORM_EXEC_HEALTH_TEST_CHECKED_CHILD_H
#define PLATFORM_EXEC_HEALTH_TEST_CHECKED_CHILD_H

#include <functional>
#include <string>

namespace platform_test {

// Returns the child's standard error (the log). Adds a failure to the calling test when the child failed
// an expectation or did not exit normally.
std::string RunCheckedChild(const std::function<void()>& body);

}  // namespace platform_test

#endif
