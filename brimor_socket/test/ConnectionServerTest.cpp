#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionServer.h"
#include "SocketTestSupport.h"
#include "TempDir.h"
#include "ThreadHandler.h"
#include "UnixStreamClientConnector.h"
#include "UnixStreamServerConnector.h"

namespace {

using brimor_socket::ConnectionLimiter;
using brimor_socket::StreamCommunicatorIf;
using brimor_socket::StreamServerConnectorIf;
using Bytes = std::vector<unsigned char>;
using Server = brimor_socket::ConnectionServer<StreamCommunicatorIf>;
using socket_test::FindThread;
using socket_test::OpenDescriptorCount;
using socket_test::WaitFor;

constexpr ConnectionLimiter::Limits kRoomy{16, 16, 0};
const std::string kSocket = "/run/brimor/server.sock";

// A listener whose accept always fails, as when the process is out of descriptors.
class FailingListener : public StreamServerConnectorIf {
 public:
  std::shared_ptr<StreamCommunicatorIf> EstablishConnection() override {
    ++calls;
    return nullptr;
  }
  void CloseConnection() override {}
  std::atomic<int> calls{0};
};

class ConnectionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_test::InitTestLogging();
    startDescriptors_ = OpenDescriptorCount();
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    root_.MakeDir("run/brimor");
  }
  void TearDown() override {
    StopAll();
    unsetenv("BRIMOR_ROOT");
    EXPECT_EQ(OpenDescriptorCount(), startDescriptors_);
  }

  // A server accepting on the test socket on a thread of its own.
  Server& Start(const std::string& name, const Server::Handlers& handlers,
                ConnectionLimiter::Limits limits = kRoomy) {
    server_ = std::make_unique<Server>(name, limits, threads_);
    server_->Open(std::make_shared<brimor_socket::UnixStreamServerConnector>(kSocket, -1, "Test", false));
    acceptor_ = std::thread([this, handlers] { server_->Run(handlers); });
    return *server_;
  }
  void StopAll() {
    if (server_) server_->Stop();
    if (acceptor_.joinable()) acceptor_.join();
    threads_->Stop();
    server_.reset();
  }
  std::shared_ptr<StreamCommunicatorIf> Connect() {
    brimor_socket::UnixStreamClientConnector client(kSocket, 20000, "Client");
    return client.EstablishConnection();
  }

  test_support::TempDir root_;
  std::size_t startDescriptors_ = 0;
  std::shared_ptr<thread_handler::ThreadHandler> threads_ = std::make_shared<thread_handler::ThreadHandler>();
  std::unique_ptr<Server> server_;
  std::thread acceptor_;
};

// Echoes one byte back, then returns, which ends the connection.
Server::Handlers EchoOnce() {
  Server::Handlers handlers;
  handlers.serve = [](const std::shared_ptr<StreamCommunicatorIf>& connection) {
    const Bytes byte = connection->ReadNBytes(1);
    if (!byte.empty()) connection->Write(byte);
  };
  handlers.workerName = [](unsigned long number) { return "echo_" + std::to_string(number); };
  return handlers;
}

TEST_F(ConnectionServerTest, ServesEachConnectionOnANumberedWorkerAndClosesItAfterwards) {
  Server& server = Start("Echo", EchoOnce());
  auto first = Connect();
  auto second = Connect();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 2; }));
  // Both wait in their own workers at once.
  EXPECT_NE(FindThread("echo_1"), 0);
  EXPECT_NE(FindThread("echo_2"), 0);
  EXPECT_EQ(server.Sessions().size(), 2u);

  ASSERT_EQ(second->Write(Bytes{'b'}), 1);
  EXPECT_EQ(second->ReadNBytes(1), Bytes{'b'});
  EXPECT_EQ(second->ReadNBytes(1), Bytes{});  // closed once served
  ASSERT_TRUE(WaitFor([&] { return server.Sessions().size() == 1; }));
  EXPECT_EQ(server.Sessions().front()->IsOpen(), true);
}

// A client that reconnects the moment it sees its connection end finds the place free again, also when
// the server has room for one connection only.
TEST_F(ConnectionServerTest, APlaceIsFreeAgainWhenItsConnectionEnds) {
  Start("Echo", EchoOnce(), {1, 1, 0});
  for (int round = 0; round < 200; ++round) {
    auto client = Connect();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->Write(Bytes{'x'}), 1);
    EXPECT_EQ(client->ReadNBytes(1), Bytes{'x'}) << "round " << round;
    EXPECT_EQ(client->ReadNBytes(1), Bytes{});  // closed once served
    if (HasFailure()) break;
  }
}

TEST_F(ConnectionServerTest, StopClosesWaitingConnectionsAndEndsTheLoop) {
  Server& server = Start("Echo", EchoOnce());
  auto waiting = Connect();
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(WaitFor([&] { return server.Sessions().size() == 1; }));
  server.Stop();
  acceptor_.join();
  EXPECT_EQ(waiting->ReadNBytes(1), Bytes{});
  EXPECT_TRUE(server.Sessions().empty());
}

TEST_F(ConnectionServerTest, StopBeforeTheLoopStartsMakesItReturnAtOnce) {
  Server server("Early", kRoomy, threads_);
  server.Open(std::make_shared<FailingListener>());
  server.Stop();
  server.Run(EchoOnce());  // would spin on the failing listener if it ran
  EXPECT_TRUE(server.Stopped());
}

TEST_F(ConnectionServerTest, RefusalsCloseTheConnectionAtOnce) {
  struct Case {
    const char* name;
    ConnectionLimiter::Limits limits;
    bool openRefuses;
  };
  const Case cases[] = {
      {"over the limit of one connection", {1, 1, 0}, false},
      {"refused by the owner's open", kRoomy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server::Handlers handlers = EchoOnce();
    auto opened = std::make_shared<std::atomic<int>>(0);
    const bool openRefuses = c.openRefuses;
    handlers.open = [opened, openRefuses](const std::shared_ptr<StreamCommunicatorIf>& connection) {
      return ++*opened > 1 && openRefuses ? nullptr : connection;
    };
    Server& server = Start("Refusing", handlers, c.limits);
    auto admitted = Connect();
    ASSERT_TRUE(WaitFor([&] { return server.Sessions().size() == 1; }));
    auto refused = Connect();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->ReadNBytes(1), Bytes{});  // closed by the server without a word
    EXPECT_EQ(server.Accepted(), 1u);
    ASSERT_EQ(admitted->Write(Bytes{'a'}), 1);
    EXPECT_EQ(admitted->ReadNBytes(1), Bytes{'a'});
    server.Stop();
    acceptor_.join();
    threads_->Stop();
    threads_ = std::make_shared<thread_handler::ThreadHandler>();
    server_.reset();
  }
}

TEST_F(ConnectionServerTest, ConnectionsWithoutWorkerStayUntilClosed) {
  Server::Handlers handlers;  // no serve: the owner only writes to them
  Server& server = Start("Subscribers", handlers);
  auto subscriber = Connect();
  ASSERT_TRUE(WaitFor([&] { return server.Sessions().size() == 1; }));
  const std::shared_ptr<StreamCommunicatorIf> session = server.Sessions().front();
  ASSERT_EQ(session->Write(Bytes{'n'}), 1);
  EXPECT_EQ(subscriber->ReadNBytes(1), Bytes{'n'});
  server.Close(session);
  EXPECT_TRUE(server.Sessions().empty());
  EXPECT_EQ(subscriber->ReadNBytes(1), Bytes{});
}

// A greeting sent when a connection has entered the table cannot miss a broadcast that walks the table:
// either the broadcast ran before and the greeting carries its news, or it reaches the connection too.
TEST_F(ConnectionServerTest, EnteredRunsOnceTheConnectionIsInTheTable) {
  auto seenInTable = std::make_shared<std::atomic<int>>(-1);
  Server::Handlers handlers;
  Server* server = nullptr;
  handlers.entered = [&server, seenInTable](const std::shared_ptr<StreamCommunicatorIf>& connection) {
    const auto sessions = server->Sessions();
    *seenInTable = std::find(sessions.begin(), sessions.end(), connection) != sessions.end() ? 1 : 0;
    connection->Write(Bytes{'g'});
  };
  server = &Start("Greeting", handlers);
  auto subscriber = Connect();
  ASSERT_TRUE(subscriber);
  EXPECT_EQ(subscriber->ReadNBytes(1), Bytes{'g'});
  EXPECT_EQ(*seenInTable, 1);
}

// An accept that keeps failing must not turn the loop into a busy one: it pauses, and Stop cuts the pause
// short.
TEST_F(ConnectionServerTest, AFailedAcceptPausesUntilStop) {
  Server server("Failing", kRoomy, threads_);
  auto listener = std::make_shared<FailingListener>();
  server.Open(listener);
  std::thread acceptor([&] { server.Run(EchoOnce()); });
  ASSERT_TRUE(WaitFor([&] { return listener->calls >= 1; }));
  server.Stop();
  acceptor.join();
  EXPECT_LE(listener->calls, 2);
}

}  // namespace
