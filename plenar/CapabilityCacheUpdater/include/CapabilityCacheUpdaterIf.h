// Writes one parsed manifest into the capability cache, or removes an application from it. The collection
// processing makes one updater per manifest and calls one operation.
#ifndef PLENAR_CAPABILITY_CACHE_UPDATER_CAPABILITY_CACHE_UPDATER_IF_H
#define PLENAR_CAPABILITY_CACHE_UPDATER_CAPABILITY_CACHE_UPDATER_IF_H

#include <string>

#include "ManifestInfo.h"

namespace plenar {

// Results of AddApplicationCapabilities and UpdateApplicationCapabilities.
constexpr int CAPABILITIES_WRITTEN = 0;
// The manifest's content is invalid; nothing of it was written.
constexpr int CAPABILITIES_INVALID_MANIFEST = 1;
// A database operation failed; the cache holds what it held before the call.
constexpr int CAPABILITIES_DATABASE_ERROR = 2;

class CapabilityCacheUpdaterIf {
 public:
  virtual ~CapabilityCacheUpdaterIf() = default;

  // Reads the whole manifest through its parser, then writes the application, its addresses and its
  // capabilities. With `update` the rows of `manifest.fqn` are removed first, even when the new content
  // turns out invalid. 0, 1 or 2 as above. The parser's capability lists are consumed.
  virtual int AddApplicationCapabilities(const ManifestInfo& manifest, bool update) = 0;
  // AddApplicationCapabilities(manifest, true).
  virtual int UpdateApplicationCapabilities(const ManifestInfo& manifest) = 0;
  // Removes the application's rows (and its domain's addresses when it was the last one there). False when
  // the cache reported a failure.
  virtual bool RemoveApplicationCapabilities(const std::string& fqn) = 0;
};

}  // namespace plenar

#endif
