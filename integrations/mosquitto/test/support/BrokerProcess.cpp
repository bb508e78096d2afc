/*
 * Writes a Mosquitto configuration for one test broker and starts the broker through ChildProcess,
 * with its standard output and error appended to a log file next to the configuration. Every later
 * query reads the log from disk again: Log loads the whole file, and Count counts occurrences of a
 * text in it. WaitForLog and WaitUntilReady poll Count every 20 ms until the wanted count appears
 * or the deadline passes. WaitUntilReady takes the text " running" as readiness and gives up early
 * once the process has ended.
 */
#include "BrokerProcess.h"

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace mosquitto_it {

BrokerProcess::BrokerProcess(const BrokerSettings& settings) {
  // A process-wide counter gives each broker distinct file names, so the second broker started
  // uses mosquitto-2.conf and mosquitto-2.log.
  static int counter = 0;
  const std::string tag = std::to_string(++counter);
  const std::string configPath = settings.directory + "/mosquitto-" + tag + ".conf";
  logPath_ = settings.directory + "/mosquitto-" + tag + ".log";
  // Truncating replaces any configuration left under the same name by an earlier run.
  std::ofstream config(configPath, std::ios::trunc);
  // As root the broker would switch to the user "mosquitto", who may not reach plenar's socket.
  config << "user root\n"
         << "per_listener_settings false\n"
         << "allow_anonymous true\n"
         << "listener " << settings.port << "\n"
         << "log_dest stderr\n"
         << (settings.quiet ? "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                            : "log_type all\n")
         << "persistence false\n";
  // Plugin options are written only when a plugin is named, each as plugin_opt_<name> <value>; for
  // example {"timeout_ms", "250"} becomes "plugin_opt_timeout_ms 250".
  if (!settings.plugin.empty()) {
    config << "plugin " << settings.plugin << "\n";
    for (const auto& option : settings.options) {
      config << "plugin_opt_" << option.first << " " << option.second << "\n";
    }
  }
  // The stream is closed, and so flushed, before the broker is launched and reads the file.
  config.close();
  LaunchOptions launch;
  launch.argv = {settings.program, "-c", configPath};
  launch.netns = settings.netns;
  launch.logPath = logPath_;
  for (const auto& variable : settings.environment) launch.environment[variable.first] = variable.second;
  // A failed start is not checked here; Running then reports false, and Pid reports the child's
  // value.
  process_ = std::make_unique<ChildProcess>(launch);
}

std::string BrokerProcess::Log() const {
  std::ifstream in(logPath_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t BrokerProcess::Count(const std::string& text) const {
  const std::string log = Log();
  std::size_t found = 0;
  // Each search resumes after the end of the previous match, so overlapping occurrences count
  // once: "aa" in "aaa" counts 1.
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
    ++found;
  return found;
}

bool BrokerProcess::WaitForLog(const std::string& text, std::size_t count,
                               std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Count(text) < count) {
    // The deadline is checked only after a count falls short, so a text already present returns
    // true whatever the timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool BrokerProcess::WaitUntilReady(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Running is checked before the deadline, so a broker that has already exited fails at once
  // instead of after the full timeout.
  while (Count(" running") == 0) {
    if (!Running() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace mosquitto_it
