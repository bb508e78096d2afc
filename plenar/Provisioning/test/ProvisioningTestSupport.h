// What the provisioning tests share: manifests signed at run time with the development key, the real
// manifest and capability caches over real storage under a private BRIMOR_ROOT, and raw peers built from
// plain sockets (outside the classes under test) that announce, request, serve and misbehave on purpose.
// The tests run in a private network namespace (PrivateNetwork.h) on veth pairs with link-local addresses.
#ifndef PLENAR_PROVISIONING_TEST_PROVISIONING_TEST_SUPPORT_H
#define PLENAR_PROVISIONING_TEST_PROVISIONING_TEST_SUPPORT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CapabilityCache.h"
#include "ManifestCache.h"
#include "TempDir.h"
#include "ThreadHandler.h"
#include "UpdateNotifierIf.h"

namespace provisioning_test {

using Bytes = std::vector<uint8_t>;

const std::string kGroup = "ff02::114";
constexpr uint16_t kUdpPort = 5114;
constexpr uint16_t kTcpPort = 5115;
const std::string kKid = "plenar.dev.k1";
const std::string kManifestKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/manifest.key.pem";

// A manifest of application `name` in `domain` that may subscribe to mqtt#traffic#`resource`, signed now.
std::string SignedManifest(const std::string& name, const std::string& domain, const std::string& resource,
                           const std::string& timeStamp = "2024-03-01T10:00:00");
// The version a collection of these manifest texts has.
std::string CollectionDigest(const std::vector<std::string>& texts);
// The payload of SignedManifest.
std::string ManifestPayload(const std::string& name, const std::string& domain, const std::string& resource);
// `signedText` with its payload replaced by `payload` and the old signature kept.
std::string Tampered(const std::string& signedText, const std::string& payload);
// A serialized PL_ManifestCollection_V2 (built here with the schema's own classes, not the codec).
std::string ReplyMessage(const std::string& digest, const std::vector<std::string>& manifests);
// A serialized PL_CollectionVersionAnnounce with `version`.
std::string AnnounceMessage(const std::string& digest, uint32_t version = 2);
// A serialized PL_ClientRequest_V2.
std::string RequestMessage(const std::string& digest);
// Four big-endian length bytes followed by `payload`.
std::string Framed(const std::string& payload);

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Notes what the manifest cache publishes.
// Keeps the digest last published, as a subscriber would hear it.
class PublishedNotifier : public plenar::UpdateNotifierIf {
 public:
  void Start() override {}
  void Stop() override {}
  void UpdateNotification(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = text;
  }
  void Notify() override {
    std::lock_guard<std::mutex> lock(mutex_);
    published_ = pending_;
  }
  bool AddCallback(plenar::UpdateNotifierCallbackIf*) override { return false; }
  std::string Published() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
  }

 private:
  mutable std::mutex mutex_;
  std::string pending_;
  std::string published_;
};

// One daemon's caches: the real manifest cache over the real capability cache and storage, in memory.
struct CacheNode {
  explicit CacheNode(std::shared_ptr<plenar::PlenarConfiguratorIf> configurator,
                     std::shared_ptr<thread_handler::ThreadHandler> threads);
  // Makes `texts` the local collection.
  void SetLocal(const std::vector<std::string>& texts);
  // May an application of `domain` subscribe to mqtt#traffic#`resource`?
  bool MaySubscribe(const std::string& domain, const std::string& resource) const;
  // Whether `version` of `collection` is stored and published: questions get its answers from here on.
  bool Holds(const std::string& collection, const std::string& version) const;

  std::shared_ptr<plenar::CapabilityCache> capabilities;
  std::shared_ptr<plenar::ManifestCache> cache;
  std::shared_ptr<PublishedNotifier> notifier = std::make_shared<PublishedNotifier>();
};

// A private root with a signed configuration naming `domain` (and `extra` members of the JSON object).
class ConfiguredRoot {
 public:
  explicit ConfiguredRoot(const std::string& domain = "b.example", const std::string& extra = "");
  ~ConfiguredRoot();
  // Replaces the configuration.
  void Configure(const std::string& domain, const std::string& extra);
  std::shared_ptr<plenar::PlenarConfiguratorIf> Configurator() const;
  const std::string& Path() const { return root_.Path(); }

 private:
  test_support::TempDir root_;
};

// A plain TCP socket on the veth end `interfaceName`.
class RawListener {
 public:
  RawListener(const std::string& address, const std::string& interfaceName, uint16_t port);
  ~RawListener();
  // The next connection, or -1 after `timeout`. The caller closes it.
  int Accept(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  int fd_;
};

// Connects to `address`%`interfaceName`:`port`; -1 on failure.
int RawConnect(const std::string& address, const std::string& interfaceName, uint16_t port);
// Writes everything; false on failure.
bool WriteAll(int fd, const std::string& bytes);
// Reads until the peer closes or `timeout` passes without data; the bytes, and whether it was closed.
std::string ReadUntilClosed(int fd, bool* closed = nullptr,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Reads one framed message (length, then payload); "" on failure.
std::string ReadFrame(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Sends `bytes` as one datagram to the group and UDP port from the interface.
void Announce(const std::string& interfaceName, const std::string& bytes, uint16_t port = kUdpPort);

// Joins the group on an interface and receives announcements.
class RawGroupListener {
 public:
  RawGroupListener(const std::string& interfaceName, uint16_t port = kUdpPort);
  ~RawGroupListener();
  // The next datagram, or "" after `timeout`; `sender` gets its source address.
  std::string Receive(std::string* sender = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  int fd_;
};

}  // namespace provisioning_test

#endif
