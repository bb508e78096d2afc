// watch: prints the manifest daemon's change notifications as they come, from both of its sockets: the
// cache-invalidated notification on the query connection and the combined digest on the update
// notification socket.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "DaemonSockets.h"
#include "Output.h"
#include "UnixStreamClientConnector.h"

namespace plenarctl {

namespace {

// The digest is 32 characters and travels without framing.
constexpr std::size_t kDigestLength = 32;
// Once a digest has begun to arrive, its rest must follow within this time.
constexpr int kDigestTimeoutMs = 5000;

void PrintEvent(const std::string& text) {
  std::printf("%s  %s\n", TimeStamp().c_str(), text.c_str());
  std::fflush(stdout);
}

// SIGINT and SIGTERM become readable events of the returned descriptor (-1 on failure).
int InterruptionDescriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return -1;
  }
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

}  // namespace

int RunWatch(const Invocation& invocation) {
  std::string error;
  std::string path;
  unsigned long limit = 0;  // 0: until interrupted
  if (!CheckOptions(invocation, {"--count"}, error)) {
    return InvalidArgument(error);
  }
  if (invocation.Has("--count") && !ParseCount(invocation.Get("--count"), limit)) {
    return InvalidArgument("--count \"" + invocation.Get("--count") + "\" is not a positive number");
  }
  if (!QuerySocketPath(invocation, path, error)) {
    return InvalidArgument(error);
  }
  const int interruption = InterruptionDescriptor();
  if (interruption < 0) {
    return Fail("cannot receive interruption signals");
  }
  auto queries = MakeQueryClient(path);
  if (queries->Connect() != capability_query_if::kQueryOk) {
    close(interruption);
    return Fail(DescribeUnreachable(path));
  }
  brimor_socket::UnixStreamClientConnector digestConnector(kNotificationSocketPath, kDigestTimeoutMs,
                                                           "PlenarctlWatch");
  const auto digests = digestConnector.EstablishConnection();
  if (!digests) {
    close(interruption);
    return Fail("cannot subscribe to change notifications: " + DescribeUnreachable(kNotificationSocketPath));
  }
  std::fprintf(stderr, "plenarctl: watching the manifest daemon's change notifications; Ctrl-C stops\n");

  int status = kExitYes;
  bool firstDigest = true;  // the digest current at subscription time, not a change
  unsigned long seen = 0;
  while (limit == 0 || seen < limit) {
    pollfd watched[3] = {{interruption, POLLIN, 0},
                         {queries->GetSocketHandle(), POLLIN, 0},
                         {digests->GetSocketHandle(), POLLIN, 0}};
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      status = Fail("waiting for notifications failed");
      break;
    }
    if (watched[0].revents != 0) {
      break;
    }
    if (watched[1].revents != 0) {
      const int32_t result = queries->WaitForCacheInvalidated(0);
      if (result == capability_query_if::kQueryOk) {
        PrintEvent("capability cache invalidated");
        ++seen;
      } else if (result != capability_query_if::kQueryTimedOut) {
        status = Fail("the manifest daemon closed the query connection");
        break;
      }
    }
    if (watched[2].revents != 0 && (limit == 0 || seen < limit)) {
      const std::vector<unsigned char> digest = digests->ReadNBytes(kDigestLength);
      if (digest.size() < kDigestLength) {
        status = Fail("the manifest daemon closed the notification connection");
        break;
      }
      PrintEvent("manifest digest " + std::string(digest.begin(), digest.end()) +
                 (firstDigest ? " (current)" : ""));
      seen += firstDigest ? 0 : 1;
      firstDigest = false;
    }
  }
  close(interruption);
  return status;
}

}  // namespace plenarctl
