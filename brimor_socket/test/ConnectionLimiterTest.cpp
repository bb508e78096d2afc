// The connection limits by peer key, and the peer as told from real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ConnectionLimiter.h"
#include "SocketTestSupport.h"
#include "StreamCommunicator.h"

namespace {

using brimor_socket::ConnectionLimiter;
using socket_test::LogCapture;

TEST(ConnectionLimiter, PerPeerTotalAndReserve) {
  // 6 in all, 2 of them for privileged peers, 3 per peer.
  ConnectionLimiter limiter("TestServer", {6, 3, 2});
  std::vector<ConnectionLimiter::Slot> held;
  struct Step {
    const char* peer;
    bool privileged;
    bool admitted;
  };
  // Non-privileged peers may fill 6 - 2 = 4 places: user 1000 takes 3, its share, and user 1001
  // takes the fourth. After that only privileged peers get the last 2.
  const Step steps[] = {
      {"user 1000", false, true},  {"user 1000", false, true},
      {"user 1000", false, true},  {"user 1000", false, false},  // its share is used up
      {"user 1001", false, true},                                // 4 open: the reserve starts
      {"user 1001", false, false}, {"user 1002", false, false},
      {"user 0", true, true},      {"user 0", true, true},  // privileged peers have no share of their own
      {"user 0", true, false},                              // all 6 in use
  };
  // Each admitted slot is kept in held so that its place stays taken.
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.peer) + " after " + std::to_string(held.size()) + " admitted");
    ConnectionLimiter::Slot slot = limiter.Admit(step.peer, step.privileged);
    EXPECT_EQ(static_cast<bool>(slot), step.admitted);
    if (slot) held.push_back(slot);
  }
  EXPECT_EQ(limiter.Open(), 6u);

  // Places come back when their last copy goes, and only then.
  ConnectionLimiter::Slot copy = held[0];
  held.erase(held.begin());
  EXPECT_EQ(limiter.Open(), 6u);
  copy.reset();
  EXPECT_EQ(limiter.Open(), 5u);
  // 5 open places are still above the 4 that non-privileged peers may use.
  EXPECT_FALSE(limiter.Admit("user 1001", false)) << "the reserve still applies";
  // The slot is a temporary and is released at once, which the count of 0 after clear confirms.
  EXPECT_TRUE(limiter.Admit("user 0", true));
  held.clear();
  EXPECT_EQ(limiter.Open(), 0u);
  for (int i = 0; i < 3; ++i) held.push_back(limiter.Admit("user 1000", false));
  EXPECT_TRUE(held.back()) << "a peer's share is whole again once its connections are gone";
}

TEST(ConnectionLimiter, SlotsOutliveTheLimiterAndRefusalsAreReportedAtALimitedRate) {
  LogCapture log;
  ConnectionLimiter::Slot slot;
  {
    // One place in all, one per peer, and no reserve.
    ConnectionLimiter limiter("TestServer", {1, 1, 0});
    slot = limiter.Admit("address fd00::2", false);
    ASSERT_TRUE(slot);
    // Only the first of these five refusals is expected in the log, with no refusals counted
    // before it.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter.Admit("address fd00::3", false));
  }
  // The slot is released after the limiter is gone, and this must not fail.
  slot.reset();
  EXPECT_EQ(log.Count("TestServer: Refused a connection of address fd00::3: all 1 connections are in use "
                      "(0 more refused since the last report)"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("Refused a connection"), 1u) << log.Text();
}

TEST(ConnectionLimiter, TellsTheUserOfAUnixDomainPeer) {
  int pair[2];
  // Both ends belong to this process, so the limiter sees this process's effective user as the
  // peer of ours.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  brimor_socket::StreamCommunicator ours(pair[0], -1, "Test");
  brimor_socket::StreamCommunicator theirs(pair[1], -1, "Test");
  LogCapture log;
  // Our own process is the peer: the daemon's own user, so privileged, whoever runs the test.
  ConnectionLimiter limiter("TestServer", {2, 1, 1});
  std::vector<ConnectionLimiter::Slot> held;
  held.push_back(limiter.Admit(ours));
  held.push_back(limiter.Admit(ours));
  EXPECT_TRUE(held[0] && held[1]) << "privileged peers may use the reserve and have no share";
  // The third admission is refused because both places are taken.
  EXPECT_FALSE(limiter.Admit(ours));
  EXPECT_TRUE(log.Contains("Refused a connection of user " + std::to_string(geteuid()) + ": all 2"))
      << log.Text();
}

TEST(ConnectionLimiter, TellsTheAddressOfATcpPeer) {
  const int listener = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof(address);
  // Port 0 in the zeroed address lets the kernel choose; getsockname below reads it back for
  // connect.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The peer of the accepted end is the client, seen as ::1.
  brimor_socket::StreamCommunicator accepted(accept(listener, nullptr, nullptr), -1, "Test");
  close(listener);
  LogCapture log;
  // There are four places but only one per peer and no reserve, so the second admission fails on
  // the peer's share, not on the total.
  ConnectionLimiter limiter("TestServer", {4, 1, 0});
  const ConnectionLimiter::Slot first = limiter.Admit(accepted);
  EXPECT_TRUE(first);
  EXPECT_FALSE(limiter.Admit(accepted)) << "a TCP peer is never privileged";
  EXPECT_TRUE(log.Contains("Refused a connection of address ::1: it has 1 open")) << log.Text();
  close(client);
}

}  // namespace
