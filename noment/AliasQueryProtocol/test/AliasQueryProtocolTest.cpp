/*
 * Checks the alias query codec against raw bytes on a socket pair: one side is the
 * StreamCommunicatorIf under test, and the test reads or writes the other side directly. It covers
 * the request layout, every reader outcome on truncated input, every response encoding, and the
 * client reader's handling of each status and its effect on the caller's domains. It also covers
 * the request counter's wrap and the integer conversions. Most tests are tables whose cases each
 * get a fresh SocketPair, with sent bytes usually followed by a close so that short reads end.
 */
#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "AliasQueryProtocol.h"
#include "ChildProcess.h"
#include "SocketPair.h"
#include "SocketTestSupport.h"

namespace {

using noment::AliasQueryProtocol;
using noment::AliasQueryProtocolIf;
using noment_test::Bytes;
using noment_test::Concat;
using noment_test::SocketPair;
using noment_test::ToBytes;
using socket_test::LogCapture;

// The all-ones ID, the wildcard value, encoded as four 0xFF bytes.
constexpr unsigned int ANY = 0xFFFFFFFFu;

// Request ID 0x1234, PID 10, UID 1000, GID 100.
const Bytes kRequestTail = {0x12, 0x34, 0, 0, 0, 10, 0, 0, 0x03, 0xE8, 0, 0, 0, 100};

TEST(AliasQueryProtocol, SocketPathIsInTheRunTimeDirectory) {
  EXPECT_EQ(AliasQueryProtocolIf::ALIAS_QUERY_SOCKET,
            "/var/run/adaptive/doz/vorsk-qelt/noment/aliasquerysocket");
}

// The call passes UID 1000 before PID 10, yet the bytes after the request ID are PID, UID, GID.
// The second write shows that -1 and the all-ones IDs become twelve 0xFF bytes.
TEST(AliasQueryProtocol, WriteQueryReqPutsPidBeforeUidOnTheWire) {
  SocketPair pair;
  AliasQueryProtocol protocol;
  ASSERT_TRUE(protocol.WriteQueryReq(pair.Communicator(), 0x1234, 1000, 10, 100));
  EXPECT_EQ(pair.Receive(16), Concat({{2, 1}, kRequestTail}));
  ASSERT_TRUE(protocol.WriteQueryReq(pair.Communicator(), 0xFFFF, ANY, -1, ANY));
  EXPECT_EQ(pair.Receive(16), Bytes({2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF}));
  // With the raw socket closed, not all 16 bytes can be written, so the call reports false.
  pair.CloseRaw();
  EXPECT_FALSE(protocol.WriteQueryReq(pair.Communicator(), 1, 2, 3, 4));
}

TEST(AliasQueryProtocol, ReceiveQueryReqOutcomes) {
  struct Case {
    const char* name;
    Bytes sent;  // then the peer closes
    AliasQueryProtocolIf::EReceiveQueryReqRet outcome;
    unsigned short requestId;
  };
  // Version 2 and type 1, then the 14-byte tail.
  const Bytes full = Concat({{2, 1}, kRequestTail});
  // The request ID is filled only once both its bytes arrive: "half a request ID" keeps 65535,
  // while "10 of 16 bytes" already has 0x1234. Wrong types keep 65535 because the type is checked
  // before the ID is read, and version 1 is accepted.
  const Case cases[] = {
      {"complete request", full, AliasQueryProtocolIf::eQueryReqOk, 0x1234},
      {"version 1 is still read", Concat({{1, 1}, kRequestTail}), AliasQueryProtocolIf::eQueryReqOk, 0x1234},
      {"nothing", {}, AliasQueryProtocolIf::eQueryReqIncomplete, 65535},
      {"version only", {2}, AliasQueryProtocolIf::eQueryReqIncomplete, 65535},
      {"half a request ID", {2, 1, 0x12}, AliasQueryProtocolIf::eQueryReqIncomplete, 65535},
      {"10 of 16 bytes", Bytes(full.begin(), full.begin() + 10), AliasQueryProtocolIf::eQueryReqIncomplete,
       0x1234},
      {"15 of 16 bytes", Bytes(full.begin(), full.begin() + 15), AliasQueryProtocolIf::eQueryReqIncomplete,
       0x1234},
      {"type 7", {2, 7, 0x12, 0x34}, AliasQueryProtocolIf::eQueryReqWrongType, 65535},
      {"type 0", {2, 0}, AliasQueryProtocolIf::eQueryReqWrongType, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.Send(c.sent, true);
    AliasQueryProtocol protocol;
    int pid = 0;
    unsigned int uid = 0;
    unsigned int gid = 0;
    // The outputs start at zero, so the checks show which fields the reader wrote.
    unsigned short requestId = 0;
    EXPECT_EQ(protocol.ReceiveQueryReq(pair.Communicator(), pid, uid, gid, requestId), c.outcome);
    EXPECT_EQ(requestId, c.requestId);
    if (c.outcome == AliasQueryProtocolIf::eQueryReqOk) {
      EXPECT_EQ(pid, 10);
      EXPECT_EQ(uid, 1000u);
      EXPECT_EQ(gid, 100u);
    }
  }
}

TEST(AliasQueryProtocol, WrongTypeLeavesTheRestOfTheMessageUnread) {
  SocketPair pair;
  pair.Send({2, 7, 0xAB, 0xCD});
  AliasQueryProtocol protocol;
  int pid = 0;
  unsigned int uid = 0;
  unsigned int gid = 0;
  unsigned short requestId = 0;
  EXPECT_EQ(protocol.ReceiveQueryReq(pair.Communicator(), pid, uid, gid, requestId),
            AliasQueryProtocolIf::eQueryReqWrongType);
  // The two bytes after the wrong type are still waiting on the connection.
  EXPECT_EQ(pair.Communicator()->ReadNBytes(2), Bytes({0xAB, 0xCD}));
}

TEST(AliasQueryProtocol, OtherVersionIsLoggedWithBothVersions) {
  SocketPair pair;
  pair.Send(Concat({{1, 1}, kRequestTail}));
  AliasQueryProtocol protocol;
  int pid = 0;
  unsigned int uid = 0;
  unsigned int gid = 0;
  unsigned short requestId = 0;
  LogCapture log;
  EXPECT_EQ(protocol.ReceiveQueryReq(pair.Communicator(), pid, uid, gid, requestId),
            AliasQueryProtocolIf::eQueryReqOk);
  // Both versions appear as numbers in the warning, and the request is still read as complete.
  EXPECT_TRUE(log.Contains(
      "AliasQuery Supported Protocol Version mismatch ignored. Server version: 2. Client version: 1"));
}

TEST(AliasQueryProtocol, WriteQueryRespMsgEncodesEveryOutcome) {
  const std::string d255(255, 'd');
  const std::string d256(256, 'd');
  struct Case {
    const char* name;
    AliasQueryProtocolIf::EReceiveQueryReqRet outcome;
    std::vector<std::string> domains;
    Bytes expected;
  };
  // Request ID 0x0102 goes out as 0x01, 0x02 after the status. 255 characters still fit the length
  // byte, while 256 turn into status 3, and two domains give status 1. The incomplete outcome
  // writes status 1 with no ID, ignoring the domain passed in.
  const Case cases[] = {
      {"one domain", AliasQueryProtocolIf::eQueryReqOk, {"abc"}, {2, 0, 0x01, 0x02, 1, 3, 'a', 'b', 'c'}},
      {"empty domain", AliasQueryProtocolIf::eQueryReqOk, {""}, {2, 0, 0x01, 0x02, 1, 0}},
      {"255 characters",
       AliasQueryProtocolIf::eQueryReqOk,
       {d255},
       Concat({{2, 0, 0x01, 0x02, 1, 255}, ToBytes(d255)})},
      {"256 characters", AliasQueryProtocolIf::eQueryReqOk, {d256}, {2, 3, 0x01, 0x02}},
      {"no domain", AliasQueryProtocolIf::eQueryReqOk, {}, {2, 3, 0x01, 0x02}},
      {"two domains", AliasQueryProtocolIf::eQueryReqOk, {"a", "b"}, {2, 1, 0x01, 0x02}},
      {"incomplete request", AliasQueryProtocolIf::eQueryReqIncomplete, {"a"}, {2, 1}},
      {"error", AliasQueryProtocolIf::eQueryReqError, {}, {2, 2}},
      {"wrong type", AliasQueryProtocolIf::eQueryReqWrongType, {}, {2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    AliasQueryProtocol protocol;
    std::vector<std::string> domains = c.domains;
    // Every outcome, including the error ones, is written successfully on an open connection.
    EXPECT_TRUE(protocol.WriteQueryRespMsg(pair.Communicator(), c.outcome, 0x0102, domains));
    pair.Communicator()->Disconnect();
    EXPECT_EQ(pair.Receive(1000), c.expected);
  }
}

TEST(AliasQueryProtocol, WriteQueryRespMsgFailsOnAClosedConnection) {
  SocketPair pair;
  pair.CloseRaw();
  AliasQueryProtocol protocol;
  std::vector<std::string> domains = {"abc"};
  EXPECT_FALSE(
      protocol.WriteQueryRespMsg(pair.Communicator(), AliasQueryProtocolIf::eQueryReqOk, 1, domains));
}

TEST(AliasQueryProtocol, ReceiveResponseReadsEveryAnswer) {
  struct Case {
    const char* name;
    Bytes sent;  // then the peer closes
    AliasQueryProtocolIf::EReceiveResponseRet result;
    std::vector<std::string> domains;
  };
  // Each case starts with domains {"old"}. Answers rejected before the request ID compare equal
  // keep it, while failures after the ID (count missing, count 2, domain cut, length missing)
  // leave it empty. A count of 0 is accepted like status 3.
  const Case cases[] = {
      {"one domain", {2, 0, 0x01, 0x02, 1, 3, 'a', 'b', 'c'}, AliasQueryProtocolIf::eResponseOk, {"abc"}},
      {"empty domain", {2, 0, 0x01, 0x02, 1, 0}, AliasQueryProtocolIf::eResponseOk, {""}},
      {"no domain", {2, 3, 0x01, 0x02}, AliasQueryProtocolIf::eResponseOk, {}},
      {"count 0", {2, 0, 0x01, 0x02, 0}, AliasQueryProtocolIf::eResponseOk, {}},
      {"several domains", {2, 1, 0x01, 0x02}, AliasQueryProtocolIf::eResponseDaemonError, {"old"}},
      {"error", {2, 2}, AliasQueryProtocolIf::eResponseDaemonError, {"old"}},
      {"other request ID", {2, 0, 0x01, 0x03, 1, 1, 'a'}, AliasQueryProtocolIf::eResponseFailed, {"old"}},
      {"wrong version", {1, 0, 0x01, 0x02, 1, 1, 'a'}, AliasQueryProtocolIf::eResponseFailed, {"old"}},
      {"nothing", {}, AliasQueryProtocolIf::eResponseFailed, {"old"}},
      {"status missing", {2}, AliasQueryProtocolIf::eResponseFailed, {"old"}},
      {"request ID cut", {2, 0, 0x01}, AliasQueryProtocolIf::eResponseFailed, {"old"}},
      {"count missing", {2, 0, 0x01, 0x02}, AliasQueryProtocolIf::eResponseFailed, {}},
      {"count 2", {2, 0, 0x01, 0x02, 2, 1, 'a', 1, 'b'}, AliasQueryProtocolIf::eResponseFailed, {}},
      {"domain cut", {2, 0, 0x01, 0x02, 1, 5, 'a', 'b'}, AliasQueryProtocolIf::eResponseFailed, {}},
      {"length missing", {2, 0, 0x01, 0x02, 1}, AliasQueryProtocolIf::eResponseFailed, {}},
      {"unsupported type", {2, 4}, AliasQueryProtocolIf::eResponseFailed, {"old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.Send(c.sent, true);
    AliasQueryProtocol protocol;
    // A non-empty starting value shows whether the reader cleared the vector.
    std::vector<std::string> domains = {"old"};
    EXPECT_EQ(protocol.ReceiveResponse(pair.Communicator(), 0x0102, domains), c.result);
    EXPECT_EQ(domains, c.domains);
  }
}

// Status 4 carries no request ID: the reader must not take the next answer's bytes for it.
TEST(AliasQueryProtocol, UnsupportedTypeStatusIsNotFollowedByARequestId) {
  SocketPair pair;
  // An unsupported-type answer followed by a complete answer for request ID 7.
  pair.Send({2, 4, 2, 0, 0x00, 0x07, 1, 1, 'x'});
  AliasQueryProtocol protocol;
  std::vector<std::string> domains;
  // The first call reads only the two bytes of status 4 and fails.
  EXPECT_EQ(protocol.ReceiveResponse(pair.Communicator(), 7, domains), AliasQueryProtocolIf::eResponseFailed);
  // The second call starts at the next answer's version byte and reads that answer whole.
  EXPECT_EQ(protocol.ReceiveResponse(pair.Communicator(), 7, domains), AliasQueryProtocolIf::eResponseOk);
  EXPECT_EQ(domains, std::vector<std::string>{"x"});
}

TEST(AliasQueryProtocol, RequestIdsCountFromOneAndWrapToZero) {
  // The counter is shared by the process: the first value is checked in a fresh one.
  const test_support::ChildResult child = test_support::RunInChild([] {
    AliasQueryProtocol protocol;
    const bool ok =
        protocol.GetRequestId() == 1 && protocol.GetRequestId() == 2 && protocol.GetRequestId() == 3;
    // _exit ends the child without running exit handlers, so only the status reaches the parent.
    _exit(ok ? 0 : 1);
  });
  EXPECT_EQ(child.exit_status, 0);

  AliasQueryProtocol protocol;
  unsigned short id = protocol.GetRequestId();
  // The counter may start at any value here, but at most 65535 steps reach 65535, so 70000 bounds
  // the loop.
  for (int i = 0; i < 70000 && id != 65535; ++i) {
    const unsigned short next = protocol.GetRequestId();
    ASSERT_EQ(next, static_cast<unsigned short>(id + 1));
    id = next;
  }
  ASSERT_EQ(id, 65535);
  // After 65535 the next ID is 0, and counting then resumes at 1.
  EXPECT_EQ(protocol.GetRequestId(), 0);
  EXPECT_EQ(protocol.GetRequestId(), 1);
}

TEST(AliasQueryProtocol, Conversions) {
  EXPECT_EQ(AliasQueryProtocol::GetFirstByteFromUint16(0xABCD), 0xAB);
  EXPECT_EQ(AliasQueryProtocol::GetSecondByteFromUint16(0xABCD), 0xCD);
  struct Case {
    int pid;
    unsigned int id;
    Bytes pidBytes;
    Bytes idBytes;
  };
  // The INT_MIN row checks that a lone top bit survives the round trip in both directions. The -1
  // row checks that a negative PID and the all-ones IDs share the same bytes.
  const Case cases[] = {
      {-1, ANY, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x01020304, 0x0A0B0C0D, {1, 2, 3, 4}, {0x0A, 0x0B, 0x0C, 0x0D}},
      {INT_MIN, 0x80000000u, {0x80, 0, 0, 0}, {0x80, 0, 0, 0}},
      {0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(AliasQueryProtocol::PidToVector(c.pid), c.pidBytes);
    EXPECT_EQ(AliasQueryProtocol::UidToVector(c.id), c.idBytes);
    EXPECT_EQ(AliasQueryProtocol::GidToVector(c.id), c.idBytes);
    EXPECT_EQ(AliasQueryProtocol::BinaryVectorToPid(c.pidBytes), c.pid);
    EXPECT_EQ(AliasQueryProtocol::BinaryVectorToUid(c.idBytes), c.id);
    EXPECT_EQ(AliasQueryProtocol::BinaryVectorToGid(c.idBytes), c.id);
  }
  // Three bytes are not a four-byte field, so the result is 0.
  EXPECT_EQ(AliasQueryProtocol::BinaryVectorToUid({1, 2, 3}), 0u);
}

}  // namespace
