// The alias daemon's table of alias entries, its default domain and the list of processes authorised to
// register aliases at run time.
//
// Filled by the static collection before any server starts; afterwards the query and registration server
// threads call GetDomains, AddDynamicAlias, RemoveAlias and IsAliasAllowedToUseDynamicCollectionIf
// concurrently. Every operation is thread-safe and holds the list's lock for its whole duration.
#ifndef NOMENT_ALIAS_LIST_H
#define NOMENT_ALIAS_LIST_H

#include <memory>
#include <string>
#include <vector>

#include "AliasListItem.h"
#include "Mutex.h"

namespace noment {

class AliasList {
 public:
  AliasList() = default;
  AliasList(const AliasList&) = delete;
  AliasList& operator=(const AliasList&) = delete;

  // Stores `domain` as the default domain, replacing an earlier one. True if none was set before.
  bool SetDefaultDomain(const std::string& domain) EXCLUDES(mutex_);

  // Static entry: a new triple is appended; for an existing triple the domain is replaced (false when
  // `item.domain` is empty). The entry's dynamic flag stays as it was.
  bool AddAlias(const AliasListItem& item) EXCLUDES(mutex_);

  // Dynamic entry: refused (false) when a static entry holds the triple, or when the triple exists and
  // `item.domain` is empty; a dynamic entry of the triple gets the new domain; a new triple is appended.
  bool AddDynamicAlias(const AliasListItem& item) EXCLUDES(mutex_);

  // Copies of the entries in insertion order, for reports.
  std::vector<AliasListItem> Entries() const EXCLUDES(mutex_);
  // The default domain; "" when none is set.
  std::string DefaultDomain() const EXCLUDES(mutex_);

  // Erases the first entry of exactly this triple if it is dynamic. False if it is static or absent.
  bool RemoveAlias(int pid, unsigned int uid, unsigned int gid) EXCLUDES(mutex_);

  // The answer to an alias query: the domain of the one entry that matches (each field equal, or -1 on
  // either side); with no or several matches the default domain alone, or nothing when none is set.
  std::vector<std::string> GetDomains(int pid, unsigned int uid, unsigned int gid) EXCLUDES(mutex_);

  void AddAuthorizedAlias(int pid, unsigned int uid, unsigned int gid) EXCLUDES(mutex_);
  // How many triples may register aliases.
  std::size_t AuthorizedCount() const EXCLUDES(mutex_);

  // True when an authorised triple matches: each of its fields equal to the given value or -1.
  bool IsAliasAllowedToUseDynamicCollectionIf(int pid, unsigned int uid, unsigned int gid) const
      EXCLUDES(mutex_);

 private:
  struct AuthorizedTriple {
    int pid;
    unsigned int uid;
    unsigned int gid;
  };

  // Both run inside the public operations. They are not public: an entry handed out would be read outside
  // the lock while another thread replaces its domain.
  std::shared_ptr<AliasListItem> FindAlias(int pid, unsigned int uid, unsigned int gid) REQUIRES(mutex_);
  bool IsAddingDynamicAliasAllowed(const AliasListItem& item) REQUIRES(mutex_);

  std::vector<std::shared_ptr<AliasListItem>> entries_ GUARDED_BY(mutex_);  // insertion order
  std::string defaultDomain_ GUARDED_BY(mutex_);                            // empty = none
  std::vector<AuthorizedTriple> authorized_ GUARDED_BY(mutex_);
  mutable thread_safety::Mutex mutex_;
};

}  // namespace noment

#endif
