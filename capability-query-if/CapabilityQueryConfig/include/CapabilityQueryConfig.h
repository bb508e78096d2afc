// Client-side settings of the capability query socket, read from
// "/var/run/doz/config/capability-query-if/capability-query.ini" (taken below BRIMOR_ROOT when that is
// set): the name of the daemon's query socket and the size of a client's query cache.
//
// A missing file or key keeps the default with a warning; a bad value keeps the current value with a
// warning (socket name) or an error (cache size). Nothing fails. Every message begins with
// "CapabilityQueryConfig: ". Not safe for concurrent LoadConfiguration calls on one object.
#ifndef CAPABILITY_QUERY_IF_CAPABILITY_QUERY_CONFIG_H
#define CAPABILITY_QUERY_IF_CAPABILITY_QUERY_CONFIG_H

#include <string>

#include "DOZSubLogger.h"
#include "IniFileReader.h"

namespace capability_query_if {

class CapabilityQueryConfig {
 public:
  static constexpr int MAX_SOCKET_NAME_SIZE = 100;
  static constexpr int MAX_CQ_CACHE_SIZE = 1000;

  // Sets the defaults ("PlnrCapabilityQueryIf", 100) and reads the file.
  CapabilityQueryConfig();
  ~CapabilityQueryConfig();

  // Reads the file again; values it does not set validly stay as they are.
  void LoadConfiguration();

  // A name without "." or "/", 1 to 100 characters long.
  std::string GetCapabilityQuerySocketName() const;
  // At most 1000; zero and negative numbers are passed on as the file gives them.
  int GetCapabilityQueryCacheSize() const;

 private:
  void TakeSocketName(const std::string& value);
  void TakeCacheSize(const std::string& value);

  std::string socketName_;
  ini_file_reader::IniFileReader iniFileReader_;
  int cacheSize_;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace capability_query_if

#endif
