// The manifest daemon's view of its configuration: typed lookups and the network interface list. Lookups
// are made on one thread at a time (the main thread during start-up); WasLastGetSuccessful reports on the
// caller's own last lookup only when no other thread looked something up in between.
#ifndef PLENAR_CONFIGURATOR_PLENAR_CONFIGURATOR_IF_H
#define PLENAR_CONFIGURATOR_PLENAR_CONFIGURATOR_IF_H

#include <string>
#include <utility>
#include <vector>

namespace plenar {

class PlenarConfiguratorIf {
 public:
  enum ParamType : int {
    kMandatory = 0,  // lookup failures are logged as errors
    kOptional = 1,   // lookup failures are silent
  };

  virtual ~PlenarConfiguratorIf() = default;

  // (interface name, canonical IPv6 address) per "network-config" element, in file order. Empty, with the
  // flag true, when the member is absent or empty; empty, with the flag false, when any element is bad or no
  // configuration is loaded.
  virtual std::vector<std::pair<std::string, std::string>> GetNetworkIfConfig() = 0;
  // The value, or "" when absent or nothing is loaded.
  virtual std::string GetStringConfig(const std::string& key) = 0;
  // The value as a decimal number converted to unsigned; 0 when absent, not a number or nothing is loaded.
  virtual unsigned int GetUIntConfig(const std::string& key, ParamType type) = 0;
  // The value as a decimal number; 0 when absent, not a number or nothing is loaded.
  virtual int GetIntConfig(const std::string& key) = 0;
  // Right after construction: whether a verified configuration was loaded. After a lookup: whether it
  // succeeded. Always false when nothing was loaded.
  virtual bool WasLastGetSuccessful() const = 0;
};

}  // namespace plenar

#endif
