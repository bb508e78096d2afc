/*
 * Answers the cache's questions by SQL: each method takes a statement with bound values from
 * capability_statements, runs it on db_ and turns the rows into a boolean, a security level, a
 * list of domains or appended capability rows. Failures are logged and answered with false, an
 * empty list or kSecurityLevelUnknown; the Append methods also leave `result` as it was.
 */
#include "SqlAnswers.h"

#include <exception>
#include <string>

#include "CapabilityStatements.h"
#include "ConnectionLock.h"
#include "DOZLogging.h"
#include "PolicyRules.h"
#include "SqliteUtils.h"

namespace plenar {
namespace {

using capability_query_if::SecurityLevel;
using capability_statements::BoundStatement;
using doz_logging::DOZLogging;

// Capability rows are read from columns 0 to 4; a row with fewer is refused.
constexpr int kCapabilityColumns = 5;

// std::stoi as the stored images were always read: leading blanks, sign, trailing characters ignored.
bool ToInt(const std::string& text, int& value) {
  // E.g. " 2x" gives 2, while "abc" (std::invalid_argument) or "99999999999" (std::out_of_range)
  // give false.
  try {
    value = std::stoi(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::vector<std::string> SqlAnswers::DomainsForAddress(const std::string& canonicalAddress) const {
  if (db_ == nullptr) {
    DOZLogging::LogError(logger_.SubLog("Error openResult while opening DB"));
    return {};
  }
  // Built before the lock is taken; only the prepare, bind and steps run under it.
  const BoundStatement lookup = capability_statements::DomainsForIpv6Statement(canonicalAddress);
  // Held so that an error message belongs to the step that failed.
  sqlite_utils::ConnectionLock lock(db_);
  sqlite_utils::PreparedStatement statement(db_, lookup.sql);
  int result = statement.PrepareResult();
  if (result == SQLITE_OK) result = statement.Bind(lookup.values);
  if (result != SQLITE_OK) {
    // A result of SQLITE_NOTFOUND gives an empty answer without an error log.
    if (result != SQLITE_NOTFOUND)
      DOZLogging::LogError(logger_.SubLog("SQL error: " + statement.ErrorMessage()));
    return {};
  }
  std::vector<std::string> domains;
  for (;;) {
    const int step = statement.Step();
    if (step == SQLITE_ROW) {
      domains.push_back(statement.Row().Text(0));
      continue;
    }
    // A failed step is logged, and the domains read before it are still returned.
    if (step != SQLITE_DONE) DOZLogging::LogError(logger_.SubLog("SQL error: " + statement.ErrorMessage()));
    break;
  }
  return domains;
}

bool SqlAnswers::IsActionAllowed(const capability_query_if::QueryAction& action) const {
  // An exact, case-sensitive compare: "MQTT" takes the general statement.
  const BoundStatement statement = action.protocol == policy_rules::kMqtt
                                       ? capability_statements::MqttIsActionAllowedQueryCreate(action)
                                       : capability_statements::IsActionAllowedQueryCreate(action);
  // Describe builds its text only when debug logging is on.
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        logger_.SubLog("SQL request created for the query: " + capability_statements::Describe(statement)));
  }
  return sqlite_utils::GetBoundRowCount(db_, statement.sql, statement.values) >= 1;
}

bool SqlAnswers::IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const {
  const BoundStatement statement = capability_statements::IsServiceOfferingAllowedQueryCreate(service);
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        logger_.SubLog("SQL request created for the query: " + capability_statements::Describe(statement)));
  }
  return sqlite_utils::GetBoundRowCount(db_, statement.sql, statement.values) > 0;
}

SecurityLevel SqlAnswers::SecurityLevelOfService(const std::string& service) const {
  // Only the service is filled; domain and protocol are empty and the port is 0.
  return SecurityLevelOf(capability_statements::SecurityLevelQueryCreate({"", "", service, 0}));
}

SecurityLevel SqlAnswers::SecurityLevelAtAddress(const std::string& canonicalAddress, uint16_t port) const {
  // Only the address and port are filled.
  return SecurityLevelOf(capability_statements::SecurityLevelQueryCreate({canonicalAddress, "", "", port}));
}

SecurityLevel SqlAnswers::SecurityLevelOf(const BoundStatement& statement) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        logger_.SubLog("SQL request created for the query: " + capability_statements::Describe(statement)));
  }
  // E.g. a single row "2" gives level 2; rows "0" and "2", or no rows, give kSecurityLevelUnknown.
  std::vector<int> levels;
  sqlite_utils::ExecuteBoundStatement(
      db_, statement.sql, statement.values, [this, &levels](const sqlite_utils::SqlRow& row) {
        int level = 0;
        // Returning false reports the row as refused to ExecuteBoundStatement.
        if (row.ColumnCount() < 1) {
          DOZLogging::LogError(
              logger_.SubLog("CapabilityCache::GetSecurityLevel: query result has no columns"));
          return false;
        }
        if (!ToInt(row.Text(0), level)) {
          DOZLogging::LogError(
              logger_.SubLog("Invalid representation of security level in the database: " + row.Text(0)));
          return false;
        }
        levels.push_back(level);
        return true;
      });
  // One row per distinct level: a single row means every matching server agrees.
  return levels.size() == 1 ? static_cast<SecurityLevel>(static_cast<int8_t>(levels.front()))
                            : capability_query_if::kSecurityLevelUnknown;
}

bool SqlAnswers::AppendClientCapabilities(const capability_query_if::ClientCapability& filter,
                                          std::vector<capability_query_if::ClientCapability>& result) const {
  // Remembered so that a failed read can cut `result` back to its entries from before the call.
  const std::size_t before = result.size();
  const BoundStatement statement = capability_statements::ClientCapabilitiesQueryCreate(filter);
  const bool read = sqlite_utils::ExecuteBoundStatement(
      db_, statement.sql, statement.values, [this, &result](const sqlite_utils::SqlRow& row) {
        if (row.ColumnCount() < kCapabilityColumns) {
          DOZLogging::LogError(logger_.SubEntry()
                               << "CapabilityCache::GetClientCapabilities: Incorrect column count, expected "
                               << kCapabilityColumns << ", received " << row.ColumnCount());
          return false;
        }
        // Column 2 fills the second member and column 1 the third: in the order
        // NormalisedClientFilter builds, the protocol and the service.
        result.push_back({row.Text(0), row.Text(2), row.Text(1), row.Text(3), row.Text(4)});
        return true;
      });
  // A part of a list would pass for the whole.
  if (!read) result.resize(before);
  return read;
}

bool SqlAnswers::AppendServerCapabilities(const capability_query_if::ServerCapability& filter,
                                          std::vector<capability_query_if::ServerCapability>& result) const {
  const std::size_t before = result.size();
  const BoundStatement statement = capability_statements::ServerCapabilitiesQueryCreate(filter);
  const bool read = sqlite_utils::ExecuteBoundStatement(
      db_, statement.sql, statement.values, [this, &result](const sqlite_utils::SqlRow& row) {
        int port = 0;
        int level = 0;
        if (row.ColumnCount() < kCapabilityColumns) {
          DOZLogging::LogError(logger_.SubEntry()
                               << "CapabilityCache::GetServerCapabilities: Incorrect column count, expected "
                               << kCapabilityColumns << ", received " << row.ColumnCount());
          return false;
        }
        // Port and level are read as text and parsed by ToInt; either failing refuses the row.
        if (!ToInt(row.Text(3), port) || !ToInt(row.Text(4), level)) {
          DOZLogging::LogError(
              logger_.SubLog("Error parsing sql query results for ServerCapabilities request"));
          return false;
        }
        // Same column swap as for clients; the level goes through int8_t before becoming a
        // SecurityLevel.
        result.push_back({row.Text(0), row.Text(2), row.Text(1), static_cast<uint16_t>(port),
                          static_cast<SecurityLevel>(static_cast<int8_t>(level))});
        return true;
      });
  // Same rollback as for clients: a failed read appends nothing.
  if (!read) result.resize(before);
  return read;
}

}  // namespace plenar
