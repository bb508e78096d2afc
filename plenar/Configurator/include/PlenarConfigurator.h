// The manifest daemon's configuration: the signed file PLENAR_CONFIGURATION_FILE (below BRIMOR_ROOT when
// set), verified once at construction with the built-in manifest key MANIFEST_VERIFICATION_PUBLIC_KEY
// whatever key the header names. Shared by main, the core, the query server and the provisioning set-up;
// immutable after construction except for the flag of the last lookup (see PlenarConfiguratorIf).
#ifndef PLENAR_CONFIGURATOR_PLENAR_CONFIGURATOR_H
#define PLENAR_CONFIGURATOR_PLENAR_CONFIGURATOR_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PlenarConfiguratorIf.h"

namespace plenar {

class PlenarConfiguratorImpl;

// Location of the configuration file before BRIMOR_ROOT is applied.
extern const std::string PLENAR_CONFIGURATION_FILE;

class PlenarConfigurator : public PlenarConfiguratorIf {
 public:
  // Loads brimor_root::ResolvePath(PLENAR_CONFIGURATION_FILE).
  PlenarConfigurator();
  // Loads the file at `path`, used as given.
  explicit PlenarConfigurator(const std::string& path);
  ~PlenarConfigurator() override;
  PlenarConfigurator(const PlenarConfigurator&) = delete;
  PlenarConfigurator& operator=(const PlenarConfigurator&) = delete;

  std::vector<std::pair<std::string, std::string>> GetNetworkIfConfig() override;
  std::string GetStringConfig(const std::string& key) override;
  unsigned int GetUIntConfig(const std::string& key, ParamType type) override;
  int GetIntConfig(const std::string& key) override;
  bool WasLastGetSuccessful() const override;

 private:
  void Load();

  std::string path_;
  std::shared_ptr<PlenarConfiguratorImpl> impl_;  // empty until a verified payload was loaded
  bool loaded_ = false;
};

}  // namespace plenar

#endif
