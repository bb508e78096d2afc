// Reads the JSON payload of an application manifest: the application's FQN and domain, its IPv6 addresses,
// the services it offers (server capabilities) and the services it uses with their actions (client
// capabilities). Lookups are text-level (json_parser::JsonParser): a member name is found at any depth and
// the first occurrence in document order wins.
//
// Capabilities are handed out one per call, in array order; the parser keeps the position, so one thread
// at a time uses it and each list is walked once. Failures are results (an empty string or list, `valid`
// false) plus one error line from the sub-logger "ManifestParser"; nothing throws.
#ifndef PLENAR_MANIFEST_PARSER_MANIFEST_PARSER_H
#define PLENAR_MANIFEST_PARSER_MANIFEST_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DOZSubLogger.h"
#include "JsonParser.h"

namespace plenar {

// The security level words of a server capability, in any letter case.
constexpr char SECURITY_NONE[] = "none";
constexpr char SECURITY_AUTHENTIC[] = "authentic";
constexpr char SECURITY_CONFIDENTIAL[] = "confidential";

class ManifestParser {
 public:
  // One "ServerCapabilities" element.
  struct Service {
    std::string name;
    std::string protocol;
    uint16_t port = 0;
    std::string security;  // the "Security" text as written
    bool valid = true;
  };

  // One "ClientCapabilities" element.
  struct Action {
    std::string protocol;
    std::string service;
    std::string resource;
    std::string actions;  // comma-joined, in array order
    bool valid = true;
  };

  // Parses `json` and splits the two capability arrays once.
  explicit ManifestParser(const std::string& json);
  ~ManifestParser();
  ManifestParser(const ManifestParser&) = delete;
  ManifestParser& operator=(const ManifestParser&) = delete;

  // "Name" + "." + "DomainName"; "" when either is missing or empty, or (with an error) when the FQN has a
  // character other than letters, digits, "_", "-" and ".".
  std::string GetFqn();
  // "DomainName" when it passes ValidateInput(kDotted), else "" and an error.
  std::string GetDomainName();
  // Raw "kid" and "ts" values, "" when absent (used on a decoded container header).
  std::string GetKid();
  std::string GetTimeStamp();
  // Canonical texts of "IPv6" (one address string, or an array of them). Empty when the member is absent
  // or empty, or (with an error) when any address does not parse.
  std::vector<std::string> GetIpv6Address();

  // The next "ServerCapabilities" element. End of the list: an all-empty Service, `valid` true. Invalid
  // (with an error): a "Port" that is not a decimal number in 1..65535, a protocol that is not kStrict, a
  // name that is not kDottedColon, or a "Security" text other than the three level words.
  Service ExtractService();
  // The next "ClientCapabilities" element: one member "protocol#service[#resource]" whose value is an array
  // of action words. End of the list: an all-empty Action, `valid` true. Invalid (with an error): a name
  // without an inner "#", a protocol that is not kStrict, an action list that is empty or not kCommaList,
  // or a service or resource containing "'" or ";".
  Action ExtractAction();

  // 0 "none", 1 "authentic", 2 "confidential" (any letter case); -1 for anything else.
  static int8_t ParseSecurityLevel(std::string level);
  // Splits a client capability key "protocol#service[#resource]" into `action`'s protocol, service and
  // resource (which may itself hold "#"). False when the key has no "#" or starts or ends with its first.
  static bool SplitCapabilityKey(const std::string& key, Action& action);
  // Whether action `index` of a capability's list stands next to "all" (it is "all", or the first is), which
  // the daemon reports as an error while it still uses the list as written.
  static bool CombinesAllWithOthers(const std::vector<std::string>& words, std::size_t index);

 private:
  // The "Security" text has to name a level the capability cache can store and read back.
  bool IsKnownSecurityLevel(const Service& service) const;

  json_parser::JsonParser reader_;
  std::vector<std::string> services_;  // "ServerCapabilities" elements
  std::vector<std::string> actions_;   // "ClientCapabilities" elements
  std::size_t nextService_ = 0;
  std::size_t nextAction_ = 0;
  doz_logging::DOZSubLogger logger_;
};

// GetFqn() of `parser`, checked once more with ValidateInput(kDotted); the FQN or "".
std::string ReadManifestFqn(ManifestParser& parser);
// "kid" of a decoded container header; "" when absent.
std::string ReadManifestKid(const std::string& headerJson);
// "ts" of a decoded container header; "" when absent.
std::string ReadManifestTimeStamp(const std::string& headerJson);

}  // namespace plenar

#endif
