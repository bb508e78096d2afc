// reload through the control library, and watch on both notification sockets of the in-test daemon.
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "PlenarctlTestSupport.h"

namespace plenarctl_test {
namespace {

using namespace capability_query_if;
using query_client_test::FakeDigestNotifier;
using query_client_test::FakeQueryDaemon;
using query_client_test::kDefaultQuerySocket;
using query_client_test::kNotificationSocket;
using query_client_test::ProgramResult;
using query_client_test::QuerySocketPath;

// Two different 32-character digests, so the current digest and a changed one can be told apart in
// the output.
const std::string kDigestA(32, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef";

// The lines of `text`, each checked against "<time stamp>  <event>".
std::vector<std::string> Events(const std::string& text) {
  // A UTC time stamp with milliseconds, then two spaces; group 1 captures the event text.
  static const std::regex kLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  (.*)$)");
  std::vector<std::string> events;
  std::size_t start = 0;
  // A trailing newline gives no empty last line, because start then equals the size; text without
  // a final newline still yields its last line through npos, for example "x" gives one line, "x".
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    std::smatch match;
    // Lines without the time-stamp shape are kept with a marker, so the comparison fails and shows
    // them.
    events.push_back(std::regex_match(line, match, kLine) ? match[1].str() : "malformed: " + line);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return events;
}

// The default reply gives exit 0 with reloaded, a false reload response exit 1 with the refusal,
// and an empty reply exit 2 with the no-complete-answer error.
TEST_F(PlenarctlTest, ReloadReportsTheDaemonsAnswer) {
  FakeQueryDaemon daemon;
  ProgramResult result = Run({"reload"});
  EXPECT_EQ(0, result.status) << result.err;
  // This stand-in has no administration socket to tell what the reload found.
  EXPECT_EQ(
      "reloaded: the manifest daemon has processed its local manifests again (its result: plenarctl "
      "status)\n",
      result.out);
  ASSERT_EQ(1u, daemon.Received().size());
  EXPECT_EQ(kReloadManifests, daemon.Received()[0].type);

  daemon.SetResponder([](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerResponseMsg(kReloadManifestsResponse, false,
                                                               query.requestId);
  });
  result = Run({"reload"});
  EXPECT_EQ(1, result.status) << result.err;
  EXPECT_EQ("refused: the manifest daemon reloads only for root or its own user\n", result.out);

  daemon.SetResponder([](const QueryRequestItem&) { return std::vector<uint8_t>(); });
  result = Run({"reload"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(
      "plenarctl: no complete answer from the manifest daemon: it closed the connection or did not answer in "
      "time\n",
      result.err);
}

TEST_F(PlenarctlTest, ReloadFindsTheSocketByOptionOrSettingsFile) {
  FakeQueryDaemon byOption(QuerySocketPath("OptionSocket"));
  FakeQueryDaemon bySettings(QuerySocketPath("SettingsSocket"));
  root_.WriteFile("var/run/doz/config/capability-query-if/capability-query.ini",
                  "capability-query-socket-name=SettingsSocket\n");
  // The socket option may also follow the command.
  EXPECT_EQ(0, Run({"reload", "--socket-name", "OptionSocket"}).status);
  EXPECT_EQ(1u, byOption.Received().size());
  EXPECT_EQ(0, Run({"reload"}).status);
  EXPECT_EQ(1u, bySettings.Received().size());
  EXPECT_EQ(1u, byOption.Received().size());
}

// With --count 2, watch ends by itself after two changes; the current digest shown at subscription
// is not counted, so three events appear in the output.
TEST_F(PlenarctlTest, WatchPrintsEachNotificationWithATimeStampUntilTheCount) {
  FakeQueryDaemon daemon;
  FakeDigestNotifier notifier(kNotificationSocket, kDigestA);
  auto watch = Start({"watch", "--count", "2"});
  // Both subscriptions must exist before anything is sent, so that the invalidation and the new
  // digest reach this watch.
  ASSERT_TRUE(daemon.WaitForConnections(1));
  ASSERT_TRUE(notifier.WaitForSubscribers(1));
  // The digest current at subscription time is shown but is no change.
  ASSERT_TRUE(watch->WaitForOutput(kDigestA + " (current)\n"));
  daemon.SendCacheInvalidated();
  ASSERT_TRUE(watch->WaitForOutput("capability cache invalidated\n"));
  notifier.Publish(kDigestB);
  // The second change meets the count, so Wait returns without a signal.
  const ProgramResult result = watch->Wait();
  EXPECT_EQ(0, result.status) << result.err;
  // Events strips the time stamps; WaitForOutput matched only the text at the end of each line.
  EXPECT_EQ((std::vector<std::string>{"manifest digest " + kDigestA + " (current)",
                                      "capability cache invalidated", "manifest digest " + kDigestB}),
            Events(result.out));
}

TEST_F(PlenarctlTest, WatchEndsCleanlyWhenInterrupted) {
  FakeQueryDaemon daemon;
  FakeDigestNotifier notifier(kNotificationSocket, kDigestA);
  // One daemon serves both watches in turn, so the awaited connection count grows by one per run.
  std::size_t watches = 0;
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    auto watch = Start({"watch"});
    ASSERT_TRUE(watch->WaitForOutput(kDigestA + " (current)\n"));
    // The digest comes from the notification socket; the query connection may not be accepted yet.
    ASSERT_TRUE(daemon.WaitForConnections(++watches));
    daemon.SendCacheInvalidated();
    ASSERT_TRUE(watch->WaitForOutput("capability cache invalidated\n"));
    // Either signal must end watch with status 0 and leave only the events seen so far.
    watch->Signal(signalNumber);
    const ProgramResult result = watch->Wait();
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ((std::vector<std::string>{"manifest digest " + kDigestA + " (current)",
                                        "capability cache invalidated"}),
              Events(result.out));
  }
}

// Losing either the query or the notification connection ends watch with status 2 and names the
// connection that closed.
TEST_F(PlenarctlTest, WatchFailsWhenTheDaemonGoesAway) {
  FakeQueryDaemon daemon;
  FakeDigestNotifier notifier(kNotificationSocket, kDigestA);
  {
    auto watch = Start({"watch"});
    ASSERT_TRUE(watch->WaitForOutput("(current)\n"));
    daemon.DisconnectClients();
    const ProgramResult result = watch->Wait();
    EXPECT_EQ(2, result.status);
    // Only the text after the first newline of standard error is compared; the first line is
    // skipped.
    EXPECT_EQ("plenarctl: the manifest daemon closed the query connection\n",
              result.err.substr(result.err.find('\n') + 1));
  }
  {
    auto watch = Start({"watch"});
    ASSERT_TRUE(watch->WaitForOutput("(current)\n"));
    notifier.DisconnectSubscribers();
    const ProgramResult result = watch->Wait();
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("plenarctl: the manifest daemon closed the notification connection\n",
              result.err.substr(result.err.find('\n') + 1));
  }
}

// A query daemon alone is not enough: without the notification socket, watch fails with status 2
// and reports its missing file under the test root.
TEST_F(PlenarctlTest, WatchNeedsBothSockets) {
  FakeQueryDaemon daemon;
  const ProgramResult result = Run({"watch", "--count", "1"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(
      "plenarctl: cannot subscribe to change notifications: the manifest daemon is not running: its socket " +
          Resolved(kNotificationSocket) + " does not exist\n",
      result.err);
}

// Zero, a negative number, a word and an empty value are all usage errors with status 2.
TEST_F(PlenarctlTest, WatchCountMustBePositive) {
  for (const char* count : {"0", "-1", "many", ""}) {
    SCOPED_TRACE(count);
    const ProgramResult result = Run({"watch", "--count", count});
    EXPECT_EQ(2, result.status);
    EXPECT_EQ(std::string("plenarctl: invalid argument: --count \"") + count +
                  "\" is not a positive number\nTry \"plenarctl --help\".\n",
              result.err);
  }
}

}  // namespace
}  // namespace plenarctl_test
