/*
 * Drives the agent script over ChildProcess pipes: each method writes one command line and reads
 * one answer line, whose first word must match the word the method expects. Every argument that
 * goes on a command line, including the client id and even the ping seconds, is hex-encoded, so
 * spaces and empty strings cannot shift the words. Received answers hex-encoded topic:payload
 * pairs separated by commas. Numeric answers go through Number, which turns the "" of a failed Ask
 * into -1.
 */
#include "MqttAgent.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace mosquitto_it {

namespace {

// Each byte becomes two lowercase digits, high nibble first: "w/a" becomes "772f61".
std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex.empty() ? "00" : hex;  // the agent reads "00" of an empty payload as one zero byte
}

// Digits are read in pairs and a trailing odd digit is ignored, so "772f61" becomes "w/a".
std::string Unhex(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    text += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return text;
}

// An answer of "rc 0" reaches here as "0" and gives 0; a failed Ask gives "", which becomes -1.
int Number(const std::string& text) { return text.empty() ? -1 : std::atoi(text.c_str()); }

}  // namespace

MqttAgent::MqttAgent(const AgentSettings& settings) {
  LaunchOptions launch;
  launch.argv = {
      settings.python,       settings.script, settings.source, settings.broker, std::to_string(settings.port),
      Hex(settings.clientId)};
  launch.netns = settings.netns;
  process_ = std::make_unique<ChildProcess>(launch);
  // EXPECT records the failure but lets the test go on; later commands then fail in Ask.
  EXPECT_TRUE(process_->Started()) << "cannot start the MQTT agent";
}

// No answer to quit is read; the ChildProcess member is destroyed after this body, which kills and
// reaps the agent if it is still there.
MqttAgent::~MqttAgent() { process_->WriteLine("quit"); }

std::string MqttAgent::Ask(const std::string& command, const std::string& expectedWord) {
  const std::string line = process_->WriteLine(command) ? process_->ReadLine() : "";
  // The line must be the expected word alone or the word followed by a space, so for "rc" the line
  // "rc 135" is accepted and "rcx 1" is not.
  if (line.compare(0, expectedWord.size() + 1, expectedWord + " ") != 0 && line != expectedWord) {
    ADD_FAILURE() << "the MQTT agent answered \"" << line << "\" to \"" << command << "\"";
    return "";
  }
  // A bare word returns "", and for "rc 135" this returns "135".
  return line.size() > expectedWord.size() ? line.substr(expectedWord.size() + 1) : "";
}

int MqttAgent::Connect() { return Number(Ask("connect", "rc")); }

int MqttAgent::Subscribe(const std::string& filter) {
  return Number(Ask("subscribe " + Hex(filter), "reason"));
}

int MqttAgent::Unsubscribe(const std::string& filter) {
  return Number(Ask("unsubscribe " + Hex(filter), "reason"));
}

bool MqttAgent::Publish(const std::string& topic, const std::string& payload) {
  // The agent answers "acked 1" when the broker acknowledged the message.
  return Ask("publish " + Hex(topic) + " " + Hex(payload), "acked") == "1";
}

int MqttAgent::RawConnect() { return Number(Ask("rawconnect", "rc")); }

std::pair<int, int> MqttAgent::Pings(int seconds, const std::string& prefix) {
  // Both the seconds and the prefix are hex-encoded; the answer's remaining words are read as the
  // answered count, then the slowest time.
  std::istringstream answer(Ask("pings " + Hex(std::to_string(seconds)) + " " + Hex(prefix), "pings"));
  int answered = -1;
  int slowest = -1;
  answer >> answered >> slowest;
  return {answered, slowest};
}

bool MqttAgent::WaitFor(const std::string& topic, const std::string& payload) {
  return Ask("wait " + Hex(topic) + " " + Hex(payload), "found") == "1";
}

std::vector<Message> MqttAgent::Received() {
  std::vector<Message> messages;
  std::istringstream list(Ask("received", "messages"));
  std::string item;
  // Items are split at commas, and an item without a colon is skipped.
  while (std::getline(list, item, ',')) {
    const std::size_t colon = item.find(':');
    if (colon != std::string::npos)
      messages.emplace_back(Unhex(item.substr(0, colon)), Unhex(item.substr(colon + 1)));
  }
  return messages;
}

// Only "connected 1" counts as connected.
bool MqttAgent::Connected() { return Ask("connected", "connected") == "1"; }

}  // namespace mosquitto_it
