// The real broker with the plugin, a real plenar with signed manifests, and MQTT clients connecting from
// their own IPv6 addresses in a network namespace of the test (root needed):
//   fd00:7::a  dash   (cockpit.vehicle.example): connects, publishes and reads the vehicle's speed, publishes
//                     the gear, may subscribe to "#" and read media tracks;
//   fd00:7::b  radio  (infotainment.vehicle.example): connects, publishes media, reads the speed;
//   fd00:7::c  probe  (diag.vehicle.example): may read the speed but not connect;
//   fd00:7::d  nobody plenar knows;
//   fd00:7::e  hub    (hub.vehicle.example): its grants are MQTT topic filters.
// Whether a message was withheld is decided without waiting for time to pass: after it, an allowed message
// follows through the same broker, and the broker handles both in order.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "BrokerProcess.h"
#include "DaemonTest.h"
#include "MqttAgent.h"
#include "TestNamespace.h"

namespace mosquitto_it {
namespace {

using plenar_it::App;

const std::string kService = "vehiclebus";
const std::string kBroker = "fd00:7::1";
const std::string kDash = "fd00:7::a";
const std::string kRadio = "fd00:7::b";
const std::string kProbe = "fd00:7::c";
const std::string kNobody = "fd00:7::d";
const std::string kHub = "fd00:7::e";
const std::string kRefusedMark = "plenar plugin: refused";
const std::string kOutageMark = "plenar cannot be asked";
const std::string kRecoveryMark = "plenar answers again";
constexpr int kNotAuthorised = 135;

App Dash() {
  return {"dash",
          "cockpit.vehicle.example",
          {kDash},
          {},
          {{"mqtt#" + kService, {"connect"}},
           {"mqtt#" + kService + "#vehicle/speed", {"publish", "subscribe", "unsubscribe"}},
           {"mqtt#" + kService + "#vehicle/gear", {"publish"}},
           {"mqtt#" + kService + "##", {"subscribe", "unsubscribe"}},
           {"mqtt#" + kService + "#media/track", {"subscribe"}}}};
}

App Radio() {
  return {"radio",
          "infotainment.vehicle.example",
          {kRadio},
          {},
          {{"mqtt#" + kService, {"connect"}},
           {"mqtt#" + kService + "#media/track", {"publish"}},
           {"mqtt#" + kService + "#media/cover", {"publish"}},
           {"mqtt#" + kService + "#vehicle/speed", {"subscribe"}}}};
}

App Probe() {
  return {"probe",
          "diag.vehicle.example",
          {kProbe},
          {},
          {{"mqtt#" + kService + "#vehicle/speed", {"subscribe"}}}};
}

App Hub() {
  return {"hub",
          "hub.vehicle.example",
          {kHub},
          {},
          {{"mqtt#" + kService, {"connect"}},
           {"mqtt#" + kService + "#w/#", {"publish", "subscribe"}},
           {"mqtt#" + kService + "#x/+/s", {"publish", "subscribe"}},
           {"mqtt#" + kService + "#t/ok", {"publish", "subscribe"}},
           {"mqtt#" + kService + "#$share/g1/only/#", {"subscribe"}}}};
}

bool Granted(int reason) { return reason >= 0 && reason <= 2; }

bool Contains(const std::vector<Message>& messages, const Message& message) {
  for (const Message& m : messages) {
    if (m == message) return true;
  }
  return false;
}

class MosquittoBrokerTest : public plenar_it::DaemonTest {
 protected:
  void SetUp() override {
    network_ = std::make_unique<TestNamespace>(
        std::vector<std::string>{kBroker, kDash, kRadio, kProbe, kNobody, kHub});
    ASSERT_EQ(network_->Error(), "");
    for (const App& app : {Dash(), Radio(), Probe(), Hub()}) PutApp(app);
    StartDaemon(false);
    if (HasFatalFailure()) return;
    StartBroker({});
  }

  void TearDown() override {
    agents_.clear();
    // A clean exit also runs the plugin's cleanup (and, in the sanitizer build, its checks at exit).
    if (broker_) {
      EXPECT_EQ(broker_->Stop(), 0) << "the broker did not end cleanly";
    }
    if (HasFailure() && broker_) {
      std::cerr << "---- log of the broker (" << broker_->LogPath() << ") ----\n"
                << broker_->Log() << "---- end of log\n";
    }
    broker_.reset();
    DaemonTest::TearDown();
  }

  void StartBroker(const std::vector<std::pair<std::string, std::string>>& extraOptions) {
    BrokerSettings settings;
    settings.program = MOSQUITTO_BROKER;
    settings.plugin = MOSQUITTO_PLUGIN;
    settings.options = {{"service", kService}, {"retry_ms", "100"}};
    settings.options.insert(settings.options.end(), extraOptions.begin(), extraOptions.end());
    settings.directory = root_.Path();
    settings.netns = network_->Name();
#if BRIMOR_SANITIZED
    // The broker is not built with the sanitizer; its runtime must come first for the plugin to load.
    settings.environment = {{"LD_PRELOAD", MOSQUITTO_SANITIZER_RUNTIME}, {"ASAN_OPTIONS", "detect_leaks=1"}};
#endif
    broker_ = std::make_unique<BrokerProcess>(settings);
    ASSERT_TRUE(broker_->WaitUntilReady()) << "the broker did not start";
  }

  // A client at `source`; its identifier is `id`, or a name of its own.
  MqttAgent& Client(const std::string& source, const std::string& id = "",
                    const std::string& broker = kBroker) {
    AgentSettings settings;
    settings.python = MOSQUITTO_PYTHON;
    settings.script = MQTT_AGENT;
    settings.netns = network_->Name();
    settings.source = source;
    settings.broker = broker;
    settings.clientId = id.empty() ? "client" + std::to_string(agents_.size() + 1) : id;
    agents_.push_back(std::make_unique<MqttAgent>(settings));
    return *agents_.back();
  }

  // A connected client at `source`.
  MqttAgent& Connected(const std::string& source) {
    MqttAgent& agent = Client(source);
    EXPECT_EQ(agent.Connect(), 0) << "a client at " << source << " could not connect";
    return agent;
  }

  // Runs plenarctl reload against the test's plenar; its exit status.
  int Reload() {
    const std::string command =
        std::string("BRIMOR_ROOT=") + root_.Path() + " " + PLENARCTL + " reload >/dev/null";
    return WEXITSTATUS(std::system(command.c_str()));
  }

  std::unique_ptr<TestNamespace> network_;
  std::unique_ptr<BrokerProcess> broker_;
  std::vector<std::unique_ptr<MqttAgent>> agents_;
};

TEST_F(MosquittoBrokerTest, AllowedApplicationsConnectPublishAndSubscribe) {
  MqttAgent& dash = Connected(kDash);
  MqttAgent& radio = Connected(kRadio);
  EXPECT_TRUE(Granted(dash.Subscribe("vehicle/speed")));
  EXPECT_TRUE(Granted(radio.Subscribe("vehicle/speed")));
  EXPECT_TRUE(Granted(dash.Subscribe("media/track")));

  ASSERT_TRUE(dash.Publish("vehicle/speed", "88"));
  EXPECT_TRUE(dash.WaitFor("vehicle/speed", "88"));
  EXPECT_TRUE(radio.WaitFor("vehicle/speed", "88"));
  ASSERT_TRUE(radio.Publish("media/track", "song"));
  EXPECT_TRUE(dash.WaitFor("media/track", "song"));

  EXPECT_EQ(dash.Unsubscribe("vehicle/speed"), 0);
  EXPECT_EQ(broker_->Count(kOutageMark), 0u);
}

TEST_F(MosquittoBrokerTest, ConnectionsAreRefusedUnlessTheManifestAllowsThem) {
  const struct {
    std::string what;
    std::string source;
    std::string broker;
  } cases[] = {
      {"an application whose manifest has no connect", kProbe, kBroker},
      {"an address plenar does not know", kNobody, kBroker},
      {"an IPv4 client", "127.0.0.1", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const int rc = Client(c.source, "", c.broker).Connect();
    EXPECT_NE(rc, 0) << c.what;
    EXPECT_NE(rc, -1) << c.what << ": the broker did not answer";
  }
  // The refusal of the IPv4 client is logged by the plugin; the others are plenar's answer.
  EXPECT_TRUE(broker_->WaitForLog("is not IPv6"));
  EXPECT_EQ(Client(kDash).Connect(), 0);
}

TEST_F(MosquittoBrokerTest, OtherApplicationIsRefusedWhereItsManifestSays) {
  MqttAgent& dash = Connected(kDash);
  MqttAgent& radio = Connected(kRadio);
  ASSERT_TRUE(Granted(dash.Subscribe("vehicle/speed")));

  for (const std::string filter : {"vehicle/gear", "#", "vehicle/+", "media/track"}) {
    EXPECT_EQ(radio.Subscribe(filter), kNotAuthorised) << filter;
  }
  ASSERT_TRUE(Granted(radio.Subscribe("vehicle/speed")));

  // radio may read the speed but not publish it: the broker acknowledges and drops the message.
  EXPECT_TRUE(radio.Publish("vehicle/speed", "fake"));
  ASSERT_TRUE(dash.Publish("vehicle/speed", "marker"));
  ASSERT_TRUE(dash.WaitFor("vehicle/speed", "marker"));
  EXPECT_TRUE(radio.WaitFor("vehicle/speed", "marker"));  // its subscription stayed
  EXPECT_FALSE(Contains(dash.Received(), {"vehicle/speed", "fake"}));
  EXPECT_FALSE(Contains(radio.Received(), {"vehicle/speed", "fake"}));

  // Ending a subscription grants nothing: allowed without a grant of its own.
  EXPECT_EQ(radio.Unsubscribe("vehicle/speed"), 0);
  constexpr int kNoSubscriptionExisted = 17;
  EXPECT_EQ(radio.Unsubscribe("never/subscribed"), kNoSubscriptionExisted);
  EXPECT_TRUE(radio.Connected());
}

TEST_F(MosquittoBrokerTest, GrantedTopicFiltersAndSharedSubscriptionsFollowMqtt) {
  MqttAgent& hub = Connected(kHub);
  const struct {
    std::string filter;
    bool granted;
  } subscriptions[] = {
      {"w/#", true},
      {"w/+/x", true},
      {"x/+/s", true},
      {"#", false},
      {"w2/#", false},
      {"x/#", false},
      {"$share/g2/t/ok", true},
      {"$share/g1/only/a", true},
      {"$share/g2/only/a", false},
      {"only/a", false},
  };
  for (const auto& c : subscriptions) {
    const int reason = hub.Subscribe(c.filter);
    EXPECT_EQ(Granted(reason), c.granted) << c.filter << ": reason " << reason;
    if (!c.granted) {
      EXPECT_EQ(reason, kNotAuthorised) << c.filter;
    }
  }
  // Deliveries to the granted filters: a concrete topic is allowed when a granted filter matches it.
  for (const std::string topic : {"w/a", "w/a/x", "x/a/s", "x/b/s", "t/ok"}) {
    ASSERT_TRUE(hub.Publish(topic, "m-" + topic));
    EXPECT_TRUE(hub.WaitFor(topic, "m-" + topic)) << topic;
  }
  // Not granted by any filter: acknowledged and dropped, as for a literal grant.
  ASSERT_TRUE(hub.Publish("x/a/b/s", "too-deep"));
  ASSERT_TRUE(hub.Publish("w/marker", "marker"));
  ASSERT_TRUE(hub.WaitFor("w/marker", "marker"));
  EXPECT_FALSE(Contains(hub.Received(), {"x/a/b/s", "too-deep"}));
  EXPECT_EQ(hub.Unsubscribe("w/#"), 0);
  EXPECT_TRUE(broker_->WaitForLog("denied subscribe to client"));
  EXPECT_EQ(broker_->Count(kOutageMark), 0u);
}

// plenar alive but not answering must not stall the broker: every question that times out leaves a
// connection plenar never accepts, and a blocking connect() on its full backlog would hold the broker's
// only thread for the whole outage.
TEST_F(MosquittoBrokerTest, AStoppedPlenarNeverStallsTheBroker) {
  constexpr int kTimeoutMs = 300;
  constexpr int kMarginMs = 400;
  ASSERT_EQ(broker_->Stop(), 0);
  StartBroker({{"timeout_ms", std::to_string(kTimeoutMs)}});
  MqttAgent& dash = Connected(kDash);
  ASSERT_EQ(dash.RawConnect(), 0);
  ASSERT_TRUE(Granted(dash.Subscribe("vehicle/speed")));

  ASSERT_TRUE(daemon_->Freeze());
  // Each published topic is new to the plugin, so each one would ask plenar.
  const std::pair<int, int> pings = dash.Pings(6, "vehicle/load");
  daemon_->Signal(SIGCONT);
  std::cout << "pings answered while plenar was stopped: " << pings.first << ", the slowest in "
            << pings.second << " ms (timeout_ms " << kTimeoutMs << ")\n";
  EXPECT_GT(pings.first, 0);
  EXPECT_GE(pings.second, 0) << "a ping went unanswered";
  EXPECT_LE(pings.second, kTimeoutMs + kMarginMs);
  EXPECT_TRUE(broker_->Running());

  // Back at once: the next attempt after the retry interval reaches plenar again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool connected = false;
  while (!connected && std::chrono::steady_clock::now() < deadline) {
    connected = Client(kRadio).Connect() == 0;
  }
  EXPECT_TRUE(connected);
  ASSERT_TRUE(dash.Publish("vehicle/speed", "back"));
  EXPECT_TRUE(dash.WaitFor("vehicle/speed", "back"));
  EXPECT_EQ(broker_->Count(kOutageMark), 1u);
  EXPECT_EQ(broker_->Count(kRecoveryMark), 1u);
}

// dash's grant "#" is a topic filter that matches every topic: its subscription to "#" receives them all.
TEST_F(MosquittoBrokerTest, AGrantOfEveryTopicReceivesEveryTopic) {
  MqttAgent& dash = Connected(kDash);
  MqttAgent& radio = Connected(kRadio);
  ASSERT_TRUE(Granted(dash.Subscribe("#")));

  ASSERT_TRUE(radio.Publish("media/track", "track-1"));
  ASSERT_TRUE(radio.Publish("media/cover", "cover-1"));
  ASSERT_TRUE(dash.Publish("vehicle/gear", "gear-3"));
  ASSERT_TRUE(dash.Publish("vehicle/speed", "speed-50"));
  ASSERT_TRUE(dash.WaitFor("vehicle/speed", "speed-50"));
  EXPECT_TRUE(dash.WaitFor("media/cover", "cover-1"));

  const std::vector<Message> received = dash.Received();
  EXPECT_TRUE(Contains(received, {"media/track", "track-1"}));
  EXPECT_TRUE(Contains(received, {"vehicle/gear", "gear-3"}));
  EXPECT_EQ(received.size(), 4u);
}

class MosquittoBrokerReloadTest : public MosquittoBrokerTest,
                                  public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    network_ = std::make_unique<TestNamespace>(std::vector<std::string>{kBroker, kDash, kRadio});
    ASSERT_EQ(network_->Error(), "");
    for (const App& app : {Dash(), Radio()}) PutApp(app);
    StartDaemon(false);
    if (HasFatalFailure()) return;
    StartBroker({{"cache", GetParam()}});
  }
};

TEST_P(MosquittoBrokerReloadTest, NextPublishFollowsTheReloadedManifest) {
  MqttAgent& dash = Connected(kDash);
  MqttAgent& radio = Connected(kRadio);
  ASSERT_TRUE(Granted(dash.Subscribe("vehicle/speed")));

  // Asked twice, so that a cached answer would be the one in the way.
  EXPECT_TRUE(radio.Publish("vehicle/speed", "before-1"));
  EXPECT_TRUE(radio.Publish("vehicle/speed", "before-2"));

  App granted = Radio();
  granted.uses.push_back({"mqtt#" + kService + "#vehicle/speed", {"publish", "subscribe"}});
  PutApp(granted, "2024-06-01T08:00:00");
  ASSERT_EQ(Reload(), 0);
  ASSERT_TRUE(radio.Publish("vehicle/speed", "after-grant"));
  ASSERT_TRUE(radio.Publish("vehicle/speed", "after-grant-2"));
  EXPECT_TRUE(dash.WaitFor("vehicle/speed", "after-grant-2"));

  PutApp(Radio(), "2024-07-01T08:00:00");
  ASSERT_EQ(Reload(), 0);
  EXPECT_TRUE(radio.Publish("vehicle/speed", "after-revoke"));
  ASSERT_TRUE(dash.Publish("vehicle/speed", "marker"));
  ASSERT_TRUE(dash.WaitFor("vehicle/speed", "marker"));

  const std::vector<Message> received = dash.Received();
  EXPECT_FALSE(Contains(received, {"vehicle/speed", "before-1"}));
  EXPECT_FALSE(Contains(received, {"vehicle/speed", "before-2"}));
  EXPECT_TRUE(Contains(received, {"vehicle/speed", "after-grant"}));
  EXPECT_FALSE(Contains(received, {"vehicle/speed", "after-revoke"}));
}

INSTANTIATE_TEST_SUITE_P(Cache, MosquittoBrokerReloadTest, ::testing::Values("true", "false"));

TEST_F(MosquittoBrokerTest, WithoutPlenarEverythingIsDeniedUntilItIsBack) {
  MqttAgent& dash = Connected(kDash);
  ASSERT_TRUE(Granted(dash.Subscribe("vehicle/speed")));
  ASSERT_TRUE(dash.Publish("vehicle/speed", "up"));
  ASSERT_TRUE(dash.WaitFor("vehicle/speed", "up"));

  ASSERT_EQ(StopDaemon(), 0);
  for (const std::string payload : {"down-1", "down-2", "down-3"}) {
    EXPECT_TRUE(dash.Publish("vehicle/speed", payload));
  }
  EXPECT_EQ(Client(kRadio).Connect(), kNotAuthorised);
  EXPECT_EQ(dash.Subscribe("media/track"), kNotAuthorised);
  EXPECT_EQ(Client(kDash).Connect(), kNotAuthorised);
  EXPECT_TRUE(broker_->Running());
  EXPECT_EQ(broker_->Count(kOutageMark), 1u) << "an outage is logged once, not per check";

  RestartDaemon();
  // The plugin tries again by itself; the first check after that succeeds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool connected = false;
  while (!connected && std::chrono::steady_clock::now() < deadline) {
    connected = Client(kRadio).Connect() == 0;
  }
  EXPECT_TRUE(connected);
  ASSERT_TRUE(dash.Publish("vehicle/speed", "back"));
  ASSERT_TRUE(dash.WaitFor("vehicle/speed", "back"));
  const std::vector<Message> received = dash.Received();
  for (const std::string payload : {"down-1", "down-2", "down-3"}) {
    EXPECT_FALSE(Contains(received, {"vehicle/speed", payload})) << payload;
  }
  EXPECT_EQ(broker_->Count(kOutageMark), 1u);
  EXPECT_EQ(broker_->Count(kRecoveryMark), 1u);
}

TEST_F(MosquittoBrokerTest, BadInputIsDeniedWithALogLineAndTheBrokerKeepsRunning) {
  MqttAgent& reader = Connected(kDash);
  ASSERT_TRUE(Granted(reader.Subscribe("#")));
  const std::string longTopic = "vehicle/" + std::string(2000, 'x');
  // The broker itself drops a client whose topic holds a control byte (a malformed packet): the plugin never
  // sees it, and its own refusal of control bytes is covered by the plugin's tests.
  const struct {
    std::string what;
    std::string topic;
    bool brokerDropsClient;
  } topics[] = {
      {"a quote", "vehicle/speed'", false},     {"a semicolon", "vehicle/speed;DROP", false},
      {"an over-long topic", longTopic, false}, {"a control byte", "vehicle/\x01speed", true},
      {"a tab", "vehicle/\tspeed", true},
  };
  int round = 0;
  for (const auto& c : topics) {
    SCOPED_TRACE(c.what);
    const std::size_t refusals = broker_->Count(kRefusedMark);
    MqttAgent& writer = Connected(kDash);
    EXPECT_EQ(writer.Publish(c.topic, "bad"), !c.brokerDropsClient);
    if (c.brokerDropsClient) {
      EXPECT_FALSE(writer.Connected());
    } else {
      EXPECT_EQ(writer.Subscribe(c.topic), kNotAuthorised);
      EXPECT_EQ(broker_->Count(kRefusedMark), refusals + 2) << "one log line for each refusal";
    }
    const std::string marker = "marker-" + std::to_string(++round);
    ASSERT_TRUE(reader.Publish("vehicle/speed", marker));
    ASSERT_TRUE(reader.WaitFor("vehicle/speed", marker));
    EXPECT_FALSE(Contains(reader.Received(), {c.topic, "bad"}));
  }

  for (const std::string id : {"dash'1", "dash;1"}) {
    const std::size_t refusals = broker_->Count(kRefusedMark);
    EXPECT_EQ(Client(kDash, id).Connect(), kNotAuthorised) << id;
    EXPECT_EQ(broker_->Count(kRefusedMark), refusals + 1) << id;
  }
  EXPECT_TRUE(broker_->Running());
  EXPECT_EQ(Client(kDash).Connect(), 0);
  EXPECT_TRUE(reader.Connected());
}

}  // namespace
}  // namespace mosquitto_it
