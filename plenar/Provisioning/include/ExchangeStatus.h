// The state of the exchange on each configured network interface, as the operator sees it in
// `plenarctl status`: announcing and serving (the server side), listening and fetching (the client side),
// each "up", "missing" (the interface does not exist yet; the daemon tries again) or "stopped", with the
// last error seen. Process-wide, like the table of peers; safe from any thread.
#ifndef PLENAR_PROVISIONING_EXCHANGE_STATUS_H
#define PLENAR_PROVISIONING_EXCHANGE_STATUS_H

#include <string>
#include <vector>

namespace plenar {

struct InterfaceState {
  std::string interfaceName;
  std::string side;  // "server" or "client"
  std::string state;
  std::string lastError;  // "" when none
};

class ExchangeStatus {
 public:
  // Records the state of `side` on `interfaceName`; an empty `error` keeps the last one.
  static void Set(const std::string& interfaceName, const std::string& side, const std::string& state,
                  const std::string& error = "");
  // Every interface and side recorded, by interface name, then side.
  static std::vector<InterfaceState> All();
};

}  // namespace plenar

#endif
