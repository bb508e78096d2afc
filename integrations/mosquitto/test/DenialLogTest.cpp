// Denials in the broker's log: a few per client and window, what was held back said with the next one.
#include <gtest/gtest.h>
#include <string>

#include "CheckCounters.h"
#include "DenialLog.h"

namespace mosquitto_plenar {
namespace {

TEST(DenialLogTest, AFewLinesPerClientAndWindowThenTheCountOfTheRest) {
  DenialLog log;
  const auto start = DenialLog::Clock::time_point{} + std::chrono::hours(1);
  uint64_t heldBack = 99;
  for (std::size_t i = 0; i < DenialLog::kLinesPerWindow; ++i) {
    EXPECT_TRUE(log.ShouldLog("a", start, heldBack));
    EXPECT_EQ(heldBack, 0u);
  }
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(log.ShouldLog("a", start + std::chrono::seconds(1), heldBack));
  // Another client has a window of its own.
  EXPECT_TRUE(log.ShouldLog("b", start + std::chrono::seconds(1), heldBack));
  EXPECT_EQ(heldBack, 0u);
  EXPECT_FALSE(log.ShouldLog("a", start + DenialLog::kWindow - std::chrono::milliseconds(1), heldBack));
  ASSERT_TRUE(log.ShouldLog("a", start + DenialLog::kWindow, heldBack));
  EXPECT_EQ(heldBack, 8u);
  EXPECT_TRUE(log.ShouldLog("a", start + DenialLog::kWindow, heldBack));
  EXPECT_EQ(heldBack, 0u);
}

TEST(DenialLogTest, ManyClientsDoNotGrowWithoutBound) {
  DenialLog log;
  const auto start = DenialLog::Clock::time_point{} + std::chrono::hours(1);
  uint64_t heldBack = 0;
  for (std::size_t i = 0; i < 3 * DenialLog::kMaxClients; ++i) {
    EXPECT_TRUE(log.ShouldLog("client" + std::to_string(i), start, heldBack));
  }
  // Forgetting a client only ever lets a line through, never holds one back.
  EXPECT_TRUE(log.ShouldLog("client0", start, heldBack));
}

TEST(CheckCountersTest, CountsPerCheckAndAnswer) {
  CheckCounters counters;
  counters.Count(BrokerCheck::kPublish, true);
  counters.Count(BrokerCheck::kPublish, true);
  counters.Count(BrokerCheck::kPublish, false);
  counters.Count(BrokerCheck::kDeliver, false);
  EXPECT_EQ(counters.Allowed(BrokerCheck::kPublish), 2u);
  EXPECT_EQ(counters.Denied(BrokerCheck::kPublish), 1u);
  EXPECT_EQ(counters.Denied(BrokerCheck::kDeliver), 1u);
  EXPECT_EQ(counters.Allowed(BrokerCheck::kSubscribe), 0u);
  EXPECT_EQ(
      counters.Text(),
      "connect 0/0, publish 2/1, subscribe 0/0, unsubscribe 0/0, subscribe (delivery) 0/1 (allowed/denied)");
}

}  // namespace
}  // namespace mosquitto_plenar
