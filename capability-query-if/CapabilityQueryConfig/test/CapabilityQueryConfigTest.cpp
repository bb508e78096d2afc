/*
 * Tests CapabilityQueryConfig against real files in a temporary root. The fixture points
 * BRIMOR_ROOT at its TempDir so that the resolved path falls under it, and WriteIni writes the
 * file there. Each test then constructs a config, which reads at construction, and checks the
 * getters and the captured log lines. The table-driven tests rewrite the same file on every row
 * and use SCOPED_TRACE so that a failure names its row.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

#include "CapabilityQueryConfig.h"
#include "SocketTestSupport.h"
#include "TempDir.h"

namespace capability_query_if {
namespace {

// Relative, so that WriteFile places it below the temporary root, where the configuration path
// resolves once BRIMOR_ROOT is set.
const char* const kIniPath = "var/run/doz/config/capability-query-if/capability-query.ini";
const char* const kDefaultName = "PlnrCapabilityQueryIf";
// The split literals join into the exact text of the source message; tests append the kept value
// before counting.
const char* const kNameWarning =
    "CapabilityQueryConfig: Configuration parameter \"capability-query-socket-name\" not found, invalid or "
    "too "
    "long. Using default: ";
const char* const kSizeMissingWarning =
    "CapabilityQueryConfig: Configuration parameter \"capability-query-cache-size\" not found from INI file. "
    "Using default: ";
const char* const kSizeTooBigWarning =
    "CapabilityQueryConfig: Configuration parameter \"capability-query-cache-size\" is too big. Using "
    "maximum "
    "allowed value: 1000";
const char* const kSizeInvalidError =
    "CapabilityQueryConfig: Invalid configuration parameter value for capability-query-cache-size";

class CapabilityQueryConfigTest : public ::testing::Test {
 protected:
  // The overwrite flag 1 replaces any inherited BRIMOR_ROOT, so the config reads below the
  // temporary directory.
  void SetUp() override { setenv("BRIMOR_ROOT", root_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("BRIMOR_ROOT"); }

  void WriteIni(const std::string& content) { root_.WriteFile(kIniPath, content); }

  test_support::TempDir root_;
};

// With no file, LoadConfiguration returns before either Take method runs, so only the two info
// lines appear.
TEST_F(CapabilityQueryConfigTest, MissingFileGivesDefaultsSaidOnceWithoutAWarningPerKey) {
  // The capture must exist before the config because all reading happens in the constructor.
  socket_test::LogCapture log;
  const CapabilityQueryConfig config;
  EXPECT_EQ(kDefaultName, config.GetCapabilityQuerySocketName());
  EXPECT_EQ(100, config.GetCapabilityQueryCacheSize());
  const std::string path = root_.Path() + "/" + kIniPath;
  EXPECT_TRUE(log.Contains("CapabilityQueryConfig: Reading configuration file from " + path));
  EXPECT_TRUE(log.Contains("CapabilityQueryConfig: Configuration file " + path +
                           " doesn't exist, using default configuration"));
  EXPECT_EQ(0u, log.Count(kNameWarning));
  EXPECT_EQ(0u, log.Count(kSizeMissingWarning));
}

// The cache size 7 on every row shows that the size is still read when the name is rejected.
TEST_F(CapabilityQueryConfigTest, SocketNameIsTakenOnlyWhenValid) {
  const struct {
    const char* label;
    std::string value;
    bool taken;
  } kCases[] = {
      {"ordinary name", "MyQuerySocket", true},
      {"100 characters", std::string(100, 'n'), true},
      {"101 characters", std::string(101, 'n'), false},
      {"one character", "q", true},
      {"dot", "query.socket", false},
      {"slash", "run/socket", false},
      {"empty", "", false},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.label);
    WriteIni("capability-query-socket-name=" + testCase.value + "\ncapability-query-cache-size=7\n");
    socket_test::LogCapture log;
    const CapabilityQueryConfig config;
    EXPECT_EQ(testCase.taken ? testCase.value : kDefaultName, config.GetCapabilityQuerySocketName());
    // The default name follows the warning because each row builds a new config whose current name
    // is still the default.
    EXPECT_EQ(testCase.taken ? 0u : 1u, log.Count(std::string(kNameWarning) + kDefaultName));
    EXPECT_EQ(7, config.GetCapabilityQueryCacheSize());
  }
}

// The rows cover a value above the cap (clamped with a warning), non-numeric or out-of-int-range
// text (an error, keeping 100), accepted negative, zero, trailing-text and plus-signed numbers,
// and an empty value treated as missing.
TEST_F(CapabilityQueryConfigTest, CacheSizeIsCappedAndParsedFromItsLeadingNumber) {
  const struct {
    const char* value;
    int expected;
    const char* message;  // expected once, or null for none of the size messages
  } kCases[] = {
      {"1000", 1000, nullptr},
      {"1001", 1000, kSizeTooBigWarning},
      {"2147483647", 1000, kSizeTooBigWarning},
      {"letters", 100, kSizeInvalidError},
      {"-5", -5, nullptr},
      {"0", 0, nullptr},
      {"12abc", 12, nullptr},
      {"+40", 40, nullptr},
      {"99999999999", 100, kSizeInvalidError},
      {"-99999999999", 100, kSizeInvalidError},
      {"", 100, nullptr},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.value);
    // The "[client]" section line shows that keys written inside a section are still expected to
    // be found.
    WriteIni(std::string("[client]\ncapability-query-socket-name=Sock\ncapability-query-cache-size=") +
             testCase.value + "\n");
    socket_test::LogCapture log;
    const CapabilityQueryConfig config;
    EXPECT_EQ(testCase.expected, config.GetCapabilityQueryCacheSize());
    EXPECT_EQ("Sock", config.GetCapabilityQuerySocketName());
    for (const char* message : {kSizeTooBigWarning, kSizeInvalidError}) {
      // Compares pointers, which works because the table uses the same constants; a null row
      // matches neither, so both counts must be 0.
      EXPECT_EQ(message == testCase.message ? 1u : 0u, log.Count(message)) << message;
    }
    // An empty value counts as not set.
    EXPECT_EQ(*testCase.value == '\0' ? 1u : 0u, log.Count(std::string(kSizeMissingWarning) + "100"));
  }
}

// The warning on reload is expected to carry "First", the value kept, not the default.
TEST_F(CapabilityQueryConfigTest, ReloadingKeepsTheCurrentValuesForBadOnes) {
  WriteIni("capability-query-socket-name=First\ncapability-query-cache-size=5\n");
  CapabilityQueryConfig config;
  ASSERT_EQ("First", config.GetCapabilityQuerySocketName());
  ASSERT_EQ(5, config.GetCapabilityQueryCacheSize());

  WriteIni("capability-query-socket-name=bad.name\ncapability-query-cache-size=none\n");
  socket_test::LogCapture log;
  config.LoadConfiguration();
  EXPECT_EQ("First", config.GetCapabilityQuerySocketName());
  EXPECT_EQ(5, config.GetCapabilityQueryCacheSize());
  EXPECT_EQ(1u, log.Count(std::string(kNameWarning) + "First"));
  EXPECT_EQ(1u, log.Count(kSizeInvalidError));

  // A later valid file replaces both values, so one failed reload does not stick.
  WriteIni("capability-query-socket-name=Second\ncapability-query-cache-size=6\n");
  config.LoadConfiguration();
  EXPECT_EQ("Second", config.GetCapabilityQuerySocketName());
  EXPECT_EQ(6, config.GetCapabilityQueryCacheSize());
}

TEST_F(CapabilityQueryConfigTest, OtherKeysAndBlanksOfTheFileDoNotMatter) {
  // The comment line and the unrelated key are expected to have no effect on either value.
  WriteIni(
      "# client settings\nunrelated=1\n capability-query-socket-name = Spaced Name \n"
      "capability-query-cache-size = 250\ncapability-query-socket-name=Later\n");
  const CapabilityQueryConfig config;
  // Blanks are removed by the reader, and the first occurrence of a key wins.
  EXPECT_EQ("SpacedName", config.GetCapabilityQuerySocketName());
  EXPECT_EQ(250, config.GetCapabilityQueryCacheSize());
}

}  // namespace
}  // namespace capability_query_if
