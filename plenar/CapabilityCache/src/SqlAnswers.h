// The policy questions answered by the SQL statements on the capability cache's database: the reference the
// decision index must equal, and the answer while no index can be built. The same shape as DecisionIndex,
// so that each question of the cache reads "normalise, then the index or these, then log".
//
// Questions come normalised (PolicyQuestion.h); `domain` members are one domain each (the cache resolves an
// address to its domains first). Database errors are logged; a yes/no answer is then "no", a level -1, and
// a listing reports that it could not be read.
#ifndef PLENAR_CAPABILITY_CACHE_SQL_ANSWERS_H
#define PLENAR_CAPABILITY_CACHE_SQL_ANSWERS_H

#include <sqlite3.h>
#include <string>
#include <vector>

#include "CapabilityQueryTypes.h"
#include "CapabilityStatements.h"
#include "DOZSubLogger.h"

namespace plenar {

class SqlAnswers {
 public:
  SqlAnswers(sqlite3* db, const doz_logging::DOZSubLogger& logger) : db_(db), logger_(logger) {}

  std::vector<std::string> DomainsForAddress(const std::string& canonicalAddress) const;
  bool IsActionAllowed(const capability_query_if::QueryAction& action) const;
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const;
  capability_query_if::SecurityLevel SecurityLevelOfService(const std::string& service) const;
  capability_query_if::SecurityLevel SecurityLevelAtAddress(const std::string& canonicalAddress,
                                                            uint16_t port) const;
  // Append the matches to `result`; false (logged, nothing appended) when the database could not be read.
  bool AppendClientCapabilities(const capability_query_if::ClientCapability& filter,
                                std::vector<capability_query_if::ClientCapability>& result) const;
  bool AppendServerCapabilities(const capability_query_if::ServerCapability& filter,
                                std::vector<capability_query_if::ServerCapability>& result) const;

 private:
  capability_query_if::SecurityLevel SecurityLevelOf(
      const capability_statements::BoundStatement& statement) const;

  sqlite3* const db_;
  const doz_logging::DOZSubLogger& logger_;
};

}  // namespace plenar

#endif
