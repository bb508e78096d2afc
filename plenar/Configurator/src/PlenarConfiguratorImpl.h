// The daemon's configuration reader: the generic lookups plus the network interface list.
#ifndef PLENAR_CONFIGURATOR_PLENAR_CONFIGURATOR_IMPL_H
#define PLENAR_CONFIGURATOR_PLENAR_CONFIGURATOR_IMPL_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Configurator.h"

namespace plenar {

// Longest network interface name the kernel accepts (IFNAMSIZ without the terminating NUL).
constexpr std::size_t NETWORK_IF_NAME_MAX_LEN = 23;

class PlenarConfiguratorImpl : public configurator::Configurator {
 public:
  // Messages begin with "PlenarConfigurator: ".
  PlenarConfiguratorImpl(InputType input, const std::string& source);

  // See PlenarConfiguratorIf::GetNetworkIfConfig. One bad element (name longer than
  // NETWORK_IF_NAME_MAX_LEN, address that is not IPv6, empty name) discards the whole list.
  std::vector<std::pair<std::string, std::string>> GetNetworkIfConfig();
};

}  // namespace plenar

#endif
