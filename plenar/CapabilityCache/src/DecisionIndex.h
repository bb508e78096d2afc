// An immutable in-memory index of the capability tables that answers every policy question exactly as the
// cache's SQL statements do (CapabilityStatements.h), in a few hash look-ups instead of a table scan:
//
// - the domain rule "FQN equals d, or FQN LIKE '%.' || d" is one look-up in a map of every FQN and one in a
//   map of every suffix that follows a "." of an FQN;
// - a grant (domain key, service, protocol, resource, action) is one look-up in a flat hash set, which also
//   holds the "any service, any resource" grants of MQTT rows and an "all" marker for ",all," rows;
// - listings walk the rows in the order the statements' query plans return them: rowid order without a
//   domain filter, else application Id order and, per application, the order of the table's UNIQUE index.
//
// The index is built from DecisionTables, whose checks keep every value within what this model covers
// (lower-case names of [a-z0-9_.-], integer ports and levels 0..2, no NUL). Callers pass query values
// validated and lower-cased as the cache does before it builds a statement.
//
// Threads: immutable once constructed; any number of threads may query one index at once.
#ifndef PLENAR_CAPABILITY_CACHE_DECISION_INDEX_H
#define PLENAR_CAPABILITY_CACHE_DECISION_INDEX_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CapabilityQueryTypes.h"
#include "DecisionKeySet.h"
#include "DecisionNameMap.h"
#include "DecisionTables.h"

namespace plenar {

class DecisionIndex {
 public:
  // Takes the tables over. Throws std::bad_alloc only.
  explicit DecisionIndex(DecisionTables tables);
  DecisionIndex(const DecisionIndex&) = delete;
  DecisionIndex& operator=(const DecisionIndex&) = delete;

  std::size_t ApplicationCount() const { return tables_.applications.size(); }

  // The domain names registered for a canonical IPv6 address, in DomainName order.
  std::vector<std::string> DomainsForAddress(const std::string& canonicalAddress) const;

  // `action.domain` is a domain name or FQN (an address already resolved).
  bool IsActionAllowed(const capability_query_if::QueryAction& action) const;
  // `service.domain` is a domain name or FQN; port 0 means any port.
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const;
  // The level every server of the service name has; -1 when none or several.
  capability_query_if::SecurityLevel SecurityLevelOfService(const std::string& service) const;
  // The level every server on `port` of the applications in a domain of the address has (the domain rule
  // of PolicyRules); -1 when none or several.
  capability_query_if::SecurityLevel SecurityLevelAtAddress(const std::string& canonicalAddress,
                                                            uint16_t port) const;

  // Append the rows matching the filter's non-empty members to `result`, in the statements' order.
  // Always true: the index has no read that can fail (the same shape as SqlAnswers).
  bool AppendClientCapabilities(const capability_query_if::ClientCapability& filter,
                                std::vector<capability_query_if::ClientCapability>& result) const;
  bool AppendServerCapabilities(const capability_query_if::ServerCapability& filter,
                                std::vector<capability_query_if::ServerCapability>& result) const;

 private:
  struct Application {
    std::vector<uint32_t> domainKeys;  // its FQN's key and the key of every suffix after a "."
    std::vector<uint32_t> clients;     // rows of tables_.clients, in UNIQUE index order
    std::vector<uint32_t> servers;     // rows of tables_.servers, in UNIQUE index order
  };

  void IndexApplications();
  void IndexClients();
  void IndexServers();
  uint32_t Intern(std::string_view text);
  uint32_t Symbol(std::string_view text) const;  // 0 when unknown
  // The application's position, or -1 when no application has the Id. Rows come grouped by
  // application, so the last answer is tried first.
  int32_t PositionOf(int64_t applicationId);
  void AddDomainKey(DecisionNameMap& keys, std::string_view name, uint32_t application);
  // The domain keys `domain` selects (exact FQN first, then suffix); 0 where there is none.
  void FindDomainKeys(const std::string& domain, uint32_t keys[2]) const;
  // Applications selected by `domain`, ascending.
  std::vector<uint32_t> ApplicationsOf(const std::string& domain) const;
  // Bit mask of the levels (bit n for level n) of the application's servers on `port`.
  unsigned LevelsOnPort(uint32_t application, uint16_t port) const;

  DecisionTables tables_;
  std::vector<Application> applications_;   // parallel to tables_.applications
  std::vector<int32_t> clientApplication_;  // per client row, its application or -1 (no such Id)
  std::vector<int32_t> serverApplication_;  // per server row, likewise
  // Domain keys (numbered from 1) of every FQN and of every text after a "." of an FQN, and the
  // applications each selects, ascending.
  DecisionNameMap exactKeys_;
  DecisionNameMap suffixKeys_;
  std::vector<std::vector<uint32_t>> keyApplications_;  // [key - 1]
  // Address -> 1 + position in addressDomains_, whose lists are in name order.
  DecisionNameMap addresses_;
  std::vector<std::vector<std::string_view>> addressDomains_;
  // Service name -> 1 + position in serviceLevels_ (bit n for level n; every server row, orphans too).
  DecisionNameMap services_;
  std::vector<unsigned> serviceLevels_;
  DecisionNameMap symbols_;  // views into tables_, which never changes after construction
  uint32_t nextSymbol_ = 1;  // 0 stands for "any" (service, resource) or ",all," (action)
  DecisionKeySet grants_;
  DecisionKeySet offers_;
  int32_t lastPosition_ = -1;  // of PositionOf, while building
};

}  // namespace plenar

#endif
