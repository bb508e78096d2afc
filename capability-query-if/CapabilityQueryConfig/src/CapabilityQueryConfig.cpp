/*
 * Loads the two client settings from an optional INI file into the object and keeps the default or
 * earlier value for anything absent or invalid. The constructor stores the defaults and then calls
 * LoadConfiguration. LoadConfiguration resolves the path and returns early when the file cannot be
 * opened. Otherwise it lets IniFileReader fill a map that already holds both keys, then hands each
 * value to TakeSocketName or TakeCacheSize, which either store it or log why not. The getters only
 * return the stored fields, so a reload affects later calls only.
 */
#include "CapabilityQueryConfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "BrimorRoot.h"
#include "DOZLogging.h"

namespace capability_query_if {

using doz_logging::DOZLogging;

namespace {

const char* const kConfigurationFile = "/var/run/doz/config/capability-query-if/capability-query.ini";
const char* const kSocketNameKey = "capability-query-socket-name";
const char* const kCacheSizeKey = "capability-query-cache-size";

// Decimal int with leading blanks and a sign allowed and trailing text ignored; false when no digit
// starts the number or it is outside the int range.
bool ParseLeadingInt(const std::string& text, int& number) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale ERANGE left by earlier code
  // would wrongly reject a good number.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  // end == begin means no digit was consumed, as for "letters". The explicit int bounds catch
  // "99999999999" where long is 64 bits and strtol itself reports no ERANGE.
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    return false;
  }
  number = static_cast<int>(value);
  return true;
}

}  // namespace

CapabilityQueryConfig::CapabilityQueryConfig()
    : socketName_("PlnrCapabilityQueryIf"), cacheSize_(100), logger_("CapabilityQueryConfig") {
  LoadConfiguration();
}

CapabilityQueryConfig::~CapabilityQueryConfig() = default;

void CapabilityQueryConfig::LoadConfiguration() {
  // Both keys start as empty strings, which the Take methods read as "not set", so a key the file
  // lacks reads as empty rather than being inserted on lookup.
  auto settings = std::make_shared<std::unordered_map<std::string, std::string>>();
  (*settings)[kSocketNameKey] = "";
  (*settings)[kCacheSizeKey] = "";
  const std::string path = brimor_root::ResolvePath(kConfigurationFile);
  DOZLogging::LogInfo(logger_.SubEntry() << "Reading configuration file from " << path);
  // The temporary stream only tests that the file can be opened and is closed again at the end of
  // the statement.
  if (!std::ifstream(path).is_open()) {
    // The file is optional: most systems run with the defaults, and a client library must not warn about
    // that in every program that opens it.
    DOZLogging::LogInfo(logger_.SubEntry()
                        << "Configuration file " << path << " doesn't exist, using default configuration");
    // Returning here leaves the stored values untouched, so after a reload a removed file keeps
    // the values of the previous file.
    return;
  }
  iniFileReader_.ReadIniFile(path, settings);
  TakeSocketName((*settings)[kSocketNameKey]);
  TakeCacheSize((*settings)[kCacheSizeKey]);
}

void CapabilityQueryConfig::TakeSocketName(const std::string& value) {
  // Rejects an empty value, any "." or "/", and more than 100 characters. The warning prints the
  // kept value, which on a reload is the current one rather than the default.
  if (value.empty() || value.find_first_of("./") != std::string::npos ||
      value.size() > static_cast<std::size_t>(MAX_SOCKET_NAME_SIZE)) {
    DOZLogging::LogWarning(logger_.SubEntry()
                           << "Configuration parameter \"" << kSocketNameKey
                           << "\" not found, invalid or too long. Using default: " << socketName_);
    return;
  }
  socketName_ = value;
}

void CapabilityQueryConfig::TakeCacheSize(const std::string& value) {
  if (value.empty()) {
    DOZLogging::LogWarning(logger_.SubEntry() << "Configuration parameter \"" << kCacheSizeKey
                                              << "\" not found from INI file. Using default: " << cacheSize_);
    return;
  }
  int number = 0;
  // Only the leading number counts: "12abc" gives 12, while "letters" fails and the error does not
  // show the value.
  if (!ParseLeadingInt(value, number)) {
    DOZLogging::LogError(logger_.SubEntry() << "Invalid configuration parameter value for " << kCacheSizeKey);
    return;
  }
  // There is no lower bound, so 0 and -5 are stored as given.
  if (number > MAX_CQ_CACHE_SIZE) {
    DOZLogging::LogWarning(logger_.SubEntry()
                           << "Configuration parameter \"" << kCacheSizeKey
                           << "\" is too big. Using maximum allowed value: " << MAX_CQ_CACHE_SIZE);
    number = MAX_CQ_CACHE_SIZE;
  }
  cacheSize_ = number;
}

std::string CapabilityQueryConfig::GetCapabilityQuerySocketName() const { return socketName_; }

int CapabilityQueryConfig::GetCapabilityQueryCacheSize() const { return cacheSize_; }

}  // namespace capability_query_if
