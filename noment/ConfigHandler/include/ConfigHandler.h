// The alias daemon's settings: the keys it wants from its settings file, kept when they have a value.
// Filled once by Initialize on the main thread before any server runs; read-only afterwards.
#ifndef NOMENT_CONFIG_HANDLER_H
#define NOMENT_CONFIG_HANDLER_H

#include <string>
#include <unordered_map>

namespace noment {

class ConfigHandler {
 public:
  // Reads the settings file (below BRIMOR_ROOT). Each wanted key without a value (absent, or the file
  // missing) is logged as an error and stays undefined.
  void Initialize();

  // The value stored for `key`, or "".
  std::string GetStaticCollectionFile(const std::string& key) const;

 private:
  std::unordered_map<std::string, std::string> settings_;
};

}  // namespace noment

#endif
