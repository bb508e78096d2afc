// Entry of the alias daemon: opens both server sockets, runs the daemon until the platform ends it.
// Always exits 0, also after a configuration error.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "AliasDynamicCollectionProtocolIf.h"
#include "AliasQueryProtocolIf.h"
#include "AliasQueryProvider.h"
#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "DescriptorLimit.h"
#include "DynamicCollection.h"
#include "Noment.h"
#include "NomentConstants.h"
#include "UnixStreamServerConnector.h"

namespace {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

// Creates the run-time directory and its missing parents with mode 0755 (never wider, whatever the
// umask): whoever may write there could replace the socket files.
void CreateRunTimeDirectory() {
  const std::string path = brimor_root::ResolvePath(noment::RUN_TIME_DIRECTORY);
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      DOZLogging::LogError(DOZLogEntry("Cannot create the run-time directory ")
                           << part << ": " << std::strerror(errno));
      return;
    }
    if (slash == std::string::npos) return;
  }
}

}  // namespace

int main() {
  DOZLogging::InitLogging(noment::LOGGING_CONTEXT_ID);
  DOZLogging::LogInfo("noment starting");
  // Both sockets at their connection limits, three descriptors per connection, and some to spare.
  brimor_socket::RaiseDescriptorLimit(3 * (noment::AliasQueryProvider::kConnectionLimits.total +
                                           noment::DynamicCollection::kConnectionLimits.total) +
                                      256);
  CreateRunTimeDirectory();
  auto queryConnector = std::make_shared<brimor_socket::UnixStreamServerConnector>(
      noment::AliasQueryProtocolIf::ALIAS_QUERY_SOCKET, -1, noment::ALIAS_QUERY_CONNECTOR_NAME, true);
  auto dynamicConnector = std::make_shared<brimor_socket::UnixStreamServerConnector>(
      noment::AliasDynamicCollectionProtocolIf::ALIAS_DYNAMIC_COLLECTION_SOCKET, -1,
      noment::DYNAMIC_COLLECTION_CONNECTOR_NAME, true);
  {
    noment::Noment daemon(queryConnector, dynamicConnector);
    daemon.Start();
  }
  return 0;
}
