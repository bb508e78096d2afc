/*
 * Maps broker checks to question actions and log words, turns an IPv6 client address into its
 * canonical text as the identity, and screens texts before they enter a question, with IsUtf8 as
 * TextProblem's last test; Printable escapes text for log lines.
 */
#include "CheckRules.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>

namespace mosquitto_plenar {

namespace {

// Whether `text` is UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    uint32_t point;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // Example: E0 80 80 decodes to 0, below 0x800, so the overlong form fails; ED A0 80 decodes to
    // 0xD800, a surrogate, and fails too.
    const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < smallest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

}  // namespace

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
  // The round trip gives the canonical text: "2001:0db8::0001" becomes "2001:db8::1".
  if (inet_ntop(AF_INET6, &binary, text, sizeof(text)) == nullptr) {
    return "";
  }
  return text;
}

std::string TextProblem(const std::string& text) {
  if (text.size() > kMaxTextLength) {
    return "longer than " + std::to_string(kMaxTextLength) + " bytes";
  }
  // The first problem found decides the reason: length, then a ' or ; or control byte, then bad
  // UTF-8.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == ';') {
      return "contains ' or ;";
    }
    if (byte < 0x20 || byte == 0x7f) {
      return "contains a control byte";
    }
  }
  if (!IsUtf8(text)) {
    return "is not UTF-8";
  }
  return "";
}

std::string Printable(const std::string& text) {
  // kShown counts input bytes; an escaped byte widens to four characters.
  constexpr std::size_t kShown = 80;
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a literal "\x" in the text cannot pass for an escape; "a;b"
    // becomes "a\x3bb".
    if (byte < 0x20 || byte > 0x7e || text[i] == '\'' || text[i] == ';' || text[i] == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += text[i];
    }
  }
  // A 100-byte text shows its first 80 bytes, then "... (100 bytes)".
  if (text.size() > kShown) {
    shown += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return shown;
}

}  // namespace mosquitto_plenar
