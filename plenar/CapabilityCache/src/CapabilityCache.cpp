#include "CapabilityCache.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <new>
#include <sqlite3.h>
#include <utility>

#include "CapabilityStatements.h"
#include "ConnectionLock.h"
#include "DOZLogging.h"
#include "DecisionTables.h"
#include "InputValidation.h"
#include "PolicyQuestion.h"
#include "SqliteUtils.h"

namespace plenar {
namespace {

using capability_query_if::ECapabilityQueryStatus;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::SecurityLevel;
using capability_statements::BoundStatement;
using capability_statements::Describe;
using doz_logging::DOZLogging;

const char* const STORAGE_KEY = "capability-cache";
const char* const NAME = "CapabilityCache";
constexpr int SCHEMA_VERSION = 2;
constexpr int SERVER_CAPABILITY_COLUMNS = 5;
constexpr int CLIENT_CAPABILITY_COLUMNS = 5;

std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A listing's answer: -1 when the database could not be read, with the rows it had appended dropped; a
// part of a list would pass for the whole.
template <typename Row>
ECapabilityQueryStatus ListingStatus(bool read, std::size_t before, std::vector<Row>& result) {
  if (!read) {
    result.resize(before);
    return capability_query_if::kInvalidCapabilityRequest;
  }
  return result.empty() ? capability_query_if::kNoCapabilitiesFound : capability_query_if::kCapabilitiesFound;
}

bool Execute(sqlite3* db, const BoundStatement& statement,
             const sqlite_utils::RowCallback& callback = sqlite_utils::RowCallback()) {
  return sqlite_utils::ExecuteBoundStatement(db, statement.sql, statement.values, callback);
}

int Count(sqlite3* db, const BoundStatement& statement) {
  return sqlite_utils::GetBoundRowCount(db, statement.sql, statement.values);
}

// For the decision line: " as <domains>" when the question named an address (or anything that is not
// simply the one domain asked about), so the line shows both what was asked and what answered.
std::string StandsFor(const std::string& asked, const std::vector<std::string>& domains) {
  if (domains.size() == 1 && domains.front() == asked) return "";
  if (domains.empty()) return " as no domain";
  std::string text = " as ";
  for (std::size_t i = 0; i < domains.size(); ++i) text += (i == 0 ? "" : ", ") + domains[i];
  return text;
}

// std::stoi as the stored images were always read: leading blanks, sign, trailing characters ignored.
bool ToInt(const std::string& text, int& value) {
  try {
    value = std::stoi(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

const char* const CapabilityCache::CHAR_ESCAPE = capability_statements::CHAR_ESCAPE;

CapabilityCache::CapabilityCache(std::shared_ptr<PersistentFileStorageIf> storage)
    : Cache(NAME, std::move(storage), SCHEMA_VERSION) {}

bool CapabilityCache::InitializeInMemoryDb() {
  DropDecisionIndex();
  const bool initialized = Cache::InitializeInMemoryDb();
  if (initialized) RefreshDecisionIndex();
  return initialized;
}

std::string CapabilityCache::ImportDatabase() {
  DropDecisionIndex();
  const std::string mark = Cache::ImportDatabase(STORAGE_KEY);
  if (!mark.empty()) RefreshDecisionIndex();
  return mark;
}

bool CapabilityCache::SaveDatabase() { return Cache::SaveDatabase(STORAGE_KEY); }

bool CapabilityCache::Vacuum() { return Cache::Vacuum(); }

void CapabilityCache::SaveSyncMark(const std::string& mark) const { Cache::SaveSyncMark(mark); }

bool CapabilityCache::CreateTables() const {
  return sqlite_utils::ExecuteSqlStatement(GetDatabase(), capability_statements::CREATE_TABLES_SQL, nullptr,
                                           nullptr);
}

std::string CapabilityCache::GetEscapedString(const std::string& text, char c) {
  return capability_statements::GetEscapedString(text, c);
}

bool CapabilityCache::InsertApplication(std::string fqn) {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubLog("Inserting application." + std::string(" FQN: ") + fqn));
  }
  const bool inserted =
      Execute(GetDatabase(), capability_statements::InsertApplicationStatement(ToLower(fqn)));
  DropDecisionIndex();
  return inserted;
}

bool CapabilityCache::InsertDomainName(std::string ipv6Address, std::string domainName) {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubLog("Inserting new domain entry." + std::string(" Ipv6Address: ") +
                                              ipv6Address + ", Domain Name: " + domainName));
  }
  const bool inserted = Execute(GetDatabase(), capability_statements::InsertDomainNameStatement(
                                                   ToLower(ipv6Address), ToLower(domainName)));
  DropDecisionIndex();
  return inserted;
}

bool CapabilityCache::InsertServerCapability(plenar::ServerCapability capability) {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubEntry()
                           << "Inserting server capability."
                           << " FQN: " << capability.fqn << ", protocol: " << capability.protocol
                           << ", service name: " << capability.serviceName
                           << ", port: " << static_cast<unsigned>(capability.port)
                           << ", security: " << static_cast<int>(capability.securityLevel));
  }
  capability.fqn = ToLower(capability.fqn);
  capability.protocol = ToLower(capability.protocol);
  capability.serviceName = ToLower(capability.serviceName);
  const bool inserted =
      Execute(GetDatabase(), capability_statements::InsertServerCapabilityStatement(capability));
  DropDecisionIndex();
  return inserted;
}

bool CapabilityCache::InsertClientCapability(plenar::ClientCapability capability) {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubLog(
        "Inserting client capability." + std::string(" FQN: ") + capability.fqn +
        ", protocol: " + capability.protocol + ", service name: " + capability.serviceName +
        ", resource: " + capability.resource + ", actions: " + capability.actions));
  }
  capability.fqn = ToLower(capability.fqn);
  capability.protocol = ToLower(capability.protocol);
  capability.serviceName = ToLower(capability.serviceName);
  capability.resource = ToLower(capability.resource);
  capability.actions = ToLower(capability.actions);
  const bool inserted =
      Execute(GetDatabase(), capability_statements::InsertClientCapabilityStatement(capability));
  DropDecisionIndex();
  return inserted;
}

bool CapabilityCache::DeleteApplicationData(std::string fqn) {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubLog("Removing application." + std::string(" FQN: ") + fqn));
  }
  // An FQN that fails the check cannot have been inserted: nothing to remove.
  if (!ValidateInput(fqn, kDotted)) return true;
  fqn = ToLower(fqn);
  const bool deleted = Execute(GetDatabase(), capability_statements::DeleteApplicationStatement(fqn));
  DropDecisionIndex();
  if (!deleted) return false;

  const std::string::size_type dot = fqn.find('.');
  const std::string domain = dot == std::string::npos ? fqn : fqn.substr(dot + 1);
  switch (IsDomainInUse(domain)) {
    case 0:
      return DeleteDomain(domain);
    case 1:
      return true;
    default:
      return false;
  }
}

bool CapabilityCache::WriteAtomically(const std::function<bool()>& write) {
  sqlite3* db = GetDatabase();
  // Without a database every call of `write` fails on its own, and there is nothing to undo.
  if (db == nullptr) return write();
  // The connection's mutex keeps every other thread's statement out of the savepoint: their changes
  // would be undone with it, and their reads would see half of this one.
  sqlite_utils::ConnectionLock lock(db);
  if (!sqlite_utils::ExecuteBoundStatement(db, "SAVEPOINT application_write;", {})) return false;
  const bool written = write();
  if (written && sqlite_utils::ExecuteBoundStatement(db, "RELEASE application_write;", {})) return true;
  DropDecisionIndex();
  if (!sqlite_utils::ExecuteBoundStatement(db, "ROLLBACK TO application_write; RELEASE application_write;",
                                           {})) {
    DOZLogging::LogError(GetLogger().SubLog("Undoing a failed application write failed"));
  }
  return false;
}

int CapabilityCache::IsDomainInUse(const std::string& domain) const {
  const int count = Count(GetDatabase(), capability_statements::DomainInUseStatement(domain));
  if (count < 0) return -1;
  return count > 0 ? 1 : 0;
}

bool CapabilityCache::DeleteDomain(const std::string& domain) {
  const bool deleted = Execute(GetDatabase(), capability_statements::DeleteDomainStatement(domain));
  DropDecisionIndex();
  if (!deleted) {
    DOZLogging::LogError(GetLogger().SubLog("Delete from Domain table failed. domain: " + domain));
    return false;
  }
  return true;
}

std::vector<std::string> CapabilityCache::GetDomainsForIpv6Addr(const std::string& address,
                                                                const DecisionIndex* index) const {
  const std::string canonical = FormatIpv6(address);
  if (canonical.empty()) return {address};
  if (index != nullptr) return index->DomainsForAddress(canonical);
  sqlite3* db = GetDatabase();
  if (db == nullptr) {
    DOZLogging::LogError(GetLogger().SubLog("Error openResult while opening DB"));
    return {};
  }
  const BoundStatement lookup = capability_statements::DomainsForIpv6Statement(canonical);
  // Held so that an error message belongs to the step that failed.
  sqlite_utils::ConnectionLock lock(db);
  sqlite_utils::PreparedStatement statement(db, lookup.sql);
  int result = statement.PrepareResult();
  if (result == SQLITE_OK) result = statement.Bind(lookup.values);
  if (result != SQLITE_OK) {
    if (result != SQLITE_NOTFOUND)
      DOZLogging::LogError(GetLogger().SubLog("SQL error: " + statement.ErrorMessage()));
    return {};
  }
  std::vector<std::string> domains;
  for (;;) {
    const int step = statement.Step();
    if (step == SQLITE_ROW) {
      domains.push_back(statement.Row().Text(0));
      continue;
    }
    if (step != SQLITE_DONE)
      DOZLogging::LogError(GetLogger().SubLog("SQL error: " + statement.ErrorMessage()));
    break;
  }
  return domains;
}

std::vector<std::string> CapabilityCache::DomainsOf(const std::string& domain) const {
  return GetDomainsForIpv6Addr(ToLower(domain), CurrentIndex().get());
}

bool CapabilityCache::IsActionAllowed(const QueryAction& action) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("Action query received for " + action.domain +
                                            " Action: " + action.protocol + "#" + action.service + "#" +
                                            action.resource + "#" + action.action));
  }
  std::string why;
  const std::optional<QueryAction> normalised = NormalisedAction(action, why);
  if (!normalised) {
    DOZLogging::LogInfo(GetLogger().SubLog("Action query is invalid"));
    DOZLogging::LogDebug(GetLogger().SubLog("Invalid because " + why));
    return false;
  }
  QueryAction query = *normalised;

  const std::shared_ptr<const DecisionIndex> index = CurrentIndex();
  const std::vector<std::string> domains = GetDomainsForIpv6Addr(query.domain, index.get());
  if (domains.empty()) {
    DOZLogging::LogInfo(GetLogger().SubLog("No domains found asociated with IPv6 address in the query"));
  }
  const std::string asked = query.domain;
  bool allowed = false;
  for (const std::string& domain : domains) {
    query.domain = domain;
    allowed = CheckActionAllowed(query, index.get());
    if (allowed) break;
  }
  // The decision line: one per question, with what was asked and, for an address, the domains it stands for.
  if (DOZLogging::IsEnabled(doz_logging::kInfo)) {
    DOZLogging::LogInfo(GetLogger().SubLog("Action query for " + asked + StandsFor(asked, domains) +
                                           " Action: " + query.protocol + "#" + query.service + "#" +
                                           query.resource + "#" + query.action +
                                           (allowed ? ": allowed" : ": not allowed")));
  }
  return allowed;
}

bool CapabilityCache::CheckActionAllowed(const QueryAction& action, const DecisionIndex* index) const {
  const bool debug = DOZLogging::IsEnabled(doz_logging::kDebug);
  BoundStatement statement;
  if (index == nullptr || debug) {
    statement = action.protocol == "mqtt" ? capability_statements::MqttIsActionAllowedQueryCreate(action)
                                          : capability_statements::IsActionAllowedQueryCreate(action);
  }
  if (debug) {
    DOZLogging::LogDebug(GetLogger().SubLog("SQL request created for the query: " + Describe(statement)));
  }
  return index != nullptr ? index->IsActionAllowed(action) : Count(GetDatabase(), statement) >= 1;
}

bool CapabilityCache::IsServiceOfferingAllowed(const QueryService& service) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubEntry() << "Service offering query received for " << service.domain
                                                << " Service: " << service.protocol << "#" << service.service
                                                << "#" << static_cast<unsigned>(service.port));
  }
  std::string why;
  const std::optional<QueryService> normalised = NormalisedService(service, why);
  if (!normalised) {
    DOZLogging::LogInfo(GetLogger().SubLog("Service query is invalid"));
    DOZLogging::LogDebug(GetLogger().SubLog("Invalid because " + why));
    return false;
  }
  QueryService query = *normalised;

  const std::shared_ptr<const DecisionIndex> index = CurrentIndex();
  const std::vector<std::string> domains = GetDomainsForIpv6Addr(query.domain, index.get());
  if (domains.empty()) {
    DOZLogging::LogInfo(GetLogger().SubLog(
        "No domains found asociated with IPv6 address in the query. IPv6: " + service.domain));
  }
  const std::string asked = query.domain;
  bool allowed = false;
  for (const std::string& domain : domains) {
    query.domain = domain;
    allowed = CheckServiceOfferingAllowed(query, index.get());
    if (allowed) break;
  }
  if (DOZLogging::IsEnabled(doz_logging::kInfo)) {
    DOZLogging::LogInfo(GetLogger().SubLog(
        "Service offering query for " + asked + StandsFor(asked, domains) + " Service: " + query.protocol +
        "#" + query.service + "#" + std::to_string(query.port) + (allowed ? ": allowed" : ": not allowed")));
  }
  return allowed;
}

bool CapabilityCache::CheckServiceOfferingAllowed(const QueryService& service,
                                                  const DecisionIndex* index) const {
  const bool debug = DOZLogging::IsEnabled(doz_logging::kDebug);
  BoundStatement statement;
  if (index == nullptr || debug)
    statement = capability_statements::IsServiceOfferingAllowedQueryCreate(service);
  if (debug) {
    DOZLogging::LogDebug(GetLogger().SubLog("SQL request created for the query: " + Describe(statement)));
  }
  return index != nullptr ? index->IsServiceOfferingAllowed(service) : Count(GetDatabase(), statement) > 0;
}

SecurityLevel CapabilityCache::GetSecurityLevel(const QueryService& service) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubEntry() << "Security level query received for " << service.domain
                                                << " Service: " << service.protocol << "#" << service.service
                                                << "#" << static_cast<unsigned>(service.port));
  }
  QueryService query = service;
  query.domain = ToLower(query.domain);
  query.protocol = ToLower(query.protocol);
  query.service = ToLower(query.service);

  // Built also when the index answers: it carries the question's checks and their log lines. The empty
  // statement (an invalid question) selects nothing.
  const BoundStatement statement = capability_statements::SecurityLevelQueryCreate(query);
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("SQL request created for the query: " + Describe(statement)));
  }
  const std::shared_ptr<const DecisionIndex> index = CurrentIndex();
  std::vector<int> levels;
  if (!statement.sql.empty() && index != nullptr) {
    const SecurityLevel level = query.service.empty()
                                    ? index->SecurityLevelAtAddress(FormatIpv6(query.domain), query.port)
                                    : index->SecurityLevelOfService(query.service);
    if (level != capability_query_if::kSecurityLevelUnknown) levels.push_back(level);
  } else if (!statement.sql.empty()) {
    Execute(GetDatabase(), statement, [this, &levels](const sqlite_utils::SqlRow& row) {
      if (row.ColumnCount() < 1) {
        DOZLogging::LogError(
            GetLogger().SubLog("CapabilityCache::GetSecurityLevel: query result has no columns"));
        return false;
      }
      int level = 0;
      if (!ToInt(row.Text(0), level)) {
        DOZLogging::LogError(std::string(NAME) +
                             ": Invalid representation of security level in the database: " + row.Text(0));
        return false;
      }
      levels.push_back(level);
      return true;
    });
  }
  if (!DOZLogging::IsEnabled(doz_logging::kInfo)) {
    return levels.size() == 1 ? static_cast<SecurityLevel>(levels.front())
                              : capability_query_if::kSecurityLevelUnknown;
  }
  const std::string text = "Security level query for " + query.domain + " Service: " + query.protocol + "#" +
                           query.service + "#" + std::to_string(query.port);
  if (levels.size() != 1) {
    DOZLogging::LogInfo(GetLogger().SubLog(text + ": inconclusive"));
    return capability_query_if::kSecurityLevelUnknown;
  }
  DOZLogging::LogInfo(GetLogger().SubEntry() << text << ": " << levels.front());
  return static_cast<SecurityLevel>(levels.front());
}

bool CapabilityCache::ValidateClientCapabilitiesRequest(
    const capability_query_if::ClientCapability& filter) const {
  return (filter.protocol.empty() || ValidateInput(filter.protocol, kStrict)) &&
         (filter.action.empty() || ValidateInput(filter.action, kCommaList)) &&
         (filter.domain.empty() || ValidateInput(filter.domain, kDotted)) &&
         CheckInvalidChars(filter.service) && CheckInvalidChars(filter.resource);
}

bool CapabilityCache::ValidateServerCapabilitiesRequest(
    const capability_query_if::ServerCapability& filter) const {
  return (filter.protocol.empty() || ValidateInput(filter.protocol, kStrict)) &&
         (filter.domain.empty() || ValidateInput(filter.domain, kDotted)) &&
         CheckInvalidChars(filter.service);
}

ECapabilityQueryStatus CapabilityCache::GetClientCapabilities(
    const capability_query_if::ClientCapability& filter,
    std::vector<capability_query_if::ClientCapability>& result) const {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(
        GetLogger().SubLog("ClientCapabilities query for " + std::string("Fqn: ") + filter.domain +
                           ", protocol: " + filter.protocol + ", service: " + filter.service +
                           ", resource: " + filter.resource + ", actions: " + filter.action));
  }
  capability_query_if::ClientCapability query = filter;
  if (!ValidateClientCapabilitiesRequest(query)) return capability_query_if::kInvalidCapabilityRequest;
  query.domain = ToLower(query.domain);
  query.protocol = ToLower(query.protocol);
  query.service = ToLower(query.service);
  query.resource = ToLower(query.resource);
  query.action = ToLower(query.action);

  const std::shared_ptr<const DecisionIndex> index = CurrentIndex();
  if (index != nullptr) {
    index->AppendClientCapabilities(query, result);
    return result.empty() ? capability_query_if::kNoCapabilitiesFound
                          : capability_query_if::kCapabilitiesFound;
  }
  const std::size_t before = result.size();
  const bool read =
      Execute(GetDatabase(), capability_statements::ClientCapabilitiesQueryCreate(query),
              [this, &result](const sqlite_utils::SqlRow& row) {
                if (row.ColumnCount() < CLIENT_CAPABILITY_COLUMNS) {
                  DOZLogging::LogError(
                      GetLogger().SubEntry()
                      << "CapabilityCache::GetClientCapabilities: Incorrect column count, expected 5, "
                         "received "
                      << row.ColumnCount());
                  return false;
                }
                result.push_back({row.Text(0), row.Text(2), row.Text(1), row.Text(3), row.Text(4)});
                return true;
              });
  return ListingStatus(read, before, result);
}

ECapabilityQueryStatus CapabilityCache::GetServerCapabilities(
    const capability_query_if::ServerCapability& filter,
    std::vector<capability_query_if::ServerCapability>& result) const {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubEntry()
                           << "ServerCapabilities query for "
                           << "Fqn: " << filter.domain << ", protocol: " << filter.protocol << ", service: "
                           << filter.service << ", port: " << static_cast<unsigned>(filter.port)
                           << ", security level = " << static_cast<int>(filter.securityLevel));
  }
  capability_query_if::ServerCapability query = filter;
  if (!ValidateServerCapabilitiesRequest(query)) return capability_query_if::kInvalidCapabilityRequest;
  query.domain = ToLower(query.domain);
  query.protocol = ToLower(query.protocol);
  query.service = ToLower(query.service);

  const std::shared_ptr<const DecisionIndex> index = CurrentIndex();
  if (index != nullptr) {
    index->AppendServerCapabilities(query, result);
    return result.empty() ? capability_query_if::kNoCapabilitiesFound
                          : capability_query_if::kCapabilitiesFound;
  }
  const std::size_t before = result.size();
  const bool read =
      Execute(GetDatabase(), capability_statements::ServerCapabilitiesQueryCreate(query),
              [this, &result](const sqlite_utils::SqlRow& row) {
                if (row.ColumnCount() < SERVER_CAPABILITY_COLUMNS) {
                  DOZLogging::LogError(
                      GetLogger().SubEntry()
                      << "CapabilityCache::GetServerCapabilities: Incorrect column count, expected 5, "
                         "received "
                      << row.ColumnCount());
                  return false;
                }
                int port = 0;
                int level = 0;
                if (!ToInt(row.Text(3), port) || !ToInt(row.Text(4), level)) {
                  DOZLogging::LogError(std::string(NAME) +
                                       ": Error parsing sql query results for ServerCapabilities request");
                  return false;
                }
                result.push_back({row.Text(0), row.Text(2), row.Text(1), static_cast<uint16_t>(port),
                                  static_cast<SecurityLevel>(static_cast<int8_t>(level))});
                return true;
              });
  return ListingStatus(read, before, result);
}

std::shared_ptr<const DecisionIndex> CapabilityCache::CurrentIndex() const {
  return std::atomic_load(&index_);
}

bool CapabilityCache::HasDecisionIndex() const { return CurrentIndex() != nullptr; }

void CapabilityCache::DropDecisionIndex() {
  thread_safety::MutexLock lock(indexMutex_);
  ++generation_;
  std::atomic_store(&index_, std::shared_ptr<const DecisionIndex>());
}

void CapabilityCache::RefreshDecisionIndex() {
  thread_safety::MutexLock rebuild(rebuildMutex_);
  if (CurrentIndex() != nullptr) return;  // no write since the last build
  uint64_t generation = 0;
  {
    // Writes count after their statement ran: every write counted here is in the tables read below.
    thread_safety::MutexLock lock(indexMutex_);
    generation = generation_;
  }
  const auto started = std::chrono::steady_clock::now();
  std::string error;
  std::shared_ptr<const DecisionIndex> index;
  try {
    DecisionTables tables;
    if (tables.Read(GetDatabase(), error)) index = std::make_shared<const DecisionIndex>(std::move(tables));
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  if (index == nullptr) {
    if (!buildFailureLogged_) {
      DOZLogging::LogError(GetLogger().SubLog("Decision index not built, the database answers: " + error));
      buildFailureLogged_ = true;
    }
    return;
  }
  buildFailureLogged_ = false;
  {
    thread_safety::MutexLock lock(indexMutex_);
    // A write since the read would be missing from this index.
    if (generation_ != generation) return;
    std::atomic_store(&index_, index);
  }
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    DOZLogging::LogDebug(GetLogger().SubEntry()
                         << "Decision index built: " << std::to_string(index->ApplicationCount())
                         << " applications in " << std::to_string(elapsed.count()) << " us");
  }
}

}  // namespace plenar
