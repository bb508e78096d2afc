// The daemon core as the query server and main see it: the capability questions, the local collection
// reload, and the start and stop of the storage stack.
#ifndef PLENAR_PLENAR_PLENAR_IF_H
#define PLENAR_PLENAR_PLENAR_IF_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CapabilityQueryTypes.h"

namespace plenar {

class CapabilityCacheIf;
class ManifestCacheIf;

// A file of the local collection that a processing rejected, and why.
struct RejectedManifestFile {
  std::string file;
  std::string reason;
};

// The last processing of the local collection (start-up, reload request or SIGHUP).
struct ReloadRecord {
  std::chrono::system_clock::time_point time;  // when it ended; the epoch before the first
  bool ok = false;            // false when the directory could not be read or a file was rejected
  std::string result;         // what happened, in words
  std::size_t filesRead = 0;  // the manifest files read
  std::vector<RejectedManifestFile> rejected;  // those of them it rejected
  uint64_t rejectedTotal = 0;                  // files rejected by every processing since the start
};

class PlenarIf {
 public:
  virtual ~PlenarIf() = default;

  // Reads every ".mose" file of the directory `path` (a system path, BRIMOR_ROOT applied here) and hands
  // them to the manifest cache; returns when that processing has finished. An empty path or one that is
  // not a directory is logged and changes nothing. Any thread.
  virtual void ProcessLocalCollection(const std::string& path) = 0;

  // The capability cache's answers, unchanged. Any number of threads at once, after a successful Start.
  virtual bool IsActionAllowed(const capability_query_if::QueryAction& action) const = 0;
  virtual bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const = 0;
  virtual capability_query_if::ECapabilityQueryStatus GetClientCapabilities(
      const capability_query_if::ClientCapability& filter,
      std::vector<capability_query_if::ClientCapability>& result) const = 0;
  virtual capability_query_if::ECapabilityQueryStatus GetServerCapabilities(
      const capability_query_if::ServerCapability& filter,
      std::vector<capability_query_if::ServerCapability>& result) const = 0;
  virtual capability_query_if::SecurityLevel GetSecurityLevel(
      const capability_query_if::QueryService& service) const = 0;

  // A new reference to the manifest cache, which the core created.
  virtual std::shared_ptr<ManifestCacheIf> GetManifestCacheIf() = 0;
  // The capability cache, for the administration socket's explanations. Its questions only.
  virtual std::shared_ptr<const CapabilityCacheIf> GetCapabilityCacheIf() const = 0;
  // Any thread.
  virtual ReloadRecord LastReload() const = 0;

  // Imports both stored database images and keeps them only when their sync marks agree (both start
  // empty otherwise), then publishes the combined collection digest. True when the caches are ready;
  // false, with the reason logged, when a database cannot be set up or Stop came first. Called once.
  virtual bool Start() = 0;
  // Clears the running flag and stops the manifest cache. Main thread, during shutdown.
  virtual void Stop() = 0;
};

}  // namespace plenar

#endif
