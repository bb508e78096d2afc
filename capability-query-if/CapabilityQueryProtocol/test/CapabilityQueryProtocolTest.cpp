// Frame primitives and the daemon half of the codec: reading client queries, building answers.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "CapabilityQuery.pb.h"
#include "CapabilityQueryProtocol.h"
#include "CodecTestSupport.h"
#include "SocketTestSupport.h"

namespace {

namespace cq = capability_query_if;
namespace pb = capability_query_proto;
using codec_test::Bytes;
using codec_test::CodecStreamTest;
using codec_test::DaemonStreamTest;
using codec_test::Frame;
using codec_test::kReadAheads;
using codec_test::PayloadOf;
using cq::CapabilityQueryProtocol;
using socket_test::LogCapture;

// InsertMsgLength appends the high byte and then the low byte, so 0x0102 becomes 0x01, 0x02, and
// GetMsgLength reads the same value back from the first two bytes.
TEST(FramePrimitives, LengthIsBigEndian) {
  for (const uint16_t length : {0, 1, 0x0102, 0x00FF, 0xFF00, 0xFFFF}) {
    SCOPED_TRACE(length);
    Bytes frame = {9};
    CapabilityQueryProtocol::InsertMsgLength(frame, length);
    ASSERT_EQ(frame.size(), 3u);
    EXPECT_EQ(frame[1], length >> 8);
    EXPECT_EQ(frame[2], length & 0xFF);
    EXPECT_EQ(CapabilityQueryProtocol::GetMsgLength(Bytes(frame.begin() + 1, frame.end())), length);
  }
}

TEST(FramePrimitives, PayloadUpTo65535BytesIsFramed) {
  LogCapture log;
  // 65535 bytes is the largest payload that can be framed; the frame is that payload plus a
  // four-byte header.
  const Bytes largest = CapabilityQueryProtocol::ConstructMessage(std::string(65535, 'p'), 2);
  ASSERT_EQ(largest.size(), 65535u + 4);
  // The header is the type byte as passed (2), version 1, and the length 0xFFFF in big-endian
  // order.
  EXPECT_EQ(Bytes(largest.begin(), largest.begin() + 4), (Bytes{2, 1, 0xFF, 0xFF}));
  EXPECT_EQ(largest.back(), 'p');
  EXPECT_FALSE(log.Contains("max size exceeded"));
  // One byte more than the maximum gives an empty frame and exactly one error line.
  EXPECT_TRUE(CapabilityQueryProtocol::ConstructMessage(std::string(65536, 'p'), 1).empty());
  EXPECT_EQ(log.Count("error Constructing message failed, max size exceeded"), 1u) << log.Text();
  // An empty payload is still framed, with a zero length.
  EXPECT_EQ(CapabilityQueryProtocol::ConstructMessage("", 1), (Bytes{1, 1, 0, 0}));
}

TEST(FramePrimitives, FixedFrames) {
  // The expected bytes include the serialized payload, so changing the enum values or the fields
  // these frames set breaks this comparison.
  EXPECT_EQ(CapabilityQueryProtocol::ConstructCacheInvalidatedMsg(),
            (Bytes{0x02, 0x01, 0x00, 0x02, 0x08, 0x01}));
  EXPECT_EQ(CapabilityQueryProtocol::ConstructReloadManifestsReqMsg(),
            (Bytes{0x01, 0x01, 0x00, 0x02, 0x08, 0x06}));
  EXPECT_NO_FATAL_FAILURE(CapabilityQueryProtocol());
}

using FramePrimitivesStream = CodecStreamTest;

// The client reader accepts only type 1; the server reader accepts 1 and 2 and logs any other byte
// it receives; an empty stream fails both readers without an error line.
TEST_F(FramePrimitivesStream, TypeBytes) {
  struct Case {
    Bytes sent;
    bool client;
    uint8_t server;
    const char* error;
  };
  const Case cases[] = {
      {{1}, true, 1, nullptr},
      {{2}, false, 2, nullptr},
      {{0}, false, 0, "error Invalid server message type: 0\n"},
      {{3}, false, 0, "error Invalid server message type: 3\n"},
      {{}, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.empty() ? -1 : c.sent[0]);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    brimor_socket::StreamCommunicator comm(fds[0], 5000, "T: ");
    // Each byte is sent twice, so that the client read and the server read each take one copy.
    for (int i = 0; i < 2; ++i) {
      if (!c.sent.empty()) {
        ASSERT_EQ(send(fds[1], c.sent.data(), 1, 0), 1);
      }
    }
    // Shutting down the writing side lets a missing byte show up as end of stream instead of
    // waiting out the 5000 ms time-out.
    shutdown(fds[1], SHUT_WR);
    LogCapture log;
    EXPECT_EQ(CapabilityQueryProtocol::ReadClientMessageType(comm), c.client);
    EXPECT_EQ(CapabilityQueryProtocol::ReadServerMessageType(comm), c.server);
    if (c.error != nullptr) {
      EXPECT_TRUE(log.Contains(c.error)) << log.Text();
    } else {
      EXPECT_FALSE(log.Contains(" error ")) << log.Text();
    }
    close(fds[1]);
  }
}

TEST_F(FramePrimitivesStream, ShortLengthReadsAsZero) {
  // Only one of the two length bytes arrives, so ReadMsgLength has to report 0 and log the
  // failure.
  Send({0x12});
  ClosePeer();
  LogCapture log;
  EXPECT_EQ(CapabilityQueryProtocol::ReadMsgLength(Comm()), 0);
  EXPECT_TRUE(log.Contains("error Processing message aborted, could not read length")) << log.Text();
}

std::string Serialized(const google::protobuf::Message& message) { return message.SerializeAsString(); }

// Helpers that build raw requests, including field values the builders cannot produce, such as
// ports above 65535 or levels outside the enum.
pb::QueryRequest Request(pb::MessageType type, uint32_t requestId) {
  pb::QueryRequest request;
  request.set_messagetype(type);
  request.set_requestid(requestId);
  return request;
}

pb::QueryRequest ServiceRequest(pb::MessageType type, uint32_t port) {
  pb::QueryRequest request = Request(type, 3);
  request.mutable_service()->set_port(port);
  return request;
}

pb::QueryRequest ServerCapsRequest(uint32_t port, uint32_t level) {
  pb::QueryRequest request = Request(pb::SERVER_CAPABILITIES_QUERY, 4);
  request.mutable_servercapability()->set_port(port);
  // The level is passed as the raw unsigned wire value, so -4 is given as its two's-complement
  // cast.
  request.mutable_servercapability()->set_securitylevel(level);
  return request;
}

using ReadClientMessage = DaemonStreamTest;

// Every malformed frame yields the documented status, a default item and its one error line.
TEST_F(ReadClientMessage, RejectsBadFrames) {
  struct Case {
    const char* name;
    Bytes sent;
    cq::ReadStatus status;
    std::vector<const char*> errors;  // every error line, in full
  };
  // On the daemon side a zero length is reported as truncated with "socket closed", while the
  // client reader reports a zero length as invalid.
  const Case cases[] = {
      {"empty stream", {}, cq::kReadInvalid, {}},
      {"notification type byte", Frame(2, 1, Serialized(Request(pb::ACTION_QUERY, 1))), cq::kReadInvalid, {}},
      {"type byte 0", Frame(0, 1, Serialized(Request(pb::ACTION_QUERY, 1))), cq::kReadInvalid, {}},
      {"version 0",
       Frame(1, 0, Serialized(Request(pb::ACTION_QUERY, 1))),
       cq::kReadInvalid,
       {"error Client message has invalid protocol version 0, version 1 expected\n"}},
      {"version 2",
       Frame(1, 2, Serialized(Request(pb::ACTION_QUERY, 1))),
       cq::kReadInvalid,
       {"error Client message has invalid protocol version 2, version 1 expected\n"}},
      {"type byte only", {1}, cq::kReadTruncated, {"error Client message was truncated\n"}},
      {"length 0", {1, 1, 0, 0}, cq::kReadTruncated, {"error ReadClientMessage socket closed\n"}},
      {"half a length",
       {1, 1, 0},
       cq::kReadTruncated,
       {"error Processing message aborted, could not read length\n",
        "error ReadClientMessage socket closed\n"}},
      {"peer closes inside the payload",
       {1, 1, 0, 10, 0x08, 0x01},
       cq::kReadTruncated,
       {"error ReadClientMessage message truncated\n"}},
      {"payload is no protobuf",
       Frame(1, 1, "\xFF\xFF\xFF"),
       cq::kReadInvalid,
       {"error Received message could not be recognized\n"}},
      {"invalid wire type",
       Frame(1, 1, "\x0F"),
       cq::kReadInvalid,
       {"error Received message could not be recognized\n"}},
      {"INVALID_MSG_TYPE",
       Frame(1, 1, Serialized(Request(pb::INVALID_MSG_TYPE, 5))),
       cq::kReadInvalid,
       {"error Invalid query received: 0\n"}},
      {"unknown kind 99",
       Frame(1, 1, Serialized(Request(static_cast<pb::MessageType>(99), 5))),
       cq::kReadInvalid,
       {"error Invalid query received: 99\n"}},
      {"service port 65536",
       Frame(1, 1, Serialized(ServiceRequest(pb::SERVICE_QUERY, 65536))),
       cq::kReadInvalid,
       {"error Port number is out of range: 65536\n"}},
      {"security port 4294967295",
       Frame(1, 1, Serialized(ServiceRequest(pb::SECURITY_QUERY, 4294967295u))),
       cq::kReadInvalid,
       {"error Port number is out of range: 4294967295\n"}},
      {"server filter port 65536",
       Frame(1, 1, Serialized(ServerCapsRequest(65536, 0))),
       cq::kReadInvalid,
       {"error port number is out of range: 65536\n"}},
      {"server filter level 3",
       Frame(1, 1, Serialized(ServerCapsRequest(1, 3))),
       cq::kReadInvalid,
       {"error Security level is out of range: 3\n"}},
      {"server filter level -4",
       Frame(1, 1, Serialized(ServerCapsRequest(1, static_cast<uint32_t>(-4)))),
       cq::kReadInvalid,
       {"error Security level is out of range: -4\n"}},
      {"server filter level 256",
       Frame(1, 1, Serialized(ServerCapsRequest(1, 256))),
       cq::kReadInvalid,
       {"error Security level is out of range: 256\n"}},
  };
  // Each case runs with every read-ahead size in kReadAheads, so the outcome must not depend on
  // how much the reader buffers.
  for (const std::size_t readAhead : kReadAheads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read-ahead " + std::to_string(readAhead));
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      brimor_socket::StreamCommunicator comm(fds[0], 5000, "T: ", readAhead);
      if (!c.sent.empty()) {
        ASSERT_EQ(send(fds[1], c.sent.data(), c.sent.size(), 0), (ssize_t)c.sent.size());
      }
      // The peer is closed before the read, so every case ends at end of stream and never waits
      // for the time-out.
      close(fds[1]);  // the peer goes away after its bytes
      LogCapture log;
      const auto [status, item] = CapabilityQueryProtocol::ReadClientMessage(comm);
      EXPECT_EQ(status, c.status);
      // Every failure must give a default item: kInvalidQuery, request id 0 and an empty domain.
      EXPECT_EQ(item.type, cq::kInvalidQuery);
      EXPECT_EQ(item.requestId, 0u);
      EXPECT_EQ(item.domain, "");
      // The exact count is checked so that an extra or repeated error line also fails the case.
      EXPECT_EQ(log.Count(" error "), c.errors.size()) << log.Text();
      for (const char* error : c.errors) {
        EXPECT_TRUE(log.Contains(error)) << error << "\n" << log.Text();
      }
    }
  }
}

// The daemon reads without time-out; a peer that goes silent, before or inside a frame, holds the reader
// only until another thread disconnects the stream.
TEST_F(ReadClientMessage, SilentPeerIsReleasedByDisconnect) {
  struct Case {
    const char* name;
    Bytes sent;
    cq::ReadStatus status;
    const char* error;
  };
  const Case cases[] = {
      {"nothing sent", {}, cq::kReadInvalid, nullptr},
      {"type byte only", {1}, cq::kReadTruncated, "error Client message was truncated\n"},
      {"inside the payload",
       {1, 1, 0, 5, 0x08},
       cq::kReadTruncated,
       "error ReadClientMessage message truncated\n"},
  };
  for (const std::size_t readAhead : kReadAheads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read-ahead " + std::to_string(readAhead));
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      brimor_socket::StreamCommunicator comm(fds[0], -1, "T: ", readAhead);
      if (!c.sent.empty()) {
        ASSERT_EQ(send(fds[1], c.sent.data(), c.sent.size(), 0), (ssize_t)c.sent.size());
      }
      LogCapture log;
      std::atomic<pid_t> readerTid{0};
      std::pair<cq::ReadStatus, cq::QueryRequestItem> result;
      std::thread reader([&] {
        readerTid = socket_test::CurrentThreadId();
        result = CapabilityQueryProtocol::ReadClientMessage(comm);
      });
      // The reader must be blocked in poll before Disconnect is called; otherwise the test would
      // only cover a disconnect that happens before the read starts.
      ASSERT_TRUE(socket_test::WaitFor([&] { return readerTid != 0; }));
      ASSERT_TRUE(socket_test::WaitUntilBlockedIn(readerTid, "poll"));
      comm.Disconnect();
      reader.join();
      EXPECT_EQ(result.first, c.status);
      EXPECT_EQ(result.second.type, cq::kInvalidQuery);
      if (c.error != nullptr) {
        EXPECT_TRUE(log.Contains(c.error)) << log.Text();
      } else {
        EXPECT_FALSE(log.Contains(" error ")) << log.Text();
      }
      close(fds[1]);
    }
  }
}

TEST_F(ReadClientMessage, DecodesEveryQueryKind) {
  const cq::QueryAction action = {"fe80::5", "someip", "door", "lock", "call"};
  const cq::QueryService service = {"app.vehicle.example", "tcp", "diag", 65535};
  const cq::ClientCapability clientFilter = {"vehicle.example", "udp", "radio", "station", "publish"};
  // Each accepted level makes the round trip through the sign-extended wire field and back to the
  // same int8_t value; port 0 checks the low end of the range.
  for (const int8_t level : {-3, -2, -1, 0, 1, 2, 8}) {
    SCOPED_TRACE(static_cast<int>(level));
    const cq::ServerCapability serverFilter = {"dom", "tcp", "svc", 0, static_cast<cq::SecurityLevel>(level)};
    Send(CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(serverFilter, 50));
    const auto [status, item] = CapabilityQueryProtocol::ReadClientMessage(Comm());
    ASSERT_EQ(status, cq::kReadOk);
    EXPECT_EQ(item.type, cq::kServerCapabilitiesQuery);
    EXPECT_EQ(item.securityLevel, level);
    EXPECT_EQ(item.requestId, 50u);
    EXPECT_EQ(item.port, 0);
    EXPECT_EQ(item.domain, "dom");
  }

  LogCapture log;
  // Sent back to back: each read takes exactly one frame.
  Bytes all = CapabilityQueryProtocol::ConstructActionQueryMsg(action, 1);
  for (const Bytes& frame : {CapabilityQueryProtocol::ConstructServiceOfferingQueryMsg(service, 2),
                             CapabilityQueryProtocol::ConstructSecurityLevelQueryMsg(service, 3),
                             CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg(clientFilter, 4),
                             CapabilityQueryProtocol::ConstructReloadManifestsReqMsg()}) {
    all.insert(all.end(), frame.begin(), frame.end());
  }
  Send(all);

  auto [status, item] = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kActionQuery);
  EXPECT_EQ(item.requestId, 1u);
  EXPECT_EQ(std::vector<std::string>({item.domain, item.protocol, item.service, item.resource, item.action}),
            std::vector<std::string>({"fe80::5", "someip", "door", "lock", "call"}));
  // Decoded requests never carry a callback.
  EXPECT_EQ(item.callback, nullptr);

  for (const auto& [kind, id] :
       {std::pair(cq::kServiceOfferingQuery, 2u), std::pair(cq::kSecurityLevelQuery, 3u)}) {
    std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(Comm());
    ASSERT_EQ(status, cq::kReadOk);
    EXPECT_EQ(item.type, kind);
    EXPECT_EQ(item.requestId, id);
    EXPECT_EQ(item.domain, "app.vehicle.example");
    EXPECT_EQ(item.protocol, "tcp");
    EXPECT_EQ(item.service, "diag");
    EXPECT_EQ(item.port, 65535);
  }

  std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kClientCapabilitiesQuery);
  EXPECT_EQ(item.requestId, 4u);
  EXPECT_EQ(std::vector<std::string>({item.domain, item.protocol, item.service, item.resource, item.action}),
            std::vector<std::string>({"vehicle.example", "udp", "radio", "station", "publish"}));

  std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kReloadManifests);

  // The log must hold the daemon's verbose line for each query kind and the builders' info lines;
  // the client capabilities line is expected without a reqId.
  const std::string text = log.Text();
  for (const char* name : {"ACTION_QUERY", "SERVICE_OFFERING_QUERY", "SECURITY_LEVEL_QUERY",
                           "CLIENT_CAPABILITIES_QUERY", "RELOAD_MANIFESTS"}) {
    EXPECT_NE(text.find(std::string("verbose Received query type: ") + name + "\n"), std::string::npos)
        << name;
  }
  EXPECT_NE(
      text.find("info ActionQuery: domain=fe80::5 protocol=someip service=door resource=lock action=call "
                "reqId=1\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("info ServiceOfferingQuery: domain=app.vehicle.example protocol=tcp service=diag port=65535 "
                "reqId=2\n"),
      std::string::npos);
  EXPECT_NE(
      text.find("info SecurityLevelQuery: domain=app.vehicle.example service=diag port=65535 reqId=3\n"),
      std::string::npos);
  EXPECT_NE(text.find("info ClientCapabilitiesQuery: domain=vehicle.example protocol=udp service=radio "
                      "resource=station action=publish\n"),
            std::string::npos);
  EXPECT_NE(text.find("verbose Constructing ReloadManifests message\n"), std::string::npos);
}

// A submessage that does not match the message type is ignored, and a query missing its submessage
// decodes to empty strings and port 0.
TEST_F(ReadClientMessage, MismatchedSubMessageReadsAsEmpty) {
  pb::QueryRequest actionWithService = Request(pb::ACTION_QUERY, 6);
  actionWithService.mutable_service()->set_domain("ignored");
  actionWithService.mutable_service()->set_port(99);
  pb::QueryRequest reloadWithId = Request(pb::RELOAD_COMMAND, 7);
  reloadWithId.mutable_action()->set_domain("ignored");
  pb::QueryRequest serviceWithoutMember = Request(pb::SERVICE_QUERY, 8);
  // The three frames are sent separately but read in order, one frame per read.
  Send(Frame(1, 1, Serialized(actionWithService)));
  Send(Frame(1, 1, Serialized(reloadWithId)));
  Send(Frame(1, 1, Serialized(serviceWithoutMember)));

  auto [status, item] = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kActionQuery);
  EXPECT_EQ(item.requestId, 6u);
  EXPECT_EQ(item.domain + item.protocol + item.service + item.resource + item.action, "");

  std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kReloadManifests);
  EXPECT_EQ(item.requestId, 0u);  // the reload id is always 0
  EXPECT_EQ(item.domain, "");

  std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kServiceOfferingQuery);
  EXPECT_EQ(item.port, 0);
}

// Concatenates two frames so that they arrive together in one send.
Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const cq::QueryAction kAction = {"app.vehicle.example", "someip", "radio", "station", "call"};

// The daemon's reader takes a frame that waits whole with one receive, however many reads the codec makes
// of its fields; whatever came along with it is the next frame's.
TEST_F(ReadClientMessage, WholeFrameIsTakenByOneReceive) {
  Send(Joined(CapabilityQueryProtocol::ConstructActionQueryMsg(kAction, 1),
              CapabilityQueryProtocol::ConstructReloadManifestsReqMsg()));
  auto [status, item] = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kActionQuery);
  EXPECT_EQ(item.requestId, 1u);
  EXPECT_EQ(item.action, "call");
  // A count of 0 means the first receive took both frames, so the reload frame must now be served
  // from the reader's buffer.
  EXPECT_EQ(LeftInSocket(), 0) << "the frame was read with more than one receive";

  // With the peer closed, the buffered second frame still decodes, and the read after it meets end
  // of stream between frames: kReadInvalid, with no error line.
  ClosePeer();
  LogCapture log;
  std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kReloadManifests);
  std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(Comm());
  EXPECT_EQ(status, cq::kReadInvalid);  // the end of the stream, between frames
  EXPECT_FALSE(log.Contains(" error ")) << log.Text();
}

// A frame that arrives in pieces, each after the reader has taken everything and waits again, is put
// together; the next frame, arriving with the last piece, is read whole after it.
TEST_F(ReadClientMessage, FrameArrivingInPiecesIsAssembled) {
  const Bytes frame = CapabilityQueryProtocol::ConstructActionQueryMsg(kAction, 7);
  const Bytes next = CapabilityQueryProtocol::ConstructReloadManifestsReqMsg();
  const struct {
    const char* name;
    // In the last case, 9 falls inside the payload, after the four header bytes.
    std::vector<std::size_t> cuts;  // offsets into `frame` where a piece ends
  } cases[] = {
      {"after the type byte", {1}},
      {"after the version byte", {2}},
      {"inside the length", {3}},
      {"after the length", {4}},
      {"inside the payload", {4 + (frame.size() - 4) / 2}},
      {"at every boundary", {1, 2, 3, 4, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The 20-second time-out is far longer than the pauses between pieces, so only the arrival of
    // data ends each wait.
    brimor_socket::StreamCommunicator comm(fds[0], 20000, "T: ", codec_test::kDaemonReadAhead);
    std::atomic<pid_t> readerTid{0};
    std::pair<cq::ReadStatus, cq::QueryRequestItem> first;
    std::pair<cq::ReadStatus, cq::QueryRequestItem> second;
    std::thread reader([&] {
      readerTid = socket_test::CurrentThreadId();
      first = CapabilityQueryProtocol::ReadClientMessage(comm);
      second = CapabilityQueryProtocol::ReadClientMessage(comm);
    });
    ASSERT_TRUE(socket_test::WaitFor([&] { return readerTid != 0; }));
    std::size_t sent = 0;
    for (const std::size_t cut : c.cuts) {
      // Each piece runs from the previous cut up to this one.
      ASSERT_EQ(send(fds[1], frame.data() + sent, cut - sent, 0), static_cast<ssize_t>(cut - sent));
      sent = cut;
      // Taken out of the socket, and the reader waits for more.
      ASSERT_TRUE(socket_test::WaitFor([&] { return codec_test::LeftInSocket(fds[0]) == 0; }));
      ASSERT_TRUE(socket_test::WaitUntilBlockedIn(readerTid, "poll"));
    }
    // The rest of the frame and the whole next frame arrive in one send, so the second read must
    // find its frame already buffered.
    const Bytes rest = Joined(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(sent), frame.end()), next);
    ASSERT_EQ(send(fds[1], rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
    reader.join();
    EXPECT_EQ(first.first, cq::kReadOk);
    EXPECT_EQ(first.second.type, cq::kActionQuery);
    EXPECT_EQ(first.second.requestId, 7u);
    EXPECT_EQ(first.second.domain, "app.vehicle.example");
    EXPECT_EQ(first.second.resource, "station");
    EXPECT_EQ(second.first, cq::kReadOk);
    EXPECT_EQ(second.second.type, cq::kReloadManifests);
    close(fds[1]);
  }
}

// A peer that stops inside a frame for longer than the read time-out, and stays connected, ends the frame
// as one that closes there: the same status and error lines.
TEST_F(ReadClientMessage, StallLongerThanTheReadTimeOutEndsTheFrame) {
  struct Case {
    const char* name;
    Bytes sent;
    cq::ReadStatus status;
    std::vector<const char*> errors;
  };
  const Case cases[] = {
      {"nothing sent", {}, cq::kReadInvalid, {}},
      {"type byte only", {1}, cq::kReadTruncated, {"error Client message was truncated\n"}},
      {"half a length",
       {1, 1, 0},
       cq::kReadTruncated,
       {"error Processing message aborted, could not read length\n",
        "error ReadClientMessage socket closed\n"}},
      {"inside the payload",
       {1, 1, 0, 10, 0x08, 0x01},
       cq::kReadTruncated,
       {"error ReadClientMessage message truncated\n"}},
  };
  for (const std::size_t readAhead : kReadAheads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read-ahead " + std::to_string(readAhead));
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      // A 50 ms time-out, with the peer kept open, makes the stall the only thing that ends the
      // read.
      brimor_socket::StreamCommunicator comm(fds[0], 50, "T: ", readAhead);
      ASSERT_EQ(send(fds[1], c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
      LogCapture log;
      const auto [status, item] = CapabilityQueryProtocol::ReadClientMessage(comm);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(item.type, cq::kInvalidQuery);
      // A time-out ends the frame but must leave the connection open.
      EXPECT_TRUE(comm.IsOpen());
      EXPECT_EQ(log.Count(" error "), c.errors.size()) << log.Text();
      for (const char* error : c.errors) {
        EXPECT_TRUE(log.Contains(error)) << error << "\n" << log.Text();
      }
      close(fds[1]);
    }
  }
}

// A payload of the largest size is longer than the read-ahead buffer: it is read whole, and the frame
// after it too.
TEST_F(ReadClientMessage, LargestPayloadAndTheFrameAfterIt) {
  cq::QueryAction action = kAction;
  // A first frame is built to measure the overhead; the domain is then grown by the shortfall so
  // that the frame is exactly 65539 bytes. This works because the string's length prefix keeps the
  // same size at both lengths, and the ASSERT confirms the result.
  action.domain.assign(65400, 'd');
  Bytes frame = CapabilityQueryProtocol::ConstructActionQueryMsg(action, 8);
  action.domain.resize(action.domain.size() + (65535 + 4) - frame.size());
  frame = CapabilityQueryProtocol::ConstructActionQueryMsg(action, 8);
  ASSERT_EQ(frame.size(), 65535u + 4);
  const Bytes both = Joined(frame, CapabilityQueryProtocol::ConstructReloadManifestsReqMsg());
  // Sending from another thread lets the send block while the reader drains the socket, without
  // deadlocking the test.
  std::thread writer([&] { Send(both); });
  auto [status, item] = CapabilityQueryProtocol::ReadClientMessage(Comm());
  writer.join();
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.requestId, 8u);
  EXPECT_EQ(item.domain, action.domain);
  EXPECT_EQ(item.action, "call");
  std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(Comm());
  ASSERT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kReloadManifests);
}

// Answers from the daemon are framed with type 1 and version 1, and the length in the header must
// equal the frame size minus the four header bytes.
pb::QueryResponse ParseResponse(const Bytes& frame) {
  pb::QueryResponse response;
  EXPECT_GE(frame.size(), 4u);
  EXPECT_EQ(frame[0], 1);
  EXPECT_EQ(frame[1], 1);
  EXPECT_EQ(CapabilityQueryProtocol::GetMsgLength(Bytes(frame.begin() + 2, frame.end())), frame.size() - 4);
  EXPECT_TRUE(response.ParseFromString(PayloadOf(frame)));
  return response;
}

TEST(ServerAnswers, SimpleAnswersCarryKindCodeAndId) {
  struct Case {
    cq::ResponseType type;
    bool result;
    pb::MessageType messageType;
  };
  const Case cases[] = {
      {cq::kActionResponse, true, pb::ACTION_QUERY},
      {cq::kActionResponse, false, pb::ACTION_QUERY},
      {cq::kServiceOfferingResponse, true, pb::SERVICE_QUERY},
      {cq::kServiceOfferingResponse, false, pb::SERVICE_QUERY},
      {cq::kReloadManifestsResponse, true, pb::RELOAD_COMMAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << c.result);
    const pb::QueryResponse response =
        ParseResponse(CapabilityQueryProtocol::ConstructServerResponseMsg(c.type, c.result, 123456));
    EXPECT_EQ(response.messagetype(), c.messageType);
    EXPECT_EQ(response.requestid(), 123456u);
    // true is sent as return code 1 and false as 0, with no capability entries.
    EXPECT_EQ(response.returncode(), c.result ? 1 : 0);
    EXPECT_EQ(response.clientcapability_size() + response.servercapability_size(), 0);
  }
  LogCapture log;
  // Every response type without a simple yes or no answer is refused: the result is an empty frame
  // and one error line each, five in total.
  for (const cq::ResponseType type :
       {cq::kSecurityLevelResponse, cq::kClientCapabilitiesResponse, cq::kServerCapabilitiesResponse,
        cq::kCacheInvalidated, cq::kInvalidResponse}) {
    SCOPED_TRACE(static_cast<int>(type));
    EXPECT_TRUE(CapabilityQueryProtocol::ConstructServerResponseMsg(type, true, 1).empty());
  }
  EXPECT_EQ(log.Count("error Invalid message type for QueryResponse\n"), 5u);
  // The verbose line logs the result as the number 1.
  EXPECT_TRUE(log.Contains("verbose Constructing QueryResponse message. Status: 1\n"));
}

TEST(ServerAnswers, SecurityLevelIsSignExtended) {
  for (const int8_t level : {-1, 0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(level));
    const pb::QueryResponse response =
        ParseResponse(CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(
            static_cast<cq::SecurityLevel>(level), 8));
    EXPECT_EQ(response.messagetype(), pb::SECURITY_QUERY);
    // The return code compares equal to the signed level, so -1 travels as -1 and not as 255.
    EXPECT_EQ(response.returncode(), level);
    EXPECT_EQ(response.requestid(), 8u);
  }
}

TEST(ServerAnswers, CapabilityListsOnlyWithStatusFound) {
  const std::vector<cq::ClientCapability> clients = {{"a.example", "tcp", "s1", "r1", "publish"},
                                                     {"b.example", "udp", "s2", "r2", "subscribe"}};
  const std::vector<cq::ServerCapability> servers = {
      {"a.example", "tcp", "s1", 1, cq::kSecurityLevelAuthentic},
      {"b.example", "udp", "s2", 65535, cq::kSecurityLevelUnknown}};
  // Only kCapabilitiesFound sends the entries; the other statuses send the status with empty
  // lists.
  for (const cq::ECapabilityQueryStatus status : {cq::kCapabilitiesFound, cq::kNoCapabilitiesFound,
                                                  cq::kTooManyCapabilities, cq::kInvalidCapabilityRequest}) {
    SCOPED_TRACE(static_cast<int>(status));
    const bool found = status == cq::kCapabilitiesFound;
    const pb::QueryResponse clientAnswer = ParseResponse(
        CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(status, clients, 21));
    EXPECT_EQ(clientAnswer.messagetype(), pb::CLIENT_CAPABILITIES_QUERY);
    EXPECT_EQ(clientAnswer.returncode(), status);
    EXPECT_EQ(clientAnswer.requestid(), 21u);
    ASSERT_EQ(clientAnswer.clientcapability_size(), found ? 2 : 0);
    const pb::QueryResponse serverAnswer = ParseResponse(
        CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(status, servers, 22));
    EXPECT_EQ(serverAnswer.messagetype(), pb::SERVER_CAPABILITIES_QUERY);
    EXPECT_EQ(serverAnswer.returncode(), status);
    ASSERT_EQ(serverAnswer.servercapability_size(), found ? 2 : 0);
    if (found) {
      const pb::ClientCapability& second = clientAnswer.clientcapability(1);
      EXPECT_EQ(second.domain() + "|" + second.protocol() + "|" + second.service() + "|" + second.resource() +
                    "|" + second.action(),
                "b.example|udp|s2|r2|subscribe");
      EXPECT_EQ(serverAnswer.servercapability(0).securitylevel(), 1u);
      // kSecurityLevelUnknown goes out sign-extended as 4294967295, while kSecurityLevelAuthentic
      // goes out as 1.
      EXPECT_EQ(serverAnswer.servercapability(1).securitylevel(), 4294967295u);
      EXPECT_EQ(serverAnswer.servercapability(1).port(), 65535u);
      EXPECT_EQ(serverAnswer.servercapability(0).domain(), "a.example");
    }
  }
}

TEST(ServerAnswers, AnswerTooLargeForOneFrameIsNotBuilt) {
  // 1000 entries of about 100 bytes each exceed the 65535-byte payload.
  const std::vector<cq::ClientCapability> many(1000,
                                               {std::string(40, 'd'), "tcp", std::string(40, 's'), "r", "a"});
  LogCapture log;
  // An empty vector is the only sign that the answer could not be framed.
  EXPECT_TRUE(
      CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(cq::kCapabilitiesFound, many, 1)
          .empty());
  EXPECT_TRUE(log.Contains("error Constructing message failed, max size exceeded\n")) << log.Text();
  // The same list is not sent with another status, so the answer fits.
  EXPECT_FALSE(
      CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(cq::kTooManyCapabilities, many, 1)
          .empty());
}

}  // namespace
