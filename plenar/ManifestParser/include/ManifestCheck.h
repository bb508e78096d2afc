// Checks of a manifest payload beyond what reading it needs, each fault with its place: whether it is strict
// JSON, members the daemon ignores, and the daemon's content rules, decided by the same functions the
// daemon uses (InputValidation, ManifestParser). The daemon reads lenient JSON and skips what it does not
// know, so a manifest that other readers see differently still works here; the daemon warns about it, and
// `mosetool check` reports every fault before a manifest is shipped. Re-entrant; logs nothing.
#ifndef PLENAR_MANIFEST_PARSER_MANIFEST_CHECK_H
#define PLENAR_MANIFEST_PARSER_MANIFEST_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

namespace plenar {

struct ManifestFinding {
  std::size_t offset = 0;  // byte offset in the payload text (json_parser::PositionOf gives line and column)
  std::string message;     // one line
};

// What the daemon reads past: text that is not strict JSON (the first syntax fault ends the check), and
// members it ignores: unknown or repeated names in the manifest object and in a server capability, and
// every member after the first of a client capability. In document order.
std::vector<ManifestFinding> CheckManifestShape(const std::string& payload);

// CheckManifestShape and the content rules: "Name" and "DomainName" present and forming a valid FQN (and
// not found first inside another object, where the daemon would take them from), "IPv6" addresses that
// parse, each server capability's "Name", "Protocol", "Port" and "Security", each client capability's key
// "protocol#service[#resource]" and its list of actions. In document order.
std::vector<ManifestFinding> CheckManifestPayload(const std::string& payload);

}  // namespace plenar

#endif
