// The capability cache on an in-memory SQLite database (schema version 2, image key "capability-cache").
// Messages begin with "CapabilityCache: ". Every value reaches SQLite as a bound parameter of a fixed
// statement (CapabilityStatements.h).
//
// Questions are answered by a decision index (DecisionIndex.h) built from the tables by
// RefreshDecisionIndex, and by the SQL statements only while none can be built. Writes leave the index in
// place: questions keep the policy of the last refresh until the next one publishes every write made since
// at once, so that no answer comes from half of a change. The index gives the statements' answers.
//
// Threads: all SQL runs on the one connection, which SQLite serialises; each operation is one statement
// string, and WriteAtomically holds the connection for a whole savepoint. Queries that the index answers take
// no lock at all (the index is swapped atomically). InitializeInMemoryDb and ImportDatabase REQUIRE that no
// other thread uses the cache meanwhile (start-up).
#ifndef PLENAR_CAPABILITY_CACHE_CAPABILITY_CACHE_H
#define PLENAR_CAPABILITY_CACHE_CAPABILITY_CACHE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Cache.h"
#include "CapabilityCacheIf.h"
#include "Mutex.h"
#include "PersistentFileStorageIf.h"

namespace plenar {

class DecisionIndex;

class CapabilityCache : public CapabilityCacheIf, public Cache {
 public:
  // Escape character of the LIKE patterns.
  static const char* const CHAR_ESCAPE;

  // Opens nothing; start-up imports or initialises the database.
  explicit CapabilityCache(std::shared_ptr<PersistentFileStorageIf> storage);
  ~CapabilityCache() override = default;

  bool InitializeInMemoryDb() override;
  std::string ImportDatabase() override;
  bool SaveDatabase() override;
  bool Vacuum() override;
  void SaveSyncMark(const std::string& mark) const override;

  bool InsertApplication(std::string fqn) override;
  bool InsertDomainName(std::string ipv6Address, std::string domainName) override;
  bool InsertServerCapability(plenar::ServerCapability capability) override;
  bool InsertClientCapability(plenar::ClientCapability capability) override;

  bool IsActionAllowed(const capability_query_if::QueryAction& action) const override;
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const override;
  capability_query_if::ECapabilityQueryStatus GetClientCapabilities(
      const capability_query_if::ClientCapability& filter,
      std::vector<capability_query_if::ClientCapability>& result) const override;
  capability_query_if::ECapabilityQueryStatus GetServerCapabilities(
      const capability_query_if::ServerCapability& filter,
      std::vector<capability_query_if::ServerCapability>& result) const override;
  capability_query_if::SecurityLevel GetSecurityLevel(
      const capability_query_if::QueryService& service) const override;

  std::vector<std::string> DomainsOf(const std::string& domain) const override;
  bool DeleteApplicationData(std::string fqn) override;
  bool WriteAtomically(const std::function<bool()>& write) override;

  void RefreshDecisionIndex() override EXCLUDES(rebuildMutex_, indexMutex_);
  // Whether a decision index currently answers.
  bool HasDecisionIndex() const;
  // Leaves the answers to the statements until the next RefreshDecisionIndex; tests and benchmarks call it
  // to compare the index with the statements.
  void DropDecisionIndex() EXCLUDES(indexMutex_);

  bool CreateTables() const override;

  // `text` with every `c` preceded by CHAR_ESCAPE; unchanged when it holds no `c`.
  static std::string GetEscapedString(const std::string& text, char c);

 private:
  // The key-taking import of the base stays reachable only through ImportDatabase().
  using Cache::ImportDatabase;

  // "domain" of a query as "IPv6 address or name" check; logs verbose on failure.

  // The domain names registered for an IPv6 address, from `index` when given; a text that is no IPv6
  // address is returned as the only element. Empty when the address has none or the lookup fails.
  std::vector<std::string> GetDomainsForIpv6Addr(const std::string& address,
                                                 const DecisionIndex* index) const;
  // 1 another application is still below `domain`, 0 none, -1 undetermined.
  int IsDomainInUse(const std::string& domain) const;
  bool DeleteDomain(const std::string& domain);

  std::shared_ptr<const DecisionIndex> CurrentIndex() const;
  // Every write calls it after its statement ran: the next refresh has something to publish.
  void CountWrite() EXCLUDES(indexMutex_);
  // `question` asked of the decision index when there is one, else of the SQL statements: both answer in
  // the same shape.
  template <typename Question>
  auto AskEither(const DecisionIndex* index, Question question) const;

  // Read with std::atomic_load, replaced with std::atomic_store under indexMutex_.
  std::shared_ptr<const DecisionIndex> index_;
  // Orders the writes' counts against the installation of a newly built index.
  mutable thread_safety::Mutex indexMutex_;
  uint64_t generation_ GUARDED_BY(indexMutex_) = 0;       // counts writes
  uint64_t indexGeneration_ GUARDED_BY(indexMutex_) = 0;  // generation_ when index_ was read
  // One build at a time.
  thread_safety::Mutex rebuildMutex_;
  bool buildFailureLogged_ GUARDED_BY(rebuildMutex_) = false;
};

}  // namespace plenar

#endif
