// One server or client capability row as parsed from a manifest, in the form the capability cache stores.
#ifndef PLENAR_MANIFEST_PARSER_MANIFEST_CAPABILITIES_H
#define PLENAR_MANIFEST_PARSER_MANIFEST_CAPABILITIES_H

#include <cstdint>
#include <string>

namespace plenar {

// A service the application offers.
struct ServerCapability {
  std::string fqn;
  std::string protocol;
  std::string serviceName;
  uint16_t port = 0;
  int8_t securityLevel = -1;  // 0 none, 1 authentic, 2 confidential, -1 invalid
};

// A service the application uses, with the actions it may perform.
struct ClientCapability {
  std::string fqn;
  std::string protocol;
  std::string serviceName;
  std::string resource;
  std::string actions;  // comma-joined, in manifest order
};

}  // namespace plenar

#endif
