// Runs a function in a forked child process and returns what it wrote to standard error. Used by tests of
// process-wide state (the logger, signal handlers) so that each case starts from a fresh process.
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <functional>
#include <string>

namespace test_support {

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string stderr_text;
};

// Forks, runs `body` in the child with standard error redirected to a pipe, exits the child with status 0
// (or the status `body` passes to _exit), and collects the output.
ChildResult RunInChild(const std::function<void()>& body);

}  // namespace test_support

#endif
