/*
 * Checks the process-wide logger and the helpers that build its messages: what happens before
 * InitLogging, the context and threshold the first InitLogging sets, how BRIMOR_LOG_LEVEL
 * overrides that threshold, how IsEnabled answers for each level, and the text DOZLogEntry and
 * DOZSubLogger build. Logging cases run their body in a child process through LogInChild or
 * RunInChild and compare the child's captured stderr, so one case's initialisation never reaches
 * another. DOZLogEntry and DOZSubLogger cases only build strings and run in the test process
 * itself.
 */
#include "DOZLogging.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "ChildProcess.h"

namespace {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;
using test_support::RunInChild;

// Each case runs in a fresh process: the logger is process-wide and keeps its first context.
std::string LogInChild(const std::function<void()>& body) {
  return RunInChild([&] {
    // Cleared so that a level set in the environment of the test run cannot change which messages
    // the child prints.
    unsetenv("BRIMOR_LOG_LEVEL");
    body();
  }).stderr_text;
}

TEST(DOZLogging, MessagesBeforeInitAreDropped) {
  const std::string out = LogInChild([] {
    DOZLogging::LogError("too early");
    DOZLogging::InitLogging("PLxx");
    DOZLogging::LogError("in time");
  });
  // A message logged before InitLogging must not appear at all, even after initialisation has run.
  EXPECT_EQ(out.find("too early"), std::string::npos);
  // Each record reads DOZ, the context, the severity word and the message, separated by single
  // spaces.
  EXPECT_NE(out.find("DOZ PLxx error in time"), std::string::npos) << out;
}

TEST(DOZLogging, FirstContextStaysAndDefaultLevelIsDebug) {
  const std::string out = LogInChild([] {
    DOZLogging::InitLogging("PLxx");
    // A second context must not replace the first; the expectation on "other" below checks that
    // the name never appears.
    DOZLogging::CreateLogger("other");
    DOZLogging::LogDebug("debug shown");
    // With no level given to InitLogging and none in the environment the threshold is debug, so
    // verbose is left out.
    DOZLogging::LogVerbose("verbose hidden");
  });
  EXPECT_NE(out.find("PLxx debug debug shown"), std::string::npos) << out;
  EXPECT_EQ(out.find("other"), std::string::npos);
  EXPECT_EQ(out.find("verbose hidden"), std::string::npos);
}

TEST(DOZLogging, SeverityThresholdAndNulTermination) {
  const std::string out = LogInChild([] {
    DOZLogging::InitLogging("NM", doz_logging::kWarning);
    DOZLogging::LogInfo("info hidden");
    // The string is 8 bytes with a NUL at index 3; the expected record ends after "cut", so the
    // message stops at the first NUL.
    DOZLogging::LogWarning(std::string("cut\0tail", 8));
    // Fatal is more severe than the warning threshold, so it prints; the entry turns the number 7
    // into text.
    DOZLogging::LogFatal(DOZLogEntry("fatal ") << 7);
  });
  EXPECT_EQ(out.find("info hidden"), std::string::npos);
  EXPECT_NE(out.find("NM warn cut\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("tail"), std::string::npos);
  EXPECT_NE(out.find("NM fatal fatal 7\n"), std::string::npos) << out;
}

TEST(DOZLogging, IsEnabledFollowsTheThresholdInEffect) {
  using doz_logging::ECSCLogLevel;
  // Marks the rows where InitLogging is not called at all.
  constexpr ECSCLogLevel kNoInit = static_cast<ECSCLogLevel>(-1);
  // `enabled` has one digit per level, kOff to kVerbose.
  const struct {
    ECSCLogLevel init;
    const char* environment;
    const char* enabled;
  } cases[] = {{kNoInit, nullptr, "0000000"},
               {doz_logging::kWarning, nullptr, "0111000"},
               {doz_logging::kVerbose, nullptr, "0111111"},
               {doz_logging::kOff, nullptr, "0000000"},
               {doz_logging::kWarning, "debug", "0111110"},
               {doz_logging::kDebug, "off", "0000000"}};
  // The rows show that nothing is enabled without InitLogging or at kOff, that kWarning enables
  // the three levels after kOff, and that BRIMOR_LOG_LEVEL overrides the level passed to
  // InitLogging either way (warning raised to debug, debug lowered to off).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enabled);
    const std::string out = RunInChild([&] {
                              if (c.environment != nullptr) {
                                setenv("BRIMOR_LOG_LEVEL", c.environment, 1);
                              } else {
                                unsetenv("BRIMOR_LOG_LEVEL");
                              }
                              if (c.init != kNoInit) DOZLogging::InitLogging("PLxx", c.init);
                              std::string enabled;
                              for (int level = doz_logging::kOff; level <= doz_logging::kVerbose; ++level) {
                                enabled +=
                                    DOZLogging::IsEnabled(static_cast<ECSCLogLevel>(level)) ? '1' : '0';
                              }
                              // Only this string is written, so the child's whole stderr must
                              // equal the expected digits.
                              std::fputs(enabled.c_str(), stderr);
                            }).stderr_text;
    EXPECT_EQ(out, c.enabled);
  }
}

TEST(DOZLogEntry, FormatsNumbersAndHex) {
  DOZLogEntry entry;
  // An unsigned char prints as the number 65, not as a character; each width prints its full
  // value, including a negative long.
  entry << static_cast<unsigned char>(65) << " " << static_cast<unsigned short>(65535) << " " << 4294967295u
        << " " << -12 << " " << -9000000000L << " ";
  // insertAsHex returns the entry for chaining and writes lowercase with a 0x prefix and no
  // padding or separator, so 0 gives 0x0 and 171 gives 0xab, run together.
  entry.insertAsHex(0).insertAsHex(5).insertAsHex(171).insertAsHex(255);
  EXPECT_EQ(entry.Get(), "65 65535 4294967295 -12 -9000000000 0x00x50xab0xff");
  entry.Clear();
  EXPECT_EQ(entry.Get(), "");
  EXPECT_EQ(DOZLogEntry(std::string("moved")).Get(), "moved");
}

TEST(DOZSubLogger, PrefixesMessages) {
  DOZSubLogger logger("Name");
  // The default separator after the name is a colon and a space.
  EXPECT_EQ(logger.SubLog("x").Get(), "Name: x");
  EXPECT_EQ((logger.SubEntry() << "n=" << 3).Get(), "Name: n=3");
  EXPECT_EQ(DOZSubLogger("Name", "|").SubLog("x").Get(), "Name|x");
  // After SetContext the context replaces the name and is followed by one space, not by the
  // separator.
  logger.SetContext("Ctx");
  EXPECT_EQ(logger.SubLog("x").Get(), "Ctx x");
  // Without a name nothing is prefixed.
  EXPECT_EQ(DOZSubLogger().SubLog("x").Get(), "x");
}

}  // namespace
