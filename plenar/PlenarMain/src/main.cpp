// Entry of the manifest daemon: wires the components together, runs until termination, stops in order.
#include <cerrno>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "AdminServer.h"
#include "BrimorRoot.h"
#include "CapabilityQueryHandler.h"
#include "CapabilityQueryProtocol.h"
#include "CheckConfig.h"
#include "DOZLogging.h"
#include "DescriptorLimit.h"
#include "ExchangeStatus.h"
#include "FileUtils.h"
#include "ManifestCacheIf.h"
#include "Plenar.h"
#include "PlenarAdministration.h"
#include "PlenarConfigurator.h"
#include "PlenarConstants.h"
#include "ProcessLifecycleManager.h"
#include "ProvisioningClient.h"
#include "ProvisioningHandler.h"
#include "ThreadHandler.h"
#include "UnixStreamServerConnector.h"
#include "UpdateNotifier.h"
#include "UpdateNotifierImpl.h"

using doz_logging::DOZLogging;

namespace {

const std::string kSocketNameKey = "capability-query-socket-name";
const std::string kLocalCollectionPathKey = "local-collection-path";

// The configured socket name without its leading blanks, or the default one when that name is empty,
// would leave the run-time directory ("." or "/") or names a directory there.
std::string CapabilityQuerySocketPath(plenar::PlenarConfiguratorIf& configurator) {
  const std::string prefix = plenar::PLENAR_RUN_DIRECTORY + "/";
  std::string name = configurator.GetStringConfig(kSocketNameKey);
  name.erase(0, name.find_first_not_of(' '));
  if (name.empty() || name.find_first_of("./") != std::string::npos ||
      file_utils::CheckDirectoryPermissions(brimor_root::ResolvePath(prefix + name)) == 0) {
    DOZLogging::LogWarning("Empty or invalid Capability Query socket name. Using default.");
    name = plenar::DEFAULT_CAPABILITY_QUERY_SOCKET_NAME;
  }
  return prefix + name;
}

// Creates `path` and its missing parents (mode 0755: every local program may reach the sockets inside).
void CreateDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      DOZLogging::LogError("Cannot create the run-time directory " + part);
      return;
    }
    if (slash == std::string::npos) return;
  }
}

// What the daemon runs. Its destructor stops whatever was started, the later started first, on every way
// out of Run, so the shutdown is said once.
struct Daemon {
  std::shared_ptr<plenar::UpdateNotifier> notifier;
  std::shared_ptr<thread_handler::ThreadHandler> threadHandler;
  std::shared_ptr<plenar::Plenar> core;
  bool coreStarted = false;
  std::unique_ptr<plenar::CapabilityQueryHandler> queryHandler;
  bool serving = false;
  std::unique_ptr<plenar::ProcessLifecycleManager> lifecycle;
  std::unique_ptr<plenar::PlenarAdministration> administration;
  std::unique_ptr<admin_socket::AdminServer> adminServer;
  std::unique_ptr<plenar::ProvisioningHandler> provisioning;
  bool provisioningStarted = false;
  bool ranToTheEnd = false;  // started fully and stopped by a signal

  Daemon() = default;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() {
    if (serving) {
      // Already stopped after a SIGTERM; stopping again changes nothing.
      queryHandler->StopServer();
      queryHandler->WaitUntilStopped();
    }
    if (adminServer) adminServer->Stop();
    if (coreStarted) core->Stop();
    if (provisioningStarted) provisioning->Shutdown();
    if (notifier) notifier->Stop();
    if (threadHandler) threadHandler->Stop();
    if (ranToTheEnd) DOZLogging::LogInfo("plenar program exit");
  }
};

int Run() {
  // A question answered by the SQL statements (before the decision index exists) builds and frees SQLite
  // temporary tables; with the default threshold the heap is handed back to the kernel after each one.
  mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  // Info by default: one decision line per query; the per-connection plumbing is debug (BRIMOR_LOG_LEVEL).
  DOZLogging::InitLogging("PLxx", doz_logging::kInfo);
  DOZLogging::EnableBackgroundWriting();  // a decision line per query must not cost a system call
  DOZLogging::LogInfo("Plenar starting");
  // The query and notification sockets at their connection limits, three descriptors per connection, plus
  // the provisioning servers, databases and files.
  brimor_socket::RaiseDescriptorLimit(3 * (plenar::CapabilityQueryHandler::kConnectionLimits.total +
                                           plenar::UpdateNotifierImpl::kConnectionLimits.total) +
                                      1024);

  auto configurator = std::make_shared<plenar::PlenarConfigurator>();
  if (!configurator->WasLastGetSuccessful()) {
    DOZLogging::LogError("No valid configuration file found. Shutting down plenar.");
    return 1;
  }
  const std::string domain = configurator->GetStringConfig("domain");
  if (domain.empty()) {
    DOZLogging::LogError("Domain is not configured in plenar configuration file. Shutting down plenar.");
    return 1;
  }
  configurator->GetNetworkIfConfig();
  if (!configurator->WasLastGetSuccessful()) {
    DOZLogging::LogError(
        "Incomplete network configuration in plenar configuration file. Shutting down plenar.");
    return 1;
  }
  const std::string socketPath = CapabilityQuerySocketPath(*configurator);
  CreateDirectories(brimor_root::ResolvePath(plenar::PLENAR_RUN_DIRECTORY));

  Daemon daemon;
  daemon.notifier = std::make_shared<plenar::UpdateNotifier>(nullptr);
  daemon.notifier->Start();
  daemon.threadHandler = std::make_shared<thread_handler::ThreadHandler>();
  daemon.core = std::make_shared<plenar::Plenar>(daemon.notifier, configurator, daemon.threadHandler);
  // The connector resolves the system path below BRIMOR_ROOT itself.
  auto connector = std::make_shared<brimor_socket::UnixStreamServerConnector>(
      socketPath, -1, "CapabilityQueryHandler", false);
  daemon.queryHandler = std::make_unique<plenar::CapabilityQueryHandler>(daemon.core, connector, configurator,
                                                                         daemon.threadHandler);
  daemon.notifier->AddCallback(daemon.queryHandler.get());
  // SIGHUP reloads the local collection, as a reload request over the query socket does.
  const std::string localCollectionPath = configurator->GetStringConfig(kLocalCollectionPathKey);
  std::shared_ptr<plenar::Plenar> core = daemon.core;
  daemon.lifecycle = std::make_unique<plenar::ProcessLifecycleManager>(
      *daemon.queryHandler, core->GetManifestCacheIf(), [core, localCollectionPath] {
        DOZLogging::LogInfo("Reloading the local collection on SIGHUP");
        core->ProcessLocalCollection(localCollectionPath);
      });

  if (!core->Start()) {
    DOZLogging::LogInfo("plenar startup aborted");
    return 0;
  }
  daemon.coreStarted = true;
  daemon.administration =
      std::make_unique<plenar::PlenarAdministration>(plenar::PlenarAdministration::Sources{
          BRIMOR_VERSION, core, &daemon.queryHandler->Statistics(), &plenar::ProvisioningClient::LastFetches,
          &plenar::ProvisioningClient::Statistics, &plenar::ExchangeStatus::All});
  daemon.adminServer = std::make_unique<admin_socket::AdminServer>(
      plenar::PLENAR_ADMIN_SOCKET, "PlenarAdmin",
      [administration = daemon.administration.get()](const admin_socket::AdminServer::Request& request) {
        return administration->Handle(request);
      });
  daemon.adminServer->Start();  // the daemon serves its clients without it; ready is reported after it
  daemon.serving = daemon.queryHandler->StartServer();
  if (!daemon.serving) {
    DOZLogging::LogError("plenar startup aborted: the query server cannot start");
    return 1;
  }
  daemon.lifecycle->Initialize();

  daemon.provisioning = std::make_unique<plenar::ProvisioningHandler>();
  if (!daemon.provisioning->Configure("plenar." + domain, core->GetManifestCacheIf(), configurator,
                                      daemon.threadHandler)) {
    DOZLogging::LogError("plenar startup aborted due to configuration error");
    return 1;
  }
  core->ProcessLocalCollection(localCollectionPath);
  // Not earlier: until the first processing has ended, databases rebuilt at start-up hold an empty local
  // collection, and peers would take its announcement as the withdrawal of all of this computer's manifests.
  daemon.provisioning->Start();
  daemon.provisioningStarted = true;
  configurator.reset();

  // Until SIGTERM (through the lifecycle manager) stops the query server; the daemon stops on the way out.
  daemon.queryHandler->WaitUntilStopped();
  daemon.ranToTheEnd = true;
  return 0;
}

// Handles the command line before anything starts. Returns the exit status, or -1 to run the daemon.
int HandleArguments(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string argument = argv[1];
  if (argc == 2 && (argument == "--help" || argument == "-h")) {
    std::printf(
        "Usage: plenar [--help | --version | --check-config]\n"
        "The manifest daemon: verifies and stores the applications' signed manifests, answers capability\n"
        "queries on its UNIX-domain socket and exchanges manifest collections with the other computers.\n"
        "It takes no arguments to run; everything comes from its configuration file\n"
        "/data/target/etc/adaptive/brimor/plenar/plenar.mose (below $BRIMOR_ROOT when set).\n"
        "SIGTERM stops it; SIGHUP reloads the local collection.\n"
        "--check-config reads and verifies the configuration and the local collection, prints what would\n"
        "be loaded and exits with 0 when all is well, 1 otherwise, without opening any socket or store.\n");
    return 0;
  }
  if (argc == 2 && argument == "--version") {
    std::printf("plenar %s\n", BRIMOR_VERSION);
    return 0;
  }
  if (argc == 2 && argument == "--check-config") {
    return plenar::CheckConfig();
  }
  std::fprintf(stderr, "plenar: unknown argument \"%s\"; see plenar --help\n", argument.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int handled = HandleArguments(argc, argv);
  if (handled >= 0) return handled;
  const int status = Run();
  DOZLogging::FlushLogs();  // every record is out before the process ends
  return status;
}
