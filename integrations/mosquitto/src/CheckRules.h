// What the broker asks the plugin, as the question put to plenar: which action each broker check becomes,
// who the client is, and which text may be put into a question at all.
#ifndef MOSQUITTO_PLENAR_CHECK_RULES_H
#define MOSQUITTO_PLENAR_CHECK_RULES_H

#include <cstddef>
#include <string>

namespace mosquitto_plenar {

// The broker's checks: a connection, and the four access checks of a connected client.
enum class BrokerCheck {
  kConnect,      // basic authentication of a new connection
  kPublish,      // the client publishes to a topic
  kSubscribe,    // the client subscribes to a topic filter
  kUnsubscribe,  // the client unsubscribes from a topic filter
  kDeliver,      // a message is about to be delivered to the client (the broker's read check)
};

// The protocol of every question, and the longest topic, topic filter or client identifier asked about.
constexpr const char* kProtocol = "mqtt";
constexpr std::size_t kMaxTextLength = 1024;

// The action of the question: "connect", "publish", "subscribe" (also for a delivery, with the message's
// topic) or "unsubscribe".
const char* ActionOf(BrokerCheck check);
// The check in words, for log lines.
const char* Describe(BrokerCheck check);

// The canonical text of `address` when it is an IPv6 address (and not an IPv4 address mapped into IPv6);
// "" otherwise, also for a null pointer.
std::string ClientIdentity(const char* address);

// Why `text` cannot go into a question ("" when it can): a ' or ;, a control byte, bytes that are not
// UTF-8 (a question's texts are UTF-8 strings), or more than kMaxTextLength bytes. The empty text passes.
std::string TextProblem(const std::string& text);

// `text` for a log line: control bytes, ' and ; and bytes above 0x7e as \xNN, cut after 80 characters.
std::string Printable(const std::string& text);

}  // namespace mosquitto_plenar

#endif
