// Character checks for the text that manifests and queries bring into the caches, and the canonical form of
// IPv6 address text. Every function is re-entrant; failures are a false or empty result plus one error line.
#ifndef PLENAR_MANIFEST_PARSER_INPUT_VALIDATION_H
#define PLENAR_MANIFEST_PARSER_INPUT_VALIDATION_H

#include <cstdint>
#include <string>

namespace plenar {

// Letters, digits, "_" and "-": the base of every character set below.
constexpr char CHARSET_STRICT[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";

// Allowed character set of ValidateInput.
enum EValidateType : int {
  kStrict = 0,       // CHARSET_STRICT: protocols, query actions
  kDotted = 1,       // adds ".": FQNs, domains
  kDottedColon = 2,  // adds "." and ":": offered service names
  kCommaList = 3,    // adds ",": comma-joined action lists
};

// True when `text` is non-empty and every character belongs to the set of `type`. Otherwise false and the
// error "ValidateInput:  Invalid input of type <type number>: <text>". A type outside the enumeration
// accepts nothing.
bool ValidateInput(const std::string& text, EValidateType type);

// ValidateInput without the error line: for checks that report in their own words.
bool MatchesCharacterSet(const std::string& text, EValidateType type);
// The allowed characters of `type` in words, e.g. letters, digits, "_", "-" and ".".
std::string DescribeCharacterSet(EValidateType type);

// False, with the error "Input contains invalid characters (' and/or ;): <text>", when `text` contains a
// "'" or a ";"; true otherwise, also for the empty text.
bool CheckInvalidChars(const std::string& text);

// CheckInvalidChars without the error line.
bool IsFreeOfInvalidChars(const std::string& text);

// The "Port" of a server capability: a decimal int at the start of `text` (leading white space and a sign
// allowed, the rest ignored) from 1 to 65535. False when there is none or it is out of range.
bool ParseServicePort(const std::string& text, uint16_t& port);

// The canonical text (inet_ntop after inet_pton, AF_INET6) of the IPv6 address `address`, or "" when it is
// not one. Logs nothing.
std::string FormatIpv6(const std::string& address);

}  // namespace plenar

#endif
