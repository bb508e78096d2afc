/*
 * Builds a read-only index from DecisionTables and answers action, service-offering,
 * security-level and listing queries from it. Every structure holds ids from one string pool, so
 * the constructor's order matters. Applications are ranked first, so that each domain text maps to
 * runs of ranks. Then address-to-name groups are built, and client and server rows are grouped per
 * application and folded into postings that map a key tuple to ascending ranks. A query resolves
 * its domain to those rank runs and asks the postings whether any rank falls inside them. Listings
 * walk the rows directly, either in stored order or per application.
 */
#include "DecisionIndex.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <numeric>
#include <tuple>
#include <utility>

#include "PolicyRules.h"

namespace plenar {
namespace {

using capability_query_if::SecurityLevel;

// The query methods also compare pool Find results with this value to reject a text the pool does
// not hold.
constexpr uint32_t ANY = 0;  // service, resource or port key of "any"; action key of ",all,"
// A server filter with this port selects rows on every port.
constexpr uint16_t ANY_PORT_FILTER = 0xFFFF;

// Calls `element` for each element that LIKE '%,' || a || ',%' can find in a stored list: those with a
// comma on both sides.
template <typename Element>
void ForEachEnclosedElement(std::string_view actions, Element element) {
  // Only text between two commas counts: ",read,write," yields "read" then "write", "read,write"
  // yields nothing and ",," yields one empty element.
  std::size_t start = actions.find(',');
  while (start != std::string_view::npos) {
    const std::size_t end = actions.find(',', start + 1);
    if (end == std::string_view::npos) break;
    element(actions.substr(start + 1, end - start - 1));
    // The closing comma of one element is the opening comma of the next.
    start = end;
  }
}

// Only a mask with exactly one bit maps to a level: 0b100 gives confidential, while 0 or 0b011
// gives unknown.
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

// Clearing the lowest set bit leaves something only when a second bit exists: 0b110 & 0b101 =
// 0b100, so true, and 0 gives false.
bool HasSeveralLevels(unsigned levels) { return (levels & (levels - 1)) != 0; }

// Orders texts as if each were read from its last character to its first: texts ending alike sort together,
// so every set "ends with '.' + d" is a run of neighbours.
bool ReversedLess(std::string_view a, std::string_view b) {
  // Compares from the last character backwards, so "b.c" and "a.b.c" agree on all three shared
  // characters.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 1; i <= common; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[a.size() - i]);
    const unsigned char y = static_cast<unsigned char>(b[b.size() - i]);
    if (x != y) return x < y;
  }
  // When one text ends the other, the shorter sorts first, so "b.c" precedes "a.b.c".
  return a.size() < b.size();
}

// Swapping with an empty vector frees the capacity as well, which clear() would keep.
template <typename T>
void Release(std::vector<T>& values) {
  std::vector<T>().swap(values);
}

}  // namespace

DecisionIndex::DecisionIndex(DecisionTables tables) {
  // Ids and positions are 32-bit and UINT32_MAX must stay unused, so larger tables are refused
  // with the one exception type the constructor documents.
  if (tables.applications.size() >= UINT32_MAX || tables.clients.size() >= UINT32_MAX ||
      tables.servers.size() >= UINT32_MAX || tables.domains.size() >= UINT32_MAX)
    throw std::bad_alloc();
  // The pool moves in first because every later step reads or interns texts in it.
  pool_ = std::move(tables.pool);
  IndexApplications(tables);
  IndexAddresses(tables);
  // Domains are no longer read once the address groups are built, so their memory is freed before
  // the larger client and server passes.
  Release(tables.domains);
  IndexClients(tables);
  IndexServers(tables);
  // Applications are released only now, because PositionOf reads them while clients and servers
  // are indexed.
  Release(tables.applications);
  // Fit runs after IndexClients has interned its action elements, the last step that adds texts.
  pool_.Fit();
  // Looked up after all interning; when a text is absent, the member holds whatever Find returns
  // for a missing text.
  emptyText_ = pool_.Find("");
  allActions_ = pool_.Find(policy_rules::kAllActions);
}

// Requires tables.applications sorted by id for lower_bound. Consecutive rows of one application
// hit the cached position without a search.
int32_t DecisionIndex::PositionOf(const DecisionTables& tables, int64_t applicationId) {
  const auto& applications = tables.applications;
  if (lastPosition_ >= 0 && applications[lastPosition_].id == applicationId) return lastPosition_;
  const auto found =
      std::lower_bound(applications.begin(), applications.end(), applicationId,
                       [](const DecisionTables::Application& a, int64_t id) { return a.id < id; });
  if (found == applications.end() || found->id != applicationId) return -1;
  lastPosition_ = static_cast<int32_t>(found - applications.begin());
  return lastPosition_;
}

// Takes the text as an offset and length into the pool buffer, so many suffix keys share the one
// stored FQN. It returns 1 + the position in domainKeys_, and a new key starts with both runs
// empty.
uint32_t DecisionIndex::DomainKeyFor(uint32_t offset, uint32_t length) {
  const std::string_view text = pool_.Buffer().substr(offset, length);
  const uint32_t hash = DecisionSlots::HashText(text);
  uint32_t key = domainSlots_.Find(hash, [&](uint32_t k) {
    const DomainKey& other = domainKeys_[k - 1];
    return pool_.Buffer().substr(other.offset, other.length) == text;
  });
  if (key == DecisionSlots::NONE) {
    domainKeys_.push_back({offset, length, 0, 0, 0, 0});
    key = static_cast<uint32_t>(domainKeys_.size());
    domainSlots_.Insert(hash, key);
  }
  return key;
}

// Returns null when no FQN equals the text or ends with "." and the text.
const DecisionIndex::DomainKey* DecisionIndex::FindDomain(std::string_view domain) const {
  const uint32_t key = domainSlots_.Find(DecisionSlots::HashText(domain), [&](uint32_t k) {
    const DomainKey& other = domainKeys_[k - 1];
    return pool_.Buffer().substr(other.offset, other.length) == domain;
  });
  return key == DecisionSlots::NONE ? nullptr : &domainKeys_[key - 1];
}

void DecisionIndex::IndexApplications(const DecisionTables& tables) {
  const auto& applications = tables.applications;
  const uint32_t count = static_cast<uint32_t>(applications.size());
  applicationFqns_.resize(count);
  for (uint32_t a = 0; a < count; ++a) applicationFqns_[a] = applications[a].fqn;
  rankApplication_.resize(count);
  std::iota(rankApplication_.begin(), rankApplication_.end(), 0u);
  std::sort(rankApplication_.begin(), rankApplication_.end(), [this](uint32_t a, uint32_t b) {
    return ReversedLess(pool_.View(applicationFqns_[a]), pool_.View(applicationFqns_[b]));
  });
  // The reservations only estimate an FQN plus one suffix per application; the vectors still grow
  // past them.
  domainKeys_.reserve(count * 2);
  domainSlots_.Reserve(count * 2);
  // In rank order, every key's applications arrive as one run: each key keeps its first rank and the last.
  for (uint32_t rank = 0; rank < count; ++rank) {
    const uint32_t application = rankApplication_[rank];
    const std::string_view fqn = pool_.View(applicationFqns_[application]);  // no Intern while it is used
    const uint32_t offset = pool_.Offset(applicationFqns_[application]);
    // The reference is used before the next DomainKeyFor call, whose push_back may reallocate
    // domainKeys_.
    DomainKey& exact = domainKeys_[DomainKeyFor(offset, static_cast<uint32_t>(fqn.size())) - 1];
    // Runs only grow, so first == end means this is the key's first rank.
    if (exact.exactFirst == exact.exactEnd) exact.exactFirst = rank;
    exact.exactEnd = rank + 1;
    // Each dot yields the text after it: "a.b.c" at offset 10 gives "b.c" (offset 12, length 3)
    // and "c" (offset 14, length 1). The reversed rank order keeps every FQN ending in ".c"
    // contiguous.
    for (std::size_t dot = fqn.find('.'); dot != std::string_view::npos; dot = fqn.find('.', dot + 1)) {
      const uint32_t key =
          DomainKeyFor(offset + static_cast<uint32_t>(dot + 1), static_cast<uint32_t>(fqn.size() - dot - 1));
      DomainKey& suffix = domainKeys_[key - 1];
      if (suffix.suffixFirst == suffix.suffixEnd) suffix.suffixFirst = rank;
      suffix.suffixEnd = rank + 1;
    }
  }
  domainKeys_.shrink_to_fit();
  domainSlots_.Fit();
}

// Relies on tables.domains arriving sorted by address, since a new group starts only when the
// address changes.
void DecisionIndex::IndexAddresses(const DecisionTables& tables) {
  for (const DecisionTables::Domain& domain : tables.domains) {
    const uint32_t address = domain.address;
    // Read in (address, name) order: an address's names are neighbours, in name order.
    if (addresses_.empty() || addresses_.back().address != address) {
      // firstName is the number of names stored so far, the start of this address's names.
      addresses_.push_back({address, static_cast<uint32_t>(addressDomains_.size())});
      // The slot stores the 1-based position, so DecisionSlots::NONE never names an address.
      addressSlots_.Insert(DecisionSlots::HashText(pool_.View(address)),
                           static_cast<uint32_t>(addresses_.size()));
    }
    addressDomains_.push_back(domain.name);
  }
  addresses_.shrink_to_fit();
  addressDomains_.shrink_to_fit();
  addressSlots_.Fit();
}

// Counting sort example: rows of applications [1,0,1] with two applications give counts [0,1,2],
// starts [0,1,3] and byApplication [1,0,2]. Rows keep their relative order within each
// application.
template <typename Row>
void DecisionIndex::GroupByApplication(const std::vector<Row>& rows, std::size_t applications,
                                       std::vector<uint32_t>& first, std::vector<uint32_t>& byApplication) {
  first.assign(applications + 1, 0);
  for (const Row& row : rows) ++first[row.application + 1];
  for (std::size_t a = 1; a <= applications; ++a) first[a] += first[a - 1];
  byApplication.resize(rows.size());
  std::vector<uint32_t> next(first.begin(), first.end() - 1);
  for (uint32_t r = 0; r < rows.size(); ++r) byApplication[next[rows[r].application]++] = r;
}

void DecisionIndex::IndexClients(DecisionTables& tables) {
  clients_.reserve(tables.clients.size());
  for (const DecisionTables::Client& client : tables.clients) {
    const int32_t application = PositionOf(tables, client.applicationId);
    if (application < 0) continue;  // the statements join with Applications: such a row never counts
    clients_.push_back({static_cast<uint32_t>(application), client.service, client.protocol, client.resource,
                        client.actions});
  }
  Release(tables.clients);
  clients_.shrink_to_fit();

  // The grantable elements of each distinct action list, ",all," adding the ANY marker.
  std::vector<std::pair<uint32_t, uint32_t>> listElements(pool_.Count() + 1, {0, 0});
  std::vector<uint32_t> elements;
  for (const ClientRow& row : clients_) {
    std::pair<uint32_t, uint32_t>& list = listElements[row.actions];
    // A non-zero end marks a list as expanded, so each distinct action list is split only once.
    if (list.second != 0) continue;
    list.first = static_cast<uint32_t>(elements.size());
    const std::string actions = pool_.Text(row.actions);  // a copy: interning may move the pool
    ForEachEnclosedElement(actions,
                           [&](std::string_view element) { elements.push_back(pool_.Intern(element)); });
    // The ",all," list also gets the ANY element, so one key matches any queried action.
    if (actions == policy_rules::kAllActions) elements.push_back(ANY);
    // Stored as end + 1, so that a list without elements is marked as seen too.
    list.second = static_cast<uint32_t>(elements.size()) + 1;
  }

  const std::size_t applications = applicationFqns_.size();
  GroupByApplication(clients_, applications, clientsFirst_, clientsByApplication_);
  for (std::size_t application = 0; application < applications; ++application) {
    // The comparison reads the texts, so the order is the texts' order whatever ids they received.
    std::sort(clientsByApplication_.begin() + clientsFirst_[application],
              clientsByApplication_.begin() + clientsFirst_[application + 1], [this](uint32_t a, uint32_t b) {
                const ClientRow& x = clients_[a];
                const ClientRow& y = clients_[b];
                return std::make_tuple(pool_.View(x.service), pool_.View(x.protocol), pool_.View(x.resource),
                                       pool_.View(x.actions)) <
                       std::make_tuple(pool_.View(y.service), pool_.View(y.protocol), pool_.View(y.resource),
                                       pool_.View(y.actions));
              });
  }

  const uint32_t mqtt = pool_.Find(policy_rules::kMqtt);
  // Walking applications in rank order gives each posting key its ranks in ascending order.
  for (uint32_t rank = 0; rank < applications; ++rank) {
    const uint32_t application = rankApplication_[rank];
    for (uint32_t i = clientsFirst_[application]; i < clientsFirst_[application + 1]; ++i) {
      const ClientRow& row = clients_[clientsByApplication_[i]];
      const std::pair<uint32_t, uint32_t>& list = listElements[row.actions];
      // The loop stops before second - 1 because second stores the end plus one.
      for (uint32_t e = list.first; e + 1 < list.second; ++e) {
        grants_.Add({row.service, row.protocol, row.resource, elements[e]}, rank);
        // MQTT actions other than messaging are granted whatever service and resource the query names.
        if (row.protocol == mqtt) grants_.Add({ANY, row.protocol, ANY, elements[e]}, rank);
      }
    }
  }
  // Sealed once every grant is added and before any query reads grants_.
  grants_.Seal();
}

void DecisionIndex::IndexServers(DecisionTables& tables) {
  servers_.reserve(tables.servers.size());
  std::vector<std::pair<uint32_t, unsigned>> levels;
  levels.reserve(tables.servers.size());
  for (const DecisionTables::Server& server : tables.servers) {
    const uint32_t service = server.service;
    // The level of a service name counts every row, with or without application.
    levels.emplace_back(service, 1u << server.level);
    const int32_t application = PositionOf(tables, server.applicationId);
    if (application < 0) continue;
    servers_.push_back(
        {static_cast<uint32_t>(application), service, server.protocol, server.port, server.level});
  }
  Release(tables.servers);
  servers_.shrink_to_fit();
  // After sorting, equal service ids are neighbours and their masks are ORed: levels 0 and 2 on
  // one service give 0b101.
  std::sort(levels.begin(), levels.end());
  for (const auto& level : levels) {
    if (!serviceLevels_.empty() && serviceLevels_.back().first == level.first) {
      serviceLevels_.back().second |= level.second;
    } else {
      serviceLevels_.push_back(level);
    }
  }
  serviceLevels_.shrink_to_fit();

  const std::size_t applications = applicationFqns_.size();
  GroupByApplication(servers_, applications, serversFirst_, serversByApplication_);
  for (std::size_t application = 0; application < applications; ++application) {
    std::sort(serversByApplication_.begin() + serversFirst_[application],
              serversByApplication_.begin() + serversFirst_[application + 1], [this](uint32_t a, uint32_t b) {
                const ServerRow& x = servers_[a];
                const ServerRow& y = servers_[b];
                return std::make_tuple(pool_.View(x.service), pool_.View(x.protocol), x.port, x.level) <
                       std::make_tuple(pool_.View(y.service), pool_.View(y.protocol), y.port, y.level);
              });
  }

  for (uint32_t rank = 0; rank < applications; ++rank) {
    const uint32_t application = rankApplication_[rank];
    for (uint32_t i = serversFirst_[application]; i < serversFirst_[application + 1]; ++i) {
      const ServerRow& row = servers_[serversByApplication_[i]];
      // A query's port 0 means any port; other ports are keyed shifted by one.
      offers_.Add({row.service, row.protocol, ANY, 0}, rank);
      offers_.Add({row.service, row.protocol, row.port + 1u, 0}, rank);
    }
  }
  offers_.Seal();
}

// The slot value is 1-based; the names end where the next address's names start, or at the end of
// addressDomains_ for the last address.
std::vector<std::string> DecisionIndex::DomainsForAddress(const std::string& canonicalAddress) const {
  const uint32_t address = addressSlots_.Find(DecisionSlots::HashText(canonicalAddress), [&](uint32_t k) {
    return pool_.View(addresses_[k - 1].address) == canonicalAddress;
  });
  if (address == DecisionSlots::NONE) return {};
  const uint32_t first = addresses_[address - 1].firstName;
  const uint32_t end = address < addresses_.size() ? addresses_[address].firstName
                                                   : static_cast<uint32_t>(addressDomains_.size());
  std::vector<std::string> names;
  names.reserve(end - first);
  for (uint32_t n = first; n < end; ++n) names.push_back(pool_.Text(addressDomains_[n]));
  return names;
}

// Tests the exact-FQN run and the suffix run separately, since they are two separate rank ranges.
bool DecisionIndex::AnySelected(const DecisionPostings& postings, const DecisionPostings::Key& key,
                                const DomainKey& domain) {
  const uint32_t k = postings.Find(key);
  return k != DecisionSlots::NONE && (postings.AnyIn(k, domain.exactFirst, domain.exactEnd) ||
                                      postings.AnyIn(k, domain.suffixFirst, domain.suffixEnd));
}

bool DecisionIndex::IsActionAllowed(const capability_query_if::QueryAction& query) const {
  const DomainKey* domain = FindDomain(query.domain);
  if (domain == nullptr) return false;
  const uint32_t protocol = pool_.Find(query.protocol);
  // A protocol the pool lacks can match no row.
  if (protocol == ANY) return false;
  const uint32_t action = pool_.Find(query.action);
  // These actions ignore the query's service and resource, so only the ANY/ANY keys added for MQTT
  // rows are consulted. The ANY action key covers ",all," rows.
  if (!policy_rules::ComparesServiceAndResource(query.protocol, query.action)) {
    return (action != ANY && AnySelected(grants_, {ANY, protocol, ANY, action}, *domain)) ||
           AnySelected(grants_, {ANY, protocol, ANY, ANY}, *domain);
  }
  const uint32_t service = pool_.Find(query.service);
  if (service == ANY) return false;
  // The query's resource, and for a named resource also the rows without one (they grant every resource).
  const uint32_t resources[2] = {pool_.Find(query.resource), query.resource.empty() ? ANY : emptyText_};
  for (const uint32_t resource : resources) {
    if (resource == ANY) continue;
    if ((action != ANY && AnySelected(grants_, {service, protocol, resource, action}, *domain)) ||
        AnySelected(grants_, {service, protocol, resource, ANY}, *domain))
      return true;
  }
  return false;
}

bool DecisionIndex::IsServiceOfferingAllowed(const capability_query_if::QueryService& query) const {
  const DomainKey* domain = FindDomain(query.domain);
  if (domain == nullptr) return false;
  const uint32_t service = pool_.Find(query.service);
  const uint32_t protocol = pool_.Find(query.protocol);
  if (service == ANY || protocol == ANY) return false;
  // Port 0 maps to the any-port key and port 80 maps to key 81, matching how IndexServers posted
  // them.
  const uint32_t port = query.port == 0 ? ANY : query.port + 1u;
  return AnySelected(offers_, {service, protocol, port, 0}, *domain);
}

SecurityLevel DecisionIndex::SecurityLevelOfService(const std::string& service) const {
  const uint32_t id = pool_.Find(service);
  // Each id occurs once after the merge, and (id, 0) sorts before it, so lower_bound lands on that
  // id when present.
  const auto found = std::lower_bound(serviceLevels_.begin(), serviceLevels_.end(), std::make_pair(id, 0u));
  if (id == DecisionStringPool::NONE || found == serviceLevels_.end() || found->first != id)
    return capability_query_if::kSecurityLevelUnknown;
  return SingleLevel(found->second);
}

// Scans the application's server rows linearly and ORs the bits of those on the port.
unsigned DecisionIndex::LevelsOnPort(uint32_t application, uint16_t port) const {
  unsigned levels = 0;
  for (uint32_t i = serversFirst_[application]; i < serversFirst_[application + 1]; ++i) {
    const ServerRow& server = servers_[serversByApplication_[i]];
    if (server.port == port) levels |= 1u << server.level;
  }
  return levels;
}

SecurityLevel DecisionIndex::SecurityLevelAtAddress(const std::string& canonicalAddress,
                                                    uint16_t port) const {
  const uint32_t address = addressSlots_.Find(DecisionSlots::HashText(canonicalAddress), [&](uint32_t k) {
    return pool_.View(addresses_[k - 1].address) == canonicalAddress;
  });
  if (address == DecisionSlots::NONE) return capability_query_if::kSecurityLevelUnknown;
  const uint32_t end = address < addresses_.size() ? addresses_[address].firstName
                                                   : static_cast<uint32_t>(addressDomains_.size());
  unsigned levels = 0;
  for (uint32_t n = addresses_[address - 1].firstName; n < end; ++n) {
    for (const uint32_t application : ApplicationsOf(pool_.View(addressDomains_[n]))) {
      levels |= LevelsOnPort(application, port);
      // Once two bits are set, no further row can bring the mask back to one level, so the scan
      // stops.
      if (HasSeveralLevels(levels)) return capability_query_if::kSecurityLevelUnknown;
    }
  }
  // No server on the port leaves the mask at 0, which gives unknown.
  return SingleLevel(levels);
}

// The exact and suffix runs cannot overlap, because an FQN equal to d is shorter than anything
// ending in "." plus d. Sorting turns rank order into application Id order.
std::vector<uint32_t> DecisionIndex::ApplicationsOf(std::string_view domain) const {
  std::vector<uint32_t> selected;
  const DomainKey* key = FindDomain(domain);
  if (key == nullptr) return selected;
  selected.reserve((key->exactEnd - key->exactFirst) + (key->suffixEnd - key->suffixFirst));
  for (uint32_t rank = key->exactFirst; rank < key->exactEnd; ++rank)
    selected.push_back(rankApplication_[rank]);
  for (uint32_t rank = key->suffixFirst; rank < key->suffixEnd; ++rank)
    selected.push_back(rankApplication_[rank]);
  std::sort(selected.begin(), selected.end());
  return selected;
}

bool DecisionIndex::AppendClientCapabilities(
    const capability_query_if::ClientCapability& filter,
    std::vector<capability_query_if::ClientCapability>& result) const {
  // A named service or protocol no row holds selects nothing; a resource the rows do not hold still
  // selects the rows without one.
  const uint32_t service = filter.service.empty() ? ANY : pool_.Find(filter.service);
  const uint32_t protocol = filter.protocol.empty() ? ANY : pool_.Find(filter.protocol);
  if ((!filter.service.empty() && service == ANY) || (!filter.protocol.empty() && protocol == ANY))
    return true;
  // An unknown resource still lets rows with an empty resource through at the check below.
  const uint32_t resource = pool_.Find(filter.resource);
  // Wrapping the action in commas matches it only as a whole element, as LIKE '%,a,%' does.
  const std::string actionText = "," + filter.action + ",";
  const auto append = [&](const ClientRow& c) {
    if (service != ANY && c.service != service) return;
    if (protocol != ANY && c.protocol != protocol) return;
    if (!filter.resource.empty() && c.resource != resource && c.resource != emptyText_) return;
    // A ",all," row matches any action filter.
    if (!filter.action.empty() && c.actions != allActions_ &&
        pool_.View(c.actions).find(actionText) == std::string_view::npos)
      return;
    result.push_back({pool_.Text(applicationFqns_[c.application]), pool_.Text(c.protocol),
                      pool_.Text(c.service), pool_.Text(c.resource), pool_.Text(c.actions)});
  };
  // Without a domain, rows are listed in clients_ order, which is rowid order.
  if (filter.domain.empty()) {
    for (const ClientRow& row : clients_) append(row);
    return true;
  }
  // With a domain, applications come in Id order, and each application's rows come in the sorted
  // UNIQUE order.
  for (const uint32_t application : ApplicationsOf(filter.domain)) {
    for (uint32_t i = clientsFirst_[application]; i < clientsFirst_[application + 1]; ++i)
      append(clients_[clientsByApplication_[i]]);
  }
  return true;
}

bool DecisionIndex::AppendServerCapabilities(
    const capability_query_if::ServerCapability& filter,
    std::vector<capability_query_if::ServerCapability>& result) const {
  const uint32_t service = filter.service.empty() ? ANY : pool_.Find(filter.service);
  const uint32_t protocol = filter.protocol.empty() ? ANY : pool_.Find(filter.protocol);
  if ((!filter.service.empty() && service == ANY) || (!filter.protocol.empty() && protocol == ANY))
    return true;
  // Converted once here; it is compared with the stored level only when the filter names a level.
  const int64_t level = policy_rules::SecurityLevelNumber(filter.securityLevel);
  const auto append = [&](const ServerRow& s) {
    if (service != ANY && s.service != service) return;
    if (protocol != ANY && s.protocol != protocol) return;
    if (filter.port != ANY_PORT_FILTER && s.port != filter.port) return;
    if (filter.securityLevel != capability_query_if::kSecurityLevelAny && s.level != level) return;
    result.push_back({pool_.Text(applicationFqns_[s.application]), pool_.Text(s.protocol),
                      pool_.Text(s.service), s.port, static_cast<SecurityLevel>(s.level)});
  };
  // The listing order is the same as for clients: rowid without a domain, otherwise application Id
  // and then the sorted row order.
  if (filter.domain.empty()) {
    for (const ServerRow& row : servers_) append(row);
    return true;
  }
  for (const uint32_t application : ApplicationsOf(filter.domain)) {
    for (uint32_t i = serversFirst_[application]; i < serversFirst_[application + 1]; ++i)
      append(servers_[serversByApplication_[i]]);
  }
  return true;
}

}  // namespace plenar
