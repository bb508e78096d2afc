// An MQTT client (Python paho, mqtt_agent.py) connecting from a given IPv6 source address, driven by the
// test one command at a time. Every wait inside the agent is bounded by a generous time-out.
#ifndef MOSQUITTO_TEST_MQTT_AGENT_H
#define MOSQUITTO_TEST_MQTT_AGENT_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace mosquitto_it {

struct AgentSettings {
  std::string python;
  std::string script;
  std::string netns;
  std::string source;  // the address the client binds to
  std::string broker;  // the broker's address
  int port = 1883;
  std::string clientId;
};

using Message = std::pair<std::string, std::string>;  // topic, payload

class MqttAgent {
 public:
  explicit MqttAgent(const AgentSettings& settings);
  ~MqttAgent();

  // The CONNACK reason code (0 accepted), -1 when none came.
  int Connect();
  // The SUBACK / UNSUBACK reason code (0 to 2 granted, 135 not authorised), -1 when none came.
  int Subscribe(const std::string& filter);
  int Unsubscribe(const std::string& filter);
  // QoS 1: whether the broker acknowledged the message (it does also for a message it drops).
  bool Publish(const std::string& topic, const std::string& payload);
  // Whether the message arrives within the agent's time-out.
  bool WaitFor(const std::string& topic, const std::string& payload);
  std::vector<Message> Received();
  bool Connected();
  // A second, bare MQTT 3.1.1 connection of this client, for Pings: its CONNACK code, -1 when none came.
  int RawConnect();
  // Pings on the bare connection for `seconds` while this client publishes to prefix/0, prefix/1 ...:
  // the pings answered, and the slowest in milliseconds (-1 when one went unanswered).
  std::pair<int, int> Pings(int seconds, const std::string& prefix);

 private:
  // The agent's answer without its first word; "" and a test failure for an unexpected answer.
  std::string Ask(const std::string& command, const std::string& expectedWord);

  std::unique_ptr<ChildProcess> process_;
};

}  // namespace mosquitto_it

#endif
