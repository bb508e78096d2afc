// The plugin's conversation with a real plenar process, without a broker: answers, the answer cache and its
// end at a change notification, outages (plenar stopped, plenar too slow) logged once each and recovered
// from, and refusals that never reach plenar.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "HandleRequest.h"
#include "Manifests.h"
#include "PlenarAuthority.h"
#include "PlenarProcess.h"
#include "UnixStreamClientConnector.h"

namespace mosquitto_plenar {
namespace {

using plenar_it::App;

const std::string kDash = "fd00:7::a";
const char* const kTopic = "vehicle/speed";

App Dash(bool mayPublish) {
  App dash{"dash", "cockpit.vehicle.example", {kDash}, {}, {{"mqtt#vehiclebus", {"connect"}}}};
  dash.uses.push_back({"mqtt#vehiclebus#vehicle/speed", {mayPublish ? "publish" : "subscribe"}});
  return dash;
}

// Waits until every thread of `pid` has stopped (SIGSTOP reaches the threads of a process one by one).
bool WaitUntilStopped(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    bool allStopped = true;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t end = line.rfind(')');
      allStopped &= end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
    }
    if (allStopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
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
      {BrokerCheck::kConnect, nullptr, true},         {BrokerCheck::kSubscribe, kTopic, true},
      {BrokerCheck::kDeliver, kTopic, true},          {BrokerCheck::kPublish, kTopic, false},
      {BrokerCheck::kUnsubscribe, kTopic, false},     {BrokerCheck::kSubscribe, "vehicle/gear", false},
      {BrokerCheck::kDeliver, "vehicle/gear", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority->IsAllowed(c.check, kDash.c_str(), "dash", c.topic), c.allowed)
        << Describe(c.check) << " " << (c.topic ? c.topic : "");
  }
  EXPECT_EQ(authority->Questions(), 7u);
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
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", kTopic));
    EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", kTopic));
  }
  EXPECT_EQ(authority->Questions(), 2u);
  EXPECT_EQ(authority->CacheHits(), 4u);

  PutDash(true, "2024-06-01T08:00:00");
  Reload();
  // The notification is on the plugin's connection by the time the reload is answered.
  EXPECT_TRUE(authority->IsAllowed(BrokerCheck::kPublish, kDash.c_str(), "dash", kTopic));
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kDeliver, kDash.c_str(), "dash", kTopic));
  EXPECT_EQ(authority->Questions(), 4u);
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
  daemons_.back()->Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntilStopped(daemons_.back()->Pid()));
  EXPECT_FALSE(authority->IsAllowed(BrokerCheck::kConnect, kDash.c_str(), "dash", nullptr));
  EXPECT_EQ(Logged(LogLevel::kWarning, "no answer in time"), 1u);
  daemons_.back()->Signal(SIGCONT);
  EXPECT_TRUE(WaitForAnswer(*authority, BrokerCheck::kConnect, nullptr, true));
  EXPECT_EQ(Logged(LogLevel::kWarning, "plenar cannot be asked"), 1u);
}

}  // namespace
}  // namespace mosquitto_plenar
