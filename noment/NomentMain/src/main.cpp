// Entry of the alias daemon: opens both server sockets, runs the daemon until the platform ends it.
// Run without arguments it always exits 0, also after a configuration error; --help and --version answer
// and exit before anything starts.
#include <cerrno>
#include <cstdio>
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

// Handles the command line before anything starts. Returns the exit status, or -1 to run the daemon.
int HandleArguments(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string argument = argv[1];
  if (argc == 2 && (argument == "--help" || argument == "-h")) {
    std::printf(
        "Usage: noment [--help | --version]\n"
        "The alias daemon: tells which domain a local process acts under, from a signed static collection\n"
        "and aliases registered at run time. It takes no arguments to run; its settings file is\n"
        "/data/target/etc/adaptive/brimor/noment/noment.ini (below $BRIMOR_ROOT when set).\n"
        "SIGTERM stops it; SIGHUP is ignored.\n");
    return 0;
  }
  if (argc == 2 && argument == "--version") {
    std::printf("noment %s (brimor %s)\n", noment::NOMENT_VERSION, BRIMOR_VERSION);
    return 0;
  }
  std::fprintf(stderr, "noment: unknown argument \"%s\"; see noment --help\n", argument.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int handled = HandleArguments(argc, argv);
  if (handled >= 0) return handled;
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
