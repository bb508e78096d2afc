// What the daemon knows about every accepted application (FQN, addresses and domain, offered and used
// services) and the policy questions answered from it. The core forwards the query server's questions
// here; the capability cache updater writes; the collection processing saves and marks the database.
//
// Queries never fail loudly: an invalid question or a database failure is "not allowed", -1
// (kInvalidCapabilityRequest) or the level -1. Any thread may call any operation once the database is
// initialised or imported; an update of one application is several calls, made one step by WriteAtomically.
#ifndef PLENAR_CAPABILITY_CACHE_CAPABILITY_CACHE_IF_H
#define PLENAR_CAPABILITY_CACHE_CAPABILITY_CACHE_IF_H

#include <functional>
#include <string>
#include <vector>

#include "CapabilityQueryTypes.h"
#include "ManifestCapabilities.h"

namespace plenar {

class CapabilityCacheIf {
 public:
  virtual ~CapabilityCacheIf() = default;

  // Starts over with an empty database carrying the schema and version 2.
  virtual bool InitializeInMemoryDb() = 0;
  // Loads the stored image ("capability-cache"); its sync mark, or "" when nothing usable was loaded.
  virtual std::string ImportDatabase() = 0;
  // Stores the current image under "capability-cache".
  virtual bool SaveDatabase() = 0;
  virtual bool Vacuum() = 0;
  virtual void SaveSyncMark(const std::string& mark) const = 0;

  // Inserts store their texts lower-cased and do not validate (the manifest parser did). An identical
  // row already present is a silent success. False when the statement fails.
  virtual bool InsertApplication(std::string fqn) = 0;
  virtual bool InsertDomainName(std::string ipv6Address, std::string domainName) = 0;
  // Fails when the FQN has no application row.
  virtual bool InsertServerCapability(plenar::ServerCapability capability) = 0;
  // Stores `actions` with a comma added at each end. Fails when the FQN has no application row.
  virtual bool InsertClientCapability(plenar::ClientCapability capability) = 0;

  // Whether an application at `domain` (IPv6 address, domain or FQN) may perform the action.
  virtual bool IsActionAllowed(const capability_query_if::QueryAction& action) const = 0;
  // Whether an application at `domain` may offer the service on the port (0: any port).
  virtual bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const = 0;
  // Appends the client capabilities matching the non-empty filter members to `result`: 0 found, 1 none,
  // -1 invalid filter. Each answer's `domain` is the application's FQN, `action` the stored list with its
  // commas.
  virtual capability_query_if::ECapabilityQueryStatus GetClientCapabilities(
      const capability_query_if::ClientCapability& filter,
      std::vector<capability_query_if::ClientCapability>& result) const = 0;
  // The same for server capabilities; port 0xFFFF and level 8 in the filter match any.
  virtual capability_query_if::ECapabilityQueryStatus GetServerCapabilities(
      const capability_query_if::ServerCapability& filter,
      std::vector<capability_query_if::ServerCapability>& result) const = 0;
  // The level every server of the service name has (or, without a name, every server on the port of the
  // applications under the address's domains); -1 when none or several levels are found.
  virtual capability_query_if::SecurityLevel GetSecurityLevel(
      const capability_query_if::QueryService& service) const = 0;

  // The domains the questions take `domain` (an IPv6 address, domain or FQN; any case) to stand for: the
  // domains registered for it when it is an IPv6 address, else the text itself, lower-cased. Empty when an
  // address has none.
  virtual std::vector<std::string> DomainsOf(const std::string& domain) const = 0;

  // Removes the application and its capabilities, and its domain's address rows when no other
  // application is left in that domain. True also for an FQN that cannot have been inserted.
  virtual bool DeleteApplicationData(std::string fqn) = 0;

  // Runs `write` (calls of the operations above) as one step: no other thread's statement runs in
  // between, and when `write` returns false every change it made is undone. False when `write` does, or
  // when the step cannot be opened or closed (logged; its changes are undone then too).
  virtual bool WriteAtomically(const std::function<bool()>& write) = 0;

  // Publishes every write made since the last call to the questions at once: builds the decision index
  // from the current tables, unless no write came since the last build. Until then questions get the
  // answers of the last build. Before the first build, and when building fails (logged once), the database
  // answers. Call after a whole change and before telling anyone that the data changed.
  virtual void RefreshDecisionIndex() = 0;
};

}  // namespace plenar

#endif
