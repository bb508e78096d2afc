// The provisioning client on the veth end vb (fe80::b) of a private network, merging into the real manifest
// cache; the other end va (fe80::a) is a raw peer that announces and serves replies, honest or not.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PlenarConstants.h"
#include "PrivateNetwork.h"
#include "ProtocolHandler.h"
#include "ProvisioningClient.h"
#include "ProvisioningTestSupport.h"
#include "SocketTestSupport.h"

namespace {

using namespace provisioning_test;
using socket_test::LogCapture;

const bool kPrivateNetwork = (socket_test::UsePrivateNetworkForAllTests(), true);
const std::string kPeer = "fe80::a";
const std::string kPrefix = "ProvisioningClient-plenar.b.example-vb: ";

class TestClient : public plenar::ProvisioningClient {
 public:
  using ProvisioningClient::ForgetAllPeers;
  using ProvisioningClient::ProvisioningClient;
  using ProvisioningClient::SetLimits;
  using ProvisioningClient::Statistics;
};

// The requested digest of the request read from `fd`; "" when none came.
std::string RequestedDigest(int fd) {
  plenar::ProtocolHandler codec;
  return codec.ParseClientRequestMsg(ReadFrame(fd));
}

class ProvisioningClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(veth_.Ok()) << veth_.Error();
    TestClient::ForgetAllPeers();
    peerManifests_ = {SignedManifest("navi", "a.example", "eu"), SignedManifest("radio", "a.example", "us")};
    peerDigest_ = CollectionDigest(peerManifests_);
  }
  void TearDown() override {
    client_.reset();
    threads_->Stop();
    TestClient::ForgetAllPeers();
  }

  void StartClient(unsigned long maxMessageSize = 1048576, const std::string& interfaceName = "vb",
                   uint16_t tcpPort = kTcpPort, bool announced = true) {
    // The old client waits for its fetch workers, which may still be noting a peer's digest; only then
    // are the peers forgotten.
    client_.reset();
    TestClient::ForgetAllPeers();
    // A fresh listener: connections of an earlier client still waiting to be accepted are reset.
    listener_.reset();
    listener_ = std::make_unique<RawListener>(kPeer, "va", kTcpPort);
    node_ = std::make_unique<CacheNode>(configurator_, threads_);
    client_ = std::make_unique<TestClient>(
        "plenar.b.example-" + interfaceName, node_->cache,
        plenar::UdpMulticastClientSocketConfig{kUdpPort, kGroup, kGroup, interfaceName}, codec_, threads_,
        maxMessageSize, tcpPort, 50, 0);
    if (announced) client_->UdpBroadcastMsgSent();
    client_->Run();
  }
  // Announces `digest` from va every 50 ms until the client connects; the connection, or -1.
  int AnnounceUntilConnected(const std::string& digest, RawListener& listener,
                             const std::string& from = "va") {
    for (int i = 0; i < 600; ++i) {
      Announce(from, AnnounceMessage(digest));
      const int fd = listener.Accept(std::chrono::milliseconds(50));
      if (fd >= 0) return fd;
    }
    return -1;
  }
  // A fetch of `digest` answered honestly with `manifests`; true once the node holds and publishes it.
  bool ServeHonestly(const std::string& digest, const std::vector<std::string>& manifests) {
    const int fd = AnnounceUntilConnected(digest, *listener_);
    if (fd < 0) return false;
    EXPECT_EQ(RequestedDigest(fd), digest);
    EXPECT_TRUE(WriteAll(fd, Framed(ReplyMessage(digest, manifests))));
    close(fd);
    return WaitUntil([&] { return node_->Holds(kPeer, digest); });
  }

  socket_test::VethPair veth_{"va", "fe80::a", "vb", "fe80::b"};
  ConfiguredRoot root_{"b.example"};
  std::shared_ptr<plenar::PlenarConfiguratorIf> configurator_ = root_.Configurator();
  std::shared_ptr<thread_handler::ThreadHandler> threads_ = std::make_shared<thread_handler::ThreadHandler>();
  std::shared_ptr<plenar::ProtocolHandler> codec_ = std::make_shared<plenar::ProtocolHandler>();
  std::unique_ptr<RawListener> listener_;
  std::unique_ptr<CacheNode> node_;
  std::unique_ptr<TestClient> client_;
  std::vector<std::string> peerManifests_;
  std::string peerDigest_;
};

TEST_F(ProvisioningClientTest, AnnouncedCollectionIsFetchedAndMergedOnce) {
  LogCapture log;
  StartClient();
  ASSERT_TRUE(ServeHonestly(peerDigest_, peerManifests_)) << log.Text();
  EXPECT_TRUE(node_->MaySubscribe("navi.a.example", "eu"));
  EXPECT_TRUE(node_->MaySubscribe("radio.a.example", "us"));
  EXPECT_FALSE(node_->MaySubscribe("navi.a.example", "us"));
  EXPECT_TRUE(log.Contains(kPrefix +
                           "New/Updated remote collection available from fe80::a Stored digest:  "
                           "Received digest: " +
                           peerDigest_))
      << log.Text();
  EXPECT_TRUE(log.Contains(kPrefix + "Requesting remote collection from fe80::a digest: " + peerDigest_));
  EXPECT_TRUE(log.Contains(kPrefix + "Remote collection received from fe80::a"));

  // The same digest again is up to date: the next connection asks for the next digest.
  for (int i = 0; i < 5; ++i) Announce("va", AnnounceMessage(peerDigest_));
  std::vector<std::string> changed = peerManifests_;
  changed.push_back(SignedManifest("maps", "a.example", "asia"));
  const std::string changedDigest = CollectionDigest(changed);
  ASSERT_TRUE(ServeHonestly(changedDigest, changed));
  EXPECT_TRUE(node_->MaySubscribe("maps.a.example", "asia"));
  EXPECT_EQ(log.Count(kPrefix + "Requesting remote collection from fe80::a"), 2u) << log.Text();
}

// A peer that withdrew its last manifest announces the empty collection: for a peer whose manifests are
// stored here that is a change like any other, or what they granted would stay granted for good.
TEST_F(ProvisioningClientTest, PeerThatWithdrewItsLastManifestIsFetchedAgain) {
  LogCapture log;
  StartClient();
  ASSERT_TRUE(ServeHonestly(peerDigest_, peerManifests_)) << log.Text();
  ASSERT_TRUE(node_->MaySubscribe("navi.a.example", "eu"));
  ASSERT_TRUE(ServeHonestly(plenar::EMPTY_COLLECTION_DIGEST, {})) << log.Text();
  EXPECT_FALSE(node_->MaySubscribe("navi.a.example", "eu"));
  EXPECT_FALSE(node_->MaySubscribe("radio.a.example", "us"));
  // Known to be empty now: further empty announcements change nothing.
  for (int i = 0; i < 5; ++i) Announce("va", AnnounceMessage(plenar::EMPTY_COLLECTION_DIGEST));
  ASSERT_TRUE(ServeHonestly(peerDigest_, peerManifests_)) << log.Text();
  EXPECT_EQ(log.Count(kPrefix + "Requesting remote collection from fe80::a"), 3u) << log.Text();
}

TEST_F(ProvisioningClientTest, NothingIsFetchedBeforeTheOwnServerHasAnnounced) {
  LogCapture log;
  StartClient(1048576, "vb", kTcpPort, false);
  Announce("va", AnnounceMessage(peerDigest_));
  ASSERT_TRUE(WaitUntil([&] {
    return log.Contains(kPrefix +
                        "Skip requesting remote collection as UDP broadcast has not been successful "
                        "in instance: plenar.b.example-vb-client");
  })) << log.Text();
  EXPECT_FALSE(log.Contains("Requesting remote collection")) << log.Text();
  client_->UdpBroadcastMsgSent();
  ASSERT_TRUE(ServeHonestly(peerDigest_, peerManifests_)) << log.Text();
}

TEST_F(ProvisioningClientTest, AnnouncementsThatCannotNameACollectionAreIgnored) {
  LogCapture log;
  StartClient();
  const std::string datagrams[] = {
      "not a protocol buffer at all",
      AnnounceMessage(peerDigest_, 1),
      AnnounceMessage(peerDigest_, 3),
      AnnounceMessage(plenar::EMPTY_COLLECTION_DIGEST),
      AnnounceMessage(""),
      AnnounceMessage("0123456789ABCDEF0123456789ABCDEF"),
      AnnounceMessage(peerDigest_.substr(1)),
      AnnounceMessage("'; DROP TABLE Manifests; --      "),
      AnnounceMessage(peerDigest_ + "\nforged log line"),
      AnnounceMessage(std::string(1700, 'a')),
      std::string(2000, '\x12'),
  };
  for (const std::string& datagram : datagrams) Announce("va", datagram);
  const int fd = AnnounceUntilConnected(peerDigest_, *listener_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RequestedDigest(fd), peerDigest_);
  close(fd);
  EXPECT_EQ(log.Count("New/Updated remote collection available"), 1u) << log.Text();
}

// An announcement carrying the address of the client's own interface, or one outside its trust list, would
// make the daemon fetch from itself or from a stranger: neither starts a fetch.
TEST_F(ProvisioningClientTest, OwnAndUntrustedAddressesStartNoFetch) {
  LogCapture log;
  const plenar::ProvisioningStatistics before = TestClient::Statistics();
  StartClient();
  for (int i = 0; i < 5; ++i) Announce("vb", AnnounceMessage(peerDigest_));
  ASSERT_TRUE(WaitUntil([&] {
    return TestClient::Statistics().ownAddressIgnored >= before.ownAddressIgnored + 5;
  })) << log.Text();
  EXPECT_EQ(log.Count("Announcement from this computer's own address fe80::b ignored"), 1u) << log.Text();
  EXPECT_EQ(TestClient::Statistics().fetchesStarted, before.fetchesStarted);

  // fe80::a is not on the trust list of the next client.
  client_.reset();
  std::vector<std::string> rejected;
  client_ =
      std::make_unique<TestClient>("plenar.b.example-vb", node_->cache,
                                   plenar::UdpMulticastClientSocketConfig{kUdpPort, kGroup, kGroup, "vb"},
                                   codec_, threads_, 1048576, kTcpPort, 50, 0);
  client_->SetTrustList(plenar::TrustList({"fe80::a0/124"}, rejected));
  client_->UdpBroadcastMsgSent();
  client_->Run();
  for (int i = 0; i < 5; ++i) Announce("va", AnnounceMessage(peerDigest_));
  ASSERT_TRUE(WaitUntil([&] {
    return TestClient::Statistics().untrustedIgnored >= before.untrustedIgnored + 5;
  })) << log.Text();
  EXPECT_EQ(log.Count("Announcement from fe80::a, which is not on the trust list of vb, ignored"), 1u)
      << log.Text();
  EXPECT_EQ(TestClient::Statistics().fetchesStarted, before.fetchesStarted);
  EXPECT_EQ(node_->cache->GetCollectionDigest(kPeer), "");
}

// A peer that sends its reply a byte now and then holds the fetch only until the fetch's deadline.
TEST_F(ProvisioningClientTest, TrickledReplyEndsAtTheFetchDeadline) {
  LogCapture log;
  plenar::ProvisioningLimits limits;
  limits.minTransferRate = 1000;  // a reply of at most 1000 bytes: 1 s besides the connection and 2 s
  TestClient::SetLimits(limits);
  StartClient(1000);
  const int fd = AnnounceUntilConnected(peerDigest_, *listener_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RequestedDigest(fd), peerDigest_);
  const std::string reply = Framed(ReplyMessage(peerDigest_, {}));
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // One byte every 300 ms, each well within the reply time-out of a single wait; the whole reply would take
  // over 11 s.
  for (std::size_t i = 0; i < reply.size() && !closed; ++i) {
    closed = send(fd, &reply[i], 1, MSG_NOSIGNAL) != 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char probe;
    closed = closed || recv(fd, &probe, 1, MSG_DONTWAIT) == 0;
  }
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(plenar::ProvisioningClient::CONNECT_TIMEOUT_MS +
                                      plenar::ProvisioningClient::FETCH_DEADLINE_BASE_MS + 1000 + 5000));
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("ended at its deadline"); })) << log.Text();
  TestClient::SetLimits({});
}

TEST_F(ProvisioningClientTest, ReplyMustBeSmallerThanTheMaximumSize) {
  std::vector<std::string> manifests;
  for (const char* name : {"navi", "radio", "maps", "phone", "seat"}) {
    manifests.push_back(SignedManifest(name, "a.example", "eu"));
  }
  const std::string digest = CollectionDigest(manifests);
  const std::string payload = ReplyMessage(digest, manifests);
  ASSERT_GT(payload.size(), 1500u) << "the reply should take several reads";
  const struct {
    unsigned long maxMessageSize;
    bool merged;
  } cases[] = {{payload.size(), false}, {payload.size() + 1, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxMessageSize);
    LogCapture log;
    StartClient(c.maxMessageSize);
    const int fd = AnnounceUntilConnected(digest, *listener_);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RequestedDigest(fd), digest);
    EXPECT_TRUE(WriteAll(fd, Framed(payload)));
    if (c.merged) {
      EXPECT_TRUE(WaitUntil([&] { return node_->Holds(kPeer, digest); })) << log.Text();
    } else {
      EXPECT_TRUE(WaitUntil([&] {
        return log.Contains(kPrefix +
                            "No data received from fe80::a after remote "
                            "collection request.");
      })) << log.Text();
      EXPECT_TRUE(log.Contains(kPrefix + "Manifest provisioning message max size exceeded.")) << log.Text();
      EXPECT_TRUE(log.Contains(kPrefix + "Expected message size is different from message size read"));
      EXPECT_EQ(node_->cache->GetCollectionDigest(kPeer), "");
    }
    close(fd);
    client_->Stop();
  }
}

// Each peer misbehaves once; nothing is merged, and the next announcement starts a new fetch that succeeds.
TEST_F(ProvisioningClientTest, MisbehavingPeersMergeNothingAndAreAskedAgain) {
  const std::string reply = ReplyMessage(peerDigest_, peerManifests_);
  const std::string newer = "ffeeddccbbaa99887766554433221100";
  const std::string forged = SignedManifest("navi", "a.example", "asia");
  const struct {
    const char* name;
    std::string bytes;  // written after the request has been read
    bool keepOpen;      // until the expected message is logged
    std::string message;
  } cases[] = {
      {"length larger than the reply", Framed(reply).replace(0, 4, Framed(reply + "0123456789").substr(0, 4)),
       false, "Expected message size is different from message size read"},
      {"length smaller than the reply", Framed(reply.substr(10)).substr(0, 4) + reply, false,
       "Expected message size is different from message size read"},
      {"closes after half a length", std::string("\x00\x00", 2), false,
       "Message length not received from fe80::a after remote collection request."},
      {"closes without a word", "", false,
       "Message length not received from fe80::a after remote collection request."},
      {"stalls after the length", Framed(reply).substr(0, 4), true,
       "Expected message size is different from message size read"},
      {"stalls in the middle", Framed(reply).substr(0, reply.size() / 2), true,
       "Expected message size is different from message size read"},
      {"never answers", "", true, "Failed to request remote collection from fe80::a. Connection timeout."},
      {"empty collection of a newer digest", Framed(ReplyMessage(newer, {})), false,
       "Received version digest '" + newer + "' does not match the requested one, which is " + peerDigest_ +
           ". Received collection is dropped.'"},
      {"garbage of the announced length", Framed(std::string(reply.size(), '\x07')), false,
       "Received version digest '' does not match the requested one"},
      {"manifests that do not add up", Framed(ReplyMessage(peerDigest_, {peerManifests_[0], forged})), false,
       "does not match with the calculated value"},
      {"tampered manifest",
       Framed(ReplyMessage(peerDigest_, {Tampered(peerManifests_[0], "{}"), peerManifests_[1]})), false,
       "does not match with the calculated value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    StartClient();
    const int fd = AnnounceUntilConnected(peerDigest_, *listener_);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RequestedDigest(fd), peerDigest_);
    if (!c.bytes.empty()) {
      EXPECT_TRUE(WriteAll(fd, c.bytes));
    }
    if (!c.keepOpen) close(fd);
    EXPECT_TRUE(WaitUntil([&] { return log.Contains(c.message); })) << log.Text();
    if (c.keepOpen) close(fd);
    EXPECT_EQ(node_->cache->GetCollectionDigest(kPeer), "");
    EXPECT_FALSE(node_->MaySubscribe("navi.a.example", "asia"));
    EXPECT_TRUE(ServeHonestly(peerDigest_, peerManifests_)) << log.Text();
    EXPECT_TRUE(node_->MaySubscribe("navi.a.example", "eu"));
    client_->Stop();
  }
}

// A peer that signs its announcement honestly over a tampered manifest: the collection's version matches,
// so it is stored, but the manifest whose signature fails grants nothing.
TEST_F(ProvisioningClientTest, TamperedManifestInAMatchingCollectionGrantsNothing) {
  LogCapture log;
  StartClient();
  const std::string tampered = Tampered(peerManifests_[0], ManifestPayload("navi", "a.example", "asia"));
  const std::vector<std::string> collection = {tampered, peerManifests_[1]};
  const std::string digest = CollectionDigest(collection);
  const int fd = AnnounceUntilConnected(digest, *listener_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RequestedDigest(fd), digest);
  ASSERT_TRUE(WriteAll(fd, Framed(ReplyMessage(digest, collection))));
  close(fd);
  ASSERT_TRUE(WaitUntil([&] {
    return log.Contains("Manifest with invalid signature in collection 'fe80::a'");
  })) << log.Text();
  ASSERT_TRUE(WaitUntil([&] { return node_->MaySubscribe("radio.a.example", "us"); }));
  EXPECT_FALSE(node_->MaySubscribe("navi.a.example", "asia"));
  EXPECT_FALSE(node_->MaySubscribe("navi.a.example", "eu"));
}

TEST_F(ProvisioningClientTest, UnreachablePeerIsAskedAgainAtItsNextAnnouncement) {
  LogCapture log;
  const uint16_t port = kTcpPort + 1;
  StartClient(1048576, "vb", port);
  Announce("va", AnnounceMessage(peerDigest_));
  ASSERT_TRUE(WaitUntil([&] {
    return log.Contains(kPrefix +
                        "Failed to request remote collection from fe80::a. Failed to open connection");
  })) << log.Text();
  RawListener late(kPeer, "va", port);
  const int fd = AnnounceUntilConnected(peerDigest_, late);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RequestedDigest(fd), peerDigest_);
  close(fd);
}

TEST_F(ProvisioningClientTest, KnownPeersAreLoadedFromTheCacheByTheFirstClient) {
  node_ = std::make_unique<CacheNode>(configurator_, threads_);
  std::vector<plenar::ManifestCacheIf::Manifest> received;
  for (const std::string& text : peerManifests_) received.push_back({"", text});
  node_->cache->HandleRemoteManifestCollection(kPeer, peerDigest_, received);
  ASSERT_EQ(node_->cache->GetCollectionDigest(kPeer), peerDigest_);
  TestClient::ForgetAllPeers();
  listener_ = std::make_unique<RawListener>(kPeer, "va", kTcpPort);
  client_ =
      std::make_unique<TestClient>("plenar.b.example-vb", node_->cache,
                                   plenar::UdpMulticastClientSocketConfig{kUdpPort, kGroup, kGroup, "vb"},
                                   codec_, threads_, 1048576, kTcpPort, 50, 0);
  client_->UdpBroadcastMsgSent();
  client_->Run();
  for (int i = 0; i < 5; ++i) Announce("va", AnnounceMessage(peerDigest_));
  const std::string next = CollectionDigest({peerManifests_[0]});
  const int fd = AnnounceUntilConnected(next, *listener_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RequestedDigest(fd), next);
  close(fd);
}

TEST_F(ProvisioningClientTest, StopEndsAFetchThatIsStillReceiving) {
  LogCapture log;
  StartClient();
  const int fd = AnnounceUntilConnected(peerDigest_, *listener_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RequestedDigest(fd), peerDigest_);
  // A slow peer: a long reply, a few bytes at a time.
  ASSERT_TRUE(WriteAll(fd, Framed(std::string(100000, 'x')).substr(0, 10)));
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling && WriteAll(fd, "x")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("Requesting remote collection from fe80::a"); }));
  client_->Stop();
  // Which read the stop interrupts (length or payload) depends on timing, and so does its log line; what
  // matters is that the connection is closed and nothing of the partial reply is stored.
  bool closed = false;
  ReadUntilClosed(fd, &closed);
  EXPECT_TRUE(closed);
  trickling = false;
  trickle.join();
  close(fd);
  EXPECT_EQ(node_->cache->GetCollectionDigest(kPeer), "");
  // The thread handler has nothing left to wait for.
  threads_->Stop();
  EXPECT_EQ(threads_->ThreadCount(), 0);
}

TEST_F(ProvisioningClientTest, InterfaceThatAppearsLaterIsPickedUpByTheWatcher) {
  LogCapture log;
  StartClient(1048576, "vlate");
  EXPECT_TRUE(
      log.Contains("ProvisioningClient-plenar.b.example-vlate: Network interface 'vlate' not found for: "
                   "'plenar.b.example-vlate-client'"))
      << log.Text();
  socket_test::VethPair late("vlate", "fe80::e", "vpeer", "fe80::f");
  ASSERT_TRUE(late.Ok()) << late.Error();
  RawListener lateListener("fe80::f", "vpeer", kTcpPort);
  const int fd = AnnounceUntilConnected(peerDigest_, lateListener, "vpeer");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RequestedDigest(fd), peerDigest_);
  ASSERT_TRUE(WriteAll(fd, Framed(ReplyMessage(peerDigest_, peerManifests_))));
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return node_->cache->GetCollectionDigest("fe80::f") == peerDigest_; }));
}

}  // namespace
