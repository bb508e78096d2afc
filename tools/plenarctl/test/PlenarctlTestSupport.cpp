/*
 * Support code that points BRIMOR_ROOT at a per-test temporary directory and runs the plenarctl
 * binary named by the PLENARCTL macro with that root and an empty BRIMOR_LOG_LEVEL. Run is Start
 * followed by Wait, so it blocks until the program ends, while Start returns the running program
 * for tests that must interact with it. LeaveDeadSocket plants a socket file below the root that
 * nothing listens on.
 */
#include "PlenarctlTestSupport.h"

#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace plenarctl_test {

// Set in this process as well as passed in the child's variables; TearDown removes it again.
void PlenarctlTest::SetUp() { setenv("BRIMOR_ROOT", root_.Path().c_str(), 1); }

void PlenarctlTest::TearDown() { unsetenv("BRIMOR_ROOT"); }

query_client_test::ProgramResult PlenarctlTest::Run(const std::vector<std::string>& arguments) const {
  return Start(arguments)->Wait();
}

std::unique_ptr<query_client_test::RunningProgram> PlenarctlTest::Start(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {PLENARCTL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<query_client_test::RunningProgram>(
      argv, std::vector<std::string>{"BRIMOR_ROOT=" + root_.Path(), "BRIMOR_LOG_LEVEL="});
}

// Binding creates the socket file; closing without listen leaves that file behind with no
// listener, so a client's connect to it is refused.
void PlenarctlTest::LeaveDeadSocket(const std::string& systemPath) const {
  const std::string path = Resolved(systemPath);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int handle = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the field keeps the zero-initialised last byte as the
  // terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(0, bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  close(handle);  // the file stays behind, as after a crash of the daemon
}

}  // namespace plenarctl_test
