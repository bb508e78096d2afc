// Runs the real plenarctl under a temporary BRIMOR_ROOT, where the tests start the in-test daemon.
#ifndef PLENARCTL_TEST_PLENARCTL_TEST_SUPPORT_H
#define PLENARCTL_TEST_PLENARCTL_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "FakeQueryDaemon.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace plenarctl_test {

class PlenarctlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  query_client_test::ProgramResult Run(const std::vector<std::string>& arguments) const;
  std::unique_ptr<query_client_test::RunningProgram> Start(const std::vector<std::string>& arguments) const;
  // The resolved path of a system path below the test's root.
  std::string Resolved(const std::string& systemPath) const { return root_.Path() + systemPath; }
  // Leaves a socket file at `systemPath` that nothing listens on.
  void LeaveDeadSocket(const std::string& systemPath) const;

  test_support::TempDir root_;
};

}  // namespace plenarctl_test

#endif
