#include "TestNamespace.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace mosquitto_it {

namespace {

const std::string kNamePrefix = "plmq";

int Shell(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RemoveOrphanedNamespaces() {
  std::string list;
  if (Shell("ip netns list", &list) != 0) return;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(kNamePrefix, 0) != 0) continue;
    const std::string rest = name.substr(kNamePrefix.size());
    const pid_t owner = static_cast<pid_t>(std::atol(rest.substr(0, rest.find('-')).c_str()));
    if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) Shell("ip netns del " + name, nullptr);
  }
}

}  // namespace

TestNamespace::TestNamespace(const std::vector<std::string>& addresses) {
  static std::atomic<int> counter{0};
  RemoveOrphanedNamespaces();
  name_ = kNamePrefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
  if (!Ip("netns add " + name_)) return;
  created_ = true;
  if (!Ip("-n " + name_ + " link set lo up")) return;
  for (const std::string& address : addresses) {
    if (!Ip("-n " + name_ + " addr add " + address + "/128 dev lo nodad")) return;
  }
}

TestNamespace::~TestNamespace() {
  if (created_) Shell("ip netns del " + name_, nullptr);
}

bool TestNamespace::Ip(const std::string& arguments) {
  if (!error_.empty()) return false;
  std::string output;
  if (Shell("ip " + arguments, &output) != 0) {
    error_ = "ip " + arguments + ": " + output +
             (geteuid() != 0 ? " (this test must run as root to create a network namespace)" : "");
    return false;
  }
  return true;
}

}  // namespace mosquitto_it
