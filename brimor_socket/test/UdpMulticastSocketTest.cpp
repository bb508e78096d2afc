// UDP multicast sockets over a real veth pair in the test's private network namespace: va (fe80::a) and
// vb (fe80::b) are the two ends of one link.
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PrivateNetwork.h"
#include "SocketTestSupport.h"
#include "UdpMulticastReceiverSocket.h"
#include "UdpMulticastSenderSocket.h"

namespace {

using brimor_socket::UdpMulticastInfo;
using brimor_socket::UdpMulticastReceiverSocket;
using brimor_socket::UdpMulticastSenderSocket;
using socket_test::LogCapture;
using socket_test::OpenDescriptorCount;

// As in the TCP tests, the call runs while this file's globals are initialised, so no test here
// has to make it.
const bool kPrivateNetwork = (socket_test::UsePrivateNetworkForAllTests(), true);

// ff02 groups have link-local scope, so datagrams to this group stay on the one veth link and need
// an interface to leave by.
const std::string kGroup = "ff02::114";
constexpr unsigned short kPort = 4114;

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Sends `text` to the group from a plain socket on `interfaceName`, outside the classes under test.
void RawSend(const std::string& interfaceName, const std::string& text) {
  // The interface is given twice, as the multicast interface option and as the destination's scope
  // id. The single sendto must hand all of text to the kernel.
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const unsigned int index = if_nametoindex(interfaceName.c_str());
  setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index));
  sockaddr_in6 destination = {};
  destination.sin6_family = AF_INET6;
  destination.sin6_port = htons(kPort);
  destination.sin6_scope_id = index;
  inet_pton(AF_INET6, kGroup.c_str(), &destination.sin6_addr);
  EXPECT_EQ(
      sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&destination), sizeof(destination)),
      static_cast<ssize_t>(text.size()));
  close(fd);
}

// qemu-user, which runs these tests for the aarch64 target on an x86-64 machine, refuses the socket option
// that picks a multicast interface; any Linux kernel takes it.
bool CanChooseTheMulticastInterface() {
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A socket that cannot be opened counts as no; true comes only from the option actually being
  // accepted, here probed on loopback.
  if (fd < 0) return false;
  const unsigned int index = if_nametoindex("lo");
  const bool ok = setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) == 0;
  close(fd);
  return ok;
}

class UdpMulticastSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(veth_.Ok()) << veth_.Error();
    startDescriptors_ = OpenDescriptorCount();
  }
  void TearDown() override { EXPECT_EQ(OpenDescriptorCount(), startDescriptors_); }

  socket_test::VethPair veth_{"va", "fe80::a", "vb", "fe80::b"};
  std::size_t startDescriptors_ = 0;
};

TEST_F(UdpMulticastSocketTest, DatagramReachesTheOtherEndWithTheSendersAddress) {
  LogCapture log;
  // Receiver on vb and sender on va, the two ends of the link. The sender's last argument, -1,
  // leaves its priority unset, as PriorityIsSetOnlyWhenNotNegative shows.
  UdpMulticastReceiverSocket receiver(kPort, kGroup, kGroup, "vb");
  UdpMulticastSenderSocket sender(kPort, kGroup, kGroup, "va", -1);
  EXPECT_EQ(sender.GetNetworkInterface(), "va");
  EXPECT_EQ(receiver.GetNetworkInterface(), "vb");

  const std::vector<unsigned char> message = Bytes("announcement");
  EXPECT_EQ(sender.Send(message.data(), message.size()), static_cast<long>(message.size()));
  unsigned char buffer[1500] = {};
  UdpMulticastInfo info;
  // Receive returns the datagram's length and fills info with its source; fe80::a is va's address.
  const long received = receiver.Receive(buffer, sizeof(buffer), &info);
  ASSERT_EQ(received, static_cast<long>(message.size())) << log.Text();
  EXPECT_EQ(std::string(buffer, buffer + received), "announcement");
  EXPECT_EQ(info.address, "fe80::a");
  // Without an info record the datagram is still received.
  EXPECT_EQ(sender.Send(message.data(), message.size()), static_cast<long>(message.size()));
  EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer), nullptr), static_cast<long>(message.size()));
  // Where the option is accepted, no error may be logged at all; elsewhere only errors that name
  // IPV6_MULTICAST_IF are allowed.
  if (CanChooseTheMulticastInterface()) {
    EXPECT_FALSE(log.Contains("Error")) << log.Text();
  } else {
    // The datagram still leaves by the interface its scoped destination names.
    std::cout
        << "[ NOTE     ] this system (user-mode emulation) has no IPV6_MULTICAST_IF; the sender logs that\n";
    std::istringstream lines(log.Text());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Error") != std::string::npos) {
        EXPECT_NE(line.find("IPV6_MULTICAST_IF"), std::string::npos) << line;
      }
    }
  }
}

TEST_F(UdpMulticastSocketTest, LongDatagramIsCutToTheBuffer) {
  UdpMulticastReceiverSocket receiver(kPort, kGroup, kGroup, "vb");
  // The 2000-byte datagram is larger than the 1500-byte buffer; Receive returns 1500, the buffer
  // size, not the datagram's length.
  RawSend("va", std::string(2000, 'z'));
  std::vector<unsigned char> buffer(1500);
  UdpMulticastInfo info;
  EXPECT_EQ(receiver.Receive(buffer.data(), buffer.size(), &info), 1500);
  EXPECT_EQ(info.address, "fe80::a");
}

TEST_F(UdpMulticastSocketTest, OwnDatagramsAreNotLoopedBack) {
  // The receiver sits on the sender's own interface, where a looped-back copy would land.
  UdpMulticastReceiverSocket sameInterface(kPort, kGroup, kGroup, "va");
  UdpMulticastSenderSocket sender(kPort, kGroup, kGroup, "va", -1);
  const std::vector<unsigned char> own = Bytes("own");
  ASSERT_EQ(sender.Send(own.data(), own.size()), 3);
  // A looped-back copy would have been queued during the send above, before this one arrives.
  RawSend("vb", "peer");
  unsigned char buffer[64] = {};
  UdpMulticastInfo info;
  const long received = sameInterface.Receive(buffer, sizeof(buffer), &info);
  // A negative result is clamped to 0, so a failed receive gives an empty string rather than an
  // invalid range.
  EXPECT_EQ(std::string(buffer, buffer + (received > 0 ? received : 0)), "peer");
  // The first datagram received comes from vb, so the sender's own "own" never reached this queue.
  EXPECT_EQ(info.address, "fe80::b");
}

TEST_F(UdpMulticastSocketTest, InvalidArgumentsAreRefused) {
  LogCapture log;
  UdpMulticastReceiverSocket receiver(kPort, kGroup, kGroup, "vb");
  UdpMulticastSenderSocket sender(kPort, kGroup, kGroup, "va", -1);
  unsigned char buffer[8];
  // A null buffer, a zero size and a null source are each refused with -1 and their own log line.
  EXPECT_EQ(receiver.Receive(nullptr, 8, nullptr), -1);
  EXPECT_TRUE(log.Contains("UdpMulticastReceiverSocket: Null pointer error receive for buffer"))
      << log.Text();
  EXPECT_EQ(receiver.Receive(buffer, 0, nullptr), -1);
  EXPECT_TRUE(log.Contains("UdpMulticastReceiverSocket: Invalid buffer size")) << log.Text();
  EXPECT_EQ(sender.Send(nullptr, 4), -1);
  EXPECT_TRUE(log.Contains("UdpMulticastSenderSocket: Null pointer error for source data")) << log.Text();
}

TEST_F(UdpMulticastSocketTest, FailedSetupIsLoggedAndLeavesAClosedSocket) {
  LogCapture log;
  // The group argument "not-a-group" makes the join fail with 22, EINVAL. The object remains, but
  // Send fails with 9, EBADF, because its socket is closed.
  UdpMulticastSenderSocket badGroup(kPort, kGroup, "not-a-group", "va", -1);
  EXPECT_TRUE(
      log.Contains("UdpMulticastSenderSocket: Error in setting socket option IPV6_ADD_MEMBERSHIP. "
                   "Error: 22 - Invalid argument"))
      << log.Text();
  const std::vector<unsigned char> message = Bytes("x");
  EXPECT_EQ(badGroup.Send(message.data(), message.size()), -1);
  EXPECT_TRUE(
      log.Contains("UdpMulticastSenderSocket: Sending UDP multicast failed. Error: 9 - Bad file "
                   "descriptor"))
      << log.Text();

  // Here the address argument cannot be parsed, so binding fails with EINVAL, and Receive on this
  // receiver returns -1.
  UdpMulticastReceiverSocket badAddress(kPort, "fe80::zz", kGroup, "vb");
  EXPECT_TRUE(
      log.Contains("UdpMulticastReceiverSocket: Error when binding socket. Error: 22 - Invalid argument"))
      << log.Text();
  unsigned char buffer[8];
  EXPECT_EQ(badAddress.Receive(buffer, sizeof(buffer), nullptr), -1);
}

TEST_F(UdpMulticastSocketTest, CloseReleasesAWaitingReceiveWithoutAnError) {
  LogCapture log;
  UdpMulticastReceiverSocket receiver(kPort, kGroup, kGroup, "vb");
  std::atomic<long> result{0};
  std::thread waiter([&] {
    // The name lets FindThread find the waiter; WaitUntilBlockedIn then makes sure Receive is
    // already waiting in poll before Close.
    pthread_setname_np(pthread_self(), "udpWaiter");
    unsigned char buffer[1500];
    result = receiver.Receive(buffer, sizeof(buffer), nullptr);
  });
  const pid_t tid = socket_test::FindThread("udpWaiter");
  ASSERT_NE(tid, 0);
  ASSERT_TRUE(socket_test::WaitUntilBlockedIn(tid, "poll"));
  // Close wakes the waiting poll. The test expects -1 without a receive-failed or shutdown-failed
  // line, and a later Receive also gives -1.
  receiver.Close();
  waiter.join();
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(log.Contains("Receiving UDP multicast failed")) << log.Text();
  EXPECT_FALSE(log.Contains("Connection shutdown failed")) << log.Text();
  unsigned char buffer[8];
  EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer), nullptr), -1);

  UdpMulticastSenderSocket sender(kPort, kGroup, kGroup, "va", -1);
  // Send after Close fails with -1, and closing the sender logs no shutdown failure either.
  sender.Close();
  const std::vector<unsigned char> message = Bytes("x");
  EXPECT_EQ(sender.Send(message.data(), message.size()), -1);
  EXPECT_FALSE(log.Contains("Connection shutdown failed")) << log.Text();
}

TEST_F(UdpMulticastSocketTest, PriorityIsSetOnlyWhenNotNegative) {
  const struct {
    int priority;
    bool set;
  } cases[] = {{-1, false}, {0, true}, {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    LogCapture log;
    // A fresh receiver and sender for each case; both are destroyed at the end of the loop body,
    // which frees the port for the next case.
    UdpMulticastReceiverSocket receiver(kPort, kGroup, kGroup, "vb");
    UdpMulticastSenderSocket sender(kPort, kGroup, kGroup, "va", c.priority);
    const std::string setting = "UdpMulticastSenderSocket: Setting UDP multicast priority to value " +
                                std::to_string(c.priority) + " for interface va";
    EXPECT_EQ(log.Contains(setting), c.set) << log.Text();
    // va is no VLAN interface: the egress mapping is refused, which is logged and nothing more.
    EXPECT_EQ(log.Contains("UdpMulticastSenderSocket: Error in socket priority. Error: "), c.set)
        << log.Text();
    // The refused step must not be reported under SO_PRIORITY, and sending and receiving below
    // still have to work.
    EXPECT_FALSE(log.Contains("SO_PRIORITY")) << log.Text();
    const std::vector<unsigned char> message = Bytes("prio");
    EXPECT_EQ(sender.Send(message.data(), message.size()), 4);
    unsigned char buffer[16] = {};
    EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer), nullptr), 4);
  }
}

TEST_F(UdpMulticastSocketTest, PriorityIsMappedOnAVlanInterface) {
  std::string output;
  // RunIp returns nonzero and puts ip's message into output when the VLAN link cannot be made,
  // which skips the test.
  if (socket_test::RunIp("link add link va name va.7 type vlan id 7", &output) != 0) {
    GTEST_SKIP() << "This kernel offers no VLAN interfaces (" << output << ")";
  }
  ASSERT_TRUE(socket_test::Ip("link set va.7 up"));
  {
    // The sender lives in its own scope and is destroyed before the link is inspected, so the
    // mapping checked below outlives the socket that set it.
    LogCapture log;
    UdpMulticastSenderSocket sender(kPort, kGroup, kGroup, "va.7", 3);
    EXPECT_FALSE(log.Contains("Error")) << log.Text();
  }
  ASSERT_EQ(socket_test::RunIp("-d link show va.7", &output), 0);
  // `ip -d` lists the VLAN egress map; 3:3 maps priority 3 to VLAN priority 3, the value given to
  // the sender.
  EXPECT_NE(output.find("egress-qos-map { 3:3 }"), std::string::npos) << output;
  // Removes the VLAN link so that later tests see va as before.
  socket_test::RunIp("link del va.7");
}

}  // namespace
