/*
 * Encodes and decodes the provisioning protocol as protobuf messages: the UDP announcement
 * carrying a collection digest, the client's request for a digest, and the manifest collection
 * sent in reply. Each parser returns the digest, and an empty string for a message that fails to
 * parse or lacks required fields. ComposeManifestCollection builds the reply once and keeps it
 * under replyMutex_; GetManifestCollection returns a copy of that reply.
 */
#include "ProtocolHandler.h"

#include <utility>

#include "ManifestProvisioning.pb.h"

namespace plenar {

namespace {

// ParseFromString would also refuse a message without its required fields, but it writes that through the
// protobuf library's own log to standard error: a stranger's datagram must not reach the log that way.
template <typename Message>
bool Parse(const std::string& bytes, Message& message) {
  return message.ParsePartialFromString(bytes) && message.IsInitialized();
}

}  // namespace

std::vector<uint8_t> ProtocolHandler::CreateCollectionAnnounceMsg(const std::string& digest) {
  plenar_msg::PL_CollectionVersionAnnounce message;
  message.set_version(ANNOUNCE_VERSION);
  message.set_collectionversion(digest);
  const std::string bytes = message.SerializeAsString();
  // The serialized bytes are returned as a byte vector for the UDP sender.
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string ProtocolHandler::ParseCollectionAnnounceMsg(const std::string& bytes) {
  plenar_msg::PL_CollectionVersionAnnounce message;
  // An announcement of another version is treated like an unreadable one and yields "".
  if (!Parse(bytes, message) || message.version() != ANNOUNCE_VERSION) {
    return "";
  }
  return message.collectionversion();
}

std::string ProtocolHandler::CreateClientRequestMsg(const std::string& digest) {
  plenar_msg::PL_ClientRequest_V2 message;
  message.set_collectionversion(digest);
  return message.SerializeAsString();
}

std::string ProtocolHandler::ParseClientRequestMsg(const std::string& bytes) {
  plenar_msg::PL_ClientRequest_V2 message;
  if (!Parse(bytes, message)) {
    return "";
  }
  return message.collectionversion();
}

void ProtocolHandler::ComposeManifestCollection(const std::string& digest,
                                                const std::vector<ManifestCacheIf::Manifest>& manifests) {
  plenar_msg::PL_ManifestCollection_V2 message;
  message.set_collectionversion(digest);
  for (const ManifestCacheIf::Manifest& manifest : manifests) {
    // Only the content goes on the wire; manifests lacking a name or content are left out, and the
    // name is not sent.
    if (!manifest.fqn.empty() && !manifest.content.empty()) {
      message.add_manifests(manifest.content);
    }
  }
  // The reply is serialized before the lock is taken, and only the swap runs under it, so
  // GetManifestCollection waits for no serialization.
  std::string bytes = message.SerializeAsString();
  thread_safety::MutexLock lock(replyMutex_);
  manifestCollection_.swap(bytes);
}

std::string ProtocolHandler::DecomposeManifestCollection(const std::string& bytes,
                                                         std::vector<ManifestCacheIf::Manifest>* manifests) {
  plenar_msg::PL_ManifestCollection_V2 message;
  if (!Parse(bytes, message)) {
    return "";
  }
  if (manifests != nullptr) {
    // Parsed manifests are appended after any already in the vector, with an empty name, since the
    // message carries content only.
    manifests->reserve(manifests->size() + static_cast<std::size_t>(message.manifests_size()));
    // Each content string is moved out of the parsed message rather than copied.
    for (std::string& content : *message.mutable_manifests()) {
      manifests->push_back(ManifestCacheIf::Manifest{"", std::move(content)});
    }
  }
  return message.collectionversion();
}

std::string ProtocolHandler::ComposeEmptyManifestCollection(const std::string& digest) {
  plenar_msg::PL_ManifestCollection_V2 message;
  message.set_collectionversion(digest);
  return message.SerializeAsString();
}

std::string ProtocolHandler::GetManifestCollection() {
  thread_safety::MutexLock lock(replyMutex_);
  return manifestCollection_;
}

}  // namespace plenar
