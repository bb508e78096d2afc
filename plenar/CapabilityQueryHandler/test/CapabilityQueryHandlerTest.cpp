// The query server over a real UNIX-domain socket with the real codec and thread handler; only the daemon
// core and the configuration are scripted.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CapabilityQueryHandler.h"
#include "CapabilityQueryProtocol.h"
#include "QueryHandlerTestSupport.h"
#include "SocketTestSupport.h"
#include "TempDir.h"
#include "UnixStreamClientConnector.h"
#include "UnixStreamServerConnector.h"

namespace plenar {
namespace {

using brimor_socket::StreamCommunicatorIf;
using capability_query_if::CapabilityQueryProtocol;
using capability_query_if::ClientCapability;
using capability_query_if::QueryAction;
using capability_query_if::QueryResultItem;
using capability_query_if::QueryService;
using capability_query_if::ServerCapability;
using plenar_test::MapConfigurator;
using plenar_test::ScriptedCore;
using socket_test::LogCapture;
using socket_test::WaitFor;

const std::string kCollectionPath = "/data/manifests";

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

class CapabilityQueryHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("BRIMOR_ROOT"); }

  // Every test ends with a full stop so that no thread of one test outlives it; Stop does nothing
  // when Start was never called or Stop already ran.
  void TearDown() override { Stop(); }

  // Creates and starts the server with `settings` as configuration.
  void Start(std::map<std::string, std::string> settings = {{"max-size-of-get-capabilities-response", "10"},
                                                            {"local-collection-path", kCollectionPath}}) {
    // Each test gets its own temporary directory, so tests never share a socket path.
    socketPath_ = dir_.Path() + "/query.sock";
    // A fresh thread handler per test lets tests count and stop only this server's threads.
    threads_ = std::make_shared<thread_handler::ThreadHandler>();
    handler_ = std::make_unique<CapabilityQueryHandler>(
        core_,
        std::make_shared<brimor_socket::UnixStreamServerConnector>(socketPath_, -1, "CapabilityQueryHandler",
                                                                   false),
        std::make_shared<MapConfigurator>(std::move(settings)), threads_);
    ASSERT_TRUE(handler_->StartServer());
  }

  void Stop() {
    if (!handler_) return;
    // Order matters: the server stops, the accept thread is waited for and the thread handler is
    // stopped before the handler's destructor waits for the workers.
    handler_->StopServer();
    handler_->WaitUntilStopped();
    threads_->Stop();
    handler_.reset();
  }

  std::shared_ptr<StreamCommunicatorIf> Connect() {
    brimor_socket::UnixStreamClientConnector connector(socketPath_, 20000, "TestClient");
    auto connection = connector.EstablishConnection();
    EXPECT_TRUE(connection);
    return connection;
  }

  static void Send(StreamCommunicatorIf& connection, const std::vector<uint8_t>& frame) {
    ASSERT_EQ(connection.Write(frame), static_cast<long>(frame.size()));
  }

  static QueryResultItem Answer(StreamCommunicatorIf& connection) {
    const auto read = CapabilityQueryProtocol::ReadServerMessage(connection);
    EXPECT_EQ(read.first, capability_query_if::kReadOk);
    return read.second;
  }

  // The raw bytes of the next frame (header and payload).
  static std::vector<uint8_t> RawFrame(StreamCommunicatorIf& connection) {
    std::vector<uint8_t> frame = connection.ReadNBytes(4);
    if (frame.size() != 4) return frame;
    // The payload length is read from header bytes 2 and 3, high byte first: a header ending in 0
    // and 2 reads 2 more bytes.
    const std::vector<uint8_t> payload = connection.ReadNBytes((frame[2] << 8) | frame[3]);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
  }

  // True once the peer has closed the connection (no byte arrives any more).
  static bool SeesEndOfStream(StreamCommunicatorIf& connection) {
    // Readable plus a read of 0 bytes is end of stream; WaitFor keeps trying until that holds or
    // it gives up.
    return WaitFor([&] {
      unsigned char byte;
      return connection.Poll(100) > 0 && connection.Read(&byte, 1) == 0;
    });
  }

  // A query-and-answer round trip, which also tells that the server has registered the connection.
  void RoundTrip(StreamCommunicatorIf& connection) {
    // Answer blocks for the reply, so once ID 99 comes back, this connection's worker is running
    // and its session is known.
    Send(connection,
         CapabilityQueryProtocol::ConstructActionQueryMsg(QueryAction{"d", "p", "s", "", "a"}, 99));
    EXPECT_EQ(Answer(connection).requestId, 99u);
  }

  test_support::TempDir dir_;
  std::string socketPath_;
  std::shared_ptr<ScriptedCore> core_ = std::make_shared<ScriptedCore>();
  std::shared_ptr<thread_handler::ThreadHandler> threads_;
  std::unique_ptr<CapabilityQueryHandler> handler_;
};

TEST_F(CapabilityQueryHandlerTest, YesNoQueriesCarryTheCoreAnswerAndTheRequestId) {
  Start();
  auto client = Connect();
  // Both queries are sent with the core set first to yes and then to no, so the answers must
  // follow the core rather than a fixed value.
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    core_->AllowActions(allowed);
    core_->AllowServices(allowed);
    Send(*client, CapabilityQueryProtocol::ConstructActionQueryMsg(
                      QueryAction{"fd00::10", "mqtt", "position", "gps/fix", "subscribe"}, 41));
    QueryResultItem answer = Answer(*client);
    EXPECT_EQ(answer.type, capability_query_if::kActionResponse);
    EXPECT_EQ(answer.requestId, 41u);
    EXPECT_EQ(answer.allowed, allowed);

    Send(*client, CapabilityQueryProtocol::ConstructServiceOfferingQueryMsg(
                      QueryService{"app.zone", "someip", "radio", 30501}, 42));
    answer = Answer(*client);
    EXPECT_EQ(answer.type, capability_query_if::kServiceOfferingResponse);
    EXPECT_EQ(answer.requestId, 42u);
    EXPECT_EQ(answer.allowed, allowed);
  }
  // Two of each were recorded, one per round, and the first carries every field of the sent
  // request unchanged.
  const std::vector<QueryAction> actions = core_->Actions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].domain, "fd00::10");
  EXPECT_EQ(actions[0].protocol, "mqtt");
  EXPECT_EQ(actions[0].service, "position");
  EXPECT_EQ(actions[0].resource, "gps/fix");
  EXPECT_EQ(actions[0].action, "subscribe");
  const std::vector<QueryService> services = core_->Services();
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].domain, "app.zone");
  EXPECT_EQ(services[0].protocol, "someip");
  EXPECT_EQ(services[0].service, "radio");
  EXPECT_EQ(services[0].port, 30501);
}

TEST_F(CapabilityQueryHandlerTest, SecurityLevelQueryCarriesTheCoreLevel) {
  Start();
  auto client = Connect();
  // kSecurityLevelUnknown must come back unchanged in the frame even though the statistics count
  // it as inconclusive.
  for (const auto level :
       {capability_query_if::kSecurityLevelConfidential, capability_query_if::kSecurityLevelNone,
        capability_query_if::kSecurityLevelUnknown}) {
    SCOPED_TRACE(static_cast<int>(level));
    core_->SetLevel(level);
    Send(*client,
         CapabilityQueryProtocol::ConstructSecurityLevelQueryMsg(QueryService{"fd00::1", "tcp", "", 443}, 7));
    const QueryResultItem answer = Answer(*client);
    EXPECT_EQ(answer.type, capability_query_if::kSecurityLevelResponse);
    EXPECT_EQ(answer.requestId, 7u);
    EXPECT_EQ(answer.securityLevel, level);
  }
  // back() is the request of the last round.
  EXPECT_EQ(core_->Services().back().port, 443);
  EXPECT_EQ(core_->Services().back().domain, "fd00::1");
}

TEST_F(CapabilityQueryHandlerTest, CapabilityQueriesPassTheFilterAndReturnTheEntries) {
  Start();
  // The stored action differs from the filter's, which shows that the entries in the answer come
  // from the core and the filter only goes to it.
  core_->SetClientCapabilities({{"navi.app.example", "mqtt", "position", "gps/fix", ",subscribe,"}});
  core_->SetServerCapabilities(
      {{"radio.app.example", "someip", "tuner", 30490, capability_query_if::kSecurityLevelAuthentic}});
  auto client = Connect();

  Send(*client, CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg(
                    ClientCapability{"app.example", "mqtt", "position", "gps/fix", "subscribe"}, 5));
  QueryResultItem answer = Answer(*client);
  EXPECT_EQ(answer.type, capability_query_if::kClientCapabilitiesResponse);
  EXPECT_EQ(answer.requestId, 5u);
  EXPECT_EQ(answer.status, capability_query_if::kCapabilitiesFound);
  ASSERT_EQ(answer.clientCapabilities->size(), 1u);
  EXPECT_EQ((*answer.clientCapabilities)[0].domain, "navi.app.example");
  EXPECT_EQ((*answer.clientCapabilities)[0].action, ",subscribe,");
  EXPECT_EQ(core_->ClientFilters().at(0).resource, "gps/fix");
  EXPECT_EQ(core_->ClientFilters().at(0).action, "subscribe");

  Send(*client, CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(
                    ServerCapability{"", "someip", "", 0xFFFF, capability_query_if::kSecurityLevelAny}, 6));
  answer = Answer(*client);
  EXPECT_EQ(answer.type, capability_query_if::kServerCapabilitiesResponse);
  EXPECT_EQ(answer.requestId, 6u);
  EXPECT_EQ(answer.status, capability_query_if::kCapabilitiesFound);
  ASSERT_EQ(answer.serverCapabilities->size(), 1u);
  EXPECT_EQ((*answer.serverCapabilities)[0].port, 30490);
  EXPECT_EQ((*answer.serverCapabilities)[0].securityLevel, capability_query_if::kSecurityLevelAuthentic);
  EXPECT_EQ(core_->ServerFilters().at(0).port, 0xFFFF);
  EXPECT_EQ(core_->ServerFilters().at(0).securityLevel, capability_query_if::kSecurityLevelAny);
}

TEST_F(CapabilityQueryHandlerTest, CapabilityListsLongerThanTheMaximumAreTooMany) {
  struct Case {
    const char* name;
    std::size_t matches;
    int status;
    std::size_t entries;
  };
  // With a maximum of 2, two matches stay found with both entries, three become too-many with
  // none, and zero stays not-found because only found results are capped.
  const Case cases[] = {
      {"exactly the maximum", 2, capability_query_if::kCapabilitiesFound, 2},
      {"one more than the maximum", 3, capability_query_if::kTooManyCapabilities, 0},
      {"no match", 0, capability_query_if::kNoCapabilitiesFound, 0},
  };
  Start({{"max-size-of-get-capabilities-response", "2"}, {"local-collection-path", kCollectionPath}});
  auto client = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both kinds are set in each case, so the client and the server query see the same number of
    // matches.
    core_->SetClientCapabilities(std::vector<ClientCapability>(c.matches, {"a.b", "p", "s", "", ",x,"}));
    core_->SetServerCapabilities(std::vector<ServerCapability>(c.matches, {"a.b", "p", "s", 1, {}}));
    Send(*client, CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg({}, 1));
    QueryResultItem answer = Answer(*client);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.clientCapabilities->size(), c.entries);
    Send(*client, CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(
                      {"", "", "", 0xFFFF, capability_query_if::kSecurityLevelAny}, 2));
    answer = Answer(*client);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.serverCapabilities->size(), c.entries);
  }
}

TEST_F(CapabilityQueryHandlerTest, MissingMaximumIsWarnedAboutAndMakesEveryNonEmptyListTooMany) {
  {
    // Scoped to the construction, whose warning is the only log line checked.
    LogCapture log;
    Start({{"local-collection-path", kCollectionPath}});
    EXPECT_TRUE(log.Contains("warn CapabilityQueryHandler: Maximum size of GetCapabilities response is 0"));
  }
  auto client = Connect();
  core_->SetClientCapabilities({{"a.b", "p", "s", "", ",x,"}});
  Send(*client, CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg({}, 1));
  // A single entry already exceeds a maximum of 0.
  EXPECT_EQ(Answer(*client).status, capability_query_if::kTooManyCapabilities);
  core_->SetClientCapabilities({});
  Send(*client, CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg({}, 2));
  // An empty result stays not-found, not too-many.
  EXPECT_EQ(Answer(*client).status, capability_query_if::kNoCapabilitiesFound);
}

TEST_F(CapabilityQueryHandlerTest, QueriesSentBackToBackAreAnsweredInOrder) {
  Start();
  core_->AllowActions(true);
  auto client = Connect();
  // Both frames go out in one write, so the server must split them itself and answer them in
  // order.
  std::vector<uint8_t> both =
      CapabilityQueryProtocol::ConstructActionQueryMsg({"a", "p", "s", "", "x"}, 1001);
  const std::vector<uint8_t> second =
      CapabilityQueryProtocol::ConstructSecurityLevelQueryMsg({"a", "p", "s", 1}, 1002);
  both.insert(both.end(), second.begin(), second.end());
  Send(*client, both);
  const QueryResultItem first = Answer(*client);
  EXPECT_EQ(first.type, capability_query_if::kActionResponse);
  EXPECT_EQ(first.requestId, 1001u);
  const QueryResultItem next = Answer(*client);
  EXPECT_EQ(next.type, capability_query_if::kSecurityLevelResponse);
  EXPECT_EQ(next.requestId, 1002u);
}

TEST_F(CapabilityQueryHandlerTest, ReloadIsAnsweredAfterTheCollectionWasProcessed) {
  Start();
  // Holds ProcessLocalCollection inside the core, so the test can check that nothing is written
  // before it returns.
  core_->HoldReloads(true);
  auto client = Connect();
  Send(*client, CapabilityQueryProtocol::ConstructReloadManifestsReqMsg());
  ASSERT_TRUE(core_->WaitForReloads(1));
  // 300 ms of silence while the reload is held shows that the answer waits for the processing.
  EXPECT_EQ(client->Poll(300), 0) << "answered while the reload was still running";
  core_->HoldReloads(false);
  // The reload request is built without an ID, and its answer is compared with a frame built for
  // ID 0.
  EXPECT_EQ(RawFrame(*client), CapabilityQueryProtocol::ConstructServerResponseMsg(
                                   capability_query_if::kReloadManifestsResponse, true, 0));
  EXPECT_EQ(core_->Reloads(), std::vector<std::string>{kCollectionPath});
}

// Carried out in a forked child with system calls only: connects as `uid`, sends a reload and then an
// action query, and exits 0 when the answers are `expectedReload` followed by an action answer.
int ReloadAsUser(const std::string& socketPath, uid_t uid, const std::vector<uint8_t>& expectedReload) {
  const std::vector<uint8_t> reload = CapabilityQueryProtocol::ConstructReloadManifestsReqMsg();
  const std::vector<uint8_t> query =
      CapabilityQueryProtocol::ConstructActionQueryMsg({"a", "p", "s", "", "x"}, 3);
  // The action answer after the reload shows that the connection was still served; it is expected
  // as "not allowed" with ID 3.
  const std::vector<uint8_t> expectedAnswer =
      CapabilityQueryProtocol::ConstructServerResponseMsg(capability_query_if::kActionResponse, false, 3);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
  const pid_t child = fork();
  // Exit codes 10 to 15 name the step that failed; 0 only when both answers matched byte for byte.
  if (child == 0) {
    // setgid must come before setuid, because once the process runs as an unprivileged user it can
    // no longer change its group; the same number is used for both IDs.
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(11);
    auto expect = [fd](const std::vector<uint8_t>& frame) {
      uint8_t got[64];
      std::size_t have = 0;
      // Joins partial reads until the expected length, reading at most the 64-byte buffer; end of
      // stream or an error fails at once.
      while (have < frame.size() && have < sizeof(got)) {
        const ssize_t n = read(fd, got + have, frame.size() - have);
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
      }
      return have == frame.size() && std::equal(frame.begin(), frame.end(), got);
    };
    if (write(fd, reload.data(), reload.size()) != static_cast<ssize_t>(reload.size())) _exit(12);
    if (!expect(expectedReload)) _exit(13);
    if (write(fd, query.data(), query.size()) != static_cast<ssize_t>(query.size())) _exit(14);
    if (!expect(expectedAnswer)) _exit(15);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // -1 when the child did not exit normally, for instance when a signal killed it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CapabilityQueryHandlerTest, ReloadFromAnotherUserIsRefusedAndTheConnectionStaysOpen) {
  // Only root can run the child under another user ID.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  Start();
  // The other user must be able to reach the socket.
  chmod(dir_.Path().c_str(), 0755);
  chmod(socketPath_.c_str(), 0777);
  LogCapture log;
  // An exit code of 0 here means the refused reload got a "false" answer and the following action
  // query was still answered, so the connection stayed open.
  EXPECT_EQ(ReloadAsUser(socketPath_, 65534,
                         CapabilityQueryProtocol::ConstructServerResponseMsg(
                             capability_query_if::kReloadManifestsResponse, false, 0)),
            0);
  // The core never saw the refused reload.
  EXPECT_TRUE(core_->Reloads().empty());
  EXPECT_TRUE(log.Contains("warn CapabilityQueryHandler: Reload request refused: process "));
  EXPECT_TRUE(log.Contains(" runs as user 65534, neither root nor the daemon's user 0"));

  // The daemon's own user is served.
  EXPECT_EQ(ReloadAsUser(socketPath_, 0,
                         CapabilityQueryProtocol::ConstructServerResponseMsg(
                             capability_query_if::kReloadManifestsResponse, true, 0)),
            0);
  // Only the second, privileged reload reached the core.
  EXPECT_EQ(core_->Reloads(), std::vector<std::string>{kCollectionPath});
}

TEST_F(CapabilityQueryHandlerTest, BadFramesEndOnlyTheirOwnConnection) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each malformed frame arrives on a connection of its own.
  const Case cases[] = {
      {"version byte 2", Bytes({1, 2, 0, 2, 8, 1})},
      {"notification frame type from a client", Bytes({2, 1, 0, 2, 8, 1})},
      {"payload that is no query", Bytes({1, 1, 0, 3, 0xFF, 0xFF, 0xFF})},
      {"unknown query kind", Bytes({1, 1, 0, 2, 8, 9})},
      {"zero length", Bytes({1, 1, 0, 0})},
  };
  Start();
  auto good = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = Connect();
    Send(*bad, c.bytes);
    // The bad connection is ended by the server.
    EXPECT_TRUE(SeesEndOfStream(*bad));
    // The long-lived good connection still gets answers after every bad one, so one worker's
    // failure leaves the others alone.
    RoundTrip(*good);
  }
}

TEST_F(CapabilityQueryHandlerTest, ClientThatLeavesMidFrameOrMidQueryDoesNotDisturbOthers) {
  Start();
  auto good = Connect();
  {
    auto leaving = Connect();
    const std::vector<uint8_t> frame =
        CapabilityQueryProtocol::ConstructActionQueryMsg({"a", "p", "s", "", "x"}, 1);
    // Five bytes of a frame and then gone: that worker's read fails in the middle of the frame.
    ASSERT_EQ(leaving->Write(frame.data(), 5), 5);
    leaving->Disconnect();
  }
  {
    auto leaving = Connect();
    Send(*leaving, CapabilityQueryProtocol::ConstructActionQueryMsg({"a", "p", "s", "", "x"}, 1));
    // This worker ends either while writing the answer or at its next read.
    leaving->Disconnect();  // before reading the answer
  }
  RoundTrip(*good);
  // Only the good client's worker is left running.
  EXPECT_TRUE(WaitFor([&] { return threads_->ThreadCount() == 1; })) << "workers of the leavers remain";
}

TEST_F(CapabilityQueryHandlerTest, NotificationReachesEveryConnectedClientAndNoLaterOne) {
  Start();
  auto first = Connect();
  auto second = Connect();
  // Round trips first, because a client receives notifications only once its session is
  // registered.
  RoundTrip(*first);
  RoundTrip(*second);
  handler_->Notify();
  const std::vector<uint8_t> notification = Bytes({2, 1, 0, 2, 8, 1});
  EXPECT_EQ(RawFrame(*first), notification);
  EXPECT_EQ(RawFrame(*second), notification);

  auto late = Connect();
  RoundTrip(*late);
  // The late client was not in the session table when the first notification went out, so it gets
  // 200 ms of silence.
  EXPECT_EQ(late->Poll(200), 0) << "a client connected after the change was told of it";
  handler_->Notify();
  EXPECT_EQ(RawFrame(*late), notification);
  // first now has the notifications of both later Notify calls waiting; Answer reads the earlier
  // one, and the regular decoder must report it as kCacheInvalidated.
  const QueryResultItem decoded = [&] {
    handler_->Notify();
    return Answer(*first);
  }();
  EXPECT_EQ(decoded.type, capability_query_if::kCacheInvalidated);
}

TEST_F(CapabilityQueryHandlerTest, NotificationsNeverLandInsideAnswers) {
  Start();
  core_->SetClientCapabilities(
      std::vector<ClientCapability>(8, {"navi.app.example", "mqtt", "pos", "r", ",a,"}));
  auto client = Connect();
  RoundTrip(*client);  // registered: no notification goes to a client the server does not know yet
  constexpr uint32_t kQueries = 1500;
  // Pipelined, but never so far ahead that the frames fill the socket: a client that lets them pile up
  // is not reading and would rightly be cut off by the notification.
  constexpr uint32_t kAhead = 32;
  std::atomic<bool> done{false};
  std::atomic<uint32_t> nextId{1};
  std::atomic<std::size_t> notifications{0};
  // Each notification waits until the reader has counted the previous one, so at most one is in
  // flight and it never meets a full socket.
  std::thread notifier([&] {
    for (std::size_t sent = 1; !done; ++sent) {
      handler_->Notify();
      while (notifications < sent && !done) std::this_thread::yield();
    }
  });
  std::thread sender([&] {
    for (uint32_t id = 1; id <= kQueries && !done; ++id) {
      while (id >= nextId + kAhead && !done) std::this_thread::yield();
      client->Write(CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg({}, id));
    }
  });
  std::string failure;
  // Every frame must decode: a notification written inside an answer would break the stream or
  // garble an answer's ID or entry count.
  while (nextId <= kQueries && failure.empty()) {
    const auto read = CapabilityQueryProtocol::ReadServerMessage(*client);
    if (read.first != capability_query_if::kReadOk) {
      failure = "stream broken after answer " + std::to_string(nextId - 1);
    } else if (read.second.type == capability_query_if::kCacheInvalidated) {
      ++notifications;
    } else if (read.second.type != capability_query_if::kClientCapabilitiesResponse ||
               read.second.requestId != nextId || read.second.clientCapabilities->size() != 8u) {
      failure = "answer " + std::to_string(nextId) + " garbled";
    } else {
      ++nextId;
    }
  }
  // done also ends the sender's and notifier's waits, so both joins return even after a failure.
  done = true;
  sender.join();
  notifier.join();
  EXPECT_EQ(failure, "");
  // At least one notification was received between answers.
  EXPECT_GT(notifications, 0u);
}

TEST_F(CapabilityQueryHandlerTest, ClientThatStopsReadingIsCutOffWithoutHoldingUpOthers) {
  Start();
  core_->SetClientCapabilities(
      std::vector<ClientCapability>(20, {"navi.app.example", "mqtt", "pos", "r", ",a,"}));
  auto other = Connect();
  RoundTrip(*other);
  auto stalled = Connect();
  RoundTrip(*stalled);
  // Queries without reading a single answer, until neither direction takes more.
  const int fd = stalled->GetSocketHandle();
  // Non-blocking, so the loop can tell a full socket (EAGAIN) from a connection already cut off.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::vector<uint8_t> query = CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg({}, 1);
  // Fifty EAGAINs 10 ms apart show that the stream stays full rather than being briefly busy.
  for (int refusals = 0; refusals < 50;) {
    if (send(fd, query.data(), query.size(), MSG_NOSIGNAL) >= 0) continue;
    if (errno != EAGAIN) break;  // already cut off
    ++refusals;
    poll(nullptr, 0, 10);
  }
  std::atomic<bool> notified{false};
  // Notify runs on another thread, so a notification that blocks on the stalled client makes the
  // test fail by timeout instead of hanging.
  std::thread change([&] {
    handler_->Notify();
    notified = true;
  });
  EXPECT_TRUE(WaitFor([&] { return notified.load(); })) << "the notification hangs on the stalled client";
  change.join();
  // The other client still gets the notification whole, followed by normal answers.
  EXPECT_EQ(RawFrame(*other), Bytes({2, 1, 0, 2, 8, 1}));
  RoundTrip(*other);
  // Cut off while it still reads nothing: an answer waited too long for it.
  EXPECT_TRUE(WaitFor([&] {
    // POLLRDHUP or POLLHUP means the server has shut its side, either because an answer write ran
    // past WRITE_TIMEOUT_MS or because the notification could not go out whole.
    pollfd hangUp{fd, POLLRDHUP, 0};
    return poll(&hangUp, 1, 100) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP)) != 0;
  }));
  // Its stream ends after whatever answers went out whole.
  EXPECT_TRUE(WaitFor([&] {
    unsigned char buffer[4096];
    // Reads drain what is left until a read returns 0 or fails.
    return stalled->Poll(100) > 0 && stalled->Read(buffer, sizeof(buffer)) <= 0;
  }));
  Stop();  // must not hang either
}

TEST_F(CapabilityQueryHandlerTest, StopServerEndsTheAcceptThreadAndEveryWorker) {
  Start();
  // The accept thread is found by its name.
  EXPECT_NE(socket_test::FindThread("capQueryServer"), 0);
  auto idle = Connect();
  RoundTrip(*idle);
  auto midFrame = Connect();
  RoundTrip(*midFrame);
  // Two bytes of a frame leave this worker blocked mid-read, and StopServer must still end it.
  ASSERT_EQ(midFrame->Write(Bytes({1, 1})), 2);
  EXPECT_NE(socket_test::FindThread("handlingQuery"), 0);

  handler_->StopServer();
  handler_->WaitUntilStopped();
  // The core was stopped exactly once.
  EXPECT_EQ(core_->Stops(), 1);
  EXPECT_TRUE(SeesEndOfStream(*idle));
  EXPECT_TRUE(SeesEndOfStream(*midFrame));
  // Every worker, including the one blocked mid-frame, has returned.
  EXPECT_TRUE(WaitFor([&] { return threads_->ThreadCount() == 0; }));
  brimor_socket::UnixStreamClientConnector connector(socketPath_, 1000, "TestClient");
  // The listener is closed, so a new client can no longer connect.
  EXPECT_FALSE(connector.EstablishConnection()) << "still accepting after StopServer";
}

TEST_F(CapabilityQueryHandlerTest, ConnectionThatGetsNoWorkerDoesNotHoldUpTheShutdown) {
  Start();
  // With the thread handler stopped, the admitted connection gets no worker, yet the server still
  // accepts it.
  threads_->Stop();  // from now on the thread handler starts nothing
  auto client = Connect();
  // The accepted count, rather than a log line, shows that the connection was admitted.
  ASSERT_TRUE(WaitFor([&] { return handler_->AcceptedConnections() == 1; }));
  Send(*client, CapabilityQueryProtocol::ConstructActionQueryMsg({"a", "p", "s", "", "x"}, 1));
  // No worker, so no answer.
  EXPECT_EQ(client->Poll(200), 0) << "answered without a worker";
  Stop();  // returns: the worker that never ran is not waited for
  // Stop closed the connection even though no worker ever served it.
  EXPECT_TRUE(SeesEndOfStream(*client));
}

TEST_F(CapabilityQueryHandlerTest, StopServerWithoutClients) {
  Start();
  handler_->StopServer();
  handler_->WaitUntilStopped();
  // Stopping without a single client still stops the core once and lets the accept thread end.
  EXPECT_EQ(core_->Stops(), 1);
}

}  // namespace
}  // namespace plenar
