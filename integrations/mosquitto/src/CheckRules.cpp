#include "CheckRules.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>

namespace mosquitto_plenar {

const char* ActionOf(BrokerCheck check) {
  switch (check) {
    case BrokerCheck::kConnect:
      return "connect";
    case BrokerCheck::kPublish:
      return "publish";
    case BrokerCheck::kSubscribe:
    case BrokerCheck::kDeliver:
      return "subscribe";
    case BrokerCheck::kUnsubscribe:
      return "unsubscribe";
  }
  return "";
}

const char* Describe(BrokerCheck check) {
  switch (check) {
    case BrokerCheck::kConnect:
      return "connect";
    case BrokerCheck::kPublish:
      return "publish";
    case BrokerCheck::kSubscribe:
      return "subscribe";
    case BrokerCheck::kUnsubscribe:
      return "unsubscribe";
    case BrokerCheck::kDeliver:
      return "delivery";
  }
  return "";
}

std::string ClientIdentity(const char* address) {
  if (address == nullptr) {
    return "";
  }
  in6_addr binary{};
  if (inet_pton(AF_INET6, address, &binary) != 1 || IN6_IS_ADDR_V4MAPPED(&binary)) {
    return "";
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &binary, text, sizeof(text)) == nullptr) {
    return "";
  }
  return text;
}

std::string TextProblem(const std::string& text) {
  if (text.size() > kMaxTextLength) {
    return "longer than " + std::to_string(kMaxTextLength) + " bytes";
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == ';') {
      return "contains ' or ;";
    }
    if (byte < 0x20 || byte == 0x7f) {
      return "contains a control byte";
    }
  }
  return "";
}

std::string Printable(const std::string& text) {
  constexpr std::size_t kShown = 80;
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte > 0x7e || text[i] == '\'' || text[i] == ';' || text[i] == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += text[i];
    }
  }
  if (text.size() > kShown) {
    shown += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return shown;
}

}  // namespace mosquitto_plenar
