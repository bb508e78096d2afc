/*
 * Builds the peer side of the provisioning protocol from plain sockets and generated protobuf
 * classes, together with the real caches a server reads from. Messages are built with the schema's
 * classes, and Framed puts a four-byte big-endian length in front of them; ReadFrame strips that
 * framing again. Manifests and the configuration are signed with the development key and kid.
 * ConfiguredRoot must set BRIMOR_ROOT and write its configuration before Configurator, and so
 * before a CacheNode is built. The socket helpers give link-local addresses the scope of a named
 * interface, so that interface has to exist when they are called.
 */
#include "ProvisioningTestSupport.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "CapabilityQueryTypes.h"
#include "ManifestDigest.h"
#include "ManifestProvisioning.pb.h"
#include "MoseSigner.h"
#include "PersistentFileStorage.h"
#include "PlenarConfigurator.h"

namespace provisioning_test {

namespace {

// Link-local fe80:: addresses need sin6_scope_id. if_nametoindex gives 0 for an interface that
// does not exist, which leaves the address without a scope.
sockaddr_in6 Address(const std::string& text, const std::string& interfaceName, uint16_t port) {
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_scope_id = if_nametoindex(interfaceName.c_str());
  inet_pton(AF_INET6, text.c_str(), &address.sin6_addr);
  return address;
}

// A peer that has closed also counts as readable. This lets callers see end of stream as recv
// returning 0.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd descriptor = {fd, POLLIN, 0};
  return poll(&descriptor, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

// The JSON is concatenated without escaping, so arguments must not contain quotes or backslashes.
// The client capability mqtt#traffic#`resource` with action subscribe is the one MaySubscribe
// queries.
std::string ManifestPayload(const std::string& name, const std::string& domain, const std::string& resource) {
  return R"({"Name":")" + name + R"(","DomainName":")" + domain +
         R"(","IPv6":["fd00::10"],"ServerCapabilities":[],"ClientCapabilities":[{"mqtt#traffic#)" + resource +
         R"(":["subscribe"]}]})";
}

std::string SignedManifest(const std::string& name, const std::string& domain, const std::string& resource,
                           const std::string& timeStamp) {
  const std::string text =
      mose_signer::SignPayload(ManifestPayload(name, domain, resource), kManifestKey, kKid, timeStamp);
  // An empty signature result is recorded as a test failure but still returned.
  EXPECT_FALSE(text.empty());
  return text;
}

// The signed text is three dot-separated parts. Only the middle part is replaced with the URL-safe
// encoding of `payload`: "h.p.s" becomes "h." plus the encoded payload plus ".s". The second
// substr starts at the second dot, so it keeps it.
std::string Tampered(const std::string& signedText, const std::string& payload) {
  const std::size_t first = signedText.find('.');
  const std::size_t second = signedText.find('.', first + 1);
  return signedText.substr(0, first + 1) + mose_signer::EncodePart(payload, mose_signer::Alphabet::kUrlSafe) +
         signedText.substr(second);
}

std::string CollectionDigest(const std::vector<std::string>& texts) {
  std::vector<std::string> digests;
  for (const std::string& text : texts) {
    digests.push_back(plenar::CalculateManifestDigest(text, plenar::DIGEST_LENGTH));
  }
  return plenar::CalculateCollectionDigest(digests, plenar::DIGEST_LENGTH);
}

std::string ReplyMessage(const std::string& digest, const std::vector<std::string>& manifests) {
  plenar_msg::PL_ManifestCollection_V2 message;
  message.set_collectionversion(digest);
  for (const std::string& manifest : manifests) message.add_manifests(manifest);
  return message.SerializeAsString();
}

std::string AnnounceMessage(const std::string& digest, uint32_t version) {
  plenar_msg::PL_CollectionVersionAnnounce message;
  message.set_version(version);
  message.set_collectionversion(digest);
  return message.SerializeAsString();
}

std::string RequestMessage(const std::string& digest) {
  plenar_msg::PL_ClientRequest_V2 message;
  message.set_collectionversion(digest);
  return message.SerializeAsString();
}

// Worked example: a 34-byte payload gets the header bytes 00 00 00 22. Sizes beyond the uint32_t
// range are truncated by the cast.
std::string Framed(const std::string& payload) {
  const uint32_t length = static_cast<uint32_t>(payload.size());
  std::string frame;
  frame.push_back(static_cast<char>(length >> 24));
  frame.push_back(static_cast<char>(length >> 16));
  frame.push_back(static_cast<char>(length >> 8));
  frame.push_back(static_cast<char>(length));
  return frame + payload;
}

// Polls every 5 ms. After the deadline the condition runs once more and its result is returned.
// Any side effects it has, such as a blocking Receive, repeat on every poll.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The capability cache and the manifest cache share one storage. `notifier` is already built here,
// because every member is initialized before the constructor body runs. Both in-memory databases
// must initialize for the node to be usable.
CacheNode::CacheNode(std::shared_ptr<plenar::PlenarConfiguratorIf> configurator,
                     std::shared_ptr<thread_handler::ThreadHandler> threads) {
  auto storage = std::make_shared<plenar::PersistentFileStorage>();
  capabilities = std::make_shared<plenar::CapabilityCache>(storage);
  cache = std::make_shared<plenar::ManifestCache>(capabilities, configurator, storage, notifier, threads);
  EXPECT_TRUE(capabilities->InitializeInMemoryDb());
  EXPECT_TRUE(cache->InitializeInMemoryDb());
}

void CacheNode::SetLocal(const std::vector<std::string>& texts) {
  cache->HandleLocalManifestCollection(texts);
}

// Queries the same capability ManifestPayload grants.
bool CacheNode::MaySubscribe(const std::string& fqn, const std::string& resource) const {
  capability_query_if::QueryAction query;
  query.domain = fqn;
  query.protocol = "mqtt";
  query.service = "traffic";
  query.resource = resource;
  query.action = "subscribe";
  return capabilities->IsActionAllowed(query);
}

// True only when the stored digest for `collection` equals `version` and the combined digest is
// non-empty. The combined digest must also equal what the notifier last published, which only
// changes when Notify follows UpdateNotification.
bool CacheNode::Holds(const std::string& collection, const std::string& version) const {
  if (cache->GetCollectionDigest(collection) != version) return false;
  const std::string combined = cache->GetCombinedCollectionDigest();
  return !combined.empty() && notifier->Published() == combined;
}

ConfiguredRoot::ConfiguredRoot(const std::string& domain, const std::string& extra) {
  // The third argument 1 overwrites any BRIMOR_ROOT already set. The destructor unsets the
  // variable rather than restoring an earlier value.
  setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
  Configure(domain, extra);
}

ConfiguredRoot::~ConfiguredRoot() { unsetenv("BRIMOR_ROOT"); }

void ConfiguredRoot::Configure(const std::string& domain, const std::string& extra) {
  // `extra` is appended after a comma inside the object. For domain a.example and extra "x":1 this
  // gives {"domain":"a.example","x":1}.
  const std::string payload = R"({"domain":")" + domain + "\"" + (extra.empty() ? "" : "," + extra) + "}";
  root_.WriteFile("data/target/etc/adaptive/brimor/plenar/plenar.mose",
                  mose_signer::SignPayload(payload, kManifestKey, kKid, "2024-03-01T10:00:00"));
}

std::shared_ptr<plenar::PlenarConfiguratorIf> ConfiguredRoot::Configurator() const {
  auto configurator = std::make_shared<plenar::PlenarConfigurator>();
  // Built with no arguments after the constructor has set BRIMOR_ROOT and written the
  // configuration; it must report its last get as successful.
  EXPECT_TRUE(configurator->WasLastGetSuccessful());
  return configurator;
}

RawListener::RawListener(const std::string& address, const std::string& interfaceName, uint16_t port)
    : fd_(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const int enable = 1;
  // SO_REUSEADDR allows a port that an earlier test left in use to be bound again at once. Bind
  // and listen failures are only reported, not returned.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable));
  const sockaddr_in6 bound = Address(address, interfaceName, port);
  EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)), 0);
  EXPECT_EQ(listen(fd_, 5), 0);
}

RawListener::~RawListener() { close(fd_); }

int RawListener::Accept(std::chrono::milliseconds timeout) {
  if (!WaitReadable(fd_, timeout)) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// Returns -1 when connect fails, for example once nothing listens on the port.
int RawConnect(const std::string& address, const std::string& interfaceName, uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in6 peer = Address(address, interfaceName, port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error instead of a
    // SIGPIPE that would end the test binary. The loop continues after partial sends.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The timeout applies to each wait between reads, not to the whole call. `closed` becomes true on
// end of stream or a recv error, and stays false when the wait times out.
std::string ReadUntilClosed(int fd, bool* closed, std::chrono::milliseconds timeout) {
  std::string bytes;
  if (closed != nullptr) *closed = false;
  char buffer[4096];
  while (WaitReadable(fd, timeout)) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      if (closed != nullptr) *closed = true;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Reads exactly the four length bytes first, then sets wanted to 4 plus the length: a header of 00
// 00 00 22 makes wanted 38. Each recv is capped so no byte past the frame is consumed. End of
// stream, an error or a timeout returns "", the same as a zero-length frame.
std::string ReadFrame(int fd, std::chrono::milliseconds timeout) {
  std::string bytes;
  char buffer[4096];
  std::size_t wanted = 4;
  while (bytes.size() < wanted && WaitReadable(fd, timeout)) {
    const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), wanted - bytes.size()), 0);
    if (n <= 0) return "";
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (wanted == 4 && bytes.size() == 4) {
      wanted = 4 + ((static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) << 24) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 16) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(bytes[2])) << 8) |
                    static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])));
    }
  }
  return bytes.size() == wanted ? bytes.substr(4) : "";
}

void Announce(const std::string& interfaceName, const std::string& bytes, uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const unsigned int index = if_nametoindex(interfaceName.c_str());
  // IPV6_MULTICAST_IF picks the interface the datagram leaves from; without it, the link-local
  // group could be sent elsewhere.
  setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index));
  const sockaddr_in6 group = Address(kGroup, interfaceName, port);
  // Right after an interface comes up, multicast is refused for a moment (network unreachable).
  ssize_t sent = -1;
  // Retries sendto for up to WaitUntil's 30 s default, then expects the whole datagram to have
  // gone out.
  WaitUntil([&] {
    sent =
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof(group));
    return sent >= 0;
  });
  EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Binding to the group address with the interface's scope receives only datagrams sent to the
// group on this port. SO_REUSEADDR lets several listeners share the port. The membership is joined
// on that interface alone.
RawGroupListener::RawGroupListener(const std::string& interfaceName, uint16_t port)
    : fd_(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  const int enable = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable));
  const sockaddr_in6 bound = Address(kGroup, interfaceName, port);
  EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)), 0);
  ipv6_mreq membership = {};
  membership.ipv6mr_interface = if_nametoindex(interfaceName.c_str());
  inet_pton(AF_INET6, kGroup.c_str(), &membership.ipv6mr_multiaddr);
  EXPECT_EQ(setsockopt(fd_, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &membership, sizeof(membership)), 0);
}

RawGroupListener::~RawGroupListener() { close(fd_); }

// Datagrams longer than the 2048-byte buffer are cut short without notice. `sender` gets the
// address without its scope. A timeout, an error and an empty datagram all return "".
std::string RawGroupListener::Receive(std::string* sender, std::chrono::milliseconds timeout) {
  if (!WaitReadable(fd_, timeout)) return "";
  char buffer[2048];
  sockaddr_in6 from = {};
  socklen_t length = sizeof(from);
  const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return "";
  if (sender != nullptr) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof(text));
    *sender = text;
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace provisioning_test
