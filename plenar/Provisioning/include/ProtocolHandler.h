// Builds and reads the provisioning messages (ManifestProvisioning.proto), and holds the ready-made reply
// of the local collection that the provisioning servers hand to every requester.
//
// Threads: one object is shared by every provisioning server and client of the daemon. The held reply is
// replaced by the servers' announcing threads and read by their request workers; a reader always gets one
// complete reply as some ComposeManifestCollection stored it. Every other operation keeps no state.
#ifndef PLENAR_PROVISIONING_PROTOCOL_HANDLER_H
#define PLENAR_PROVISIONING_PROTOCOL_HANDLER_H

#include <cstdint>
#include <string>
#include <vector>

#include "ManifestCacheIf.h"
#include "Mutex.h"

namespace plenar {

class ProtocolHandler {
 public:
  // Version carried by every announcement; others are ignored.
  static constexpr uint32_t ANNOUNCE_VERSION = 2;

  ProtocolHandler() = default;
  virtual ~ProtocolHandler() = default;
  ProtocolHandler(const ProtocolHandler&) = delete;
  ProtocolHandler& operator=(const ProtocolHandler&) = delete;

  // The serialized announcement of `digest` with version 2.
  virtual std::vector<uint8_t> CreateCollectionAnnounceMsg(const std::string& digest);
  // The digest of an announcement of version 2; "" for anything else (other version, missing field, not
  // a message at all).
  virtual std::string ParseCollectionAnnounceMsg(const std::string& bytes);
  // The serialized request for the collection of `digest`.
  virtual std::string CreateClientRequestMsg(const std::string& digest);
  // The digest a request names; "" when it does not parse.
  virtual std::string ParseClientRequestMsg(const std::string& bytes);
  // Builds the reply carrying `digest` and, in order, the text of every manifest whose FQN and text are
  // both non-empty, and keeps it as the held reply (replacing the previous one).
  virtual void ComposeManifestCollection(const std::string& digest,
                                         const std::vector<ManifestCacheIf::Manifest>& manifests)
      EXCLUDES(replyMutex_);
  // Appends one manifest with an empty FQN per manifest text of a reply, in order, and returns the reply's
  // digest. A reply that does not parse appends nothing and returns "".
  virtual std::string DecomposeManifestCollection(const std::string& bytes,
                                                  std::vector<ManifestCacheIf::Manifest>* manifests);
  // A serialized reply carrying `digest` and no manifests; not held.
  virtual std::string ComposeEmptyManifestCollection(const std::string& digest);
  // A copy of the held reply; empty before the first ComposeManifestCollection.
  virtual std::string GetManifestCollection() EXCLUDES(replyMutex_);

 private:
  thread_safety::Mutex replyMutex_;
  std::string manifestCollection_ GUARDED_BY(replyMutex_);
};

}  // namespace plenar

#endif
