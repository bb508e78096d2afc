// The client half of the codec: reading daemon answers and notifications.
#include <gtest/gtest.h>

#include "CapabilityQuery.pb.h"
#include "CapabilityQueryProtocol.h"
#include "CodecTestSupport.h"
#include "SocketTestSupport.h"

namespace {

namespace cq = capability_query_if;
namespace pb = capability_query_proto;
using codec_test::Bytes;
using codec_test::CodecStreamTest;
using codec_test::Frame;
using cq::CapabilityQueryProtocol;
using socket_test::LogCapture;

// Sets only the three fields every answer carries; the capability lists are added afterwards, as
// ServerCapsResponse does.
pb::QueryResponse Response(pb::MessageType type, uint32_t requestId, int32_t returnCode) {
  pb::QueryResponse response;
  response.set_messagetype(type);
  response.set_requestid(requestId);
  response.set_returncode(returnCode);
  return response;
}

// Type byte 1 with version 1: the reader parses a type-1 payload as a QueryResponse, as the
// "answer is no protobuf" case below shows by its error line.
Bytes ResponseFrame(const pb::QueryResponse& response) { return Frame(1, 1, response.SerializeAsString()); }

// Type byte 2 makes the payload a ServerNotification, so a broken payload here is reported by the
// notification parser rather than the answer parser.
Bytes NotificationFrame(pb::ServerEvent event) {
  pb::ServerNotification notification;
  notification.set_event(event);
  return Frame(2, 1, notification.SerializeAsString());
}

using ReadServerMessage = CodecStreamTest;

// Eight frames from the daemon-side constructors go out in a single send and are read one per
// call, so each read has to stop exactly at its own frame's end and leave the rest in the stream.
TEST_F(ReadServerMessage, DecodesAnswersBuiltByTheDaemonHalf) {
  const std::vector<cq::ClientCapability> clients = {{"a.example", "tcp", "s1", "r1", "publish"}};
  const std::vector<cq::ServerCapability> servers = {
      {"a.example", "tcp", "s1", 443, cq::kSecurityLevelConfidential},
      {"b.example", "udp", "s2", 7, cq::kSecurityLevelUnknown}};
  Bytes all;
  // The reads below expect results in exactly this order.
  for (const Bytes& frame : {
           CapabilityQueryProtocol::ConstructServerResponseMsg(cq::kActionResponse, true, 1),
           CapabilityQueryProtocol::ConstructServerResponseMsg(cq::kServiceOfferingResponse, false, 2),
           CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(cq::kSecurityLevelUnknown, 3),
           CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(cq::kCapabilitiesFound,
                                                                                clients, 4),
           CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(cq::kCapabilitiesFound,
                                                                                servers, 5),
           CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(cq::kTooManyCapabilities,
                                                                                servers, 6),
           CapabilityQueryProtocol::ConstructServerResponseMsg(cq::kReloadManifestsResponse, true, 0),
           CapabilityQueryProtocol::ConstructCacheInvalidatedMsg(),
       }) {
    all.insert(all.end(), frame.begin(), frame.end());
  }
  // Everything is sent before the first read, so all frames sit in the socket together.
  Send(all);
  // Started before the reads so it gathers the log lines of all eight of them.
  LogCapture log;
  // Every read must report kReadOk; the lambda hands back only the decoded item.
  auto read = [this] {
    const auto [status, item] = CapabilityQueryProtocol::ReadServerMessage(Comm());
    EXPECT_EQ(status, cq::kReadOk);
    return item;
  };
  cq::QueryResultItem item = read();
  EXPECT_EQ(item.type, cq::kActionResponse);
  EXPECT_TRUE(item.allowed);
  EXPECT_EQ(item.requestId, 1u);
  item = read();
  EXPECT_EQ(item.type, cq::kServiceOfferingResponse);
  EXPECT_FALSE(item.allowed);
  EXPECT_EQ(item.requestId, 2u);
  item = read();
  EXPECT_EQ(item.type, cq::kSecurityLevelResponse);
  EXPECT_EQ(item.securityLevel, cq::kSecurityLevelUnknown);
  EXPECT_EQ(item.requestId, 3u);
  item = read();
  EXPECT_EQ(item.type, cq::kClientCapabilitiesResponse);
  EXPECT_EQ(item.status, cq::kCapabilitiesFound);
  ASSERT_NE(item.clientCapabilities, nullptr);
  ASSERT_EQ(item.clientCapabilities->size(), 1u);
  EXPECT_EQ(item.clientCapabilities->at(0).action, "publish");
  EXPECT_EQ(item.clientCapabilities->at(0).resource, "r1");
  item = read();
  EXPECT_EQ(item.type, cq::kServerCapabilitiesResponse);
  EXPECT_EQ(item.requestId, 5u);
  ASSERT_NE(item.serverCapabilities, nullptr);
  ASSERT_EQ(item.serverCapabilities->size(), 2u);
  EXPECT_EQ(item.serverCapabilities->at(0).port, 443);
  EXPECT_EQ(item.serverCapabilities->at(0).securityLevel, cq::kSecurityLevelConfidential);
  EXPECT_EQ(item.serverCapabilities->at(1).securityLevel, cq::kSecurityLevelUnknown);
  EXPECT_EQ(item.serverCapabilities->at(1).domain, "b.example");
  // Built from the same two server entries as the previous frame, yet with kTooManyCapabilities
  // the list comes back empty, though not null.
  item = read();
  EXPECT_EQ(item.type, cq::kServerCapabilitiesResponse);
  EXPECT_EQ(item.status, cq::kTooManyCapabilities);
  EXPECT_TRUE(item.serverCapabilities->empty());
  item = read();
  EXPECT_EQ(item.type, cq::kReloadManifestsResponse);
  EXPECT_TRUE(item.allowed);
  // The notification is returned as an ordinary result item with requestId 0 and leaves an info
  // line in the log.
  item = read();
  EXPECT_EQ(item.type, cq::kCacheInvalidated);
  EXPECT_EQ(item.requestId, 0u);
  EXPECT_TRUE(log.Contains("info Received CACHE_INVALIDATED message\n"));
  // Across all eight reads no error line may appear.
  EXPECT_FALSE(log.Contains(" error ")) << log.Text();
}

// The daemon sent return code 0, yet the reload answer is still read as allowed.
TEST_F(ReadServerMessage, ReloadAnswerIsSuccessWhateverTheCode) {
  Send(ResponseFrame(Response(pb::RELOAD_COMMAND, 0, 0)));
  const auto [status, item] = CapabilityQueryProtocol::ReadServerMessage(Comm());
  EXPECT_EQ(status, cq::kReadOk);
  EXPECT_EQ(item.type, cq::kReloadManifestsResponse);
  EXPECT_TRUE(item.allowed);
}

// A client reads with a finite time-out: a daemon that never answers yields a short read, not a hang.
TEST_F(ReadServerMessage, SilentDaemonEndsWithTheReadTimeOut) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // A read time-out of 50, a hundredth of the 5000 used elsewhere, so the silent cases finish
  // quickly.
  brimor_socket::StreamCommunicator comm(fds[0], 50, "T: ");
  // Nothing was sent, so the read ends on the time-out with kReadInvalid and an invalid item
  // instead of blocking.
  const auto [status, item] = CapabilityQueryProtocol::ReadServerMessage(comm);
  EXPECT_EQ(status, cq::kReadInvalid);
  EXPECT_EQ(item.type, cq::kInvalidResponse);
  // A header announcing 9 payload bytes (length bytes 0, 9) followed by one byte: the read runs
  // out of time inside the payload.
  const Bytes partial = {1, 1, 0, 9, 8};
  ASSERT_EQ(send(fds[1], partial.data(), partial.size(), 0), 5);
  LogCapture log;
  EXPECT_EQ(CapabilityQueryProtocol::ReadServerMessage(comm).first, cq::kReadInvalid);
  EXPECT_TRUE(log.Contains("error Processing server message aborted, message truncated\n")) << log.Text();
  // A time-out mid-frame is logged as truncation but leaves the connection open.
  EXPECT_TRUE(comm.IsOpen());
  // This test opens its own pair outside the fixture, so it closes the peer end itself.
  close(fds[1]);
}

// The first capability is valid (port 80, level 1) and only the second carries the given port and
// level, so one bad entry alone must make the whole answer invalid.
pb::QueryResponse ServerCapsResponse(uint32_t port, uint32_t level) {
  pb::QueryResponse response = Response(pb::SERVER_CAPABILITIES_QUERY, 12, 0);
  pb::ServerCapability* good = response.add_servercapability();
  good->set_port(80);
  good->set_securitylevel(1);
  pb::ServerCapability* bad = response.add_servercapability();
  bad->set_port(port);
  bad->set_securitylevel(level);
  return response;
}

// Every faulty daemon frame yields its status, a default result and its one error line.
TEST_F(ReadServerMessage, RejectsBadFrames) {
  struct Case {
    const char* name;
    Bytes sent;
    cq::ReadStatus status;
    std::vector<const char*> errors;
  };
  const std::string noProtobuf = "\xFF\xFF\xFF";
  // "type byte only" gives kReadTruncated, while a stream that ends inside the payload gives
  // kReadInvalid, and an empty stream fails without any error line.
  const Case cases[] = {
      {"empty stream", {}, cq::kReadInvalid, {}},
      {"type byte 0", {0, 1, 0, 0}, cq::kReadInvalid, {"error Invalid server message type: 0\n"}},
      {"type byte 3", {3, 1, 0, 2, 8, 1}, cq::kReadInvalid, {"error Invalid server message type: 3\n"}},
      {"type byte only", {2}, cq::kReadTruncated, {"error Server message was truncated\n"}},
      {"version 2",
       Frame(1, 2, Response(pb::ACTION_QUERY, 1, 1).SerializeAsString()),
       cq::kReadInvalid,
       {"error Server message has invalid protocol version 2, version 1 expected\n"}},
      {"version 0",
       {1, 0, 0, 0},
       cq::kReadInvalid,
       {"error Server message has invalid protocol version 0, version 1 expected\n"}},
      {"length 0",
       {1, 1, 0, 0},
       cq::kReadInvalid,
       {"error Processing server message aborted, message length is zero\n"}},
      {"peer closes inside the payload",
       {2, 1, 0, 9, 8},
       cq::kReadInvalid,
       {"error Processing server message aborted, message truncated\n"}},
      {"answer is no protobuf",
       Frame(1, 1, noProtobuf),
       cq::kReadInvalid,
       {"error Parsing QueryResponse message failed\n"}},
      {"notification is no protobuf",
       Frame(2, 1, noProtobuf),
       cq::kReadInvalid,
       {"error Parsing ClientCommandReq message failed\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh pair so its bytes are followed directly by end of stream.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A long time-out: every case ends on the closed stream, never on the clock.
    brimor_socket::StreamCommunicator comm(fds[0], 5000, "T: ");
    if (!c.sent.empty()) {
      ASSERT_EQ(send(fds[1], c.sent.data(), c.sent.size(), 0), (ssize_t)c.sent.size());
    }
    // Closing right after the send turns any short input into end of stream rather than a wait.
    close(fds[1]);
    LogCapture log;
    const auto [status, item] = CapabilityQueryProtocol::ReadServerMessage(comm);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(item.type, cq::kInvalidResponse);
    // Even "version 2", whose payload carried request id 1, must come back with id 0: a rejected
    // frame yields a default item.
    EXPECT_EQ(item.requestId, 0u);
    // The error count must match exactly: zero lines for the empty stream, one for each other
    // case.
    EXPECT_EQ(log.Count(" error "), c.errors.size()) << log.Text();
    for (const char* error : c.errors) {
      EXPECT_TRUE(log.Contains(error)) << error << "\n" << log.Text();
    }
  }
}

// Well-formed frames whose content is out of range are read (kReadOk) but decode to kInvalidResponse.
TEST_F(ReadServerMessage, RejectsUnknownKindsEventsPortsAndLevels) {
  struct Case {
    const char* name;
    Bytes sent;
    const char* error;
  };
  // Error texts are matched exactly; the security-query message has a space after the colon and
  // the server-capability message does not.
  const Case cases[] = {
      {"security level 5", ResponseFrame(Response(pb::SECURITY_QUERY, 3, 5)),
       "error Security level is out of range: 5\n"},
      {"security level -4", ResponseFrame(Response(pb::SECURITY_QUERY, 3, -4)),
       "error Security level is out of range: -4\n"},
      {"server capability port 70000", ResponseFrame(ServerCapsResponse(70000, 0)),
       "error Port number is out of range: 70000\n"},
      {"server capability level 3", ResponseFrame(ServerCapsResponse(1, 3)),
       "error Security level is out of range:3\n"},
      {"server capability level 128", ResponseFrame(ServerCapsResponse(1, 128)),
       "error Security level is out of range:128\n"},
      {"unknown kind 42", ResponseFrame(Response(static_cast<pb::MessageType>(42), 3, 1)),
       "error Message with incorrect type received: 42\n"},
      {"INVALID_MSG_TYPE", ResponseFrame(Response(pb::INVALID_MSG_TYPE, 3, 1)),
       "error Message with incorrect type received: 0\n"},
      {"unknown event", NotificationFrame(static_cast<pb::ServerEvent>(7)), nullptr},
      // Encoded by hand: the runtime leaves a default value out and the payload would be empty.
      {"INVALID_EVENT", Frame(2, 1, std::string("\x08\x00", 2)), nullptr},
  };
  // All cases share the fixture stream; each frame is consumed whole, so the next case starts on a
  // frame boundary.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.sent);
    LogCapture log;
    const auto [status, item] = CapabilityQueryProtocol::ReadServerMessage(Comm());
    EXPECT_EQ(status, cq::kReadOk);
    EXPECT_EQ(item.type, cq::kInvalidResponse);
    EXPECT_EQ(item.requestId, 0u);
    // Even the server-capability cases, which did send a list, must give a null list.
    EXPECT_EQ(item.serverCapabilities, nullptr);
    // Unknown or invalid events give an invalid item without logging any error.
    EXPECT_EQ(log.Count(" error "), c.error == nullptr ? 0u : 1u) << log.Text();
    if (c.error != nullptr) {
      EXPECT_TRUE(log.Contains(c.error)) << log.Text();
    }
  }
  // Levels -3 and -2 are accepted from the wire.
  for (const int32_t level : {-3, -2, 8}) {
    SCOPED_TRACE(level);
    Send(ResponseFrame(Response(pb::SECURITY_QUERY, 30, level)));
    const auto [status, item] = CapabilityQueryProtocol::ReadServerMessage(Comm());
    EXPECT_EQ(status, cq::kReadOk);
    EXPECT_EQ(item.type, cq::kSecurityLevelResponse);
    EXPECT_EQ(item.securityLevel, level);
    EXPECT_EQ(item.requestId, 30u);
  }
}

// A default request is an invalid query with securityLevel -1 and no callback.
TEST(QueryItems, DefaultsAndServiceConstructor) {
  const cq::QueryRequestItem empty;
  EXPECT_EQ(empty.type, cq::kInvalidQuery);
  EXPECT_EQ(empty.securityLevel, -1);
  EXPECT_EQ(empty.callback, nullptr);

  auto service = std::make_shared<const cq::QueryService>(cq::QueryService{"d", "p", "s", 99});
  // The pointer is only stored and compared, never called.
  auto* callback = reinterpret_cast<cq::IResponseCallback*>(0x1000);
  const cq::QueryRequestItem item(service, cq::kSecurityLevelQuery, callback);
  EXPECT_EQ(item.type, cq::kSecurityLevelQuery);
  EXPECT_EQ(item.domain + item.protocol + item.service, "dps");
  EXPECT_EQ(item.port, 99);
  EXPECT_EQ(item.callback, callback);
  const cq::QueryRequestItem copy = item;
  EXPECT_EQ(copy.callback, callback);
  // A null service leaves the strings empty and the port 0 instead of failing.
  const cq::QueryRequestItem fromNull(nullptr, cq::kServiceOfferingQuery, nullptr);
  EXPECT_EQ(fromNull.domain, "");
  EXPECT_EQ(fromNull.port, 0);

  const cq::QueryResultItem result;
  EXPECT_EQ(result.type, cq::kInvalidResponse);
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.securityLevel, -1);
  EXPECT_FALSE(result.allowed);
  // Assignment copies the shared_ptr, so both items point to one list.
  cq::QueryResultItem shared;
  shared.clientCapabilities = std::make_shared<std::vector<cq::ClientCapability>>();
  cq::QueryResultItem assigned;
  assigned = shared;
  EXPECT_EQ(assigned.clientCapabilities, shared.clientCapabilities);  // the list is shared, not copied
}

}  // namespace
