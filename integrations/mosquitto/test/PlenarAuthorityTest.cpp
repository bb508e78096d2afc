// The plugin's conversation with a real plenar process, without a broker: answers, the answer cache and its
// end at a change notification, outages (plenar stopped, plenar too slow) logged once each and recovered
// from, and refusals that never reach plenar.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "HandleRequest.h"
#include "Manifests.h"
#include "PlenarAuthority.h"
#include "PlenarProcess.h"
#include "TopicFilter.h"
#include "UnixStreamClientConnector.h"

namespace mosquitto_plenar {
namespace {

using plenar_it::App;

const std::string kDash = "fd00:7::a";
const std::string kHub = "fd00:7::e";
const char* const kTopic = "vehicle/speed";

App Dash(bool mayPublish) {
  App dash{"dash", "cockpit.vehicle.example", {kDash}, {}, {{"mqtt#vehiclebus", {"connect"}}}};
  dash.uses.push_back({"mqtt#vehiclebus#vehicle/speed", {mayPublish ? "publish" : "subscribe"}});
  return dash;
}

struct LogLine {
  LogLevel level;
  std::string text;
};

class PlenarAuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteConfig(plenar_it::ConfigJson());
    PutDash(false, "2024-05-01T10:00:00");
    StartPlenar();
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& daemon : daemons_) std::cerr << "---- plenar ----\n" << daemon->Log() << "----\n";
    for (const LogLine& line : log_) std::cerr << "plugin: " << line.text << "\n";
  }

  void PutDash(bool mayPublish, const std::string& ts) {
    root_.PutManifest("dash.mose", plenar_it::SignedManifest(Dash(mayPublish), ts));
  }

  // An application whose grants are MQTT topic filters.
  void PutHub() {
    const App hub{"hub",
                  "hub.vehicle.example",
                  {kHub},
                  {},
                  {{"mqtt#vehiclebus", {"connect"}},
                   {"mqtt#vehiclebus#w/#", {"subscribe"}},
                   {"mqtt#vehiclebus#x/+/s", {"publish"}},
                   {"mqtt#vehiclebus#t/ok", {"subscribe"}},
                   {"mqtt#vehiclebus#$share/g1/only/#", {"subscribe"}},
                   {"mqtt#vehiclebus#+/status", {"subscribe"}}}};
    root_.PutManifest("hub.mose", plenar_it::SignedManifest(hub, "2024-05-01T10:00:00"));
  }

  void StartPlenar() {
    daemons_.push_back(std::make_unique<plenar_it::PlenarProcess>(root_));
    ASSERT_TRUE(daemons_.back()->WaitUntilReady());
  }

  std::unique_ptr<PlenarAuthority> MakeAuthority(bool cache, int timeoutMs = 2000) {
    AuthorityOptions options;
    options.socketPath = plenar_it::kQuerySocket;
    options.service = "vehiclebus";
    options.cache = cache;
    options.timeoutMs = timeoutMs;
    options.retryMs = 50;
    return std::make_unique<PlenarAuthority>(options, [this](LogLevel level, const std::string& text) {
      log_.push_back({level, text});
    });
  }

  // Reloads the way an administrator does, over a connection of its own.
  void Reload() {
    capability_query_if::HandleRequest admin(
        std::make_shared<const capability_query_if::CapabilityQueryProtocol>(),
        std::make_shared<brimor_socket::UnixStreamClientConnector>(plenar_it::kQuerySocket, 30000, "Admin"));
    ASSERT_EQ(admin.ReloadManifests(), 1);
  }

  std::size_t Logged(LogLevel level, const std::string& text) const {
    std::size_t count = 0;
    for (const LogLine& line : log_)
      count += line.level == level && line.text.find(text) != std::string::npos;
    return count;
  }

  // Asks until the answer is `allowed` (the plugin waits its retry interval between attempts).
  bool WaitForAnswer(PlenarAuthority& authority, BrokerCheck check, const char* topic, bool allowed) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (authority.IsAllowed(check, kDash.c_str(), "dash", topic) != allowed) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  plenar_it::DaemonRoot root_;
  std::vector<std::unique_ptr<plenar_it::PlenarProcess>> daemons_;
  std::vector<LogLine> log_;
};

TEST_F(PlenarAuthorityTest, EachCheckIsAskedAsItsAction) {
  auto authority = MakeAuthority(false);
  const struct {
    BrokerCheck check;
    const char* topic;
    bool allowed;
  } cases[] = {
      {BrokerCheck::kConnect, nullptr, true},
      {BrokerCheck::kSubscribe, kTopic, true},
      {BrokerCheck::kDeliver, kTopic, true},
      {BrokerCheck::kPublish, kTopic, false},
      {BrokerCheck::kSubscribe, "vehicle/gear", false},
      {BrokerCheck::kDeliver, "vehicle/gear", false},
  };
  for (const auto& c : cases) {
    const uint64_t before = authority->Questions();
    EXPECT_EQ(authority->IsAllowed(c.check, kDash.c_str(), "dash", c.topic), c.allowed)
        << Describe(c.check) << " " << (c.topic ? c.topic : "");
    // An allowed check asks once; a denied one also asks about every filter that could cover its topic.
    const uint64_t expected = c.allowed || c.topic == nullptr ? 1 : 1 + CoveringFilters(c.topic).size();
    EXPECT_EQ(authority->Questions() - before, expected)
        << Describe(c.check) << " " << (c.topic ? c.topic : "");
  }
  // Ending a subscription grants nothing: allowed without asking, also where no grant names the topic.
  const uint64_t before = authority->Questions();
  EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kUnsubscribe, kDash.c_str(), "dash", kTopic));
  EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kUnsubscribe, kDash.c_str(), "dash", "vehicle/gear"));
  EXPECT_EQ(authority->Questions(), before);
  // An address is taken in any spelling; plenar knows no other.
  EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kConnect, "FD00:7:0::A", "dash", nullptr));
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kConnect, "fd00:7::b", "dash", nullptr));
}

TEST_F(PlenarAuthorityTest, RefusalsThatNeverReachPlenarAreLogged) {
  auto authority = MakeAuthority(true);
  const struct {
    const char* address;
    const char* clientId;
    const char* topic;
    std::string reason;
  } cases[] = {
      {"127.0.0.1", "dash", kTopic, "not IPv6"},
      {"::ffff:10.0.0.1", "dash", kTopic, "not IPv6"},
      {nullptr, "dash", kTopic, "not IPv6"},
      {kDash.c_str(), "dash'", kTopic, "client identifier contains ' or ;"},
      {kDash.c_str(), "da\nsh", kTopic, "client identifier contains a control byte"},
      {kDash.c_str(), "dash", "vehicle/speed;", "contains ' or ;"},
      {kDash.c_str(), "dash", "vehicle/\x1bspeed", "contains a control byte"},
      {kDash.c_str(), "dash", "vehicle/caf\xe9", "is not UTF-8"},
      {kDash.c_str(), "d\xc3", kTopic, "client identifier is not UTF-8"},
  };
  for (const auto& c : cases) {
    const std::size_t before = Logged(LogLevel::kWarning, c.reason);
    EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kSubscribe, c.address, c.clientId, c.topic)) << c.reason;
    EXPECT_EQ(Logged(LogLevel::kWarning, c.reason), before + 1) << c.reason;
  }
  const std::string longTopic(kMaxTextLength + 1, 't');
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", longTopic.c_str()));
  EXPECT_EQ(Logged(LogLevel::kWarning, "longer than"), 1u);
  EXPECT_EQ(authority->Questions(), 0u);
}

TEST_F(PlenarAuthorityTest, CachedAnswersLastUntilTheChangeNotification) {
  auto authority = MakeAuthority(true);
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", kTopic));
  EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", kTopic));
  uint64_t asked = authority->Questions();
  EXPECT_EQ(asked, 2 + CoveringFilters(kTopic).size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", kTopic));
    EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", kTopic));
  }
  EXPECT_EQ(authority->Questions(), asked);
  EXPECT_GE(authority->CacheHits(), 6u);

  PutDash(true, "2024-06-01T08:00:00");
  Reload();
  // The notification is on the plugin's connection by the time the reload is answered, and a check that
  // was not answered yes before looks for it first.
  EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", kTopic));
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", kTopic));
  asked += 2 + CoveringFilters(kTopic).size();
  EXPECT_EQ(authority->Questions(), asked);

  // A yes taken back: a repeated yes looks at the latest once the look interval has passed.
  EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", kTopic));
  PutDash(false, "2024-07-01T08:00:00");
  Reload();
  std::this_thread::sleep_for(PlenarAuthority::kLookInterval);
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", kTopic));
  EXPECT_EQ(authority->Questions(), asked + 1 + CoveringFilters(kTopic).size());
}

TEST_F(PlenarAuthorityTest, WithoutTheCacheEveryCheckIsAsked) {
  auto authority = MakeAuthority(false);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", kTopic));
  }
  EXPECT_EQ(authority->Questions(), 5u);
  EXPECT_EQ(authority->CacheHits(), 0u);
  PutDash(true, "2024-06-01T08:00:00");
  Reload();
  EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", kTopic));
}

TEST_F(PlenarAuthorityTest, EachOutageIsLoggedOnceAndEndsByItself) {
  auto authority = MakeAuthority(true);
  ASSERT_TRUE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", kTopic));
  for (int outage = 1; outage <= 2; ++outage) {
    SCOPED_TRACE("outage " + std::to_string(outage));
    ASSERT_EQ(daemons_.back()->Terminate(), 0);
    for (int i = 0; i < 50; ++i) {
      EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", kTopic));
    }
    EXPECT_TRUE(authority->InOutage());
    EXPECT_EQ(Logged(LogLevel::kWarning, "plenar cannot be asked"), static_cast<std::size_t>(outage));
    StartPlenar();
    EXPECT_TRUE(WaitForAnswer(*authority, BrokerCheck::kDeliver, kTopic, true));
    EXPECT_FALSE(authority->InOutage());
    EXPECT_EQ(Logged(LogLevel::kNotice, "plenar answers again"), static_cast<std::size_t>(outage));
  }
}

TEST_F(PlenarAuthorityTest, AnAnswerThatComesLateIsADenial) {
  auto authority = MakeAuthority(false, 200);
  ASSERT_TRUE(authority->IsAllowed(BrokerCheck::kConnect, kDash.c_str(), "dash", nullptr));
  ASSERT_TRUE(daemons_.back()->Freeze());
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kConnect, kDash.c_str(), "dash", nullptr));
  EXPECT_EQ(Logged(LogLevel::kWarning, "no answer in time"), 1u);
  daemons_.back()->Signal(SIGCONT);
  EXPECT_TRUE(WaitForAnswer(*authority, BrokerCheck::kConnect, nullptr, true));
  EXPECT_EQ(Logged(LogLevel::kWarning, "plenar cannot be asked"), 1u);
}

TEST_F(PlenarAuthorityTest, TopicFiltersInGrantsFollowMqtt) {
  PutHub();
  Reload();
  const struct {
    BrokerCheck check;
    const char* topic;
    bool allowed;
  } cases[] = {
      {BrokerCheck::kSubscribe, "w/#", true},    // the grant itself, asked literally
      {BrokerCheck::kSubscribe, "w/+/x", true},  // w/# covers it
      {BrokerCheck::kSubscribe, "w", true},      // w/# matches its parent level
      {BrokerCheck::kDeliver, "w/a", true},      // delivery of a concrete topic
      {BrokerCheck::kDeliver, "w/a/b/c", true},
      {BrokerCheck::kDeliver, "w//", true},   // empty levels
      {BrokerCheck::kSubscribe, "#", false},  // wider than the grant
      {BrokerCheck::kDeliver, "wx/a", false},
      {BrokerCheck::kPublish, "w/a", false},      // another action
      {BrokerCheck::kPublish, "x/a/s", true},     // x/+/s
      {BrokerCheck::kPublish, "x//s", true},      // '+' matches an empty level
      {BrokerCheck::kPublish, "x/a/b/s", false},  // '+' is one level
      {BrokerCheck::kPublish, "x/s", false},
      {BrokerCheck::kSubscribe, "x/+/s", false},  // granted for publish only
      {BrokerCheck::kSubscribe, "a/status", true},
      {BrokerCheck::kSubscribe, "+/status", true},
      {BrokerCheck::kDeliver, "$SYS/status", false},      // no leading wildcard matches a '$' topic
      {BrokerCheck::kSubscribe, "$share/g1/t/ok", true},  // the filter after the group counts
      {BrokerCheck::kSubscribe, "$share/g2/t/ok", true},
      {BrokerCheck::kSubscribe, "$share/g1/w/+", true},
      {BrokerCheck::kSubscribe, "$share/g1/only/a", true},  // a grant naming the group
      {BrokerCheck::kSubscribe, "$share/g2/only/a", false},
      {BrokerCheck::kSubscribe, "only/a", false},
      {BrokerCheck::kSubscribe, "$share/g1/t/no", false},
      {BrokerCheck::kUnsubscribe, "never/granted", true},
  };
  for (const bool cache : {false, true}) {
    auto authority = MakeAuthority(cache);
    for (int round = 0; round < (cache ? 2 : 1); ++round) {
      for (const auto& c : cases) {
        EXPECT_EQ(authority->IsAllowed(c.check, kHub.c_str(), "hub", c.topic), c.allowed)
            << Describe(c.check) << " " << c.topic << (cache ? " (cache on)" : "") << " round " << round;
      }
    }
    // dash holds no filter: the same texts give it nothing.
    EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", "w/a"));
  }
  EXPECT_EQ(Logged(LogLevel::kWarning, "plenar cannot be asked"), 0u);
}

// A check answered yes is kept as the broker stated it and answered from there next time. Every check of
// a grid (known and unknown addresses in several spellings, refused texts, literal topics, filters, shared
// subscriptions) is made twice in a random order, the manifests change, and again twice: the plugin with
// its cache must answer, count and log exactly as the one that asks plenar every time. The seed is
// printed so that a failure replays.
TEST_F(PlenarAuthorityTest, KeptAnswersAgreeWithAskingEachTime) {
  PutHub();
  Reload();
  const BrokerCheck checks[] = {BrokerCheck::kConnect, BrokerCheck::kPublish, BrokerCheck::kSubscribe,
                                BrokerCheck::kUnsubscribe, BrokerCheck::kDeliver};
  const char* const addresses[] = {kDash.c_str(), "FD00:7:0::A", kHub.c_str(), "fd00:7::b", "127.0.0.1"};
  const char* const clientIds[] = {"dash", "", nullptr, "da'sh"};
  const char* const topics[] = {nullptr, "",      kTopic,           "vehicle/gear",     "w/a",
                                "w/#",   "x/a/s", "$share/g1/t/ok", "$share/g2/only/a", "vehicle/caf\xe9"};
  struct Check {
    BrokerCheck check;
    const char* address;
    const char* clientId;
    const char* topic;
  };
  std::vector<Check> grid;
  for (const BrokerCheck check : checks)
    for (const char* address : addresses)
      for (const char* clientId : clientIds)
        for (const char* topic : topics) grid.push_back({check, address, clientId, topic});

  std::vector<LogLine> logs[2];
  std::unique_ptr<PlenarAuthority> authorities[2];  // [0] asks every time, [1] keeps answers
  for (const bool cache : {false, true}) {
    AuthorityOptions options;
    options.socketPath = plenar_it::kQuerySocket;
    options.service = "vehiclebus";
    options.cache = cache;
    options.timeoutMs = 5000;
    std::vector<LogLine>& log = logs[cache];
    authorities[cache] =
        std::make_unique<PlenarAuthority>(options, [&log](LogLevel level, const std::string& text) {
          log.push_back({level, text});
        });
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  uint64_t answered = 0;  // checks that plenar answered (not refused before asking, not unsubscribing)
  for (int pass = 0; pass < 4; ++pass) {
    if (pass == 2) {
      // dash may now publish its topic and no longer receive it: every answer kept so far is void.
      PutDash(true, "2024-06-01T08:00:00");
      Reload();
      // Until then a repeated yes may be answered without looking for the notification.
      std::this_thread::sleep_for(PlenarAuthority::kLookInterval);
    }
    std::shuffle(grid.begin(), grid.end(), random);
    for (const Check& c : grid) {
      const uint64_t before = authorities[0]->Questions();
      const bool asked = authorities[0]->IsAllowed(c.check, c.address, c.clientId, c.topic);
      answered += authorities[0]->Questions() > before;
      EXPECT_EQ(authorities[1]->IsAllowed(c.check, c.address, c.clientId, c.topic), asked)
          << "pass " << pass << ": " << Describe(c.check) << " by " << (c.address ? c.address : "(null)")
          << " \"" << (c.clientId ? Printable(c.clientId) : "(null)") << "\" of "
          << (c.topic ? Printable(c.topic) : "(null)");
    }
  }
  for (const BrokerCheck check : checks) {
    EXPECT_EQ(authorities[1]->Counters().Allowed(check), authorities[0]->Counters().Allowed(check))
        << Describe(check);
    EXPECT_EQ(authorities[1]->Counters().Denied(check), authorities[0]->Counters().Denied(check))
        << Describe(check);
  }
  ASSERT_EQ(logs[1].size(), logs[0].size());
  for (std::size_t i = 0; i < logs[0].size(); ++i) {
    EXPECT_EQ(logs[1][i].level, logs[0][i].level) << logs[0][i].text;
    EXPECT_EQ(logs[1][i].text, logs[0][i].text);
  }
  // The cache did its part: most checks that plenar answers came from it.
  EXPECT_GT(authorities[1]->CacheHits() * 2, answered);
  EXPECT_LT(authorities[1]->Questions() * 2, authorities[0]->Questions());
}

TEST_F(PlenarAuthorityTest, DenialsAreLoggedAtNoticeAFewPerClientAtATime) {
  auto authority = MakeAuthority(true);
  for (int i = 0; i < 20; ++i) {
    const std::string topic = "denied/" + std::to_string(i);
    EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", topic.c_str()));
  }
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kConnect, "fd00:7::b", "other", nullptr));
  EXPECT_EQ(Logged(LogLevel::kNotice, "denied publish to client \"dash\" at " + kDash + ": \"denied/0\""),
            1u);
  EXPECT_EQ(Logged(LogLevel::kNotice, "denied publish to client \"dash\""), DenialLog::kLinesPerWindow);
  EXPECT_EQ(Logged(LogLevel::kNotice, "denied connect to client \"other\" at fd00:7::b"), 1u);
  EXPECT_EQ(authority->Counters().Denied(BrokerCheck::kPublish), 20u);
  EXPECT_EQ(authority->Counters().Denied(BrokerCheck::kConnect), 1u);
  authority->LogCounters();
  EXPECT_EQ(Logged(LogLevel::kNotice, "publish 0/20"), 1u);
}

// plenar alive but not answering: each question that times out leaves a connection plenar never accepts,
// and once its backlog is full a blocking connect() would hold the caller for as long as plenar is stopped.
TEST_F(PlenarAuthorityTest, AStoppedPlenarNeverHoldsACheckLongerThanTheTimeOut) {
  constexpr int kTimeoutMs = 200;
  auto authority = MakeAuthority(true, kTimeoutMs);
  ASSERT_TRUE(authority->IsAllowed(BrokerCheck::kConnect, kDash.c_str(), "dash", nullptr));
  ASSERT_TRUE(daemons_.back()->Freeze());
  std::chrono::steady_clock::duration longest{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int checks = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string topic = "vehicle/" + std::to_string(checks++);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", topic.c_str()));
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  daemons_.back()->Signal(SIGCONT);
  const auto longestMs = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
  std::cout << "longest check while plenar was stopped: " << longestMs << " ms (time-out " << kTimeoutMs
            << " ms, " << checks << " checks)\n";
  EXPECT_LE(longestMs, kTimeoutMs + 250);
  EXPECT_TRUE(WaitForAnswer(*authority, BrokerCheck::kConnect, nullptr, true));
  EXPECT_EQ(Logged(LogLevel::kWarning, "plenar cannot be asked"), 1u);
}

}  // namespace
}  // namespace mosquitto_plenar
