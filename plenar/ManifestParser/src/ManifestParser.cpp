/*
 * Reads fields and capability lists out of a manifest's JSON through one json_parser reader built
 * at construction. The constructor splits the "ServerCapabilities" and "ClientCapabilities" arrays
 * into element texts once. ExtractService and ExtractAction then hand those out one per call
 * through their own cursors, and return a default record once a list is used up. The scalar
 * getters look keys up on demand and check characters with ValidateInput, answering an empty
 * string on failure. The free functions at the end wrap a parser for a single lookup.
 */
#include "ManifestParser.h"

#include <algorithm>
#include <cctype>

#include "DOZLogging.h"
#include "InputValidation.h"
#include "JsonArrayElements.h"

namespace plenar {

using doz_logging::DOZLogging;

namespace {

// Elements of the array held by member `key` of `reader`; none when the member is absent.
std::vector<std::string> ArrayOfMember(json_parser::JsonParser& reader, const std::string& key) {
  // An absent member and an empty value both come back empty and give no elements.
  const std::string text = reader.GetValueByKey(key);
  if (text.empty()) {
    return {};
  }
  json_parser::JsonParser array(text);
  return JsonArrayElements(array, text);
}

}  // namespace

// Both capability arrays are split once here, so the Extract methods only index these vectors
// later; a missing array leaves its vector empty.
ManifestParser::ManifestParser(const std::string& json) : reader_(json), logger_("ManifestParser") {
  services_ = ArrayOfMember(reader_, "ServerCapabilities");
  actions_ = ArrayOfMember(reader_, "ClientCapabilities");
}

ManifestParser::~ManifestParser() = default;

// Joins name and domain with a dot, so "n" and "d.example" give "n.d.example". If either part is
// empty it returns "" without logging; a character outside the dotted set logs and returns "".
std::string ManifestParser::GetFqn() {
  const std::string name = reader_.GetValueByKey("Name");
  const std::string domain = reader_.GetValueByKey("DomainName");
  if (name.empty() || domain.empty()) {
    return "";
  }
  const std::string fqn = name + "." + domain;
  if (!ValidateInput(fqn, kDotted)) {
    DOZLogging::LogError(logger_.SubLog("ManifestParser: Invalid fqn: " + fqn));
    return "";
  }
  return fqn;
}

// Unlike GetFqn there is no emptiness check first, so an absent domain goes to ValidateInput and
// is rejected there.
std::string ManifestParser::GetDomainName() {
  const std::string domain = reader_.GetValueByKey("DomainName");
  if (!ValidateInput(domain, kDotted)) {
    DOZLogging::LogError(logger_.SubLog("ManifestParser: Invalid domain: " + domain));
    return "";
  }
  return domain;
}

// Returned as read, with no character check.
std::string ManifestParser::GetKid() { return reader_.GetValueByKey("kid"); }

std::string ManifestParser::GetTimeStamp() { return reader_.GetValueByKey("ts"); }

// Accepts a JSON array of strings or a single string. When the value splits into no array
// elements, the whole text is taken as one address, so "fd00:0:0::11" gives {"fd00::11"}.
std::vector<std::string> ManifestParser::GetIpv6Address() {
  const std::string value = reader_.GetValueByKey("IPv6");
  if (value.empty()) {
    return {};
  }
  json_parser::JsonParser array(value);
  const std::vector<std::string> elements = JsonArrayElements(array, value);
  const bool isList = !elements.empty();
  const std::vector<std::string>& written = isList ? elements : std::vector<std::string>{value};

  std::vector<std::string> addresses;
  addresses.reserve(written.size());
  // All or nothing: the first address FormatIpv6 rejects discards those already formatted and
  // yields an empty list.
  for (const std::string& address : written) {
    std::string formatted = FormatIpv6(address);
    if (formatted.empty()) {
      DOZLogging::LogError(logger_.SubLog("Invalid IPv6 address: [" + address + "]"));
      if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
        DOZLogging::LogDebug(logger_.SubLog("GetIpv6Address() completed"));
      }
      return {};
    }
    addresses.push_back(std::move(formatted));
  }
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        logger_.SubLog(isList ? "GetIpv6Address() list completed" : "GetIpv6Address() completed"));
  }
  return addresses;
}

// The cursor advances before the element is checked, so a rejected element is skipped for good and
// the next call moves on to the following one.
ManifestParser::Service ManifestParser::ExtractService() {
  if (nextService_ >= services_.size()) {
    return Service{};
  }
  json_parser::JsonParser element(services_[nextService_++]);

  const std::string portText = element.GetValueByKey("Port");
  uint16_t port = 0;
  // A bad port returns a record that carries only valid = false; name and protocol are left
  // unread.
  if (!ParseServicePort(portText, port)) {
    DOZLogging::LogError(logger_.SubLog("ManifestParser: Invalid Port value: " + portText));
    Service invalid;
    invalid.valid = false;
    return invalid;
  }

  Service service;
  service.name = element.GetValueByKey("Name");
  service.protocol = element.GetValueByKey("Protocol");
  service.port = port;
  // Protocol uses the strict set, while the name may also hold '.' and ':', so "tuner:v2" passes.
  // On failure the record keeps its fields, but Security is never read.
  if (!ValidateInput(service.protocol, kStrict) || !ValidateInput(service.name, kDottedColon)) {
    DOZLogging::LogError(logger_.SubLog("ManifestParser: Invalid service name or protocol: name = " +
                                        service.name + ", protocol = " + service.protocol));
    service.valid = false;
    return service;
  }
  service.security = element.GetValueByKey("Security");
  // Valid only when Security names one of the three levels, in any letter case.
  service.valid = IsKnownSecurityLevel(service);
  return service;
}

bool ManifestParser::IsKnownSecurityLevel(const Service& service) const {
  if (ParseSecurityLevel(service.security) >= 0) {
    return true;
  }
  DOZLogging::LogError(logger_.SubLog("ManifestParser: Invalid security level: name = " + service.name +
                                      ", security = " + service.security));
  return false;
}

ManifestParser::Action ManifestParser::ExtractAction() {
  if (nextAction_ >= actions_.size()) {
    return Action{};
  }
  json_parser::JsonParser element(actions_[nextAction_++]);

  // The element's first token is used as its key, such as "mqtt#position#gps/fix".
  const std::string key = element.GetSimpleTokenByIndex(0);
  Action action;
  if (!SplitCapabilityKey(key, action)) {
    DOZLogging::LogError(logger_.SubLog("ManifestParser: Invalid Action string: " + key));
    Action invalid;
    invalid.valid = false;
    return invalid;
  }

  const std::string value = element.GetValueByKey(key);
  json_parser::JsonParser list(value);
  const std::vector<std::string> words = JsonArrayElements(list, value);
  // Joins the action words with commas, so ["subscribe","publish"] becomes "subscribe,publish".
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      // This only logs: ["all","read","write"] logs twice, once per later word, and the action is
      // not marked invalid for it.
      if (CombinesAllWithOthers(words, i)) {
        DOZLogging::LogError(logger_.SubLog("Cannot define other actions when 'all' keyword is given"));
      }
      action.actions += ",";
    }
    action.actions += words[i];
  }

  // Service and resource are checked only for ' and ;, so "gps/fix" passes, and so does an empty
  // resource.
  if (!ValidateInput(action.protocol, kStrict) || !ValidateInput(action.actions, kCommaList) ||
      !CheckInvalidChars(action.service) || !CheckInvalidChars(action.resource)) {
    DOZLogging::LogError(
        logger_.SubLog("ManifestParser: Invalid action protocol, service, resource or action: " + key +
                       ", actions = " + action.actions));
    action.valid = false;
  }
  return action;
}

// Splits at the first two '#', so "p##r#with#hash" gives protocol "p", service "" and resource
// "r#with#hash". A key with no '#', or whose first '#' is its first or last character, is refused.
// An empty key fails the npos test before size() - 1 is reached.
bool ManifestParser::SplitCapabilityKey(const std::string& key, Action& action) {
  const std::size_t first = key.find('#');
  if (first == std::string::npos || first == 0 || first == key.size() - 1) {
    return false;
  }
  action.protocol = key.substr(0, first);
  const std::size_t second = key.find('#', first + 1);
  if (second == std::string::npos) {
    action.service = key.substr(first + 1);
  } else {
    action.service = key.substr(first + 1, second - first - 1);
    action.resource = key.substr(second + 1);
  }
  return true;
}

// Index 0 and indexes past the end never count; otherwise the result is true when the first word
// or the word at index is "all".
bool ManifestParser::CombinesAllWithOthers(const std::vector<std::string>& words, std::size_t index) {
  return index > 0 && index < words.size() && (words[0] == "all" || words[index] == "all");
}

int8_t ManifestParser::ParseSecurityLevel(std::string level) {
  // The level is a copy, so lower-casing leaves the caller's text as written; "Confidential" gives
  // 2.
  std::transform(level.begin(), level.end(), level.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (level == SECURITY_NONE) {
    return 0;
  }
  if (level == SECURITY_AUTHENTIC) {
    return 1;
  }
  if (level == SECURITY_CONFIDENTIAL) {
    return 2;
  }
  return -1;
}

// GetFqn has already validated; an empty answer from it fails ValidateInput here as well and still
// yields "".
std::string ReadManifestFqn(ManifestParser& parser) {
  const std::string fqn = parser.GetFqn();
  return ValidateInput(fqn, kDotted) ? fqn : "";
}

// Each call parses headerJson into a temporary parser and keeps nothing.
std::string ReadManifestKid(const std::string& headerJson) { return ManifestParser(headerJson).GetKid(); }

std::string ReadManifestTimeStamp(const std::string& headerJson) {
  return ManifestParser(headerJson).GetTimeStamp();
}

}  // namespace plenar
