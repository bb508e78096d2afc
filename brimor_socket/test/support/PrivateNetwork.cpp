/*
 * Moves the test process into a network namespace of its own with loopback up, and gives helpers
 * that run the `ip` command and check its result. RunIp runs `ip` through a shell pipe and returns
 * its combined output and exit status; Ip, VethPair and RemoveOrphanedNamespaces are built on it.
 * VethPair makes a linked veth pair with fixed /64 addresses, keeps the first failure in error_,
 * and deletes the pair when destroyed. UsePrivateNetworkForAllTests registers a googletest
 * environment whose SetUp enters the namespace before the tests run.
 */
#include "PrivateNetwork.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace socket_test {

std::string EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno) +
           ". These tests need root (CAP_SYS_ADMIN, CAP_NET_ADMIN) to create a network namespace.";
  }
  std::string output;
  // A new namespace starts with loopback down, so loopback addresses are unusable until it is
  // raised here.
  if (RunIp("link set lo up", &output) != 0) {
    return "cannot bring loopback up in the new network namespace (is iproute2 installed?): " + output;
  }
  return "";
}

int RunIp(const std::string& arguments, std::string* output) {
  const std::string command = "ip " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (output != nullptr) *output = "popen failed";
    return -1;
  }
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    text.append(buffer, n);
  }
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  // A child killed by a signal gives -1 instead of an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RemoveOrphanedNamespaces(const std::string& prefix) {
  std::string list;
  if (RunIp("netns list", &list) != 0) return;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    // A line of `ip netns list` can carry " (id: N)" after the name, so only the first word is
    // kept.
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    // For prefix "brimor-", the name "brimor-4242-a" gives owner 4242. Text that is not a number
    // gives 0, which the next check skips.
    const pid_t owner = static_cast<pid_t>(std::atol(rest.substr(0, rest.find('-')).c_str()));
    // Only ESRCH (no such process) marks the namespace as orphaned; a live owner or EPERM keeps
    // it.
    if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
      RunIp("netns del " + name);
    }
  }
}

bool Ip(const std::string& arguments) {
  std::string output;
  const int status = RunIp(arguments, &output);
  // EXPECT records a failure without ending the test, so the caller can still act on the returned
  // bool.
  EXPECT_EQ(status, 0) << "ip " << arguments << ": " << output;
  return status == 0;
}

VethPair::VethPair(std::string first, std::string firstAddress, std::string second, std::string secondAddress)
    : first_(std::move(first)) {
  // If this fails, error_ is set and each later Run does nothing.
  Run("link add " + first_ + " type veth peer name " + second);
  for (const auto& end : {std::make_pair(first_, firstAddress), std::make_pair(second, secondAddress)}) {
    // Only the fixed address, and usable at once.
    Run("link set " + end.first + " addrgenmode none");
    Run("addr add " + end.second + "/64 dev " + end.first + " nodad");
    Run("link set " + end.first + " up");
  }
  // The kernel starts a link's transmit queue a moment after both ends are up; a datagram sent before
  // that is dropped without an error, so the pair is ready only once both ends report it.
  for (const std::string& end : {first_, second}) {
    if (!error_.empty()) break;
    bool up = false;
    // Up to 1000 checks 10 ms apart, about 10 seconds per end.
    for (int attempt = 0; attempt < 1000 && !up; ++attempt) {
      std::string output;
      up = RunIp("-o link show dev " + end, &output) == 0 && output.find("state UP") != std::string::npos;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!up) error_ = "link " + end + " did not come up";
  }
}

// Deleting one end of a veth pair also removes its peer.
VethPair::~VethPair() { RunIp("link del " + first_); }

void VethPair::Run(const std::string& arguments) {
  if (!error_.empty()) return;
  std::string output;
  if (RunIp(arguments, &output) != 0) {
    error_ = "ip " + arguments + ": " + output;
  }
}

namespace {

class PrivateNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string error = EnterPrivateNetwork();
    ASSERT_EQ(error, "") << "No private network namespace for the network tests: " << error;
  }
};

}  // namespace

// googletest takes ownership of the environment and runs its SetUp before the first test.
void UsePrivateNetworkForAllTests() { ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment); }

}  // namespace socket_test
