// What every adapter test case runs in: a fresh BRIMOR_ROOT for the health-management settings, a
// notification socket standing for the service manager, and logging at its most verbose.
#ifndef PROCESS_LIFECYCLE_ADAPTER_TEST_TEST_ENVIRONMENT_H
#define PROCESS_LIFECYCLE_ADAPTER_TEST_TEST_ENVIRONMENT_H

#include <chrono>
#include <memory>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "DOZLogging.h"
#include "NotifySocketReceiver.h"
#include "TempDir.h"

namespace process_lifecycle_adapter {

constexpr std::chrono::milliseconds kTimeout{10000};

// Settings with the given alive period parts; instance "plenar-phm", entity 7, checkpoint 9.
inline std::string PhmSettings(const std::string& cycle, const std::string& expected) {
  return "[phm]\ninstance-id = plenar-phm\nsupervision-entity-id = 7\ncheckpoint-id = 9\n"
         "supervision-cycle = " +
         cycle + "\nexpected-alive-indications = " + expected + "\n";
}

class TestEnvironment {
 public:
  // `abstractSocket`: bind the notification socket to an abstract name instead of a path.
  explicit TestEnvironment(bool abstractSocket = false) {
    unsetenv("BRIMOR_LOG_LEVEL");
    doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kVerbose);
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    const std::string name =
        abstractSocket ? "@brimor-plad-" + std::to_string(getpid()) : root_.Path() + "/notify.sock";
    receiver_ = std::make_unique<platform_test::NotifySocketReceiver>(name);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }

  // Writes "/etc/<component>-phm.ini" below the root.
  void WriteSettings(const std::string& component, const std::string& text) {
    root_.WriteFile("etc/" + component + "-phm.ini", text);
  }
  const std::string& Root() const { return root_.Path(); }
  platform_test::NotifySocketReceiver& Receiver() { return *receiver_; }
  // Closes the service manager's socket: later notifications cannot be delivered.
  void CloseReceiver() { receiver_.reset(); }

 private:
  test_support::TempDir root_;
  std::unique_ptr<platform_test::NotifySocketReceiver> receiver_;
};

}  // namespace process_lifecycle_adapter

#endif
