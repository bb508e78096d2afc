// The application library against a real plenar: answers, listings, change notifications, failures and
// their log records, through the C interface and its C++ face.
#include <atomic>
#include <brimor/query.h>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <brimor/query.hpp>

#include "CapabilityQueryProtocol.h"
#include "HandleRequest.h"
#include "Manifests.h"
#include "PlenarProcess.h"
#include "UnixStreamClientConnector.h"

namespace {

using plenar_it::App;

const std::string kDashAddress = "fd00:7::a";

// Dash has one address, offers speedo over someip on port 30501 at "authentic", and uses the
// vehicle speed topic and the gnss service; the cases below lean on exactly these.
App Dash() {
  App dash{"dash", "cockpit.vehicle.example", {kDashAddress}, {{"speedo", "someip", 30501, "authentic"}}, {}};
  dash.uses.push_back({"mqtt#vehiclebus#vehicle/speed", {"subscribe"}});
  dash.uses.push_back({"someip#gnss", {"all"}});
  return dash;
}

// Radio has no address and offers nothing; SetUp does not install it, so the change test can add
// and remove it.
App Radio() {
  return {"radio", "media.vehicle.example", {}, {}, {{"mqtt#vehiclebus#vehicle/volume", {"publish"}}}};
}

class BrimorQueryTest : public ::testing::Test {
 protected:
  // Only Dash's signed manifest is installed before the daemon starts, so every listing and answer
  // below reflects that one application.
  void SetUp() override {
    root_.WriteConfig(plenar_it::ConfigJson());
    root_.PutManifest("dash.mose", plenar_it::SignedManifest(Dash()));
    daemon_ = std::make_unique<plenar_it::PlenarProcess>(root_);
    ASSERT_TRUE(daemon_->WaitUntilReady());
    ASSERT_EQ(BRIMOR_OK, brimor_open(&query_));  // the default socket, below BRIMOR_ROOT
  }
  void TearDown() override {
    // brimor_close takes a null handle, so a failed open in SetUp still tears down.
    brimor_close(query_);
    if (HasFailure() && daemon_) std::cerr << "---- plenar ----\n" << daemon_->Log() << "----\n";
  }

  plenar_it::DaemonRoot root_;
  std::unique_ptr<plenar_it::PlenarProcess> daemon_;
  brimor_query* query_ = nullptr;
};

TEST_F(BrimorQueryTest, QuestionsGetTheDaemonsAnswers) {
  const std::string fqn = Dash().Fqn();
  const struct {
    const char* domain;
    const char* protocol;
    const char* service;
    const char* resource;
    const char* action;
    // expected is the exact return value of brimor_is_allowed: 1 for yes, 0 for no; none of these
    // cases expects an error code.
    int expected;
  } kCases[] = {
      {fqn.c_str(), "mqtt", "vehiclebus", "vehicle/speed", "subscribe", 1},
      {"cockpit.vehicle.example", "mqtt", "vehiclebus", "vehicle/speed", "subscribe", 1},
      {kDashAddress.c_str(), "mqtt", "vehiclebus", "vehicle/speed", "subscribe", 1},
      {fqn.c_str(), "someip", "gnss", "position", "call", 1},
      {fqn.c_str(), "mqtt", "vehiclebus", "vehicle/speed", "publish", 0},
      {fqn.c_str(), "mqtt", "vehiclebus", "vehicle/volume", "subscribe", 0},
      {"fd00:7::99", "mqtt", "vehiclebus", "vehicle/speed", "subscribe", 0},  // nobody lives there
      {fqn.c_str(), "mqtt", "vehiclebus", "vehicle/speed", "sub,scribe", 0},  // refused as invalid
      {fqn.c_str(), "mqtt", "vehiclebus", "vehicle/speed", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.domain) + " " + c.service + " " + c.resource + " " + c.action);
    EXPECT_EQ(c.expected, brimor_is_allowed(query_, c.domain, c.protocol, c.service, c.resource, c.action));
  }
  // Ports 30501 and 0 are expected to be allowed for speedo, 30502 not.
  EXPECT_EQ(1, brimor_may_offer(query_, fqn.c_str(), "someip", "speedo", 30501));
  EXPECT_EQ(1, brimor_may_offer(query_, fqn.c_str(), "someip", "speedo", 0));
  EXPECT_EQ(0, brimor_may_offer(query_, fqn.c_str(), "someip", "speedo", 30502));
  int level = 99;
  // An empty domain is a present text, so it passes Texts and the daemon still names speedo's
  // level.
  EXPECT_EQ(BRIMOR_OK, brimor_security_level(query_, "", "someip", "speedo", 30501, &level));
  EXPECT_EQ(BRIMOR_LEVEL_AUTHENTIC, level);
  // An unknown service is no error: the call succeeds and reports BRIMOR_LEVEL_UNKNOWN.
  EXPECT_EQ(BRIMOR_OK, brimor_security_level(query_, "", "someip", "nothing", 1, &level));
  EXPECT_EQ(BRIMOR_LEVEL_UNKNOWN, level);
}

// The C interface answers as the query client library's C++ interface does, over a random grid that takes
// an address no application lives under and questions the decision refuses as invalid.
TEST_F(BrimorQueryTest, AnswersAgreeWithTheQueryClientOverARandomGrid) {
  // The reference client talks to the daemon's socket directly, without the C layer, so its
  // answers are the baseline each C answer is compared with.
  capability_query_if::HandleRequest reference(
      std::make_shared<const capability_query_if::CapabilityQueryProtocol>(),
      std::make_shared<brimor_socket::UnixStreamClientConnector>(plenar_it::kQuerySocket, 20000,
                                                                 "Reference"));
  const std::string fqn = Dash().Fqn();
  const std::vector<std::string> domains = {
      fqn,         "cockpit.vehicle.example", "vehicle.example", kDashAddress, "FD00:7::A", "fd00:7::99",
      "bad domain"};
  const std::vector<std::string> protocols = {"mqtt", "MQTT", "someip", "tcp", ""};
  const std::vector<std::string> services = {"vehiclebus", "gnss", "speedo", "s;x"};
  const std::vector<std::string> resources = {"vehicle/speed", "vehicle/volume", "", "it's"};
  const std::vector<std::string> actions = {"subscribe", "publish", "call", "connect", "sub,scribe", ""};
  const std::vector<unsigned> ports = {0, 30501, 30502};
  // A fresh seed each run, recorded in the trace, so a failing grid can be replayed by fixing the
  // seed.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&random](const auto& values) { return values[random() % values.size()]; };
  int allowed = 0;
  // Each of the 300 rounds asks one action question and one offering question, drawn
  // independently.
  for (int i = 0; i < 300; ++i) {
    const capability_query_if::QueryAction action{pick(domains), pick(protocols), pick(services),
                                                  pick(resources), pick(actions)};
    bool expected = false;
    ASSERT_EQ(capability_query_if::kQueryOk, reference.IsActionAllowed(action, expected));
    EXPECT_EQ(expected ? 1 : 0,
              brimor_is_allowed(query_, action.domain.c_str(), action.protocol.c_str(),
                                action.service.c_str(), action.resource.c_str(), action.action.c_str()))
        << action.domain << " " << action.protocol << "#" << action.service << "#" << action.resource << " "
        << action.action;
    allowed += expected ? 1 : 0;

    const capability_query_if::QueryService offer{pick(domains), pick(protocols), pick(services),
                                                  static_cast<uint16_t>(pick(ports))};
    ASSERT_EQ(capability_query_if::kQueryOk, reference.IsServiceOfferingAllowed(offer, expected));
    EXPECT_EQ(expected ? 1 : 0, brimor_may_offer(query_, offer.domain.c_str(), offer.protocol.c_str(),
                                                 offer.service.c_str(), offer.port))
        << offer.domain << " " << offer.protocol << "#" << offer.service << "#" << offer.port;
  }
  // The grid holds both answers, so agreement is not the trivial one.
  EXPECT_GT(allowed, 0);
  EXPECT_LT(allowed, 300);
}

TEST_F(BrimorQueryTest, ListingsCarryEveryMatchingRowInOneBlock) {
  brimor_client_capability* clients = nullptr;
  size_t count = 0;
  // Null fields match anything; with only Dash installed, exactly one mqtt use is expected.
  const brimor_client_capability filter = {nullptr, "mqtt", nullptr, nullptr, nullptr};
  ASSERT_EQ(BRIMOR_OK, brimor_client_capabilities(query_, &filter, &clients, &count));
  ASSERT_EQ(1u, count);
  EXPECT_STREQ(Dash().Fqn().c_str(), clients[0].domain);
  EXPECT_STREQ("vehiclebus", clients[0].service);
  EXPECT_STREQ("vehicle/speed", clients[0].resource);
  EXPECT_STREQ(",subscribe,", clients[0].action);  // the daemon's form of an action list
  brimor_free(clients);

  // Empty strings are matched as given, unlike null; no row matches, and ClientList then returns a
  // null list.
  const brimor_client_capability none = {"nobody.example", "", "", "", ""};
  ASSERT_EQ(BRIMOR_OK, brimor_client_capabilities(query_, &none, &clients, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, clients);

  brimor_server_capability* servers = nullptr;
  // A null filter lists every offered service: Dash's one speedo row.
  ASSERT_EQ(BRIMOR_OK, brimor_server_capabilities(query_, nullptr, &servers, &count));
  ASSERT_EQ(1u, count);
  EXPECT_STREQ("speedo", servers[0].service);
  EXPECT_EQ(30501u, servers[0].port);
  EXPECT_EQ(BRIMOR_LEVEL_AUTHENTIC, servers[0].security_level);
  brimor_free(servers);

  // The C++ face gives the same rows.
  brimor::QueryClient client;
  ASSERT_EQ(BRIMOR_OK, client.OpenError());
  std::vector<brimor::ServerCapability> rows;
  ASSERT_EQ(BRIMOR_OK, client.ServerCapabilities({}, rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("speedo", rows[0].service);
  EXPECT_EQ(1, client.IsAllowed(Dash().Fqn(), "mqtt", "vehiclebus", "vehicle/speed", "subscribe"));
}

TEST_F(BrimorQueryTest, AChangeIsNotifiedOnThePolledDescriptorAndTheNextAnswerFollowsIt) {
  // brimor_fd connects, so the connection exists before the change is made and the notification
  // can arrive on it.
  const int fd = brimor_fd(query_);
  ASSERT_GE(fd, 0) << brimor_strerror(fd);
  // Nothing has changed yet, so draining finds no notification.
  EXPECT_EQ(0, brimor_take_changes(query_));
  EXPECT_EQ(
      0, brimor_is_allowed(query_, Radio().Fqn().c_str(), "mqtt", "vehiclebus", "vehicle/volume", "publish"));

  root_.PutManifest("radio.mose", plenar_it::SignedManifest(Radio()));
  // SIGHUP makes the daemon take in the new manifest; poll then waits up to 60 s for the
  // descriptor to become readable.
  daemon_->Signal(SIGHUP);
  pollfd entry = {fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&entry, 1, 60000));
  // At least one, as the drain counts every notification queued by then.
  EXPECT_GE(brimor_take_changes(query_), 1);
  EXPECT_EQ(
      1, brimor_is_allowed(query_, Radio().Fqn().c_str(), "mqtt", "vehiclebus", "vehicle/volume", "publish"));

  // A notification that arrives during a question is kept for the next take.
  root_.RemoveManifest("radio.mose");
  daemon_->Signal(SIGHUP);
  // Blocks under the handle's lock until the removal's notification arrives, consuming it.
  ASSERT_EQ(1, brimor_wait_change(query_, 60000));
  EXPECT_EQ(
      0, brimor_is_allowed(query_, Radio().Fqn().c_str(), "mqtt", "vehiclebus", "vehicle/volume", "publish"));
  // A zero time-out polls without waiting; 0 shows nothing more was left queued.
  EXPECT_EQ(0, brimor_wait_change(query_, 0));
}

// Four threads share one handle; even ones ask subscribe, expecting 1, odd ones publish, expecting
// 0. Any crossed answer would show in wrong.
TEST_F(BrimorQueryTest, OneHandleSharedByThreadsAnswersEachOfThemRightly) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &wrong] {
      const char* action = t % 2 == 0 ? "subscribe" : "publish";
      for (int i = 0; i < 200; ++i) {
        const int answer =
            brimor_is_allowed(query_, kDashAddress.c_str(), "mqtt", "vehiclebus", "vehicle/speed", action);
        wrong += answer != (t % 2 == 0 ? 1 : 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(BrimorQueryTest, AStoppedDaemonCostsOneTimeOutAndTheHandleRecoversAfterIt) {
  // A short time-out keeps the frozen-daemon call below to about 300 ms.
  ASSERT_EQ(BRIMOR_OK, brimor_set_timeout(query_, 300));
  ASSERT_EQ(
      1, brimor_is_allowed(query_, kDashAddress.c_str(), "mqtt", "vehiclebus", "vehicle/speed", "subscribe"));
  ASSERT_TRUE(daemon_->Freeze());
  // FromStatus gives BRIMOR_E_CONNECTION_LOST only for kQueryExchangeFailed, so this is what the
  // client must report for a daemon that stops answering.
  EXPECT_EQ(BRIMOR_E_CONNECTION_LOST, brimor_is_allowed(query_, kDashAddress.c_str(), "mqtt", "vehiclebus",
                                                        "vehicle/speed", "subscribe"));
  daemon_->Signal(SIGCONT);
  // The same handle answers again after the daemon resumes, without being reopened.
  EXPECT_EQ(
      1, brimor_is_allowed(query_, kDashAddress.c_str(), "mqtt", "vehiclebus", "vehicle/speed", "subscribe"));
}

// The log records themselves are checked by the log probe, a program with no back end of its own.
TEST_F(BrimorQueryTest, FailuresAreCodesWithTexts) {
  brimor_query* nowhere = nullptr;
  // Opening only stores the path, so it succeeds though nothing listens; the failure shows at the
  // first question.
  ASSERT_EQ(BRIMOR_OK, brimor_open_socket("/var/run/nothing-listens-here", &nowhere));
  EXPECT_EQ(BRIMOR_E_CANNOT_CONNECT, brimor_is_allowed(nowhere, "a", "mqtt", "s", "r", "publish"));
  EXPECT_EQ(BRIMOR_E_CANNOT_CONNECT, brimor_fd(nowhere));
  brimor_close(nowhere);
  // 70000 bytes pass every argument check; the too-large answer comes from the client failing to
  // frame the question.
  EXPECT_EQ(BRIMOR_E_TOO_LARGE,
            brimor_is_allowed(query_, std::string(70000, 'a').c_str(), "mqtt", "s", "r", "publish"));

  EXPECT_EQ(BRIMOR_E_INVALID_ARGUMENT, brimor_is_allowed(query_, nullptr, "mqtt", "s", "r", "publish"));
  EXPECT_EQ(BRIMOR_E_INVALID_ARGUMENT, brimor_is_allowed(nullptr, "a", "mqtt", "s", "r", "publish"));
  // 65536 is one past the 16-bit range.
  EXPECT_EQ(BRIMOR_E_INVALID_ARGUMENT, brimor_may_offer(query_, "a", "someip", "s", 65536));
  // Text the protocol cannot carry never leaves: bytes that are no UTF-8, an overlong form, a surrogate.
  for (const char* text :
       {"dash.\xff\xfe.example", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\xe2\x82"}) {
    EXPECT_EQ(BRIMOR_E_INVALID_ARGUMENT, brimor_is_allowed(query_, text, "mqtt", "s", "r", "publish"));
    const brimor_client_capability filter = {nullptr, nullptr, text, nullptr, nullptr};
    brimor_client_capability* list = nullptr;
    size_t count = 0;
    EXPECT_EQ(BRIMOR_E_INVALID_ARGUMENT, brimor_client_capabilities(query_, &filter, &list, &count));
  }
  // A C string ends at its first NUL, so the action sent is just "subscribe".
  EXPECT_EQ(1, brimor_is_allowed(query_, "cockpit.vehicle.example", "mqtt", "vehiclebus", "vehicle/speed",
                                 "subscribe\0ignored"));
  EXPECT_EQ(0, brimor_is_allowed(query_, "f\xc3\xbchrer.example", "mqtt", "vehiclebus", "vehicle/speed",
                                 "subscribe"));  // UTF-8 beyond ASCII is sent and answered
  // Time-outs below 1 ms are refused.
  EXPECT_EQ(BRIMOR_E_INVALID_ARGUMENT, brimor_set_timeout(query_, 0));
  EXPECT_EQ(BRIMOR_E_INVALID_ARGUMENT, brimor_open(nullptr));
  // Every code from BRIMOR_E_NO_MEMORY up to 1 must have its own text; 1 reaches strerror's
  // positive branch.
  for (int code = BRIMOR_E_NO_MEMORY; code <= 1; ++code) {
    EXPECT_NE(nullptr, brimor_strerror(code));
    EXPECT_STRNE("unknown error", brimor_strerror(code)) << code;
  }
  EXPECT_STREQ("unknown error", brimor_strerror(-100));
}

}  // namespace
