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
#include "AliasList.h"
#include "AliasQueryProtocolIf.h"
#include "AliasQueryProvider.h"
#include "BrimorRoot.h"
#include "ConfigHandler.h"
#include "DOZLogging.h"
#include "DescriptorLimit.h"
#include "DynamicCollection.h"
#include "Noment.h"
#include "NomentConstants.h"
#include "StaticCollection.h"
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

// `noment --check-config`: the settings and the static collection as a start would read them; the causes
// of problems are the daemon's own log lines on standard error, the summary goes to standard output.
int CheckConfig() {
  DOZLogging::InitLogging(noment::LOGGING_CONTEXT_ID, doz_logging::kWarning);
  noment::ConfigHandler settings;
  settings.Initialize();
  const std::string path = settings.GetStaticCollectionFile(noment::STATIC_COLLECTION_FILE_KEY);
  std::printf("settings %s: static collection %s\n", noment::SETTINGS_FILE,
              path.empty() ? "(none)" : path.c_str());
  auto list = std::make_shared<noment::AliasList>();
  const bool loaded = path.empty() || noment::StaticCollection(list).UpdateFromFile(path);
  DOZLogging::FlushLogs();
  if (!loaded) {
    std::printf("static collection %s: not valid; noment would not start\n", path.c_str());
    return 1;
  }
  const std::string fallback = list->DefaultDomain();
  std::printf("default domain: %s\n", fallback.empty() ? "(none)" : fallback.c_str());
  for (const noment::AliasListItem& alias : list->Entries()) {
    std::printf("  (%d,%d,%d) %s\n", alias.pid, static_cast<int>(alias.uid), static_cast<int>(alias.gid),
                alias.domain.c_str());
  }
  return 0;
}

// Handles the command line before anything starts. Returns the exit status, or -1 to run the daemon.
int HandleArguments(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string argument = argv[1];
  if (argc == 2 && (argument == "--help" || argument == "-h")) {
    std::printf(
        "Usage: noment [--help | --version | --check-config]\n"
        "The alias daemon: tells which domain a local process acts under, from a signed static collection\n"
        "and aliases registered at run time. It takes no arguments to run; its settings file is\n"
        "/data/target/etc/adaptive/brimor/noment/noment.ini (below $BRIMOR_ROOT when set).\n"
        "SIGTERM stops it; SIGHUP is ignored.\n"
        "--check-config reads the settings and verifies the static collection, prints what would be\n"
        "loaded and exits with 0 when all is well, 1 otherwise, without opening any socket.\n");
    return 0;
  }
  if (argc == 2 && argument == "--version") {
    std::printf("noment %s\n", noment::NOMENT_VERSION);
    return 0;
  }
  if (argc == 2 && argument == "--check-config") {
    return CheckConfig();
  }
  std::fprintf(stderr, "noment: unknown argument \"%s\"; see noment --help\n", argument.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int handled = HandleArguments(argc, argv);
  if (handled >= 0) return handled;
  // Info, as plenar: one line per change and per refusal; per-connection plumbing is at debug.
  DOZLogging::InitLogging(noment::LOGGING_CONTEXT_ID, doz_logging::kInfo);
  DOZLogging::LogInfo("noment starting");
  // Both sockets at their connection limits, three descriptors per connection, and some to spare.
  brimor_socket::RaiseDescriptorLimit(3 * (noment::AliasQueryProvider::kConnectionLimits.total +
                                           noment::DynamicCollection::kConnectionLimits.total) +
                                      256);
  CreateRunTimeDirectory();
  auto queryConnector = std::make_shared<brimor_socket::UnixStreamServerConnector>(
      noment::AliasQueryProtocolIf::ALIAS_QUERY_SOCKET, -1, noment::ALIAS_QUERY_CONNECTOR_NAME, false);
  auto dynamicConnector = std::make_shared<brimor_socket::UnixStreamServerConnector>(
      noment::AliasDynamicCollectionProtocolIf::ALIAS_DYNAMIC_COLLECTION_SOCKET, -1,
      noment::DYNAMIC_COLLECTION_CONNECTOR_NAME, false);
  {
    noment::Noment daemon(queryConnector, dynamicConnector);
    daemon.Start();
  }
  return 0;
}
