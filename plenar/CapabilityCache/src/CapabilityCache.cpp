/*
 * Keeps the capability cache's tables on one SQLite connection and answers policy questions from
 * them. Each write lower-cases its texts, runs one bound statement and then bumps generation_.
 * Each question is normalised, an IPv6 address in it is turned into its registered domains, and it
 * is then asked through AskEither: of the published DecisionIndex when one exists, else of
 * SqlAnswers on the connection. RefreshDecisionIndex rebuilds the index from the tables only when
 * generation_ has moved past indexGeneration_, and installs it atomically. DropDecisionIndex
 * clears index_ so the statements answer; start-up drops it before replacing the database and
 * refreshes only afterwards.
 */
#include "CapabilityCache.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <sqlite3.h>
#include <utility>

#include "CapabilityStatements.h"
#include "ConnectionLock.h"
#include "DOZLogging.h"
#include "DecisionIndex.h"
#include "DecisionTables.h"
#include "InputValidation.h"
#include "PolicyQuestion.h"
#include "SqlAnswers.h"
#include "SqliteUtils.h"

namespace plenar {
namespace {

using capability_query_if::ECapabilityQueryStatus;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::SecurityLevel;
using capability_statements::BoundStatement;
using doz_logging::DOZLogging;

// The one key under which ImportDatabase loads the image and SaveDatabase stores it.
const char* const STORAGE_KEY = "capability-cache";
const char* const NAME = "CapabilityCache";
// Handed to the Cache base with NAME in the constructor.
constexpr int SCHEMA_VERSION = 2;

// Each byte goes through unsigned char, because std::tolower is undefined for negative char values
// such as bytes above 0x7F. Bytes are mapped one at a time, so multi-byte characters are not
// case-folded as units.
std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A listing's answer: -1 when the database could not be read (the answerer dropped what it had appended).
template <typename Row>
ECapabilityQueryStatus ListingStatus(bool read, const std::vector<Row>& result) {
  // The status comes from the whole `result` vector. For example, a successful read with nothing
  // in it gives kNoCapabilitiesFound (1), and one or more rows give kCapabilitiesFound (0).
  if (!read) return capability_query_if::kInvalidCapabilityRequest;
  return result.empty() ? capability_query_if::kNoCapabilitiesFound : capability_query_if::kCapabilitiesFound;
}

// The empty default callback is for statements whose rows are not needed, such as inserts and
// deletes.
bool Execute(sqlite3* db, const BoundStatement& statement,
             const sqlite_utils::RowCallback& callback = sqlite_utils::RowCallback()) {
  return sqlite_utils::ExecuteBoundStatement(db, statement.sql, statement.values, callback);
}

// IsDomainInUse reads a negative value from here as a failed count.
int Count(sqlite3* db, const BoundStatement& statement) {
  return sqlite_utils::GetBoundRowCount(db, statement.sql, statement.values);
}

// For the decision line: " as <domains>" when the question named an address (or anything that is not
// simply the one domain asked about), so the line shows both what was asked and what answered.
std::string StandsFor(const std::string& asked, const std::vector<std::string>& domains) {
  // Examples: asked "shop.example" with domains {"shop.example"} gives ""; asked "2001:db8::1"
  // with {"a.example", "b.example"} gives " as a.example, b.example"; with no domains it gives "
  // as no domain".
  if (domains.size() == 1 && domains.front() == asked) return "";
  if (domains.empty()) return " as no domain";
  std::string text = " as ";
  for (std::size_t i = 0; i < domains.size(); ++i) text += (i == 0 ? "" : ", ") + domains[i];
  return text;
}

}  // namespace

// The same pointer as the statements' escape character, so the patterns built there and callers of
// GetEscapedString agree.
const char* const CapabilityCache::CHAR_ESCAPE = capability_statements::CHAR_ESCAPE;

template <typename Question>
auto CapabilityCache::AskEither(const DecisionIndex* index, Question question) const {
  // The lambdas are generic, so DecisionIndex and SqlAnswers must offer the same member names and
  // result types. A fresh SqlAnswers is built on the current connection for each question.
  return index != nullptr ? question(*index) : question(SqlAnswers(GetDatabase(), GetLogger()));
}

CapabilityCache::CapabilityCache(std::shared_ptr<PersistentFileStorageIf> storage)
    : Cache(NAME, std::move(storage), SCHEMA_VERSION) {}

bool CapabilityCache::InitializeInMemoryDb() {
  // The index is dropped first so that no question is answered from the old database's index while
  // the new one is set up. When initialisation fails, index_ stays null and the statements answer.
  DropDecisionIndex();
  const bool initialized = Cache::InitializeInMemoryDb();
  if (initialized) RefreshDecisionIndex();
  return initialized;
}

std::string CapabilityCache::ImportDatabase() {
  DropDecisionIndex();
  // An empty mark means nothing usable was loaded; the index then stays dropped and the statements
  // answer.
  const std::string mark = Cache::ImportDatabase(STORAGE_KEY);
  if (!mark.empty()) RefreshDecisionIndex();
  return mark;
}

bool CapabilityCache::SaveDatabase() { return Cache::SaveDatabase(STORAGE_KEY); }

bool CapabilityCache::Vacuum() { return Cache::Vacuum(); }

void CapabilityCache::SaveSyncMark(const std::string& mark) const { Cache::SaveSyncMark(mark); }

// Runs the fixed schema script as a plain statement, with no callback and no bound values.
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
  // The stored text is lower-cased, but the verbose line above shows it as given.
  const bool inserted =
      Execute(GetDatabase(), capability_statements::InsertApplicationStatement(ToLower(fqn)));
  // The write is counted whether or not the statement succeeded, so the next refresh always
  // rebuilds after an attempted write.
  CountWrite();
  return inserted;
}

bool CapabilityCache::InsertDomainName(std::string ipv6Address, std::string domainName) {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubLog("Inserting new domain entry." + std::string(" Ipv6Address: ") +
                                              ipv6Address + ", Domain Name: " + domainName));
  }
  const bool inserted = Execute(GetDatabase(), capability_statements::InsertDomainNameStatement(
                                                   ToLower(ipv6Address), ToLower(domainName)));
  CountWrite();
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
  // Lower-casing happens after logging and before the statement, so lookups compare lower-case
  // texts only.
  capability.fqn = ToLower(capability.fqn);
  capability.protocol = ToLower(capability.protocol);
  capability.serviceName = ToLower(capability.serviceName);
  const bool inserted =
      Execute(GetDatabase(), capability_statements::InsertServerCapabilityStatement(capability));
  CountWrite();
  return inserted;
}

bool CapabilityCache::InsertClientCapability(plenar::ClientCapability capability) {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubLog(
        "Inserting client capability." + std::string(" FQN: ") + capability.fqn +
        ", protocol: " + capability.protocol + ", service name: " + capability.serviceName +
        ", resource: " + capability.resource + ", actions: " + capability.actions));
  }
  // The actions list is lower-cased as one string, commas included.
  capability.fqn = ToLower(capability.fqn);
  capability.protocol = ToLower(capability.protocol);
  capability.serviceName = ToLower(capability.serviceName);
  capability.resource = ToLower(capability.resource);
  capability.actions = ToLower(capability.actions);
  const bool inserted =
      Execute(GetDatabase(), capability_statements::InsertClientCapabilityStatement(capability));
  CountWrite();
  return inserted;
}

bool CapabilityCache::DeleteApplicationData(std::string fqn) {
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(GetLogger().SubLog("Removing application." + std::string(" FQN: ") + fqn));
  }
  // An FQN that fails the check cannot have been inserted: nothing to remove.
  if (!ValidateInput(fqn, kDotted)) return true;
  // Lower-casing comes after the check, so ValidateInput sees the text as given.
  fqn = ToLower(fqn);
  const bool deleted = Execute(GetDatabase(), capability_statements::DeleteApplicationStatement(fqn));
  // The delete is counted before its result is checked, so a failed delete still makes the next
  // refresh rebuild.
  CountWrite();
  if (!deleted) return false;

  // The domain is everything after the first dot: "app.shop.example" gives "shop.example", and a
  // name without a dot is its own domain.
  const std::string::size_type dot = fqn.find('.');
  const std::string domain = dot == std::string::npos ? fqn : fqn.substr(dot + 1);
  // Only a count of zero removes the domain's rows. An undetermined count (-1) leaves them in
  // place and reports failure.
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
  // The savepoint opens before `write` runs, under the connection lock. If it cannot be opened,
  // `write` is never called.
  if (!sqlite_utils::ExecuteBoundStatement(db, "SAVEPOINT application_write;", {})) return false;
  const bool written = write();
  // On success the writes inside `write` have already counted themselves, so nothing more is
  // counted here.
  if (written && sqlite_utils::ExecuteBoundStatement(db, "RELEASE application_write;", {})) return true;
  // Undoing changes the tables again, so it counts as a write and the next refresh rebuilds from
  // the restored tables.
  CountWrite();
  // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE that follows closes
  // it.
  if (!sqlite_utils::ExecuteBoundStatement(db, "ROLLBACK TO application_write; RELEASE application_write;",
                                           {})) {
    DOZLogging::LogError(GetLogger().SubLog("Undoing a failed application write failed"));
  }
  // False whether or not the undo itself succeeded; a failed undo is only logged.
  return false;
}

int CapabilityCache::IsDomainInUse(const std::string& domain) const {
  // Runs after the application row was deleted, so the deleted application no longer counts toward
  // the domain.
  const int count = Count(GetDatabase(), capability_statements::DomainInUseStatement(domain));
  if (count < 0) return -1;
  return count > 0 ? 1 : 0;
}

bool CapabilityCache::DeleteDomain(const std::string& domain) {
  // Counted like every other write, even when the statement fails.
  const bool deleted = Execute(GetDatabase(), capability_statements::DeleteDomainStatement(domain));
  CountWrite();
  if (!deleted) {
    DOZLogging::LogError(GetLogger().SubLog("Delete from Domain table failed. domain: " + domain));
    return false;
  }
  return true;
}

std::vector<std::string> CapabilityCache::GetDomainsForIpv6Addr(const std::string& address,
                                                                const DecisionIndex* index) const {
  // An empty canonical form means the text is no IPv6 address, so it stands for itself. A valid
  // address is looked up in canonical form, so different spellings of one address find the same
  // rows.
  const std::string canonical = FormatIpv6(address);
  if (canonical.empty()) return {address};
  return AskEither(index, [&](const auto& answers) { return answers.DomainsForAddress(canonical); });
}

std::vector<std::string> CapabilityCache::DomainsOf(const std::string& domain) const {
  // Lower-cases the text and uses the current index, matching what the questions do with their
  // normalised domain.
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
  // A copy, because its domain is overwritten with each domain the address stands for.
  QueryAction query = *normalised;
  // The index is taken once so that every domain of this question is answered from the same
  // snapshot. The shared_ptr keeps that snapshot alive even if a refresh swaps index_ meanwhile.
  const std::shared_ptr<const DecisionIndex> index = CurrentIndex();
  const std::vector<std::string> domains = GetDomainsForIpv6Addr(query.domain, index.get());
  if (domains.empty()) {
    DOZLogging::LogInfo(GetLogger().SubLog("No domains found asociated with IPv6 address in the query"));
  }
  const std::string asked = query.domain;
  bool allowed = false;
  // Stops at the first domain that allows the action. With no domains the loop never runs and the
  // answer stays "not allowed".
  for (const std::string& domain : domains) {
    query.domain = domain;
    allowed = AskEither(index.get(), [&](const auto& answers) { return answers.IsActionAllowed(query); });
    if (allowed) break;
  }
  // The decision line: one per question, with what was asked and, for an address, the domains it stands for.
  if (DOZLogging::IsEnabled(doz_logging::kInfo)) {
    // The line shows the normalised query fields, but the domain as asked, followed by what it
    // stood for.
    DOZLogging::LogInfo(GetLogger().SubLog("Action query for " + asked + StandsFor(asked, domains) +
                                           " Action: " + query.protocol + "#" + query.service + "#" +
                                           query.resource + "#" + query.action +
                                           (allowed ? ": allowed" : ": not allowed")));
  }
  return allowed;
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
  // Copied for the same reason as in IsActionAllowed: the domain is rewritten for each domain.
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
    allowed =
        AskEither(index.get(), [&](const auto& answers) { return answers.IsServiceOfferingAllowed(query); });
    if (allowed) break;
  }
  if (DOZLogging::IsEnabled(doz_logging::kInfo)) {
    DOZLogging::LogInfo(GetLogger().SubLog(
        "Service offering query for " + asked + StandsFor(asked, domains) + " Service: " + query.protocol +
        "#" + query.service + "#" + std::to_string(query.port) + (allowed ? ": allowed" : ": not allowed")));
  }
  return allowed;
}

SecurityLevel CapabilityCache::GetSecurityLevel(const QueryService& service) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubEntry() << "Security level query received for " << service.domain
                                                << " Service: " << service.protocol << "#" << service.service
                                                << "#" << static_cast<unsigned>(service.port));
  }
  std::string why;
  const std::optional<QueryService> normalised = NormalisedSecurityLevelQuestion(service, why);
  // An invalid question keeps this value, -1, the same answer a conclusive lookup cannot give.
  SecurityLevel level = capability_query_if::kSecurityLevelUnknown;
  if (normalised) {
    const QueryService& query = *normalised;
    level = AskEither(CurrentIndex().get(), [&](const auto& answers) {
      // Without a service name the level is looked up by the canonical address and the port; with
      // a name, by the name alone.
      return query.service.empty() ? answers.SecurityLevelAtAddress(query.domain, query.port)
                                   : answers.SecurityLevelOfService(query.service);
    });
  } else {
    DOZLogging::LogDebug(GetLogger().SubLog("Security level query is invalid: " + why));
  }
  if (DOZLogging::IsEnabled(doz_logging::kInfo)) {
    // Built from the caller's fields lower-cased, not from the normalised question, so an invalid
    // question can still be logged.
    const std::string text = "Security level query for " + ToLower(service.domain) +
                             " Service: " + ToLower(service.protocol) + "#" + ToLower(service.service) + "#" +
                             std::to_string(service.port);
    if (level == capability_query_if::kSecurityLevelUnknown) {
      DOZLogging::LogInfo(GetLogger().SubLog(text + ": inconclusive"));
    } else {
      DOZLogging::LogInfo(GetLogger().SubEntry() << text << ": " << static_cast<int>(level));
    }
  }
  return level;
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
  std::string why;
  const std::optional<capability_query_if::ClientCapability> query = NormalisedClientFilter(filter, why);
  // An invalid filter returns -1 before `result` is touched.
  if (!query) return capability_query_if::kInvalidCapabilityRequest;
  return ListingStatus(
      AskEither(CurrentIndex().get(),
                [&](const auto& answers) { return answers.AppendClientCapabilities(*query, result); }),
      result);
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
  std::string why;
  const std::optional<capability_query_if::ServerCapability> query = NormalisedServerFilter(filter, why);
  if (!query) return capability_query_if::kInvalidCapabilityRequest;
  return ListingStatus(
      AskEither(CurrentIndex().get(),
                [&](const auto& answers) { return answers.AppendServerCapabilities(*query, result); }),
      result);
}

std::shared_ptr<const DecisionIndex> CapabilityCache::CurrentIndex() const {
  // Readers take no lock. The loaded shared_ptr keeps the index alive even after a refresh or drop
  // replaces index_.
  return std::atomic_load(&index_);
}

bool CapabilityCache::HasDecisionIndex() const { return CurrentIndex() != nullptr; }

void CapabilityCache::DropDecisionIndex() {
  thread_safety::MutexLock lock(indexMutex_);
  // Bumping the generation makes a concurrent refresh's index count as stale, so the next refresh
  // builds again.
  ++generation_;
  std::atomic_store(&index_, std::shared_ptr<const DecisionIndex>());
}

void CapabilityCache::CountWrite() {
  thread_safety::MutexLock lock(indexMutex_);
  // Only counts; the write reaches the index at the next refresh.
  ++generation_;
}

void CapabilityCache::RefreshDecisionIndex() {
  // Held for the whole read and build, so two refreshes never build at once and
  // buildFailureLogged_ is never touched by two threads.
  thread_safety::MutexLock rebuild(rebuildMutex_);
  uint64_t generation = 0;
  {
    // Writes count after their statement ran: every write counted here is in the tables read below.
    thread_safety::MutexLock lock(indexMutex_);
    generation = generation_;
    // Skips the build only when the installed index was built at this generation. After a drop
    // index_ is null, so it always builds.
    if (indexGeneration_ == generation && CurrentIndex() != nullptr) return;  // no write since the last build
  }
  const auto started = std::chrono::steady_clock::now();
  std::string error;
  std::shared_ptr<const DecisionIndex> index;
  try {
    DecisionTables tables;
    // DecisionTables::Read fills `error` on failure. The index takes the tables by move, so they
    // are not copied.
    if (tables.Read(GetDatabase(), error)) index = std::make_shared<const DecisionIndex>(std::move(tables));
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  if (index == nullptr) {
    // Logged once for a run of failures; a successful build clears the flag so that a later
    // failure logs again.
    if (!buildFailureLogged_) {
      DOZLogging::LogError(GetLogger().SubLog("Decision index not built, the database answers: " + error));
      buildFailureLogged_ = true;
    }
    // An index older than the tables would hide this change for good: the statements answer instead.
    DropDecisionIndex();
    return;
  }
  buildFailureLogged_ = false;
  {
    // A write counted after `generation` was read may or may not be in this index: the next refresh
    // builds again.
    thread_safety::MutexLock lock(indexMutex_);
    // The index and the generation it was built at are stored under the same lock, so CountWrite
    // cannot slip in between the two stores.
    std::atomic_store(&index_, index);
    indexGeneration_ = generation;
  }
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    // The elapsed time covers both reading the tables and building the index.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    DOZLogging::LogDebug(GetLogger().SubEntry()
                         << "Decision index built: " << std::to_string(index->ApplicationCount())
                         << " applications in " << std::to_string(elapsed.count()) << " us");
  }
}

}  // namespace plenar
