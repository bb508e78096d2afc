/*
 * Builds the provisioning of one daemon from its configuration and drives it. Configure reads and
 * checks the ports, the multicast addresses, the retry interval and the exchange limits. For each
 * named interface it then creates one client and one server that share a single codec, and wires
 * the server's first successful announcement to that client. Start, Stop and Shutdown take the
 * servers first and then the clients, in the order they were configured. When at least one server
 * exists, the handler registers with the cache so that a change of the local collection reaches
 * every server.
 */
#include "ProvisioningHandlerImpl.h"

#include <type_traits>

#include "DOZLogging.h"
#include "InputValidation.h"
#include "PeerAddresses.h"

namespace plenar {

using doz_logging::DOZLogging;

ProvisioningHandlerImpl::ProvisioningHandlerImpl(uint32_t firstAnnouncementPeriodMs)
    : firstAnnouncementPeriodMs_(firstAnnouncementPeriodMs), logger_("ProvisioningHandlerImpl") {}

ProvisioningHandlerImpl::~ProvisioningHandlerImpl() {
  // cache_ is set only when the listener was registered; removing it before the vectors are
  // cleared keeps the cache from calling the lambda that walks servers_ while its servers are
  // being destroyed.
  if (cache_ != nullptr) {
    cache_->SetLocalCollectionListener(nullptr);
  }
  clients_.clear();
  servers_.clear();
}

void ProvisioningHandlerImpl::Start() {
  // Servers run first; a client does not fetch before its own server has announced once, so this
  // order lets fetching begin as early as possible.
  for (auto& server : servers_) server->Run();
  for (auto& client : clients_) client->Run();
}

void ProvisioningHandlerImpl::Stop() {
  for (auto& server : servers_) server->Stop();
  for (auto& client : clients_) client->Stop();
}

void ProvisioningHandlerImpl::Shutdown() {
  for (auto& server : servers_) server->Shutdown();
  for (auto& client : clients_) client->Shutdown();
}

bool ProvisioningHandlerImpl::Configure(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                                        std::shared_ptr<PlenarConfiguratorIf> configurator,
                                        std::shared_ptr<thread_handler::ThreadHandler> threadHandler) {
  // Each pair holds an interface name and the TCP address that interface's server binds to.
  const std::vector<std::pair<std::string, std::string>> interfaces = configurator->GetNetworkIfConfig();
  if (interfaces.empty()) {
    // A computer without network-config simply exchanges no collections.
    DOZLogging::LogInfo(
        logger_.SubLog("No interfaces configured, cannot start manifest provisioning sockets"));
    return true;
  }
  const auto codec = std::make_shared<ProtocolHandler>();

  const unsigned long maxMessageSize =
      configurator->GetUIntConfig("max-collection-message-size", PlenarConfiguratorIf::kMandatory);
  // A zero is only logged; configuration goes on and passes the zero to every client.
  if (maxMessageSize == 0) {
    DOZLogging::LogWarning(logger_.SubLog("Maximum collection message size is 0"));
  }
  // Read signed, so that a negative port is out of range rather than no value at all.
  const int udpPort = configurator->GetIntConfig("udp-port");
  // For example, -1 and 70000 are both rejected, while 0 passes. Returning false here happens
  // before any client or server exists, so nothing is left half built.
  if (udpPort < 0 || static_cast<unsigned int>(udpPort) > MAX_PORT) {
    DOZLogging::LogWarning(logger_.SubLog("UDP Port out of range"));
    return false;
  }
  const int tcpPort = configurator->GetIntConfig("tcp-port");
  if (tcpPort < 0 || static_cast<unsigned int>(tcpPort) > MAX_PORT) {
    DOZLogging::LogWarning(logger_.SubLog("TCP Port out of range"));
    return false;
  }
  const std::string senderAddress = FormatIpv6(configurator->GetStringConfig("udp-multicast-sender-address"));
  // An empty sender address is only logged here; the combined check further down then skips every
  // interface.
  if (senderAddress.empty()) {
    DOZLogging::LogWarning(logger_.SubLog("UDP multicast sender address is empty"));
  }
  int senderPriority = static_cast<int>(
      configurator->GetUIntConfig("udp-multicast-sender-priority", PlenarConfiguratorIf::kOptional));
  // An absent optional priority becomes -1, so that it stays distinct from a configured 0 when it
  // reaches the server's socket configuration.
  if (!configurator->WasLastGetSuccessful()) {
    senderPriority = -1;
  }
  const std::string receiverAddress =
      FormatIpv6(configurator->GetStringConfig("udp-multicast-receiver-address"));
  const std::string group = FormatIpv6(configurator->GetStringConfig("udp-multicast-group"));
  if (group.empty()) {
    DOZLogging::LogWarning(logger_.SubLog("UDP multicast group is empty"));
  }
  unsigned int retryInterval =
      configurator->GetUIntConfig("provisioning-retry-interval", PlenarConfiguratorIf::kMandatory);
  // A zero, however it comes about, becomes the 200 ms default, so the clients' and servers' retry
  // waits are never zero.
  if (retryInterval == 0) {
    retryInterval = DEFAULT_RETRY_INTERVAL_MS;
  }
  const int clientPriority = configurator->GetIntConfig("provisioning-client-priority");
  // Set through the class, before any client of this handler exists, from the bounds that
  // ReadLimits returns.
  ProvisioningClient::SetLimits(ReadLimits(*configurator));
  const std::string networkConfig = configurator->GetStringConfig("network-config");

  // Like the case of no interfaces, this counts as a successful configuration that exchanges
  // nothing: no client or server is created and no listener is registered.
  if (group.empty() || receiverAddress.empty() || senderAddress.empty()) {
    DOZLogging::LogWarning(logger_.SubLog(
        "Provisioning configuration skipped: error with udp-multicast configuration parameter(s)"));
    return true;
  }
  for (const auto& entry : interfaces) {
    const std::string& interfaceName = entry.first;
    const std::string& tcpAddress = entry.second;
    DOZLogging::LogDebug(logger_.SubLog("Initializing interface: " + interfaceName));
    // An unnamed interface gets neither a client nor a server.
    if (interfaceName.empty()) {
      continue;
    }
    // For example, name "plenar" and interface "eth0" give "plenar-eth0"; the client and server
    // then add "-client" and "-server" to it.
    const std::string instance = name + "-" + interfaceName;
    auto client = std::make_unique<ProvisioningClient>(
        instance, cache,
        UdpMulticastClientSocketConfig{static_cast<uint16_t>(udpPort), receiverAddress, group, interfaceName},
        codec, threadHandler, maxMessageSize, static_cast<unsigned short>(tcpPort), retryInterval,
        clientPriority);
    std::vector<std::string> rejected;
    // Uses only the network-config entries that belong to this interface; any entry that cannot be
    // read as an IPv6 address or prefix lands in rejected.
    TrustList trust(TrustList::EntriesFromNetworkConfig(networkConfig, interfaceName), rejected);
    for (const std::string& entry : rejected) {
      DOZLogging::LogWarning(logger_.SubLog("Trusted peer '" + entry + "' of interface " + interfaceName +
                                            " is no IPv6 address or prefix; left out"));
    }
    if (!trust.Empty()) {
      DOZLogging::LogInfo(logger_.SubLog("Collections are taken on " + interfaceName +
                                         " only from the peers of its trust list"));
    } else if (!rejected.empty()) {
      // A list meant to restrict must not turn into "anyone" because none of its entries could be read.
      DOZLogging::LogError(logger_.SubLog("No entry of the trust list of " + interfaceName +
                                          " could be read; collections are taken from no peer there"));
      // "::/128" covers only the unspecified address, so the list stays non-empty yet matches no
      // real peer.
      trust = TrustList({"::/128"}, rejected);
    }
    client->SetTrustList(std::move(trust));
    std::vector<std::string> serverAddresses;
    // Every configured interface's TCP address, this interface's own included, is handed to each
    // client.
    for (const auto& configured : interfaces) serverAddresses.push_back(configured.second);
    client->SetServerAddresses(serverAddresses);
    // The server's callback reaches the client through this raw pointer; clients_ owns the client,
    // so the client must outlive the server's announcing thread.
    ProvisioningClient* announced = client.get();
    clients_.push_back(std::move(client));
    servers_.push_back(std::make_unique<ProvisioningServer>(
        instance, cache,
        UdpMulticastServerSocketConfig{static_cast<uint16_t>(udpPort), senderAddress, group, interfaceName,
                                       senderPriority},
        codec, threadHandler,
        TcpSocketConfig{tcpAddress, static_cast<unsigned int>(tcpPort), interfaceName,
                        "ProvisioningServer-" + interfaceName + "-"},
        retryInterval, [announced] { announced->UdpBroadcastMsgSent(); }, firstAnnouncementPeriodMs_));
  }
  // Registered only once all servers exist, which is why the listener can read servers_ without a
  // lock.
  if (!servers_.empty()) {
    cache_ = cache;
    cache_->SetLocalCollectionListener([this] {
      for (auto& server : servers_) server->LocalCollectionChanged();
    });
  }
  return true;
}

ProvisioningLimits ProvisioningHandlerImpl::ReadLimits(PlenarConfiguratorIf& configurator) {
  // Starts from the defaults of ProvisioningLimits; a key overrides a field only when the read
  // succeeded and the value is above 0.
  ProvisioningLimits limits;
  const auto read = [&configurator](const char* key, auto& value) {
    const unsigned int configured = configurator.GetUIntConfig(key, PlenarConfiguratorIf::kOptional);
    if (configurator.WasLastGetSuccessful() && configured > 0) {
      // The value is a reference, so remove_reference_t yields the field's own type, and each
      // limit keeps the type it has.
      value = static_cast<std::remove_reference_t<decltype(value)>>(configured);
    }
  };
  read("provisioning-max-peers-per-interface", limits.peersPerInterface);
  read("provisioning-max-remote-collections", limits.remoteCollections);
  read("provisioning-max-fetches-per-interface", limits.fetchesPerInterface);
  read("provisioning-min-transfer-rate", limits.minTransferRate);
  // The interval is read through a plain unsigned int because the limit holds a millisecond
  // duration; 0 leaves the default, and 1500 becomes 1500 ms.
  unsigned int interval = 0;
  read("provisioning-fetch-interval", interval);
  if (interval > 0) limits.fetchInterval = std::chrono::milliseconds(interval);
  DOZLogging::LogInfo(logger_.SubEntry()
                      << "Peers kept: " << std::to_string(limits.peersPerInterface) << " per interface, "
                      << std::to_string(limits.remoteCollections)
                      << " in all; fetches at once per interface: "
                      << std::to_string(limits.fetchesPerInterface) << "; one fetch per peer every "
                      << std::to_string(limits.fetchInterval.count()) << " ms; least transfer rate "
                      << std::to_string(limits.minTransferRate) << " bytes/s");
  return limits;
}

}  // namespace plenar
