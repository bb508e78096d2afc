/*
 * Checks manifest text against fixed character sets, rejects "'" and ";", parses service ports and
 * puts IPv6 addresses in canonical form. MatchesCharacterSet, IsFreeOfInvalidChars,
 * ParseServicePort and FormatIpv6 are silent and only return a result. ValidateInput and
 * CheckInvalidChars wrap the first two and add one error line when the check fails.
 * ManifestCheck.cpp calls the silent forms, so its findings come from the same tests without log
 * output.
 */
#include "InputValidation.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>

#include "DOZLogging.h"

namespace plenar {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

namespace {

// The allowed characters of `type`, or nullptr for a value outside the enumeration.
const std::string* CharacterSet(EValidateType type) {
  // Each static is built once, on the first call. Every set extends the strict one, so any text
  // that matches kStrict also matches the other three sets.
  static const std::string strict = CHARSET_STRICT;
  static const std::string dotted = strict + ".";
  static const std::string dottedColon = strict + ".:";
  static const std::string commaList = strict + ",";
  switch (type) {
    case kStrict:
      return &strict;
    case kDotted:
      return &dotted;
    case kDottedColon:
      return &dottedColon;
    case kCommaList:
      return &commaList;
  }
  // Only a value outside the enumeration gets here, and MatchesCharacterSet then rejects every
  // text for it.
  return nullptr;
}

}  // namespace

bool MatchesCharacterSet(const std::string& text, EValidateType type) {
  const std::string* allowed = CharacterSet(type);
  // An empty text never matches, so a missing value fails every set. For example, "a.b" matches
  // kDotted but not kStrict.
  return allowed != nullptr && !text.empty() && text.find_first_not_of(*allowed) == std::string::npos;
}

std::string DescribeCharacterSet(EValidateType type) {
  switch (type) {
    case kStrict:
      return "letters, digits, \"_\" and \"-\"";
    case kDotted:
      return "letters, digits, \"_\", \"-\" and \".\"";
    case kDottedColon:
      return "letters, digits, \"_\", \"-\", \".\" and \":\"";
    case kCommaList:
      return "letters, digits, \"_\", \"-\" and \",\"";
  }
  return "nothing";
}

bool ValidateInput(const std::string& text, EValidateType type) {
  if (MatchesCharacterSet(text, type)) {
    return true;
  }
  DOZLogging::LogError(DOZLogEntry("ValidateInput:  Invalid input of type ")
                       << static_cast<int>(type) << ": " << text);
  return false;
}

bool IsFreeOfInvalidChars(const std::string& text) { return text.find_first_of("';") == std::string::npos; }

bool CheckInvalidChars(const std::string& text) {
  if (IsFreeOfInvalidChars(text)) {
    return true;
  }
  DOZLogging::LogError("Input contains invalid characters (' and/or ;): " + text);
  return false;
}

bool ParseServicePort(const std::string& text, uint16_t& port) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // errno is cleared first so that ERANGE can only come from this strtol call.
  errno = 0;
  // strtol skips leading whitespace and a sign, then stops at the first non-digit. So " 80" and
  // "80x" both read as 80. "0" and "70000" fail the range test.
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < 1 || parsed > 65535) {
    return false;
  }
  port = static_cast<uint16_t>(parsed);
  return true;
}

std::string FormatIpv6(const std::string& address) {
  // inet_pton reads up to the first NUL; an embedded one would let trailing bytes pass unseen.
  if (address.find('\0') != std::string::npos) {
    return "";
  }
  in6_addr binary{};
  if (inet_pton(AF_INET6, address.c_str(), &binary) != 1) {
    return "";
  }
  // INET6_ADDRSTRLEN fits the longest IPv6 text and its NUL. inet_ntop writes the canonical form,
  // so "0:0::1" comes back as "::1".
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &binary, text, sizeof(text)) == nullptr) {
    return "";
  }
  return text;
}

}  // namespace plenar
