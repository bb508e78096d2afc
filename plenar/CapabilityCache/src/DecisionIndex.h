// An immutable in-memory index of the capability tables that answers every policy question exactly as the
// cache's SQL statements do (CapabilityStatements.h), in a few hash look-ups instead of a table scan:
//
// - every text is stored once in a string pool, and rows are tuples of its 32-bit ids;
// - applications are ranked by their FQN read backwards, so that the applications a domain selects by the
//   rule "FQN equals d, or FQN LIKE '%.' || d" are two runs of consecutive ranks, found by one look-up of d;
// - a grant (service, protocol, resource, action) is stored once with the ascending ranks of the
//   applications that have it, so "does an application of the domain have it" is a look-up and a binary
//   search, whether the domain selects one application or thousands; the grants include the "any service,
//   any resource" ones of MQTT rows and an "all" marker for ",all," rows, and the offers work alike;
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
#include <utility>
#include <vector>

#include "CapabilityQueryTypes.h"
#include "DecisionPostings.h"
#include "DecisionSlots.h"
#include "DecisionStringPool.h"
#include "DecisionTables.h"

namespace plenar {

class DecisionIndex {
 public:
  // Consumes the tables: the index keeps none of their strings. Throws std::bad_alloc only.
  explicit DecisionIndex(DecisionTables tables);
  DecisionIndex(const DecisionIndex&) = delete;
  DecisionIndex& operator=(const DecisionIndex&) = delete;

  std::size_t ApplicationCount() const { return applicationFqns_.size(); }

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
  // The applications a domain text selects: those whose FQN is the text, and those whose FQN ends with
  // "." and the text, each a run of ranks [first, end) (empty when first == end).
  struct DomainKey {
    uint32_t offset;  // the text, in pool_.Buffer()
    uint32_t length;
    uint32_t exactFirst;
    uint32_t exactEnd;
    uint32_t suffixFirst;
    uint32_t suffixEnd;
  };
  struct ClientRow {
    uint32_t application;
    uint32_t service;
    uint32_t protocol;
    uint32_t resource;
    uint32_t actions;
  };
  struct ServerRow {
    uint32_t application;
    uint32_t service;
    uint32_t protocol;
    uint16_t port;
    int8_t level;
  };
  struct AddressKey {
    uint32_t address;    // pool id
    uint32_t firstName;  // into addressDomains_; the names end where the next address's start
  };

  void IndexApplications(const DecisionTables& tables);
  void IndexAddresses(const DecisionTables& tables);
  void IndexClients(DecisionTables& tables);
  void IndexServers(DecisionTables& tables);
  // Rows come grouped by application: the last answer is tried first. -1 when no application has the Id.
  int32_t PositionOf(const DecisionTables& tables, int64_t applicationId);
  // Groups rows by application (counting sort): `first` gets applications + 1 starts into `byApplication`.
  template <typename Row>
  static void GroupByApplication(const std::vector<Row>& rows, std::size_t applications,
                                 std::vector<uint32_t>& first, std::vector<uint32_t>& byApplication);
  uint32_t DomainKeyFor(uint32_t offset, uint32_t length);
  const DomainKey* FindDomain(std::string_view domain) const;
  // Whether an application `domain` selects has the grant or offer `key`.
  static bool AnySelected(const DecisionPostings& postings, const DecisionPostings::Key& key,
                          const DomainKey& domain);
  // Applications selected by `domain`, ascending.
  std::vector<uint32_t> ApplicationsOf(std::string_view domain) const;
  // Bit mask of the levels (bit n for level n) of the application's servers on `port`.
  unsigned LevelsOnPort(uint32_t application, uint16_t port) const;

  DecisionStringPool pool_;
  std::vector<uint32_t> applicationFqns_;       // pool ids, in Id order
  std::vector<uint32_t> rankApplication_;       // [rank] = application, ranked by FQN read backwards
  std::vector<DomainKey> domainKeys_;           // every FQN and every text after a "." of an FQN
  DecisionSlots domainSlots_;                   // 1 + position in domainKeys_, by the hash of the text
  std::vector<ClientRow> clients_;              // rows with an application, in rowid order
  std::vector<uint32_t> clientsFirst_;          // [application] = start of its rows in clientsByApplication_
  std::vector<uint32_t> clientsByApplication_;  // positions in clients_, per application in UNIQUE order
  std::vector<ServerRow> servers_;              // likewise
  std::vector<uint32_t> serversFirst_;
  std::vector<uint32_t> serversByApplication_;
  std::vector<AddressKey> addresses_;     // in address order
  DecisionSlots addressSlots_;            // 1 + position in addresses_, by the hash of the text
  std::vector<uint32_t> addressDomains_;  // pool ids, each address's in name order
  // (service pool id, bit n for level n), by id: every server row counts, orphans too.
  std::vector<std::pair<uint32_t, unsigned>> serviceLevels_;
  DecisionPostings grants_;  // (service, protocol, resource, action) -> application ranks
  DecisionPostings offers_;  // (service, protocol, port, 0) -> application ranks
  uint32_t emptyText_ = DecisionStringPool::NONE;   // the id of "", if stored
  uint32_t allActions_ = DecisionStringPool::NONE;  // the id of ",all,", if stored
  int32_t lastPosition_ = -1;                       // of PositionOf, while building
};

}  // namespace plenar

#endif
