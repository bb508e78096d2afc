/*
 * Loads the daemon's settings by asking the INI reader for the wanted keys only. Each key that
 * comes back with a value is copied into settings_; the others are logged as errors.
 * GetStaticCollectionFile reads that map later and returns "" for any key that was not copied.
 */
#include "ConfigHandler.h"

#include <memory>

#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "IniFileReader.h"
#include "NomentConstants.h"

namespace noment {

using doz_logging::DOZLogging;

void ConfigHandler::Initialize() {
  static const doz_logging::DOZSubLogger logger("ConfigHandler");
  // Wanted-keys mode: every other key of the file is ignored.
  auto wanted = std::make_shared<std::unordered_map<std::string, std::string>>();
  (*wanted)[STATIC_COLLECTION_FILE_KEY] = "";
  ini_file_reader::IniFileReader().ReadIniFile(brimor_root::ResolvePath(SETTINGS_FILE), wanted, true);
  for (const auto& setting : *wanted) {
    // The placeholder stays empty when the key or the file is missing, so an empty value, a
    // missing key and a missing file are all treated as undefined.
    if (setting.second.empty()) {
      DOZLogging::LogError(logger.SubEntry()
                           << setting.first << " path was not defined in the noment.ini file");
    } else {
      settings_[setting.first] = setting.second;
    }
  }
}

std::string ConfigHandler::GetStaticCollectionFile(const std::string& key) const {
  const auto found = settings_.find(key);
  return found == settings_.end() ? std::string() : found->second;
}

}  // namespace noment
