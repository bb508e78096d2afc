// The provisioning codec against messages built with the schema's own classes, and the framing helpers
// over real connected sockets.
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ManifestProvisioning.pb.h"
#include "PlenarConstants.h"
#include "ProtocolHandler.h"
#include "ProvisioningTestSupport.h"
#include "SocketHelper.h"
#include "SocketTestSupport.h"
#include "StreamCommunicator.h"

namespace {

using plenar::ManifestCacheIf;
using plenar::ProtocolHandler;
using plenar::SocketHelper;
using provisioning_test::Bytes;

// Thirty-two characters, the digest length the messages carry; every size checked below is this
// plus a fixed prefix.
const std::string kDigest = "0123456789abcdef0123456789abcdef";

// Turns codec bytes into a string so they can be compared with literals and given to the
// string-taking parsers.
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ProtocolHandler, AnnouncementHasTheWorkedLayoutAndRoundTrips) {
  ProtocolHandler codec;
  const Bytes announcement = codec.CreateCollectionAnnounceMsg(kDigest);
  // 36 bytes are a four-byte prefix plus the 32-character digest; the next two checks compare the
  // two parts separately.
  ASSERT_EQ(announcement.size(), 36u);
  EXPECT_EQ(AsString(Bytes(announcement.begin(), announcement.begin() + 4)), std::string("\x08\x02\x12\x20"));
  EXPECT_EQ(AsString(Bytes(announcement.begin() + 4, announcement.end())), kDigest);
  // Round trip: parsing the built announcement gives the digest back, and so does parsing one
  // built by the test support for the empty-collection digest.
  EXPECT_EQ(codec.ParseCollectionAnnounceMsg(AsString(announcement)), kDigest);
  EXPECT_EQ(
      codec.ParseCollectionAnnounceMsg(provisioning_test::AnnounceMessage(plenar::EMPTY_COLLECTION_DIGEST)),
      plenar::EMPTY_COLLECTION_DIGEST);
}

TEST(ProtocolHandler, AnythingButAVersionTwoAnnouncementParsesToNothing) {
  plenar_msg::PL_CollectionVersionAnnounce withoutDigest;
  // Version 2 is set but the digest is not; partial serialization lets the message be written
  // without it.
  withoutDigest.set_version(2);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"version 1", provisioning_test::AnnounceMessage(kDigest, 1)},
      {"version 3", provisioning_test::AnnounceMessage(kDigest, 3)},
      {"no digest", withoutDigest.SerializePartialAsString()},
      {"a request", provisioning_test::RequestMessage(kDigest)},
      {"text", "hello, is anybody there?"},
      {"empty", ""},
      {"truncated", provisioning_test::AnnounceMessage(kDigest).substr(0, 20)},
  };
  ProtocolHandler codec;
  // Captures log output during the loop, so the final check can show that rejected datagrams log
  // nothing.
  socket_test::LogCapture log;
  for (const auto& c : cases) {
    // Names the failing case in any assertion message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec.ParseCollectionAnnounceMsg(c.bytes), "");
  }
  // A stranger's datagram leaves no trace in the log, not even through the protobuf library's own.
  EXPECT_EQ(log.Text(), "");
}

TEST(ProtocolHandler, RequestIsThirtyFourBytesAndUnparsableRequestsNameNothing) {
  ProtocolHandler codec;
  const std::string request = codec.CreateClientRequestMsg(kDigest);
  // 34 bytes are a two-byte prefix plus the 32-character digest; the codec and the test support
  // must build identical bytes.
  EXPECT_EQ(request.size(), 34u);
  EXPECT_EQ(request.substr(0, 2), std::string("\x0a\x20"));
  EXPECT_EQ(request, provisioning_test::RequestMessage(kDigest));
  EXPECT_EQ(codec.ParseClientRequestMsg(request), kDigest);
  // The same prefix followed by only five bytes gives an empty digest rather than a partial one.
  EXPECT_EQ(codec.ParseClientRequestMsg("\x0a\x20short"), "");
  EXPECT_EQ(codec.ParseClientRequestMsg(""), "");
}

TEST(ProtocolHandler, HeldReplyKeepsOnlyManifestsWithNameAndText) {
  ProtocolHandler codec;
  // Nothing has been composed yet, so the held reply is empty.
  EXPECT_EQ(codec.GetManifestCollection(), "");
  // The nameless entry and the one without text are dropped; the two kept entries keep their
  // order, and only their texts go into the reply.
  codec.ComposeManifestCollection(
      kDigest, {{"a.example", "text-a"}, {"", "text-nameless"}, {"c.example", "text-c"}, {"d.example", ""}});
  plenar_msg::PL_ManifestCollection_V2 reply;
  ASSERT_TRUE(reply.ParseFromString(codec.GetManifestCollection()));
  EXPECT_EQ(reply.collectionversion(), kDigest);
  ASSERT_EQ(reply.manifests_size(), 2);
  EXPECT_EQ(reply.manifests(0), "text-a");
  EXPECT_EQ(reply.manifests(1), "text-c");

  // A later composition replaces the held reply.
  codec.ComposeManifestCollection(plenar::EMPTY_COLLECTION_DIGEST, {});
  // Composing with the empty digest and no manifests gives exactly the bytes the test support
  // builds for that reply.
  EXPECT_EQ(codec.GetManifestCollection(),
            provisioning_test::ReplyMessage(plenar::EMPTY_COLLECTION_DIGEST, {}));
}

TEST(ProtocolHandler, DecomposeAppendsNamelessManifestsOrNothing) {
  ProtocolHandler codec;
  // The vector is not cleared by decomposition: new manifests are appended after this one.
  std::vector<ManifestCacheIf::Manifest> manifests{{"kept.example", "already there"}};
  EXPECT_EQ(
      codec.DecomposeManifestCollection(provisioning_test::ReplyMessage(kDigest, {"one", "two"}), &manifests),
      kDigest);
  // Three entries: the kept one plus the two decomposed ones, which have empty names because the
  // reply carries only texts.
  ASSERT_EQ(manifests.size(), 3u);
  EXPECT_EQ(manifests[0].fqn, "kept.example");
  EXPECT_EQ(manifests[1].fqn, "");
  EXPECT_EQ(manifests[1].content, "one");
  EXPECT_EQ(manifests[2].content, "two");

  // Unparsable input and a reply without a digest both return "" and append nothing, as the
  // unchanged size of 3 confirms.
  EXPECT_EQ(codec.DecomposeManifestCollection("garbage that is no message", &manifests), "");
  plenar_msg::PL_ManifestCollection_V2 withoutDigest;
  withoutDigest.add_manifests("orphan");
  EXPECT_EQ(codec.DecomposeManifestCollection(withoutDigest.SerializePartialAsString(), &manifests), "");
  EXPECT_EQ(manifests.size(), 3u);
}

TEST(ProtocolHandler, EmptyReplyIsThirtyFourBytesAndNotHeld) {
  ProtocolHandler codec;
  codec.ComposeManifestCollection(kDigest, {{"a.example", "text-a"}});
  const std::string held = codec.GetManifestCollection();
  // 34 bytes again: the digest plus a two-byte prefix, with no manifests.
  const std::string empty = codec.ComposeEmptyManifestCollection(kDigest);
  EXPECT_EQ(empty.size(), 34u);
  std::vector<ManifestCacheIf::Manifest> manifests;
  EXPECT_EQ(codec.DecomposeManifestCollection(empty, &manifests), kDigest);
  EXPECT_TRUE(manifests.empty());
  // Building the empty reply returns it without replacing the held reply.
  EXPECT_EQ(codec.GetManifestCollection(), held);
}

// Readers on other threads always see one whole reply as some composition stored it.
TEST(ProtocolHandler, ReadersNeverSeeAHalfReplacedReply) {
  ProtocolHandler codec;
  // A 200000-byte text makes the second reply large, so that copying it takes long enough to
  // overlap with replacements.
  const std::string bigText(200000, 'b');
  const std::string first = provisioning_test::ReplyMessage(kDigest, {"small"});
  const std::string second = provisioning_test::ReplyMessage(plenar::EMPTY_COLLECTION_DIGEST, {bigText});
  codec.ComposeManifestCollection(kDigest, {{"s.example", "small"}});
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const std::string reply = codec.GetManifestCollection();
        // Any reply other than one of the two whole forms counts as torn.
        if (reply != first && reply != second) ++bad;
      }
    });
  }
  // 300 rounds alternate between the large and the small reply while the readers copy.
  for (int i = 0; i < 300; ++i) {
    codec.ComposeManifestCollection(plenar::EMPTY_COLLECTION_DIGEST, {{"b.example", bigText}});
    codec.ComposeManifestCollection(kDigest, {{"s.example", "small"}});
  }
  // Set only after the last composition; the readers are joined before the count is checked.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
}

TEST(SocketHelper, LengthIsFourBigEndianBytes) {
  const struct {
    uint32_t length;
    Bytes bytes;
  } cases[] = {
      {34, {0x00, 0x00, 0x00, 0x22}},         {0, {0x00, 0x00, 0x00, 0x00}},
      {0x01020304, {0x01, 0x02, 0x03, 0x04}}, {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
      {1048576, {0x00, 0x10, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The frame starts with a byte of its own, so the check shows that the length is appended
    // after it rather than overwriting it.
    Bytes frame{0xAA};
    SocketHelper::InsertMsgLength(frame, c.length);
    // For example 1048576 is 0x100000, which gives 00 10 00 00.
    EXPECT_EQ(frame, (Bytes{0xAA, c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]}));
    EXPECT_EQ(SocketHelper::GetMsgLength(c.bytes), c.length);
  }
}

TEST(SocketHelper, InterfaceIndexOfExistingAndMissingInterfaces) {
  EXPECT_GT(SocketHelper::GetNetworkInterfaceIndex("lo"), 0);
  // Both a missing name and an empty one give 0.
  EXPECT_EQ(SocketHelper::GetNetworkInterfaceIndex("nosuch0"), 0);
  EXPECT_EQ(SocketHelper::GetNetworkInterfaceIndex(""), 0);
}

// A connected pair: the communicator under test on one end, raw writes on the other.
class ReadMsgLengthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // Two connected stream ends; SOCK_CLOEXEC keeps them from leaking into child processes.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    comm_ = std::make_shared<brimor_socket::StreamCommunicator>(fds[0], 2000, "Test: ");
    peer_ = fds[1];
  }
  void TearDown() override {
    // After PeerCloses peer_ is -1, so the descriptor is not closed twice.
    if (peer_ >= 0) close(peer_);
  }
  void PeerWrites(const std::string& bytes) { ASSERT_TRUE(provisioning_test::WriteAll(peer_, bytes)); }
  void PeerCloses() {
    close(peer_);
    peer_ = -1;
  }

  std::shared_ptr<brimor_socket::StreamCommunicatorIf> comm_;
  int peer_ = -1;
};

TEST_F(ReadMsgLengthTest, LengthArrivingInPiecesIsAssembled) {
  std::thread writer([this] {
    // Only the first byte is written here, so that the length arrives in two pieces.
    PeerWrites(std::string("\x00", 1));
    // The rest only once the reader has taken the first byte: the length really comes in two reads.
    EXPECT_TRUE(provisioning_test::WaitUntil([this] {
      int pending = -1;
      // FIONREAD gives the number of unread bytes on the communicator's socket; 0 means the reader
      // has taken the first byte.
      return ioctl(comm_->GetSocketHandle(), FIONREAD, &pending) == 0 && pending == 0;
    }));
    PeerWrites(std::string("\x00\x01\x2c", 3));
  });
  // The bytes 00 00 01 2c give 256 + 44 = 300.
  EXPECT_EQ(SocketHelper::ReadMsgLength(comm_), 300u);
  writer.join();
}

TEST_F(ReadMsgLengthTest, StreamClosingAfterTwoBytesGivesZeroAndTheError) {
  socket_test::LogCapture log;
  // Two of the four length bytes, then end of stream: the read comes up short, so the result is 0
  // and the error is logged with the "SocketHelper" prefix.
  PeerWrites(std::string("\x00\x22", 2));
  PeerCloses();
  EXPECT_EQ(SocketHelper::ReadMsgLength(comm_), 0u);
  EXPECT_TRUE(log.Contains("SocketHelper: Processing message aborted, could not read length")) << log.Text();
}

TEST_F(ReadMsgLengthTest, SilentPeerGivesZeroAfterTheReadTimeout) {
  socket_test::LogCapture log;
  // The peer stays open but writes nothing; the read ends at the communicator's timeout with fewer
  // than four bytes, so the result is 0.
  EXPECT_EQ(SocketHelper::ReadMsgLength(comm_), 0u);
  EXPECT_TRUE(log.Contains("Processing message aborted, could not read length")) << log.Text();
}

}  // namespace
