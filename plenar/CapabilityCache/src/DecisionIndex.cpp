#include "DecisionIndex.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "PolicyRules.h"

namespace plenar {
namespace {

using capability_query_if::SecurityLevel;

constexpr uint32_t ANY = 0;  // service, resource or port key of "any"; action key of ",all,"
constexpr uint16_t ANY_PORT_FILTER = 0xFFFF;

// Calls `element` for each element that LIKE '%,' || a || ',%' can find in a stored list: those with a
// comma on both sides.
template <typename Element>
void ForEachEnclosedElement(std::string_view actions, Element element) {
  std::size_t start = actions.find(',');
  while (start != std::string_view::npos) {
    const std::size_t end = actions.find(',', start + 1);
    if (end == std::string_view::npos) break;
    element(actions.substr(start + 1, end - start - 1));
    start = end;
  }
}

SecurityLevel SingleLevel(unsigned levels) {
  switch (levels) {
    case 1u << 0:
      return capability_query_if::kSecurityLevelNone;
    case 1u << 1:
      return capability_query_if::kSecurityLevelAuthentic;
    case 1u << 2:
      return capability_query_if::kSecurityLevelConfidential;
    default:
      return capability_query_if::kSecurityLevelUnknown;
  }
}

bool HasSeveralLevels(unsigned levels) { return (levels & (levels - 1)) != 0; }

}  // namespace

DecisionIndex::DecisionIndex(DecisionTables tables) : tables_(std::move(tables)) {
  IndexApplications();
  IndexClients();
  IndexServers();
}

uint32_t DecisionIndex::Intern(std::string_view text) {
  const uint32_t symbol = symbols_.FindOrInsert(text, nextSymbol_);
  if (symbol == nextSymbol_) ++nextSymbol_;
  return symbol;
}

uint32_t DecisionIndex::Symbol(std::string_view text) const { return symbols_.Find(text); }

int32_t DecisionIndex::PositionOf(int64_t applicationId) {
  const auto& applications = tables_.applications;
  if (lastPosition_ >= 0 && applications[lastPosition_].id == applicationId) return lastPosition_;
  const auto found =
      std::lower_bound(applications.begin(), applications.end(), applicationId,
                       [](const DecisionTables::Application& a, int64_t id) { return a.id < id; });
  if (found == applications.end() || found->id != applicationId) return -1;
  lastPosition_ = static_cast<int32_t>(found - applications.begin());
  return lastPosition_;
}

void DecisionIndex::AddDomainKey(DecisionNameMap& keys, std::string_view name, uint32_t application) {
  const uint32_t key = keys.FindOrInsert(name, static_cast<uint32_t>(keyApplications_.size() + 1));
  if (key > keyApplications_.size()) keyApplications_.emplace_back();
  // Applications arrive in ascending order, and an FQN adds each of its suffixes once.
  keyApplications_[key - 1].push_back(application);
  applications_[application].domainKeys.push_back(key);
}

void DecisionIndex::IndexApplications() {
  const std::size_t count = tables_.applications.size();
  applications_.resize(count);
  exactKeys_.Reserve(count);
  suffixKeys_.Reserve(count * 2);
  keyApplications_.reserve(count * 2);
  for (uint32_t a = 0; a < count; ++a) {
    const std::string_view fqn = tables_.applications[a].fqn;
    AddDomainKey(exactKeys_, fqn, a);
    for (std::size_t dot = fqn.find('.'); dot != std::string_view::npos; dot = fqn.find('.', dot + 1)) {
      AddDomainKey(suffixKeys_, fqn.substr(dot + 1), a);
    }
  }
  for (const DecisionTables::Domain& domain : tables_.domains) {
    const uint32_t address =
        addresses_.FindOrInsert(domain.address, static_cast<uint32_t>(addressDomains_.size() + 1));
    if (address > addressDomains_.size()) addressDomains_.emplace_back();
    // Read in (address, name) order: each address's names stay in name order.
    addressDomains_[address - 1].push_back(domain.name);
  }
}

void DecisionIndex::IndexClients() {
  const auto& clients = tables_.clients;
  clientApplication_.assign(clients.size(), -1);
  grants_ = DecisionKeySet(clients.size() * 8);
  std::vector<uint32_t> actions;
  for (uint32_t row = 0; row < clients.size(); ++row) {
    const DecisionTables::Client& client = clients[row];
    const int32_t application = PositionOf(client.applicationId);
    if (application < 0) continue;  // the statements join with Applications: such a row never counts
    clientApplication_[row] = application;
    applications_[application].clients.push_back(row);

    const uint32_t service = Intern(client.service);
    const uint32_t protocol = Intern(client.protocol);
    const uint32_t resource = Intern(client.resource);
    actions.clear();
    ForEachEnclosedElement(client.actions,
                           [&](std::string_view element) { actions.push_back(Intern(element)); });
    if (client.actions == policy_rules::kAllActions) actions.push_back(ANY);
    const bool mqtt = client.protocol == policy_rules::kMqtt;
    for (const uint32_t key : applications_[application].domainKeys) {
      for (const uint32_t action : actions) {
        grants_.Insert({key, service, protocol, resource, action});
        // MQTT actions other than messaging are granted whatever service and resource the query names.
        if (mqtt) grants_.Insert({key, ANY, protocol, ANY, action});
      }
    }
  }
  for (Application& application : applications_) {
    std::sort(application.clients.begin(), application.clients.end(), [&clients](uint32_t a, uint32_t b) {
      const DecisionTables::Client& x = clients[a];
      const DecisionTables::Client& y = clients[b];
      return std::tie(x.service, x.protocol, x.resource, x.actions) <
             std::tie(y.service, y.protocol, y.resource, y.actions);
    });
  }
}

void DecisionIndex::IndexServers() {
  const auto& servers = tables_.servers;
  serverApplication_.assign(servers.size(), -1);
  offers_ = DecisionKeySet(servers.size() * 8);
  for (uint32_t row = 0; row < servers.size(); ++row) {
    const DecisionTables::Server& server = servers[row];
    // The level of a service name counts every row, with or without application.
    const uint32_t levels =
        services_.FindOrInsert(server.service, static_cast<uint32_t>(serviceLevels_.size() + 1));
    if (levels > serviceLevels_.size()) serviceLevels_.push_back(0);
    serviceLevels_[levels - 1] |= 1u << server.level;
    const int32_t application = PositionOf(server.applicationId);
    if (application < 0) continue;
    serverApplication_[row] = application;
    applications_[application].servers.push_back(row);

    const uint32_t service = Intern(server.service);
    const uint32_t protocol = Intern(server.protocol);
    for (const uint32_t key : applications_[application].domainKeys) {
      // A query's port 0 means any port; other ports are keyed shifted by one.
      offers_.Insert({key, service, protocol, ANY, 1});
      offers_.Insert({key, service, protocol, server.port + 1u, 1});
    }
  }
  for (Application& application : applications_) {
    std::sort(application.servers.begin(), application.servers.end(), [&servers](uint32_t a, uint32_t b) {
      const DecisionTables::Server& x = servers[a];
      const DecisionTables::Server& y = servers[b];
      return std::tie(x.service, x.protocol, x.port, x.level) <
             std::tie(y.service, y.protocol, y.port, y.level);
    });
  }
}

std::vector<std::string> DecisionIndex::DomainsForAddress(const std::string& canonicalAddress) const {
  const uint32_t address = addresses_.Find(canonicalAddress);
  if (address == DecisionNameMap::NONE) return {};
  const std::vector<std::string_view>& names = addressDomains_[address - 1];
  return std::vector<std::string>(names.begin(), names.end());
}

void DecisionIndex::FindDomainKeys(const std::string& domain, uint32_t keys[2]) const {
  keys[0] = exactKeys_.Find(domain);
  keys[1] = suffixKeys_.Find(domain);
}

bool DecisionIndex::IsActionAllowed(const capability_query_if::QueryAction& query) const {
  uint32_t keys[2];
  FindDomainKeys(query.domain, keys);
  if (keys[0] == 0 && keys[1] == 0) return false;
  const uint32_t protocol = Symbol(query.protocol);
  if (protocol == ANY) return false;
  const uint32_t action = Symbol(query.action);
  if (!policy_rules::ComparesServiceAndResource(query.protocol, query.action)) {
    for (const uint32_t key : keys) {
      if (key == 0) continue;
      if ((action != ANY && grants_.Contains({key, ANY, protocol, ANY, action})) ||
          grants_.Contains({key, ANY, protocol, ANY, ANY}))
        return true;
    }
    return false;
  }
  const uint32_t service = Symbol(query.service);
  if (service == ANY) return false;
  // The query's resource, and for a named resource also the rows without one (they grant every resource).
  const uint32_t resources[2] = {Symbol(query.resource), query.resource.empty() ? ANY : Symbol("")};
  for (const uint32_t key : keys) {
    if (key == 0) continue;
    for (const uint32_t resource : resources) {
      if (resource == ANY) continue;
      if ((action != ANY && grants_.Contains({key, service, protocol, resource, action})) ||
          grants_.Contains({key, service, protocol, resource, ANY}))
        return true;
    }
  }
  return false;
}

bool DecisionIndex::IsServiceOfferingAllowed(const capability_query_if::QueryService& query) const {
  uint32_t keys[2];
  FindDomainKeys(query.domain, keys);
  const uint32_t service = Symbol(query.service);
  const uint32_t protocol = Symbol(query.protocol);
  if (service == ANY || protocol == ANY) return false;
  const uint32_t port = query.port == 0 ? ANY : query.port + 1u;
  for (const uint32_t key : keys) {
    if (key != 0 && offers_.Contains({key, service, protocol, port, 1})) return true;
  }
  return false;
}

SecurityLevel DecisionIndex::SecurityLevelOfService(const std::string& service) const {
  const uint32_t levels = services_.Find(service);
  return levels == DecisionNameMap::NONE ? capability_query_if::kSecurityLevelUnknown
                                         : SingleLevel(serviceLevels_[levels - 1]);
}

unsigned DecisionIndex::LevelsOnPort(uint32_t application, uint16_t port) const {
  unsigned levels = 0;
  for (const uint32_t row : applications_[application].servers) {
    const DecisionTables::Server& server = tables_.servers[row];
    if (server.port == port) levels |= 1u << server.level;
  }
  return levels;
}

SecurityLevel DecisionIndex::SecurityLevelAtAddress(const std::string& canonicalAddress,
                                                    uint16_t port) const {
  const uint32_t address = addresses_.Find(canonicalAddress);
  if (address == DecisionNameMap::NONE) return capability_query_if::kSecurityLevelUnknown;
  unsigned levels = 0;
  for (const std::string_view domain : addressDomains_[address - 1]) {
    for (const uint32_t application : ApplicationsOf(std::string(domain))) {
      levels |= LevelsOnPort(application, port);
      if (HasSeveralLevels(levels)) return capability_query_if::kSecurityLevelUnknown;
    }
  }
  return SingleLevel(levels);
}

std::vector<uint32_t> DecisionIndex::ApplicationsOf(const std::string& domain) const {
  std::vector<uint32_t> selected;
  const uint32_t suffix = suffixKeys_.Find(domain);
  if (suffix != DecisionNameMap::NONE) selected = keyApplications_[suffix - 1];
  const uint32_t exact = exactKeys_.Find(domain);
  if (exact != DecisionNameMap::NONE) {
    const uint32_t application = keyApplications_[exact - 1].front();
    selected.insert(std::lower_bound(selected.begin(), selected.end(), application), application);
  }
  return selected;
}

bool DecisionIndex::AppendClientCapabilities(
    const capability_query_if::ClientCapability& filter,
    std::vector<capability_query_if::ClientCapability>& result) const {
  const std::string actionText = "," + filter.action + ",";
  const auto append = [&](uint32_t row, uint32_t application) {
    const DecisionTables::Client& c = tables_.clients[row];
    if (!filter.service.empty() && c.service != filter.service) return;
    if (!filter.protocol.empty() && c.protocol != filter.protocol) return;
    if (!filter.resource.empty() && c.resource != filter.resource && !c.resource.empty()) return;
    if (!filter.action.empty() && c.actions.find(actionText) == std::string::npos &&
        c.actions != policy_rules::kAllActions)
      return;
    result.push_back({tables_.applications[application].fqn, c.protocol, c.service, c.resource, c.actions});
  };
  if (filter.domain.empty()) {
    for (uint32_t row = 0; row < tables_.clients.size(); ++row) {
      if (clientApplication_[row] >= 0) append(row, static_cast<uint32_t>(clientApplication_[row]));
    }
    return true;
  }
  for (const uint32_t application : ApplicationsOf(filter.domain)) {
    for (const uint32_t row : applications_[application].clients) append(row, application);
  }
  return true;
}

bool DecisionIndex::AppendServerCapabilities(
    const capability_query_if::ServerCapability& filter,
    std::vector<capability_query_if::ServerCapability>& result) const {
  const int64_t level = policy_rules::SecurityLevelNumber(filter.securityLevel);
  const auto append = [&](uint32_t row, uint32_t application) {
    const DecisionTables::Server& s = tables_.servers[row];
    if (!filter.service.empty() && s.service != filter.service) return;
    if (!filter.protocol.empty() && s.protocol != filter.protocol) return;
    if (filter.port != ANY_PORT_FILTER && s.port != filter.port) return;
    if (filter.securityLevel != capability_query_if::kSecurityLevelAny && s.level != level) return;
    result.push_back({tables_.applications[application].fqn, s.protocol, s.service, s.port,
                      static_cast<SecurityLevel>(s.level)});
  };
  if (filter.domain.empty()) {
    for (uint32_t row = 0; row < tables_.servers.size(); ++row) {
      if (serverApplication_[row] >= 0) append(row, static_cast<uint32_t>(serverApplication_[row]));
    }
    return true;
  }
  for (const uint32_t application : ApplicationsOf(filter.domain)) {
    for (const uint32_t row : applications_[application].servers) append(row, application);
  }
  return true;
}

}  // namespace plenar
