// The provisioning server on the veth end va (fe80::a) of a private network, with the real manifest cache;
// the other end vb (fe80::b) is a raw peer that listens to announcements and sends requests of its own.
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AnnouncementSchedule.h"
#include "ManifestProvisioning.pb.h"
#include "PlenarConstants.h"
#include "PrivateNetwork.h"
#include "ProtocolHandler.h"
#include "ProvisioningServer.h"
#include "ProvisioningTestSupport.h"
#include "SocketTestSupport.h"

namespace {

using namespace provisioning_test;
using socket_test::LogCapture;

// Initialized along with the binary's other globals, so UsePrivateNetworkForAllTests runs before
// any test starts; the bool only gives the call a place to run.
const bool kPrivateNetwork = (socket_test::UsePrivateNetworkForAllTests(), true);

// The cases sit on each boundary the test expects: 49 successful sends still give 200 ms and the
// 50th gives 400, 100 give 800, 150 reach 1600, and 1000 sends stay at 1600.
TEST(AnnouncementSchedule, FiftyAtEachPeriodThenEvery1600Milliseconds) {
  plenar::AnnouncementSchedule schedule;
  const struct {
    int sends;  // successful sends so far
    uint32_t period;
  } cases[] = {{0, 200}, {49, 200}, {50, 400}, {99, 400}, {100, 800}, {149, 800}, {150, 1600}, {1000, 1600}};
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sends);
    // `sent` carries over between cases, so each case only adds the sends still needed to reach
    // c.sends; the rows must therefore be in ascending order.
    for (; sent < c.sends; ++sent) schedule.CountSuccessfulSend();
    EXPECT_EQ(schedule.PeriodMs(), c.period);
  }
}

TEST(AnnouncementSchedule, ChangeAnnouncementsKeepTheirGapAndLeaveTheRegularOnesAlone) {
  using Due = plenar::AnnouncementSchedule::Due;
  const auto start = plenar::AnnouncementSchedule::Clock::now();
  const auto at = [start](int ms) { return start + std::chrono::milliseconds(ms); };
  plenar::AnnouncementSchedule schedule;
  const struct {
    int ms;        // asked at
    bool pending;  // a change waits to be announced
    Due due;       // made at once when not kNothing
    int next;      // NextDue(pending) afterwards
  } cases[] = {
      {0, false, Due::kRegular, 200},  // the first at once
      {50, false, Due::kNothing, 200},
      {50, true, Due::kChange, 200},    // a change at once; the regular one stays at 200
      {120, true, Due::kNothing, 200},  // the next change waits for the gap, or for the regular one
      {200, true, Due::kRegular, 250},  // the regular one carries it
      {249, true, Due::kNothing, 250},
      {250, true, Due::kChange, 400},  // 200 ms after the last change
      {399, true, Due::kNothing, 400},
      {400, false, Due::kRegular, 600},
  };
  // The rows depend on each other and must run in order: each asks what is due, records it as the
  // server would, then checks the next due time. At 250 a change is made, so the next change could
  // come at 450, but the regular announcement due at 400 comes first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(schedule.DueAt(at(c.ms), c.pending), c.due);
    // Passing true counts the announcement as a successful send, the only thing that moves the
    // period on.
    if (c.due == Due::kRegular) schedule.RegularMade(at(c.ms), true);
    if (c.due == Due::kChange) schedule.ChangeMade(at(c.ms));
    EXPECT_EQ(schedule.NextDue(c.pending), at(c.next));
  }

  // Only successful regular announcements move the period on; change announcements never do.
  plenar::AnnouncementSchedule counted(60000);
  for (int i = 0; i < 49; ++i) counted.RegularMade(start, true);
  for (int i = 0; i < 100; ++i) {
    counted.RegularMade(start, false);
    counted.ChangeMade(start);
  }
  EXPECT_EQ(counted.PeriodMs(), 60000u);
  counted.RegularMade(start, true);
  EXPECT_EQ(counted.PeriodMs(), 120000u);
  EXPECT_EQ(counted.NextDue(false), start + std::chrono::milliseconds(120000));
}

// Returns "" for datagrams that do not parse or carry a version other than 2. A datagram from
// another protocol version therefore never matches the digest a caller is waiting for.
std::string AnnouncedDigest(const std::string& datagram) {
  plenar_msg::PL_CollectionVersionAnnounce announcement;
  if (!announcement.ParseFromString(datagram) || announcement.version() != 2) return "";
  return announcement.collectionversion();
}

// The manifests are kept in a multiset, so their order in the reply does not matter but duplicates
// still count.
struct Reply {
  std::string digest;
  std::multiset<std::string> manifests;
  bool valid = false;
};

Reply ParseReply(const std::string& payload) {
  Reply reply;
  plenar_msg::PL_ManifestCollection_V2 message;
  // `valid` only records whether parsing succeeded. The digest and manifests are still copied from
  // `message` whatever the outcome, so callers look at `valid` first.
  reply.valid = message.ParseFromString(payload);
  reply.digest = message.collectionversion();
  reply.manifests.insert(message.manifests().begin(), message.manifests().end());
  return reply;
}

// Members are built in declaration order. root_ and threads_ must come before node_, which is
// constructed from both. node_ must outlive server_, which holds its cache.
class ProvisioningServerTest : public ::testing::Test {
 protected:
  // Stores two manifests as the local collection. The cache's own digest for them must equal the
  // one CollectionDigest computes, so later tests can compare received digests against
  // localDigest_.
  void SetUp() override {
    ASSERT_TRUE(veth_.Ok()) << veth_.Error();
    manifests_ = {SignedManifest("navi", "a.example", "eu"), SignedManifest("radio", "a.example", "us")};
    node_.SetLocal(manifests_);
    localDigest_ = node_.cache->GetLocalCollectionDigest();
    ASSERT_EQ(localDigest_, CollectionDigest(manifests_));
  }
  void TearDown() override {
    // Releases the server before stopping the thread handler it was given, which the cache node
    // shares.
    server_.reset();
    threads_->Stop();
  }

  // The server's instance id is "plenar.a.example-" plus the interface name, and its
  // first-announcement callback counts into firstAnnouncements_. firstPeriodMs lets a test push
  // regular announcements far apart.
  std::unique_ptr<plenar::ProvisioningServer> MakeServer(
      const std::string& interfaceName, const std::string& address,
      uint32_t firstPeriodMs = plenar::AnnouncementSchedule::FIRST_PERIOD_MS) {
    return std::make_unique<plenar::ProvisioningServer>(
        "plenar.a.example-" + interfaceName, node_.cache,
        plenar::UdpMulticastServerSocketConfig{kUdpPort, kGroup, kGroup, interfaceName, -1}, codec_, threads_,
        plenar::TcpSocketConfig{address, kTcpPort, interfaceName,
                                "ProvisioningServer-" + interfaceName + "-"},
        50, [this] { ++firstAnnouncements_; }, firstPeriodMs);
  }
  void Start() {
    server_ = MakeServer("va", "fe80::a");
    server_->Run();
  }
  // The next announcement heard on vb from fe80::a carrying `digest`.
  bool HearAnnouncement(const std::string& digest) {
    // Each Receive waits up to 5 s, and WaitUntil keeps retrying for its 30 s default. Datagrams
    // from other senders or with other digests are skipped until a matching one arrives or time
    // runs out.
    return WaitUntil([&] {
      std::string sender;
      const std::string datagram = listener_.Receive(&sender, std::chrono::seconds(5));
      return sender == "fe80::a" && AnnouncedDigest(datagram) == digest;
    });
  }
  // Sends `bytes` to the server from vb and returns what came back before it closed the connection.
  std::string Exchange(const std::string& bytes, bool* closed) {
    const int fd = RawConnect("fe80::a", "vb", kTcpPort);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, bytes));
    // Reads until the server closes or 30 s pass without data; `closed` tells the two apart.
    const std::string answer = ReadUntilClosed(fd, closed);
    close(fd);
    return answer;
  }
  // A reply must end with the server closing the connection. Its first four bytes must give the
  // length of exactly the rest, checked by re-framing the payload and comparing the whole strings.
  // Fewer than four bytes yields a Reply with valid false.
  Reply Request(const std::string& digest) {
    bool closed = false;
    const std::string answer = Exchange(Framed(RequestMessage(digest)), &closed);
    EXPECT_TRUE(closed);
    EXPECT_GE(answer.size(), 4u);
    if (answer.size() < 4) return Reply{};
    const std::string payload = answer.substr(4);
    EXPECT_EQ(Framed(payload), answer) << "the length must announce the payload exactly";
    return ParseReply(payload);
  }

  socket_test::VethPair veth_{"va", "fe80::a", "vb", "fe80::b"};
  ConfiguredRoot root_{"a.example"};
  std::shared_ptr<thread_handler::ThreadHandler> threads_ = std::make_shared<thread_handler::ThreadHandler>();
  CacheNode node_{root_.Configurator(), threads_};
  std::shared_ptr<plenar::ProtocolHandler> codec_ = std::make_shared<plenar::ProtocolHandler>();
  RawGroupListener listener_{"vb"};
  std::atomic<int> firstAnnouncements_{0};
  std::unique_ptr<plenar::ProvisioningServer> server_;
  std::vector<std::string> manifests_;
  std::string localDigest_;
};

// Stop followed by Run restarts the server. Both the first-announcement callback and the
// "broadcast successfully" log line must appear exactly once across the restart. A Run without a
// Stop must only log that it is already running.
TEST_F(ProvisioningServerTest, AnnouncesTheLocalDigestAndReportsTheFirstAnnouncementOnce) {
  LogCapture log;
  Start();
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  EXPECT_EQ(firstAnnouncements_, 1);
  server_->Stop();
  server_->Run();
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  EXPECT_EQ(firstAnnouncements_, 1);
  EXPECT_EQ(log.Count("ProvisioningServer-plenar.a.example-va: Digest '" + localDigest_ +
                      "' broadcast successfully on 'plenar.a.example-va-server'"),
            1u)
      << log.Text();
  EXPECT_TRUE(
      log.Contains("ProvisioningServer-plenar.a.example-va: Starting manifest provisioning service. "
                   "Instance Id: 'plenar.a.example-va-server'"))
      << log.Text();

  server_->Run();
  EXPECT_TRUE(log.Contains("ProvisioningServer-plenar.a.example-va: already running")) << log.Text();
}

TEST_F(ProvisioningServerTest, RequestNamingTheAnnouncedDigestGetsTheWholeCollection) {
  LogCapture log;
  Start();
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  const Reply reply = Request(localDigest_);
  ASSERT_TRUE(reply.valid);
  EXPECT_EQ(reply.digest, localDigest_);
  EXPECT_EQ(reply.manifests, std::multiset<std::string>(manifests_.begin(), manifests_.end()));
  // The log line is awaited rather than checked at once, because the server may write it after the
  // client has already read the reply.
  EXPECT_TRUE(WaitUntil([&] {
    return log.Contains(
        "ProvisioningServer-plenar.a.example-va: Sending local manifest collection with digest: " +
        localDigest_);
  })) << log.Text();
}

// Every case must get the same answer: a framed reply with the current digest and no manifests.
// The warning must name the digest the request carried, or nothing when the payload gives none.
TEST_F(ProvisioningServerTest, OtherOrUnreadableRequestsGetAnEmptyCollectionWithTheCurrentDigest) {
  Start();
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  const struct {
    const char* name;
    std::string payload;
    std::string requested;  // as the warning names it
  } cases[] = {
      {"older digest", RequestMessage("00112233445566778899aabbccddeeff"),
       "00112233445566778899aabbccddeeff"},
      {"empty collection", RequestMessage(plenar::EMPTY_COLLECTION_DIGEST), plenar::EMPTY_COLLECTION_DIGEST},
      {"no message", "0123456789", ""},
      {"an announcement instead", AnnounceMessage(localDigest_), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh LogCapture for each case, so each warning is looked for only in that case's own log.
    LogCapture log;
    bool closed = false;
    const std::string answer = Exchange(Framed(c.payload), &closed);
    EXPECT_TRUE(closed);
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(answer, Framed(ReplyMessage(localDigest_, {})));
    EXPECT_TRUE(WaitUntil([&] {
      return log.Contains("Digest mismatch, sending empty manifest collection. Local digest: " +
                          localDigest_ + ", requested digest: " + c.requested);
    })) << log.Text();
  }
}

TEST_F(ProvisioningServerTest, MalformedRequestsAreClosedWithoutAReply) {
  Start();
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  // The case names assume this request is 34 bytes long. Keeping 24 bytes of its frame sends the
  // four length bytes and 20 payload bytes; the 0x14 header announces 20 bytes but is followed by
  // all 34.
  const std::string request = RequestMessage(localDigest_);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length 51", Framed(std::string(51, 'x'))},
      {"length 0", std::string(4, '\0')},
      {"length 4294967295", std::string("\xff\xff\xff\xff", 4) + request},
      {"length says 34, 20 bytes come", Framed(request).substr(0, 24)},
      {"length says 20, 34 bytes come", std::string("\x00\x00\x00\x14", 4) + request},
      {"half a length", std::string("\x00\x00", 2)},
      {"nothing at all", ""},
  };
  // Every malformed input, from a wrong length to nothing at all, must end with the connection
  // closed and no bytes sent back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    EXPECT_EQ(Exchange(c.bytes, &closed), "");
    EXPECT_TRUE(closed);
  }
}

TEST_F(ProvisioningServerTest, RequestArrivingInTwoWritesIsClosedAfterTheWarning) {
  LogCapture log;
  Start();
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  const std::string frame = Framed(RequestMessage(localDigest_));
  const int fd = RawConnect("fe80::a", "vb", kTcpPort);
  ASSERT_GE(fd, 0);
  // Only 14 bytes are written: the four length bytes and 10 bytes of the payload, fewer than the
  // length announces.
  ASSERT_TRUE(WriteAll(fd, frame.substr(0, 14)));
  // The server reads once: it closes without waiting for the rest.
  bool closed = false;
  EXPECT_EQ(ReadUntilClosed(fd, &closed), "");
  EXPECT_TRUE(closed);
  close(fd);
  EXPECT_TRUE(WaitUntil([&] {
    return log.Contains(
        "ProvisioningServer-plenar.a.example-va: Message length mismatch when reading client collection "
        "request");
  })) << log.Text();
}

// After a third manifest is added, the new digest must be announced and served in full. A request
// for the old digest then gets the new digest with no manifests, like any other mismatch.
TEST_F(ProvisioningServerTest, ChangedLocalCollectionIsAnnouncedAndServed) {
  Start();
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  std::vector<std::string> changed = manifests_;
  changed.push_back(SignedManifest("maps", "a.example", "asia"));
  node_.SetLocal(changed);
  const std::string newDigest = CollectionDigest(changed);
  ASSERT_NE(newDigest, localDigest_);
  ASSERT_TRUE(HearAnnouncement(newDigest));
  const Reply reply = Request(newDigest);
  EXPECT_EQ(reply.digest, newDigest);
  EXPECT_EQ(reply.manifests, std::multiset<std::string>(changed.begin(), changed.end()));
  // The old digest is history now.
  const Reply stale = Request(localDigest_);
  EXPECT_EQ(stale.digest, newDigest);
  EXPECT_TRUE(stale.manifests.empty());
}

// Regular announcements ten minutes apart: within the time-outs, only announcements that changes make at
// once can be heard.
TEST_F(ProvisioningServerTest, ChangesAreAnnouncedAtOnceAndOneDuringTheGapIsNotLost) {
  // With a ten-minute period, no second regular announcement comes within WaitUntil's 30 s.
  // Hearing a new digest therefore shows that a change was announced at once.
  server_ = MakeServer("va", "fe80::a", 10 * 60 * 1000);
  // The listener is cleared at the end of the test, so the cache no longer calls into server_ once
  // TearDown releases it.
  node_.cache->SetLocalCollectionListener([this] { server_->LocalCollectionChanged(); });
  server_->Run();
  ASSERT_TRUE(HearAnnouncement(localDigest_));

  // The second change comes while the first one's announcement holds the next one back.
  std::vector<std::string> changed = manifests_;
  changed.push_back(SignedManifest("maps", "a.example", "asia"));
  // The two SetLocal calls come back to back, so the second change falls in the gap after the
  // first one's announcement. Hearing the final digest shows that this second change is still
  // announced.
  node_.SetLocal(changed);
  changed.push_back(SignedManifest("mail", "a.example", "us"));
  node_.SetLocal(changed);
  ASSERT_TRUE(HearAnnouncement(CollectionDigest(changed)));
  const Reply reply = Request(CollectionDigest(changed));
  EXPECT_EQ(reply.digest, CollectionDigest(changed));
  EXPECT_EQ(reply.manifests, std::multiset<std::string>(changed.begin(), changed.end()));
  node_.cache->SetLocalCollectionListener(nullptr);
}

TEST_F(ProvisioningServerTest, InterfaceThatAppearsLaterIsPickedUpByTheWatcher) {
  LogCapture log;
  // The interface vlate does not exist yet, so Run must log that it was not found and must not
  // make a first announcement.
  server_ = MakeServer("vlate", "fe80::c");
  server_->Run();
  EXPECT_TRUE(
      log.Contains("ProvisioningServer-plenar.a.example-vlate: Network interface 'vlate' not found for: "
                   "'plenar.a.example-vlate-server'"))
      << log.Text();
  EXPECT_EQ(firstAnnouncements_, 0);

  socket_test::VethPair late("vlate", "fe80::c", "vpeer", "fe80::d");
  ASSERT_TRUE(late.Ok()) << late.Error();
  RawGroupListener peerListener("vpeer");
  ASSERT_TRUE(WaitUntil([&] {
    std::string sender;
    const std::string datagram = peerListener.Receive(&sender, std::chrono::seconds(5));
    return sender == "fe80::c" && AnnouncedDigest(datagram) == localDigest_;
  }));
  // The server reports its first announcement after the datagram has left, so the report may trail it.
  EXPECT_TRUE(WaitUntil([&] { return firstAnnouncements_ == 1; }));
  // Request is tied to fe80::a on vb, so this connection to fe80::c is made by hand. ReadFrame
  // reads exactly one reply frame.
  const int fd = RawConnect("fe80::c", "vpeer", kTcpPort);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, Framed(RequestMessage(localDigest_))));
  const Reply reply = ParseReply(ReadFrame(fd));
  close(fd);
  EXPECT_EQ(reply.manifests.size(), manifests_.size());
  server_->Stop();
}

TEST_F(ProvisioningServerTest, StopClosesARequestStillWaitingForData) {
  LogCapture log;
  Start();
  ASSERT_TRUE(HearAnnouncement(localDigest_));
  const int fd = RawConnect("fe80::a", "vb", kTcpPort);
  ASSERT_GE(fd, 0);
  // Waiting until the server has accepted the connection makes Stop act on an open request rather
  // than on a connection not yet taken.
  ASSERT_TRUE(WaitUntil([&] { return server_->AcceptedConnections() == 1; }));
  server_->Stop();
  bool closed = false;
  EXPECT_EQ(ReadUntilClosed(fd, &closed), "");
  EXPECT_TRUE(closed);
  close(fd);
  EXPECT_TRUE(log.Contains("ProvisioningServer-plenar.a.example-va: Stopping down Provisioning Server"))
      << log.Text();
  EXPECT_FALSE(log.Contains("Failed to open connection")) << log.Text();
  // Nothing listens any more.
  EXPECT_EQ(RawConnect("fe80::a", "vb", kTcpPort), -1);
}

}  // namespace
