// The attacker script (attacker.py) at work in one computer's network namespace, on a thread of the test.
// The test sends it words through files in a control directory and follows what it prints while it runs;
// the script ends by itself after its time limit, so a test that fails midway never waits for more.
#ifndef TESTS_PROVISIONING_SUPPORT_ATTACKER_H
#define TESTS_PROVISIONING_SUPPORT_ATTACKER_H

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "VehicleNetwork.h"

namespace provisioning_it {

class Attacker {
 public:
  // Starts `attacker.py` with the network's group and ports, `seconds` as its time limit, `manifests`
  // (name -> signed text) for the subcommands to name, and `command` (the subcommand and its options).
  Attacker(const VehicleNetwork& network, const std::string& id, double seconds, const std::string& command,
           const std::map<std::string, std::string>& manifests = {});
  // Stop.
  ~Attacker();
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Sends `word` (creates the control file the script looks for).
  void Tell(const std::string& word) const;
  // What it printed so far, and the lines of it that start with `prefix`.
  std::string Output() const;
  std::vector<std::string> Lines(const std::string& prefix) const;
  // Waits until a line starting with `prefix` was printed; false when the script ended without one.
  bool WaitForLine(const std::string& prefix, std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  bool Finished() const { return finished_; }
  // Waits for it to end by itself (at most its time limit and a margin); its exit status.
  int Wait();
  // Tells it to stop, then Wait.
  int Stop();

 private:
  test_support::TempDir control_;
  std::string outputPath_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  int status_ = -1;
};

}  // namespace provisioning_it

#endif
