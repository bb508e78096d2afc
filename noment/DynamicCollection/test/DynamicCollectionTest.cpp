/*
 * Drives a DynamicCollection server over a real Unix socket with hand-built request bytes, and
 * checks both the answers and the shared AliasList. Each request is a version byte 1, a type byte
 * (1 add, 3 delete), a one-byte domain length, the domain, then pid, uid and gid as
 * AliasDynamicCollectionProtocol encodes them. Answers, when sent, are two bytes: 2 or 4 for add
 * or delete, then a status. The fixture seeds one static alias and starts the server, and the test
 * process connects to itself, so whether a request is allowed depends on which process patterns
 * the test authorises. TearDown checks that no descriptor stayed open.
 */
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "AliasDynamicCollectionProtocol.h"
#include "DynamicCollection.h"
#include "SocketPair.h"
#include "SocketTestSupport.h"
#include "TempDir.h"
#include "UnixStreamClientConnector.h"
#include "UnixStreamServerConnector.h"

namespace {

using brimor_socket::StreamCommunicatorIf;
using noment::AliasDynamicCollectionProtocol;
using noment::AliasList;
using noment::AliasListItem;
using noment::DynamicCollection;
using noment_test::Bytes;
using noment_test::Concat;
using noment_test::ToBytes;
using socket_test::LogCapture;
using socket_test::WaitFor;
using Domains = std::vector<std::string>;

// Used with pid -1 as a wildcard triple: an alias stored for (-1, ANY, 44) is returned for (123,
// 456, 44).
constexpr unsigned int ANY = 0xFFFFFFFFu;

Bytes Request(unsigned char type, const std::string& domain, int pid, unsigned int uid, unsigned int gid) {
  // The domain length is a single byte, so 255 is the longest domain this can express; Request(1,
  // "ab", ...) starts 1, 1, 2, 'a', 'b'.
  return Concat({{1, type, static_cast<unsigned char>(domain.size())},
                 ToBytes(domain),
                 AliasDynamicCollectionProtocol::PidToVector(pid),
                 AliasDynamicCollectionProtocol::UidToVector(uid),
                 AliasDynamicCollectionProtocol::GidToVector(gid)});
}
Bytes Add(const std::string& domain, int pid, unsigned int uid, unsigned int gid) {
  return Request(1, domain, pid, uid, gid);
}
// The server does not match the domain on delete: deleting (10,20,30) removes "dyn.two" although
// the request names "ignored".
Bytes Delete(int pid, unsigned int uid, unsigned int gid) { return Request(3, "ignored", pid, uid, gid); }

// A real server on a real socket; the test process itself is the peer, so its own credentials decide.
class DynamicCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the socket and server exist, so TearDown can compare against it.
    startDescriptors_ = socket_test::OpenDescriptorCount();
    socketPath_ = dir_.Path() + "/aliasdynamicifsocket";
    connector_ = std::make_shared<brimor_socket::UnixStreamServerConnector>(
        socketPath_, -1, "AliasDynamicCollectionServer", true);
    // Added straight to the list, not over the socket, so the tests can check that requests can
    // neither replace nor delete it.
    AliasListItem item;
    item.pid = 1;
    item.uid = 2;
    item.gid = 3;
    item.domain = "static.domain";
    list_->AddAlias(item);
    server_ = std::make_unique<DynamicCollection>(
        list_, connector_, std::make_shared<AliasDynamicCollectionProtocol>(), threads_);
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    // Stopping comes first, and server and connector are released before the count is compared, so
    // only descriptors that outlive them show up as a difference.
    StopAll();
    server_.reset();
    connector_.reset();
    EXPECT_EQ(socket_test::OpenDescriptorCount(), startDescriptors_);
  }

  void StopAll() {
    // The server is stopped before the thread handler; once both have stopped, no handler thread
    // remains and every client reads end of stream.
    server_->Stop();
    threads_->Stop();
  }

  // The client runs inside this process, so the peer credentials the server reads match this
  // authorised triple.
  void AuthorizeSelf() { list_->AddAuthorizedAlias(getpid(), getuid(), getgid()); }

  std::shared_ptr<StreamCommunicatorIf> Connect() {
    brimor_socket::UnixStreamClientConnector client(socketPath_, 20000, "Client");
    auto communicator = client.EstablishConnection();
    EXPECT_NE(communicator, nullptr);
    return communicator;
  }

  // responseSize defaults to one two-byte answer; asking for more than the server sends shows, by
  // the shorter result, that the connection ended.
  Bytes Ask(const std::shared_ptr<StreamCommunicatorIf>& client, const Bytes& request,
            std::size_t responseSize = 2) {
    EXPECT_EQ(client->Write(request), static_cast<long>(request.size()));
    return client->ReadNBytes(responseSize);
  }

  test_support::TempDir dir_;
  std::size_t startDescriptors_ = 0;
  std::string socketPath_;
  std::shared_ptr<AliasList> list_ = std::make_shared<AliasList>();
  std::shared_ptr<thread_handler::ThreadHandler> threads_ = std::make_shared<thread_handler::ThreadHandler>();
  std::shared_ptr<brimor_socket::UnixStreamServerConnector> connector_;
  std::unique_ptr<DynamicCollection> server_;
};

TEST_F(DynamicCollectionTest, AuthorizedClientAddsReplacesAndDeletes) {
  AuthorizeSelf();
  auto client = Connect();
  LogCapture log;
  struct Step {
    const char* name;
    Bytes request;
    Bytes response;
    Domains after;  // GetDomains(10, 20, 30)
  };
  // Steps run in order on one connection, each starting from the list the previous one left. An
  // add for the static triple, or an empty domain over an existing one, is refused with status 3;
  // an empty domain for a new triple is stored. Deletes answer 4,0 whether or not a dynamic entry
  // was removed.
  const Step steps[] = {
      {"add", Add("dyn.one", 10, 20, 30), {2, 0}, {"dyn.one"}},
      {"replace", Add("dyn.two", 10, 20, 30), {2, 0}, {"dyn.two"}},
      {"add for a static triple", Add("other", 1, 2, 3), {2, 3}, {"dyn.two"}},
      {"empty domain for an existing triple", Add("", 10, 20, 30), {2, 3}, {"dyn.two"}},
      {"delete a static triple", Delete(1, 2, 3), {4, 0}, {"dyn.two"}},
      {"delete an unknown triple", Delete(7, 7, 7), {4, 0}, {"dyn.two"}},
      {"delete", Delete(10, 20, 30), {4, 0}, {}},
      {"empty domain for a new triple", Add("", 10, 20, 30), {2, 0}, {""}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(Ask(client, step.request), step.response);
    EXPECT_EQ(list_->GetDomains(10, 20, 30), step.after);
  }
  // The static alias survived both the refused add and the delete that was still answered 4,0.
  EXPECT_EQ(list_->GetDomains(1, 2, 3), Domains{"static.domain"});
  const std::string self =
      std::to_string(getpid()) + "," + std::to_string(getuid()) + "," + std::to_string(getgid());
  // The server logs the peer triple it read from the socket and whether it matched an authorised
  // pattern.
  EXPECT_TRUE(log.Contains("DynamicCollection::HandleDynamicCollectionReq, socket pid,uid,gid=" + self +
                           ", allowed=1"));
}

TEST_F(DynamicCollectionTest, WildcardTriplesAndLongestDomainAreTakenAsTheyCome) {
  AuthorizeSelf();
  auto client = Connect();
  // 255 is the largest value the one-byte length field holds.
  const std::string d255(255, 'w');
  EXPECT_EQ(Ask(client, Add(d255, -1, ANY, 44)), Bytes({2, 0}));
  EXPECT_EQ(list_->GetDomains(123, 456, 44), Domains{d255});
}

TEST_F(DynamicCollectionTest, BackToBackRequestsAreAnsweredInOrder) {
  AuthorizeSelf();
  auto client = Connect();
  // All four requests go out in one write. The 8 bytes are four answers in request order; the
  // second is 2,3 because (1,2,3) is static.
  const Bytes all =
      Concat({Add("a", 10, 10, 10), Add("b", 1, 2, 3), Delete(10, 10, 10), Add("c", 11, 11, 11)});
  EXPECT_EQ(Ask(client, all, 8), Bytes({2, 0, 2, 3, 4, 0, 2, 0}));
  EXPECT_EQ(list_->GetDomains(10, 10, 10), Domains{});
  EXPECT_EQ(list_->GetDomains(11, 11, 11), Domains{"c"});
}

TEST_F(DynamicCollectionTest, UnauthorizedClientIsRefusedAndDisconnectedWithoutBeingRead) {
  struct Case {
    const char* name;
    Bytes request;
    Bytes response;
    const char* message;
  };
  const Case cases[] = {
      {"add", Add("intruder", 1, 2, 3), {2, 3}, "Add dynamic domain request is not allowed, close socket"},
      {"delete", Delete(50, 50, 50), {4, 3}, "Delete dynamic domain request is not allowed, close socket"},
  };
  // Neither pattern matches this process: one names another pid, the other any pid with another
  // uid.
  list_->AddAuthorizedAlias(getpid() + 1, ANY, ANY);
  list_->AddAuthorizedAlias(-1, getuid() + 1, ANY);
  // Placed directly in the list, so that a refused delete can be seen to leave it.
  AliasListItem dynamicItem;
  dynamicItem.pid = 50;
  dynamicItem.uid = 50;
  dynamicItem.gid = 50;
  dynamicItem.domain = "kept";
  ASSERT_TRUE(list_->AddDynamicAlias(dynamicItem));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;  // before connecting: the caller is identified as soon as it is accepted
    auto client = Connect();
    EXPECT_EQ(Ask(client, c.request, 3), c.response) << "two bytes, then the connection ends";
    EXPECT_TRUE(log.Contains("allowed=0"));
    // Logged after the answer was written.
    EXPECT_TRUE(WaitFor([&log, &c] { return log.Contains(c.message); }));
    // The parsing log never appears, yet the answer type still follows the request type: 2 for
    // add, 4 for delete.
    EXPECT_FALSE(log.Contains("ReceiveAddDeleteAliasReq, request received"));
    EXPECT_EQ(list_->GetDomains(1, 2, 3), Domains{"static.domain"});
    EXPECT_EQ(list_->GetDomains(50, 50, 50), Domains{"kept"});
  }
}

TEST_F(DynamicCollectionTest, BadHeadersCloseTheConnectionWithoutAResponse) {
  AuthorizeSelf();
  struct Case {
    const char* name;
    Bytes request;
    const char* message;
  };
  // A wrong version and an unknown type both end the connection with no answer bytes, so a
  // one-byte read returns nothing.
  const Case cases[] = {
      {"version 2", {2, 1, 0, 0, 0, 0, 1}, "wrong protocol => no request type => close connection"},
      {"message type 2", {1, 2, 0}, "unknown request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    LogCapture log;
    EXPECT_EQ(Ask(client, c.request, 1), Bytes{});
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    EXPECT_TRUE(log.Contains("DynamicCollection::HandleConnection, socket error")) << log.Text();
  }
}

TEST_F(DynamicCollectionTest, IncompleteDomainIsAnsweredMalformedAndTheConnectionEnds) {
  AuthorizeSelf();
  auto client = Connect();
  LogCapture log;
  // The length byte promises 10 domain bytes but only 5 follow. Closing the write side makes the
  // server's read come up short inside the field, which is answered 2,1 before its handler thread
  // ends.
  ASSERT_EQ(client->Write(Bytes{1, 1, 10, 'a', 'b', 'c', 'd', 'e'}), 8);
  shutdown(client->GetSocketHandle(), SHUT_WR);
  EXPECT_EQ(client->ReadNBytes(3), Bytes({2, 1}));
  EXPECT_TRUE(log.Contains("ReceiveAddDeleteAliasReq, no domain size => error in message"));
  EXPECT_TRUE(WaitFor([this] { return threads_->ThreadCount() == 0; }));
}

TEST_F(DynamicCollectionTest, ConnectionEndingInsideARequestGetsNoResponse) {
  AuthorizeSelf();
  auto client = Connect();
  const Bytes full = Add("abc", 1, 1, 1);
  // Cut after a complete field, unlike the case above: the server answers nothing and stores
  // nothing.
  ASSERT_EQ(client->Write(Bytes(full.begin(), full.begin() + 6)), 6);  // header and domain, no numbers
  shutdown(client->GetSocketHandle(), SHUT_WR);
  EXPECT_EQ(client->ReadNBytes(1), Bytes{});
  EXPECT_EQ(list_->GetDomains(1, 1, 1), Domains{});
}

// Fault injection for the one case real sockets never produce: the kernel cannot name the peer.
class NoCredentialsCommunicator : public StreamCommunicatorIf {
 public:
  explicit NoCredentialsCommunicator(std::shared_ptr<StreamCommunicatorIf> inner)
      : inner_(std::move(inner)) {}
  void Disconnect() override { inner_->Disconnect(); }
  long Read(unsigned char* buffer, size_t size) const override { return inner_->Read(buffer, size); }
  std::vector<unsigned char> ReadNBytes(size_t count) const override { return inner_->ReadNBytes(count); }
  long Write(const unsigned char* data, size_t size) const override { return inner_->Write(data, size); }
  long Write(const std::vector<unsigned char>& data) const override { return inner_->Write(data); }
  long WriteNoWait(const unsigned char* data, size_t size) const override {
    return inner_->WriteNoWait(data, size);
  }
  int GetSocketHandle() override { return inner_->GetSocketHandle(); }
  int TakeOwnershipOfSocketHandle() override { return inner_->TakeOwnershipOfSocketHandle(); }
  int Poll(int timeoutMs) override { return inner_->Poll(timeoutMs); }
  // Reports failure with a nonzero result and leaves the credentials unfilled; every other call
  // goes to the wrapped communicator.
  int GetProcessCredentials(brimor_socket::ucred*) override { return 1; }
  bool IsOpen() override { return inner_->IsOpen(); }
  bool DropTls() override { return inner_->DropTls(); }
  std::string GetAlpnProtocol() override { return inner_->GetAlpnProtocol(); }

 private:
  std::shared_ptr<StreamCommunicatorIf> inner_;
};

TEST_F(DynamicCollectionTest, UnknownPeerCredentialsAreRefused) {
  // Every identifiable process is authorised, so the refusal can only come from the missing
  // credentials.
  list_->AddAuthorizedAlias(-1, ANY, ANY);  // everybody who can be identified
  noment_test::SocketPair pair;
  auto communicator = std::make_shared<NoCredentialsCommunicator>(pair.Communicator());
  pair.Send(Add("x", 9, 9, 9));
  LogCapture log;
  // Called directly for one request instead of through the accept loop; it returns false and still
  // writes the refusal 2,3.
  EXPECT_FALSE(server_->HandleDynamicCollectionReq(communicator));
  EXPECT_EQ(pair.Receive(2), Bytes({2, 3}));
  // No triple is logged because none was obtained.
  EXPECT_FALSE(log.Contains("socket pid,uid,gid="));
  EXPECT_EQ(list_->GetDomains(9, 9, 9), Domains{});
}

TEST_F(DynamicCollectionTest, StopEndsIdleAndHalfSentClients) {
  AuthorizeSelf();
  auto idle = Connect();
  auto half = Connect();
  // Cut at a field boundary: a field cut in the middle would still be answered as malformed.
  ASSERT_EQ(half->Write(Bytes{1, 1, 200}), 3);
  // Both connections' handler threads must be running before Stop, so that Stop ends them rather
  // than racing their start.
  ASSERT_TRUE(WaitFor([this] { return threads_->ThreadCount() == 2; }));
  LogCapture log;
  StopAll();
  // No wait is needed here: the count is already 0 once StopAll has returned.
  EXPECT_EQ(threads_->ThreadCount(), 0);
  EXPECT_EQ(idle->ReadNBytes(1), Bytes{});
  EXPECT_EQ(half->ReadNBytes(1), Bytes{});
  EXPECT_TRUE(log.Contains("DynamicCollection::Stop shutting down DynamicCollection"));
  // Once, unless the accept thread saw the cleared flag before it was back in accept.
  EXPECT_LE(log.Count("Failed to open connection"), 1u);
}

}  // namespace
