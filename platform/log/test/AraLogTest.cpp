#include "AraLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "ChildProcess.h"

namespace {

using ara::log::LogLevel;
using test_support::RunInChild;

TEST(AraLog, WritesOneLinePerRecordWithTimeIdsAndSeverity) {
  const auto result = RunInChild([] {
    unsetenv("BRIMOR_LOG_LEVEL");
    ara::log::InitLogging("DOZ", "desc", LogLevel::kInfo, ara::log::LogMode::kRemote, "");
    auto& logger = ara::log::CreateLogger("PLxx", "ctx");
    logger.WithLevel(LogLevel::kInfo) << "hello " << "world";
    logger.WithLevel(LogLevel::kDebug) << "suppressed";
  });
  EXPECT_TRUE(std::regex_match(
      result.stderr_text,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z DOZ PLxx info hello world\n)")))
      << result.stderr_text;
}

TEST(AraLog, EnvironmentOverridesTheThreshold) {
  const auto result = RunInChild([] {
    setenv("BRIMOR_LOG_LEVEL", "error", 1);
    ara::log::InitLogging("DOZ", "desc", LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
    auto& logger = ara::log::CreateLogger("NM", "ctx");
    logger.WithLevel(LogLevel::kWarn) << "not shown";
    logger.WithLevel(LogLevel::kError) << "shown";
  });
  EXPECT_EQ(result.stderr_text.find("not shown"), std::string::npos);
  EXPECT_NE(result.stderr_text.find("NM error shown"), std::string::npos) << result.stderr_text;
}

TEST(AraLog, ParsesEveryLevelWord) {
  const struct {
    const char* word;
    bool ok;
    LogLevel level;
  } cases[] = {{"off", true, LogLevel::kOff},    {"fatal", true, LogLevel::kFatal},
               {"error", true, LogLevel::kError}, {"warn", true, LogLevel::kWarn},
               {"info", true, LogLevel::kInfo},   {"debug", true, LogLevel::kDebug},
               {"verbose", true, LogLevel::kVerbose}, {"INFO", false, LogLevel::kOff},
               {"", false, LogLevel::kOff}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    LogLevel level = LogLevel::kOff;
    EXPECT_EQ(ara::log::ParseLogLevel(c.word, level), c.ok);
    if (c.ok) {
      EXPECT_EQ(level, c.level);
    }
  }
}

}  // namespace
