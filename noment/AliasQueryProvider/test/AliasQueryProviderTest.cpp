/*
 * Exercises AliasQueryProvider end to end over a real Unix socket in a fresh temporary directory.
 * Each test starts with an alias list holding pid 1, uid 2, gid 3 mapped to exact.domain, a
 * started provider and a shared ThreadHandler. Hand-built request bytes go through a real client
 * connection, and the answers are compared byte for byte: version, status, a two-byte request id,
 * then on success a domain count and each domain with a one-byte length. TearDown stops the
 * provider before the thread handler, destroys both, and checks that the open-descriptor count is
 * back to its value at SetUp.
 */
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "AliasQueryProtocol.h"
#include "AliasQueryProvider.h"
#include "SocketPair.h"
#include "SocketTestSupport.h"
#include "TempDir.h"
#include "UnixStreamClientConnector.h"
#include "UnixStreamServerConnector.h"

namespace {

using brimor_socket::StreamCommunicatorIf;
using noment::AliasList;
using noment::AliasListItem;
using noment::AliasQueryProtocol;
using noment::AliasQueryProvider;
using noment_test::Bytes;
using noment_test::Concat;
using noment_test::ToBytes;
using socket_test::LogCapture;
using socket_test::WaitFor;

// Wildcard uid or gid for requests; the provider logs it as ANY.
constexpr unsigned int ANY = 0xFFFFFFFFu;

// Builds the version, the type and a big-endian 16-bit id, then pid, uid and gid through the
// protocol's own encoders, so the test keeps to their byte order.
Bytes Request(unsigned char version, unsigned char type, unsigned short id, int pid, unsigned int uid,
              unsigned int gid) {
  return Concat({{version, type, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)},
                 AliasQueryProtocol::PidToVector(pid),
                 AliasQueryProtocol::UidToVector(uid),
                 AliasQueryProtocol::GidToVector(gid)});
}

// A real provider on a real socket in a temporary directory, with the daemon's thread handler.
class AliasQueryProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startDescriptors_ = socket_test::OpenDescriptorCount();
    socketPath_ = dir_.Path() + "/aliasquerysocket";
    connector_ =
        std::make_shared<brimor_socket::UnixStreamServerConnector>(socketPath_, -1, "AliasQueryServer", true);
    AliasListItem item;
    item.pid = 1;
    item.uid = 2;
    item.gid = 3;
    item.domain = "exact.domain";
    list_->AddAlias(item);
    provider_ = std::make_unique<AliasQueryProvider>(list_, connector_,
                                                     std::make_shared<AliasQueryProtocol>(), threads_);
    // Every test relies on the accept thread running before it connects.
    ASSERT_TRUE(provider_->Start());
  }

  void TearDown() override {
    // Provider first, then the thread handler, as the header requires: the connections are closed
    // so the workers wake, and they are joined before provider_ is destroyed.
    StopAll();
    provider_.reset();
    connector_.reset();
    // Checks that every client connection, listener and worker descriptor has been released.
    EXPECT_EQ(socket_test::OpenDescriptorCount(), startDescriptors_);
  }

  void StopAll() {
    provider_->Stop();
    threads_->Stop();
  }

  std::shared_ptr<StreamCommunicatorIf> Connect() {
    brimor_socket::UnixStreamClientConnector client(socketPath_, 20000, "Client");
    auto communicator = client.EstablishConnection();
    EXPECT_NE(communicator, nullptr);
    return communicator;
  }

  // Sends `request` and reads `responseSize` bytes of the answer.
  Bytes Ask(const std::shared_ptr<StreamCommunicatorIf>& client, const Bytes& request,
            std::size_t responseSize) {
    EXPECT_EQ(client->Write(request), static_cast<long>(request.size()));
    return client->ReadNBytes(responseSize);
  }

  test_support::TempDir dir_;
  std::size_t startDescriptors_ = 0;
  std::string socketPath_;
  std::shared_ptr<AliasList> list_ = std::make_shared<AliasList>();
  std::shared_ptr<thread_handler::ThreadHandler> threads_ = std::make_shared<thread_handler::ThreadHandler>();
  std::shared_ptr<brimor_socket::UnixStreamServerConnector> connector_;
  std::unique_ptr<AliasQueryProvider> provider_;
};

TEST_F(AliasQueryProviderTest, AnswersQueriesFromTheAliasList) {
  auto client = Connect();
  LogCapture log;
  // Id 0x0A0B is echoed as 0x0A, 0x0B. The 18 bytes are 6 header bytes plus 12 for exact.domain.
  EXPECT_EQ(Ask(client, Request(2, 1, 0x0A0B, 1, 2, 3), 18),
            Concat({{2, 0, 0x0A, 0x0B, 1, 12}, ToBytes("exact.domain")}));
  // Gid 4 matches nothing and no default is set yet, so the answer is status 3 with no body.
  EXPECT_EQ(Ask(client, Request(2, 1, 7, 1, 2, 4), 4), Bytes({2, 3, 0, 7})) << "no match and no default";
  list_->SetDefaultDomain("default.domain");
  // The same miss now falls back to the default: 6 + 14 = 20 bytes.
  EXPECT_EQ(Ask(client, Request(2, 1, 8, 1, 2, 4), 20),
            Concat({{2, 0, 0, 8, 1, 14}, ToBytes("default.domain")}));
  // Pid -1 and gid ANY still find the pid 1, uid 2, gid 3 entry rather than the default.
  EXPECT_EQ(Ask(client, Request(2, 1, 9, -1, 2, ANY), 18),
            Concat({{2, 0, 0, 9, 1, 12}, ToBytes("exact.domain")}));
  EXPECT_TRUE(log.Contains("AliasQuery pid=1 uid=2 gid=3"));
  EXPECT_TRUE(log.Contains("AliasQuery pid=ANY uid=2 gid=ANY"));
  EXPECT_TRUE(log.Contains("AliasQuery domain: exact.domain"));
  EXPECT_TRUE(log.Contains("AliasQuery return code: 0"));
  EXPECT_TRUE(log.Contains("AliasQuery: no domains found"));
}

TEST_F(AliasQueryProviderTest, BackToBackRequestsAreAnsweredInOrder) {
  auto client = Connect();
  // Both requests go in one write. The 22 bytes are 18 for the first answer plus 4 for the second,
  // which misses.
  const Bytes both = Concat({Request(2, 1, 1, 1, 2, 3), Request(2, 1, 2, 9, 9, 9)});
  EXPECT_EQ(Ask(client, both, 22), Concat({{2, 0, 0, 1, 1, 12}, ToBytes("exact.domain"), {2, 3, 0, 2}}));
}

TEST_F(AliasQueryProviderTest, UnsupportedTypeIsAnsweredAndTheConnectionStaysOpen) {
  auto client = Connect();
  // Two bytes, version 2 and unsupported type 7, get a two-byte answer without an id. The next
  // full query on the same connection is still served.
  EXPECT_EQ(Ask(client, {2, 7}, 2), Bytes({2, 4}));
  EXPECT_EQ(Ask(client, Request(2, 1, 3, 1, 2, 3), 18),
            Concat({{2, 0, 0, 3, 1, 12}, ToBytes("exact.domain")}));
}

TEST_F(AliasQueryProviderTest, OtherProtocolVersionIsAnsweredAndLogged) {
  auto client = Connect();
  LogCapture log;
  // A version-1 request is served, and the answer still carries version 2.
  EXPECT_EQ(Ask(client, Request(1, 1, 4, 1, 2, 3), 18),
            Concat({{2, 0, 0, 4, 1, 12}, ToBytes("exact.domain")}));
  EXPECT_TRUE(log.Contains("Client version: 1"));
}

TEST_F(AliasQueryProviderTest, OverlongDomainIsNeverSent) {
  AliasListItem item;
  item.pid = 5;
  item.uid = 5;
  item.gid = 5;
  item.domain = std::string(300, 'x');
  // The list takes the 300-character domain, yet the query gets the no-match answer, because 300
  // exceeds what the one-byte length seen in the answers can hold.
  ASSERT_TRUE(list_->AddDynamicAlias(item));
  auto client = Connect();
  EXPECT_EQ(Ask(client, Request(2, 1, 5, 5, 5, 5), 4), Bytes({2, 3, 0, 5}));
  EXPECT_EQ(client->Poll(0), 0) << "nothing follows the short answer";
}

// The thread handler runs the connection workers; the accept thread is the server's own.
TEST_F(AliasQueryProviderTest, IncompleteRequestGetsNoAnswerAndItsThreadEnds) {
  auto client = Connect();
  // Waits for this client's worker to be running, so a later count of 0 shows that the worker
  // ended.
  ASSERT_TRUE(WaitFor([this] { return threads_->ThreadCount() == 1; }));
  const Bytes full = Request(2, 1, 6, 1, 2, 3);
  // Only part of the request is sent, followed by a write shutdown, so the server reaches end of
  // stream in the middle of a request.
  ASSERT_EQ(client->Write(Bytes(full.begin(), full.begin() + 10)), 10);
  shutdown(client->GetSocketHandle(), SHUT_WR);
  // An empty read means the server closed its side without writing anything.
  EXPECT_EQ(client->ReadNBytes(1), Bytes{}) << "closed without a response";
  EXPECT_TRUE(WaitFor([this] { return threads_->ThreadCount() == 0; }));
}

TEST_F(AliasQueryProviderTest, StopEndsSilentAndHalfSentClients) {
  auto silent = Connect();
  auto half = Connect();
  // Three header bytes leave this client's worker waiting in the middle of a request.
  ASSERT_EQ(half->Write(Bytes{2, 1, 0}), 3);
  ASSERT_TRUE(WaitFor([this] { return threads_->ThreadCount() == 2; }));
  LogCapture log;
  StopAll();
  // ThreadHandler::Stop waits for the workers, so the count is already 0 without waiting.
  EXPECT_EQ(threads_->ThreadCount(), 0);
  EXPECT_EQ(silent->ReadNBytes(1), Bytes{});
  EXPECT_EQ(half->ReadNBytes(1), Bytes{});
  EXPECT_TRUE(log.Contains("AliasQueryProvider::Stop shutting down AliasQueryProvider"));
  brimor_socket::UnixStreamClientConnector late(socketPath_, 1000, "Late");
  EXPECT_EQ(late.EstablishConnection(), nullptr) << "the listening socket is closed";
}

TEST_F(AliasQueryProviderTest, ManyShortConnectionsLeaveNoDescriptorOrThreadBehind) {
  const std::size_t before = socket_test::OpenDescriptorCount();
  // Each client is destroyed at the end of its iteration. Its worker then reads end of stream,
  // ends, and closes the server side.
  for (int i = 0; i < 30; ++i) {
    auto client = Connect();
    ASSERT_EQ(Ask(client, Request(2, 1, static_cast<unsigned short>(i), 1, 2, 3), 18).size(), 18u);
  }
  // Polled because the workers finish after the clients are gone.
  EXPECT_TRUE(WaitFor([this] { return threads_->ThreadCount() == 0; }));
  EXPECT_TRUE(WaitFor([before] { return socket_test::OpenDescriptorCount() == before; }));
}

}  // namespace
