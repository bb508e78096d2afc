/*
 * Creates a network namespace through the ip command and deletes it on destruction, but only when
 * it was created. The constructor first clears orphans, then adds the namespace, brings loopback
 * up and adds each address as a /128 without duplicate detection. Ip keeps the first failure in
 * error_ and stops every later step.
 */
#include "TestNamespace.h"

#include <atomic>
#include <unistd.h>

#include "PrivateNetwork.h"

namespace mosquitto_it {

namespace {

const std::string kNamePrefix = "plmq";

}  // namespace

TestNamespace::TestNamespace(const std::vector<std::string>& addresses) {
  static std::atomic<int> counter{0};
  socket_test::RemoveOrphanedNamespaces(kNamePrefix);
  name_ = kNamePrefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
  if (!Ip("netns add " + name_)) return;
  created_ = true;
  if (!Ip("-n " + name_ + " link set lo up")) return;
  for (const std::string& address : addresses) {
    if (!Ip("-n " + name_ + " addr add " + address + "/128 dev lo nodad")) return;
  }
}

TestNamespace::~TestNamespace() {
  if (created_) socket_test::RunIp("netns del " + name_);
}

bool TestNamespace::Ip(const std::string& arguments) {
  // Once a step has failed, every later call returns false without running ip, so error_ keeps the
  // first fault.
  if (!error_.empty()) return false;
  std::string output;
  if (socket_test::RunIp(arguments, &output) != 0) {
    error_ = "ip " + arguments + ": " + output +
             (geteuid() != 0 ? " (this test must run as root to create a network namespace)" : "");
    return false;
  }
  return true;
}

}  // namespace mosquitto_it
