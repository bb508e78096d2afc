/*
 * Checks a caller's question or filter field by field and returns a lower-cased copy, or
 * std::nullopt with `why` set to the reason of the first check that fails, so the order of the
 * checks decides which reason is given. Checks run on the text as given, except in
 * NormalisedSecurityLevelQuestion, which lower-cases first. Only that function replaces a domain
 * by the text FormatIpv6 returns; the others keep the domain as lower-cased text.
 */
#include "PolicyQuestion.h"

#include <algorithm>
#include <cctype>

#include "DOZLogging.h"
#include "InputValidation.h"

namespace plenar {
namespace {

// Byte by byte with std::tolower; the cast to unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsDomain(const std::string& domain) {
  // Accepted when FormatIpv6 yields a non-empty text or the whole text fits kDotted; the IPv6 form
  // found here is not kept.
  if (!FormatIpv6(domain).empty() || ValidateInput(domain, kDotted)) return true;
  if (doz_logging::DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    // Built once, on the first invalid domain seen while verbose logging is on.
    static const doz_logging::DOZSubLogger logger("CapabilityCache");
    doz_logging::DOZLogging::LogVerbose(logger.SubLog("Invalid IP/domain: " + domain));
  }
  return false;
}

}  // namespace

std::optional<capability_query_if::QueryAction> NormalisedAction(
    const capability_query_if::QueryAction& action, std::string& why) {
  if (!ValidateInput(action.protocol, kStrict)) {
    why = "the protocol may hold only " + DescribeCharacterSet(kStrict);
  } else if (!ValidateInput(action.action, kStrict)) {
    why = "the action may hold only " + DescribeCharacterSet(kStrict);
  } else if (!IsDomain(action.domain)) {
    why = "the domain is neither an IPv6 address nor made of " + DescribeCharacterSet(kDotted);
  } else if (!CheckInvalidChars(action.service)) {
    why = "the service contains ' or ;";
  } else if (!CheckInvalidChars(action.resource)) {
    why = "the resource contains ' or ;";
  } else {
    return capability_query_if::QueryAction{Lower(action.domain), Lower(action.protocol),
                                            Lower(action.service), Lower(action.resource),
                                            Lower(action.action)};
  }
  return std::nullopt;
}

std::optional<capability_query_if::QueryService> NormalisedService(
    const capability_query_if::QueryService& service, std::string& why) {
  if (!ValidateInput(service.protocol, kStrict)) {
    why = "the protocol may hold only " + DescribeCharacterSet(kStrict);
  } else if (!IsDomain(service.domain)) {
    why = "the domain is neither an IPv6 address nor made of " + DescribeCharacterSet(kDotted);
  } else if (!CheckInvalidChars(service.service)) {
    why = "the service contains ' or ;";
  } else {
    // The port is copied unchanged; only the texts are lower-cased.
    return capability_query_if::QueryService{Lower(service.domain), Lower(service.protocol),
                                             Lower(service.service), service.port};
  }
  return std::nullopt;
}

std::optional<capability_query_if::QueryService> NormalisedSecurityLevelQuestion(
    const capability_query_if::QueryService& service, std::string& why) {
  // Lower-cased before any check, and the protocol is never checked here.
  capability_query_if::QueryService query{Lower(service.domain), Lower(service.protocol),
                                          Lower(service.service), service.port};
  // With a service name only the service is validated; the domain stays as lower-cased text, even
  // when it is not an address.
  if (!query.service.empty()) {
    if (ValidateInput(query.service, kStrict)) return query;
    why = "the service may hold only " + DescribeCharacterSet(kStrict);
    return std::nullopt;
  }
  const std::string address = FormatIpv6(query.domain);
  if (!address.empty()) {
    // Without a service, the domain is replaced by the text FormatIpv6 returns for it.
    query.domain = address;
    return query;
  }
  if (doz_logging::DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    static const doz_logging::DOZSubLogger logger("CapabilityCache");
    doz_logging::DOZLogging::LogVerbose(logger.SubLog("Invalid IPv6 address: " + query.domain));
  }
  why = "without a service name the domain must be an IPv6 address";
  return std::nullopt;
}

std::optional<capability_query_if::ClientCapability> NormalisedClientFilter(
    const capability_query_if::ClientCapability& filter, std::string& why) {
  // An empty field means no filter on it and is not checked; the service and resource go through
  // CheckInvalidChars even when empty.
  if (!filter.protocol.empty() && !ValidateInput(filter.protocol, kStrict)) {
    why = "the protocol may hold only " + DescribeCharacterSet(kStrict);
  } else if (!filter.action.empty() && !ValidateInput(filter.action, kCommaList)) {
    why = "the actions may hold only " + DescribeCharacterSet(kCommaList);
  } else if (!filter.domain.empty() && !ValidateInput(filter.domain, kDotted)) {
    why = "the domain may hold only " + DescribeCharacterSet(kDotted);
  } else if (!CheckInvalidChars(filter.service)) {
    why = "the service contains ' or ;";
  } else if (!CheckInvalidChars(filter.resource)) {
    why = "the resource contains ' or ;";
  } else {
    return capability_query_if::ClientCapability{Lower(filter.domain), Lower(filter.protocol),
                                                 Lower(filter.service), Lower(filter.resource),
                                                 Lower(filter.action)};
  }
  return std::nullopt;
}

std::optional<capability_query_if::ServerCapability> NormalisedServerFilter(
    const capability_query_if::ServerCapability& filter, std::string& why) {
  if (!filter.protocol.empty() && !ValidateInput(filter.protocol, kStrict)) {
    why = "the protocol may hold only " + DescribeCharacterSet(kStrict);
  } else if (!filter.domain.empty() && !ValidateInput(filter.domain, kDotted)) {
    why = "the domain may hold only " + DescribeCharacterSet(kDotted);
  } else if (!CheckInvalidChars(filter.service)) {
    why = "the service contains ' or ;";
  } else {
    // The port and security level pass through unchecked.
    return capability_query_if::ServerCapability{Lower(filter.domain), Lower(filter.protocol),
                                                 Lower(filter.service), filter.port, filter.securityLevel};
  }
  return std::nullopt;
}

}  // namespace plenar
