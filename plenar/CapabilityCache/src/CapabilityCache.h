// The capability cache on an in-memory SQLite database (schema version 2, image key "capability-cache").
// Messages begin with "CapabilityCache: ". Every value reaches SQLite as a bound parameter of a fixed
// statement (CapabilityStatements.h).
//
// Threads: no lock of its own; all operations run on the one connection, which SQLite serialises. Each
// operation is one statement string. InitializeInMemoryDb and ImportDatabase REQUIRE that no other thread
// uses the cache meanwhile (start-up).
#ifndef PLENAR_CAPABILITY_CACHE_CAPABILITY_CACHE_H
#define PLENAR_CAPABILITY_CACHE_CAPABILITY_CACHE_H

#include <memory>
#include <string>
#include <vector>

#include "Cache.h"
#include "CapabilityCacheIf.h"
#include "PersistentFileStorageIf.h"

namespace plenar {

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

  bool DeleteApplicationData(std::string fqn) override;

  bool CreateTables() const override;

  // `text` with every `c` preceded by CHAR_ESCAPE; unchanged when it holds no `c`.
  static std::string GetEscapedString(const std::string& text, char c);

 private:
  // The key-taking import of the base stays reachable only through ImportDatabase().
  using Cache::ImportDatabase;

  bool ValidateAction(const capability_query_if::QueryAction& action) const;
  bool ValidateService(const capability_query_if::QueryService& service) const;
  bool ValidateClientCapabilitiesRequest(const capability_query_if::ClientCapability& filter) const;
  bool ValidateServerCapabilitiesRequest(const capability_query_if::ServerCapability& filter) const;
  // "domain" of a query as "IPv6 address or name" check; logs verbose on failure.
  bool ValidateDomain(const std::string& domain) const;

  // The domain names registered for an IPv6 address; a text that is no IPv6 address is returned as the
  // only element. Empty when the address has none or the lookup fails.
  std::vector<std::string> GetDomainsForIpv6Addr(const std::string& address) const;
  // 1 another application is still below `domain`, 0 none, -1 undetermined.
  int IsDomainInUse(const std::string& domain) const;
  bool DeleteDomain(const std::string& domain) const;

  bool CheckActionAllowed(const capability_query_if::QueryAction& action) const;
  bool CheckServiceOfferingAllowed(const capability_query_if::QueryService& service) const;
};

}  // namespace plenar

#endif
