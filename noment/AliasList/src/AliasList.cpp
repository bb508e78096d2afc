/*
 * Keeps the alias entries as shared pointers in insertion order, with each (PID, UID, GID) triple
 * present at most once, because both add paths look the triple up with FindAlias before appending.
 * Every public method holds mutex_ for its whole body, and the private FindAlias and
 * IsAddingDynamicAliasAllowed run only inside such a section. Queries match with wildcards through
 * FieldMatches. Add, update and remove compare the triple field by field, so a -1 there is a plain
 * value. The authorised triples are a separate list, read only by
 * IsAliasAllowedToUseDynamicCollectionIf.
 */
#include "AliasList.h"

#include "DOZLogging.h"
#include "NomentConstants.h"

namespace noment {
namespace {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

// Writes the wildcard word in place of the number, so a wildcard PID or ID is shown as text rather
// than as -1 or 4294967295.
std::string Field(long long value, bool wildcard, const char* wildcardText) {
  return wildcard ? std::string(wildcardText) : std::to_string(value);
}

// "pid,uid,gid" with the wildcards written as `pidAny` / `idAny`-style words.
std::string Triple(int pid, unsigned int uid, unsigned int gid, const char* anyPid, const char* anyUid,
                   const char* anyGid, const char* separator) {
  // With the words NO_PID, NO_UID, NO_GID and the separator ",", the triple (-1, 1000, ANY_ID)
  // becomes "NO_PID,1000,NO_GID".
  return Field(pid, pid == ANY_PID, anyPid) + separator + Field(uid, uid == ANY_ID, anyUid) + separator +
         Field(gid, gid == ANY_ID, anyGid);
}

// Raw numbers without wildcard words: (-1, 1000, ANY_ID) is written "-1,1000,4294967295" because
// the IDs are printed unsigned.
std::string PlainTriple(int pid, unsigned int uid, unsigned int gid) {
  return std::to_string(pid) + "," + std::to_string(uid) + "," + std::to_string(gid);
}

// A field matches when either side holds the wildcard or both are equal. The values are widened to
// long long so the signed PID and the unsigned IDs go through one function.
bool FieldMatches(long long query, long long entry, long long any) {
  return query == any || entry == any || query == entry;
}

}  // namespace

bool AliasList::SetDefaultDomain(const std::string& domain) {
  thread_safety::MutexLock lock(mutex_);
  // Only the return value depends on whether a default existed. The domain is stored in both
  // cases, so a second call overwrites the first.
  const bool first = defaultDomain_.empty();
  if (first) {
    DOZLogging::LogInfo(DOZLogEntry("Added default domain to alias list: ") << domain);
  } else {
    DOZLogging::LogWarning("Default alias already set");
  }
  defaultDomain_ = domain;
  return first;
}

bool AliasList::AddAlias(const AliasListItem& item) {
  thread_safety::MutexLock lock(mutex_);
  const std::shared_ptr<AliasListItem> existing = FindAlias(item.pid, item.uid, item.gid);
  if (existing) {
    // An update with an empty domain is refused and leaves the entry unchanged, while a new triple
    // below is appended even with an empty domain.
    if (item.domain.empty()) return false;
    existing->domain = item.domain;
    existing->source = item.source;
    DOZLogging::LogInfo(DOZLogEntry("Domain updated to alias list: ")
                        << item.domain << ", pid, uid, gid = " << PlainTriple(item.pid, item.uid, item.gid));
    return true;
  }
  auto entry = std::make_shared<AliasListItem>(item);
  // Forced to false whatever the caller's item says, so a static add never creates a removable
  // entry.
  entry->dynamic = false;
  entries_.push_back(entry);
  DOZLogging::LogInfo(DOZLogEntry("Added to alias list: ")
                      << item.domain << ", pid, uid, gid = "
                      << Triple(item.pid, item.uid, item.gid, "NO_PID", "NO_UID", "NO_GID", ","));
  return true;
}

bool AliasList::AddDynamicAlias(const AliasListItem& item) {
  thread_safety::MutexLock lock(mutex_);
  // This check refuses only a static entry with the same triple and the same domain. A static
  // entry with another domain passes here and is refused by the dynamic-flag check below.
  if (!IsAddingDynamicAliasAllowed(item)) return false;
  const std::shared_ptr<AliasListItem> existing = FindAlias(item.pid, item.uid, item.gid);
  if (existing) {
    // Both refusals leave the existing entry as it was, so a registration never overwrites a
    // static entry.
    if (item.domain.empty() || !existing->dynamic) return false;
    existing->domain = item.domain;
    existing->source = item.source;
    DOZLogging::LogInfo(DOZLogEntry("Domain updated to alias list: ")
                        << item.domain << ", pid, uid, gid = " << PlainTriple(item.pid, item.uid, item.gid));
    return true;
  }
  auto entry = std::make_shared<AliasListItem>(item);
  entry->dynamic = true;
  entries_.push_back(entry);
  DOZLogging::LogInfo(DOZLogEntry("Added to alias list: ")
                      << item.domain << ", pid, uid, gid = " << PlainTriple(item.pid, item.uid, item.gid));
  return true;
}

bool AliasList::RemoveAlias(int pid, unsigned int uid, unsigned int gid) {
  thread_safety::MutexLock lock(mutex_);
  // Triples are compared exactly, so (4, 5, ANY_ID) does not remove (4, 5, 6). The search stops at
  // the first equal triple, which is the only one because the adds never duplicate a triple.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const AliasListItem& entry = **it;
    if (entry.pid == pid && entry.uid == uid && entry.gid == gid) {
      if (!entry.dynamic) return false;
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// The caller holds mutex_. The returned pointer is the stored entry itself, so writes through it
// change the list.
std::shared_ptr<AliasListItem> AliasList::FindAlias(int pid, unsigned int uid, unsigned int gid) {
  for (const auto& entry : entries_) {
    if (entry->pid == pid && entry->uid == uid && entry->gid == gid) return entry;
  }
  return nullptr;
}

std::vector<std::string> AliasList::GetDomains(int pid, unsigned int uid, unsigned int gid) {
  thread_safety::MutexLock lock(mutex_);
  std::vector<std::string> domains;
  // Every entry is tested and each match is logged, so the log lists all matches even when there
  // are several.
  for (const auto& entry : entries_) {
    if (FieldMatches(pid, entry->pid, ANY_PID) && FieldMatches(uid, entry->uid, ANY_ID) &&
        FieldMatches(gid, entry->gid, ANY_ID)) {
      DOZLogging::LogInfo(DOZLogEntry("Matching alias found: (")
                          << Triple(entry->pid, entry->uid, entry->gid, "ANY", "ANY", "ANY", ", ") << ")");
      domains.push_back(entry->domain);
    }
  }
  // Example: with entries (-1, ANY, ANY, "A") and (5, ANY, ANY, "B"), a query for PID 6 matches
  // only A and returns {"A"}. PID 5 matches both and falls through to the default.
  if (domains.size() == 1) return domains;
  domains.clear();
  // With no default set, both the no-match case and the several-match case return an empty vector.
  if (!defaultDomain_.empty()) {
    DOZLogging::LogDebug("Matching domain not found, using default alias");
    domains.push_back(defaultDomain_);
  }
  return domains;
}

bool AliasList::IsAddingDynamicAliasAllowed(const AliasListItem& item) {
  for (const auto& entry : entries_) {
    if (!entry->dynamic && entry->pid == item.pid && entry->uid == item.uid && entry->gid == item.gid &&
        entry->domain == item.domain) {
      DOZLogging::LogWarning(DOZLogEntry("Cannot not add dynamic alias: ")
                             << item.domain << ", pid, uid, gid = "
                             << PlainTriple(item.pid, item.uid, item.gid) << " conflicting alias "
                             << entry->domain << ": " << PlainTriple(entry->pid, entry->uid, entry->gid));
      return false;
    }
  }
  return true;
}

std::size_t AliasList::AuthorizedCount() const {
  thread_safety::MutexLock lock(mutex_);
  return authorized_.size();
}

void AliasList::AddAuthorizedAlias(int pid, unsigned int uid, unsigned int gid) {
  thread_safety::MutexLock lock(mutex_);
  authorized_.push_back({pid, uid, gid});
}

bool AliasList::IsAliasAllowedToUseDynamicCollectionIf(int pid, unsigned int uid, unsigned int gid) const {
  thread_safety::MutexLock lock(mutex_);
  // Unlike GetDomains, only the stored triple's fields act as wildcards here. A -1 passed in
  // matches only a stored -1.
  for (const AuthorizedTriple& triple : authorized_) {
    if ((triple.pid == ANY_PID || triple.pid == pid) && (triple.uid == ANY_ID || triple.uid == uid) &&
        (triple.gid == ANY_ID || triple.gid == gid)) {
      return true;
    }
  }
  return false;
}

std::vector<AliasListItem> AliasList::Entries() const {
  thread_safety::MutexLock lock(mutex_);
  std::vector<AliasListItem> copies;
  copies.reserve(entries_.size());
  // The copies are made under the lock, so callers can read them after it is released while other
  // threads replace domains.
  for (const std::shared_ptr<AliasListItem>& entry : entries_) copies.push_back(*entry);
  return copies;
}

std::string AliasList::DefaultDomain() const {
  thread_safety::MutexLock lock(mutex_);
  return defaultDomain_;
}

}  // namespace noment
