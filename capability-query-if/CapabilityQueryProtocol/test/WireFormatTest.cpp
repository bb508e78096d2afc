// The wire format checked by an independent implementation: a Python peer built on the Python protobuf
// runtime exchanges hand-built frames with the codec over a real socket.
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "SocketTestSupport.h"
#include "StreamCommunicator.h"

namespace {

using brimor_socket::StreamCommunicator;
using capability_query_if::CapabilityQueryProtocol;
using capability_query_if::QueryRequestItem;
using capability_query_if::QueryResultItem;
using capability_query_if::ReadStatus;
using capability_query_if::ServerCapability;

// The forked script's process id and the read end of the pipe carrying its output; pid -1 means it
// was not started.
struct PythonPeer {
  pid_t pid = -1;
  int output = -1;  // standard output and error of the script
};

// Starts the script with `peerFd` as its socket; the child keeps only that end.
PythonPeer StartPythonPeer(int peerFd, int ownFd) {
  // If the pipe cannot be made, a default peer with pid -1 is returned and the test's ASSERT_GT
  // stops there.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  PythonPeer peer;
  peer.pid = fork();
  // In the child: it drops the test's socket end and the pipe's read end, so it keeps only its own
  // socket and the pipe's write end.
  if (peer.pid == 0) {
    close(ownFd);
    close(pipeFds[0]);
    // Standard output and error share the pipe, so CollectOutput sees both.
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    const std::string fdText = std::to_string(peerFd);
    // Interpreter, script, socket number and module directory come from build-time macros; the
    // socket number is passed as text.
    execl(CAPABILITY_QUERY_PYTHON, CAPABILITY_QUERY_PYTHON, CAPABILITY_QUERY_WIRE_PEER, fdText.c_str(),
          CAPABILITY_QUERY_PYTHON_DIR, static_cast<char*>(nullptr));
    // Reached only when exec fails; 127 is the exit code the test then reports.
    _exit(127);
  }
  // The parent must close the write end, or CollectOutput would never see end of file.
  close(pipeFds[1]);
  peer.output = pipeFds[0];
  return peer;
}

// Reads until end of file, which comes once the child has exited and no process holds the write
// end.
std::string CollectOutput(int fd) {
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

TEST(WireFormat, ExchangeWithIndependentPythonPeer) {
  const std::size_t startDescriptors = socket_test::OpenDescriptorCount();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);  // the child's end must survive exec
  const PythonPeer peer = StartPythonPeer(fds[1], fds[0]);
  ASSERT_GT(peer.pid, 0);
  // After this the script is the only holder of its end, so if it dies the test's reads see a
  // closed stream.
  close(fds[1]);
  {
    // A generous read time-out: if the script dies, reads end at once with the closed stream anyway.
    StreamCommunicator comm(fds[0], 20000, "Wire: ");

    // 1. Action query.
    auto [status, item] = CapabilityQueryProtocol::ReadClientMessage(comm);
    // The script sends request id 41; the answer echoes it back.
    ASSERT_EQ(status, capability_query_if::kReadOk);
    EXPECT_EQ(item.type, capability_query_if::kActionQuery);
    EXPECT_EQ(item.requestId, 41u);
    EXPECT_EQ(item.domain, "fe80::1");
    EXPECT_EQ(item.protocol, "someip");
    EXPECT_EQ(item.service, "climate");
    EXPECT_EQ(item.resource, "temperature");
    EXPECT_EQ(item.action, "subscribe");
    EXPECT_GT(comm.Write(CapabilityQueryProtocol::ConstructServerResponseMsg(
                  capability_query_if::kActionResponse, true, item.requestId)),
              0);

    // 2. Server capabilities filter with wildcard port and level -1.
    std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(comm);
    ASSERT_EQ(status, capability_query_if::kReadOk);
    EXPECT_EQ(item.type, capability_query_if::kServerCapabilitiesQuery);
    // Port 65535 is the wildcard the step comment refers to.
    EXPECT_EQ(item.port, 65535);
    EXPECT_EQ(item.securityLevel, capability_query_if::kSecurityLevelUnknown);
    EXPECT_EQ(item.domain, "vehicle.example");
    const std::vector<ServerCapability> caps = {
        {"app.one.vehicle.example", "tcp", "diag", 13400, capability_query_if::kSecurityLevelConfidential},
        {"app.two.vehicle.example", "tcp", "log", 8080, capability_query_if::kSecurityLevelUnknown}};
    EXPECT_GT(comm.Write(CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(
                  capability_query_if::kCapabilitiesFound, caps, item.requestId)),
              0);

    // 3. Notification.
    EXPECT_EQ(comm.Write(CapabilityQueryProtocol::ConstructCacheInvalidatedMsg()), 6);

    // 4. Reload.
    std::tie(status, item) = CapabilityQueryProtocol::ReadClientMessage(comm);
    ASSERT_EQ(status, capability_query_if::kReadOk);
    EXPECT_EQ(item.type, capability_query_if::kReloadManifests);
    EXPECT_EQ(item.requestId, 0u);
    EXPECT_GT(comm.Write(CapabilityQueryProtocol::ConstructServerResponseMsg(
                  capability_query_if::kReloadManifestsResponse, true, item.requestId)),
              0);

    // 5. Client-side queries for the script to decode.
    EXPECT_GT(comm.Write(CapabilityQueryProtocol::ConstructServiceOfferingQueryMsg(
                  {"app.vehicle.example", "udp", "radio", 30501}, 77)),
              0);
    // Empty domain and service with port 0xFFFF and unknown level, the same wildcard form the
    // script sent in step 2.
    EXPECT_GT(comm.Write(CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(
                  {"", "tcp", "", 0xFFFF, capability_query_if::kSecurityLevelUnknown}, 78)),
              0);
    // The reload request is also exactly 6 bytes.
    EXPECT_EQ(comm.Write(CapabilityQueryProtocol::ConstructReloadManifestsReqMsg()), 6);

    // 6. Daemon frames built by the script.
    QueryResultItem result;
    ReadStatus readStatus;
    // The script sends three frames in order: a security answer with id 9, a notification, and a
    // frame with version byte 2.
    std::tie(readStatus, result) = CapabilityQueryProtocol::ReadServerMessage(comm);
    ASSERT_EQ(readStatus, capability_query_if::kReadOk);
    EXPECT_EQ(result.type, capability_query_if::kSecurityLevelResponse);
    EXPECT_EQ(result.securityLevel, capability_query_if::kSecurityLevelUnknown);
    EXPECT_EQ(result.requestId, 9u);
    std::tie(readStatus, result) = CapabilityQueryProtocol::ReadServerMessage(comm);
    ASSERT_EQ(readStatus, capability_query_if::kReadOk);
    EXPECT_EQ(result.type, capability_query_if::kCacheInvalidated);
    std::tie(readStatus, result) = CapabilityQueryProtocol::ReadServerMessage(comm);
    EXPECT_EQ(readStatus, capability_query_if::kReadInvalid);  // version byte 2
  }
  // Collected only after the communicator's scope has closed the socket, so the script sees end of
  // stream and can finish writing.
  const std::string output = CollectOutput(peer.output);
  int exitStatus = 0;
  // Reaps the child; both a zero exit status and the success line are required.
  ASSERT_EQ(waitpid(peer.pid, &exitStatus, 0), peer.pid);
  ASSERT_TRUE(WIFEXITED(exitStatus));
  EXPECT_EQ(WEXITSTATUS(exitStatus), 0) << output;
  EXPECT_NE(output.find("wire peer: all frames as expected"), std::string::npos) << output;
  // CollectOutput closed the pipe and both socket ends are closed, so the descriptor count must be
  // back where it started.
  EXPECT_EQ(socket_test::OpenDescriptorCount(), startDescriptors);
}

}  // namespace
