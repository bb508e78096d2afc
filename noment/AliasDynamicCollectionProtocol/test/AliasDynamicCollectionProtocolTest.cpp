/*
 * Drives the codec through a real socket pair. Each case writes raw bytes from the peer side,
 * usually closing it afterwards, then checks the return value, the output parameters and the
 * captured log lines. Tables of cases cover request reading and response reading: complete
 * messages, end of stream at each field, cut-off fields, and type or status bytes out of range.
 * Request writing and response writing are checked byte for byte. Each case gets a fresh
 * SocketPair, protocol object and LogCapture, so bytes and log lines do not carry over between
 * cases.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "AliasDynamicCollectionProtocol.h"
#include "SocketPair.h"
#include "SocketTestSupport.h"

namespace {

using noment::AliasDynamicCollectionProtocol;
using Proto = noment::AliasDynamicCollectionProtocolIf;
using noment_test::Bytes;
using noment_test::Concat;
using noment_test::SocketPair;
using noment_test::ToBytes;
using socket_test::LogCapture;

// All 32 bits set; it encodes as four 0xFF bytes, the same bytes as a PID of -1.
constexpr unsigned int ANY = 0xFFFFFFFFu;
// Big-endian encodings of 10, 20 and 30, the numbers the cases expect back in pid, uid and gid.
const Bytes kPid10 = {0, 0, 0, 10};
const Bytes kUid20 = {0, 0, 0, 20};
const Bytes kGid30 = {0, 0, 0, 30};

// Pins the full path, so it also fixes the value RUN_TIME_DIRECTORY has in this build.
TEST(AliasDynamicCollectionProtocol, SocketPathIsInTheRunTimeDirectory) {
  EXPECT_EQ(Proto::ALIAS_DYNAMIC_COLLECTION_SOCKET,
            "/var/run/adaptive/doz/vorsk-qelt/noment/aliasdynamicifsocket");
}

TEST(AliasDynamicCollectionProtocol, ReadRequestType) {
  struct Case {
    const char* name;
    Bytes sent;  // then the peer closes
    Proto::ERequestType type;
    const char* message;
  };
  // Expected messages differ in prefix: SubLog lines start with "AliasDynamicCollectionProtocol:
  // ", the others spell out class and method with "::". "version 0" sends only one byte because
  // the version check returns before the type is read. "version only" shows that a header cut
  // after the version also gives eNoRequest.
  const Case cases[] = {
      {"add",
       {1, 1},
       Proto::eAddAliasReq,
       "AliasDynamicCollectionProtocol::ReadRequestType, eAddAliasReq request"},
      {"delete",
       {1, 3},
       Proto::eDeleteAliasReq,
       "AliasDynamicCollectionProtocol::ReadRequestType, eDeleteAliasReq request"},
      {"nothing",
       {},
       Proto::eNoRequest,
       "AliasDynamicCollectionProtocol: ReadRequestType, Empty query received => socket error"},
      {"version only",
       {1},
       Proto::eNoRequest,
       "AliasDynamicCollectionProtocol: ReadRequestType, Empty query received => socket error"},
      {"version 2",
       {2, 1},
       Proto::eWrongProtocolVersion,
       "AliasDynamicCollectionProtocol: ReadRequestType, wrong protocol version"},
      {"version 0",
       {0},
       Proto::eWrongProtocolVersion,
       "AliasDynamicCollectionProtocol: ReadRequestType, wrong protocol version"},
      {"response type 2",
       {1, 2},
       Proto::eNoRequest,
       "AliasDynamicCollectionProtocol::ReadRequestType, unknown request"},
      {"type 255",
       {1, 255},
       Proto::eNoRequest,
       "AliasDynamicCollectionProtocol::ReadRequestType, unknown request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.Send(c.sent, true);
    AliasDynamicCollectionProtocol protocol;
    LogCapture log;
    EXPECT_EQ(protocol.ReadRequestType(pair.Communicator()), c.type);
    EXPECT_TRUE(log.Contains(c.message));
  }
}

// Sends without closing. After the version mismatch the type byte 1 must still be readable, which
// shows that ReadRequestType consumed exactly one byte.
TEST(AliasDynamicCollectionProtocol, WrongVersionLeavesTheTypeByteUnread) {
  SocketPair pair;
  pair.Send({2, 1});
  AliasDynamicCollectionProtocol protocol;
  EXPECT_EQ(protocol.ReadRequestType(pair.Communicator()), Proto::eWrongProtocolVersion);
  EXPECT_EQ(pair.Communicator()->ReadNBytes(1), Bytes{1});
}

TEST(AliasDynamicCollectionProtocol, ReceiveAddDeleteAliasReq) {
  const std::string d255(255, 'z');
  struct Case {
    const char* name;
    Bytes sent;  // the body after the two header bytes; then the peer closes
    Proto::EAddDeleteAliasRespStatus status;
    std::string domain;  // "old" when never replaced
    int pid;             // 0 when never set
    unsigned int uid;
    unsigned int gid;
    const char* message;  // logged error, or "" for none
  };
  // Outputs start as "old" and zeros, so each case shows which fields were stored before reading
  // stopped. "domain, then nothing" keeps "ab" although it fails, and "GID missing" has PID and
  // UID already set. Ending at a field boundary gives eAliasNoData and no error line; ending
  // inside a field gives eAliasMalformed and that field's message. "wildcards" decodes twelve 0xFF
  // bytes to PID -1 and UID and GID ANY.
  const Case cases[] = {
      {"complete", Concat({{3, 'a', 'b', 'c'}, kPid10, kUid20, kGid30}), Proto::eAliasDone, "abc", 10, 20, 30,
       ""},
      {"empty domain", Concat({{0}, kPid10, kUid20, kGid30}), Proto::eAliasDone, "", 10, 20, 30, ""},
      {"255-byte domain", Concat({{255}, ToBytes(d255), kPid10, kUid20, kGid30}), Proto::eAliasDone, d255, 10,
       20, 30, ""},
      {"wildcards", Concat({{1, 'w'}, Bytes(12, 0xFF)}), Proto::eAliasDone, "w", -1, ANY, ANY, ""},
      {"nothing", {}, Proto::eAliasNoData, "old", 0, 0, 0, ""},
      {"length only", {3}, Proto::eAliasNoData, "old", 0, 0, 0, ""},
      {"5 of 10 domain bytes",
       {10, 'a', 'b', 'c', 'd', 'e'},
       Proto::eAliasMalformed,
       "old",
       0,
       0,
       0,
       "AliasDynamicCollectionProtocol: ReceiveAddDeleteAliasReq, no domain size => error in message"},
      {"domain, then nothing", {2, 'a', 'b'}, Proto::eAliasNoData, "ab", 0, 0, 0, ""},
      {"two PID bytes",
       {2, 'a', 'b', 0, 0},
       Proto::eAliasMalformed,
       "ab",
       0,
       0,
       0,
       "AliasDynamicCollectionProtocol: ReceiveAddDeleteAliasReq, no PID => error in message"},
      {"three UID bytes", Concat({{0}, kPid10, {0, 0, 0}}), Proto::eAliasMalformed, "", 10, 0, 0,
       "AliasDynamicCollectionProtocol: ReceiveAddDeleteAliasReq, no UID => error in message"},
      {"one GID byte", Concat({{0}, kPid10, kUid20, {0}}), Proto::eAliasMalformed, "", 10, 20, 0,
       "AliasDynamicCollectionProtocol: ReceiveAddDeleteAliasReq, no GID => error in message"},
      {"GID missing", Concat({{0}, kPid10, kUid20}), Proto::eAliasNoData, "", 10, 20, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.Send(c.sent, true);
    AliasDynamicCollectionProtocol protocol;
    unsigned int uid = 0;
    int pid = 0;
    unsigned int gid = 0;
    std::string domain = "old";
    LogCapture log;
    EXPECT_EQ(protocol.ReceiveAddDeleteAliasReq(pair.Communicator(), uid, pid, gid, domain), c.status);
    EXPECT_EQ(domain, c.domain);
    EXPECT_EQ(pid, c.pid);
    EXPECT_EQ(uid, c.uid);
    EXPECT_EQ(gid, c.gid);
    // An empty message means no particular error line is expected; the absence of one is not
    // checked.
    if (*c.message != '\0') {
      EXPECT_TRUE(log.Contains(c.message));
    }
    // Logged before the first read, so it appears even when nothing was sent.
    EXPECT_TRUE(log.Contains("AliasDynamicCollectionProtocol: ReceiveAddDeleteAliasReq, request received"));
  }
}

// Lengths are 3 header bytes + domain + 12: 18 for "abc", 15 for an empty domain, 270 for 255
// bytes. UID 20 is passed before PID 10, yet the PID comes first on the wire.
TEST(AliasDynamicCollectionProtocol, RequestsAreWrittenInWireOrder) {
  SocketPair pair;
  AliasDynamicCollectionProtocol protocol;
  ASSERT_TRUE(protocol.WriteAddAliasReq(pair.Communicator(), 20, 10, 30, "abc"));
  EXPECT_EQ(pair.Receive(18), Concat({{1, 1, 3, 'a', 'b', 'c'}, kPid10, kUid20, kGid30}));
  ASSERT_TRUE(protocol.WriteDeleteAliasReq(pair.Communicator(), ANY, -1, 30, ""));
  // The eight 0xFF bytes are PID -1 followed by UID ANY; GID 30 comes last.
  EXPECT_EQ(pair.Receive(15), Concat({{1, 3, 0}, Bytes(8, 0xFF), kGid30}));
  const std::string d255(255, 'q');
  ASSERT_TRUE(protocol.WriteAddAliasReq(pair.Communicator(), 20, 10, 30, d255));
  EXPECT_EQ(pair.Receive(270), Concat({{1, 1, 255}, ToBytes(d255), kPid10, kUid20, kGid30}));
}

// 256 is one more than the length byte can hold; Pending shows that neither call wrote anything.
TEST(AliasDynamicCollectionProtocol, DomainOf256BytesIsRefusedBeforeWriting) {
  SocketPair pair;
  AliasDynamicCollectionProtocol protocol;
  const std::string d256(256, 'q');
  EXPECT_FALSE(protocol.WriteAddAliasReq(pair.Communicator(), 1, 2, 3, d256));
  EXPECT_FALSE(protocol.WriteDeleteAliasReq(pair.Communicator(), 1, 2, 3, d256));
  EXPECT_EQ(pair.Pending(), Bytes{});
}

TEST(AliasDynamicCollectionProtocol, ResponsesAreTypeAndStatus) {
  SocketPair pair;
  AliasDynamicCollectionProtocol protocol;
  LogCapture log;
  EXPECT_TRUE(protocol.WriteAddAliasRespMsg(pair.Communicator(), Proto::eAliasRefused));
  EXPECT_TRUE(protocol.WriteDeleteAliasRespMsg(pair.Communicator(), Proto::eAliasDone));
  EXPECT_TRUE(protocol.WriteAddAliasRespMsg(pair.Communicator(), Proto::eAliasMalformed));
  // Each response is type then status: add refused {2, 3}, delete done {4, 0}, add malformed {2,
  // 1}.
  EXPECT_EQ(pair.Receive(6), Bytes({2, 3, 4, 0, 2, 1}));
  // The log line shows both bytes as decimal numbers.
  EXPECT_TRUE(log.Contains("AliasDynamicCollectionProtocol: WriteAddDeleteResp, MSG_TYPE: 2 status: 3"));
  EXPECT_TRUE(log.Contains("AliasDynamicCollectionProtocol: WriteAddDeleteResp, MSG_TYPE: 4 status: 0"));
  // After CloseRaw the write is expected to fail, so the call reports false.
  pair.CloseRaw();
  EXPECT_FALSE(protocol.WriteAddAliasRespMsg(pair.Communicator(), Proto::eAliasDone));
}

TEST(AliasDynamicCollectionProtocol, ClientReadsResponses) {
  struct Case {
    const char* name;
    bool add;
    Bytes sent;  // then the peer closes
    Proto::EAddDeleteAliasRespStatus status;
  };
  // Status 2 passes through as the raw value, though no enumerator names it. A reply whose type
  // belongs to the other request gives eAliasNoData. A missing reply, a type with no status, or a
  // status of 4 or more gives eAliasNoResponse.
  const Case cases[] = {
      {"add done", true, {2, 0}, Proto::eAliasDone},
      {"add malformed", true, {2, 1}, Proto::eAliasMalformed},
      {"add refused", true, {2, 3}, Proto::eAliasRefused},
      {"add status 2 unchanged", true, {2, 2}, static_cast<Proto::EAddDeleteAliasRespStatus>(2)},
      {"add answered as delete", true, {4, 0}, Proto::eAliasNoData},
      {"add status 4", true, {2, 4}, Proto::eAliasNoResponse},
      {"add status 7", true, {2, 7}, Proto::eAliasNoResponse},
      {"add no response", true, {}, Proto::eAliasNoResponse},
      {"add type only", true, {2}, Proto::eAliasNoResponse},
      {"delete done", false, {4, 0}, Proto::eAliasDone},
      {"delete refused", false, {4, 3}, Proto::eAliasRefused},
      {"delete answered as add", false, {2, 0}, Proto::eAliasNoData},
      {"delete no response", false, {}, Proto::eAliasNoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.Send(c.sent, true);
    AliasDynamicCollectionProtocol protocol;
    const Proto::EAddDeleteAliasRespStatus status =
        c.add ? protocol.ReceiveAddAliasResp(pair.Communicator())
              : protocol.ReceiveDeleteAliasResp(pair.Communicator());
    EXPECT_EQ(status, c.status);
  }
}

// Checks the edges: -1 and 4294967294 fill all four bytes, 256 checks byte order, and a two-byte
// input decodes to 0 instead of reading past its end.
TEST(AliasDynamicCollectionProtocol, Conversions) {
  EXPECT_EQ(AliasDynamicCollectionProtocol::PidToVector(-1), Bytes(4, 0xFF));
  EXPECT_EQ(AliasDynamicCollectionProtocol::PidToVector(0x01020304), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(AliasDynamicCollectionProtocol::UidToVector(4294967294u), Bytes({0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(AliasDynamicCollectionProtocol::GidToVector(256), Bytes({0, 0, 1, 0}));
  EXPECT_EQ(AliasDynamicCollectionProtocol::BinaryVectorToPid(Bytes(4, 0xFF)), -1);
  EXPECT_EQ(AliasDynamicCollectionProtocol::BinaryVectorToUid({0xFF, 0xFF, 0xFF, 0xFE}), 4294967294u);
  EXPECT_EQ(AliasDynamicCollectionProtocol::BinaryVectorToGid({0, 0, 1, 0}), 256u);
  EXPECT_EQ(AliasDynamicCollectionProtocol::BinaryVectorToGid({0, 1}), 0u);
}

}  // namespace
