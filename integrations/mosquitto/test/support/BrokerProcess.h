// The real Mosquitto broker with the plenar plugin, started by a test inside a network namespace: its
// configuration and log in a directory of the test, listening on every address of the namespace.
#ifndef MOSQUITTO_TEST_BROKER_PROCESS_H
#define MOSQUITTO_TEST_BROKER_PROCESS_H

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace mosquitto_it {

struct BrokerSettings {
  std::string program;                                       // the mosquitto executable
  std::string plugin;                                        // the plugin to load ("" for none)
  std::vector<std::pair<std::string, std::string>> options;  // plugin_opt_<name> <value>
  std::string directory;                                     // configuration and log go here
  std::string netns;                                         // "" for the caller's namespace
  int port = 1883;
  std::vector<std::pair<std::string, std::string>> environment;  // e.g. the sanitizer's preload
  bool quiet = false;  // no debug lines (the broker writes several for every message)
};

class BrokerProcess {
 public:
  explicit BrokerProcess(const BrokerSettings& settings);

  // Waits until the broker reports that it runs; false when it ended or took longer than `timeout`.
  bool WaitUntilReady(std::chrono::seconds timeout = std::chrono::seconds(60));
  bool Running() { return process_ && process_->Running(); }
  // SIGTERM and the exit status (-1 when it did not exit in time or died of a signal).
  int Stop() { return process_ ? process_->Terminate() : -1; }
  // The broker's process id, -1 when it was not started.
  pid_t Pid() const { return process_ ? process_->Pid() : -1; }

  std::string Log() const;
  const std::string& LogPath() const { return logPath_; }
  std::size_t Count(const std::string& text) const;
  // Waits until `text` occurs at least `count` times in the log.
  bool WaitForLog(const std::string& text, std::size_t count = 1,
                  std::chrono::seconds timeout = std::chrono::seconds(60)) const;

 private:
  std::string logPath_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace mosquitto_it

#endif
