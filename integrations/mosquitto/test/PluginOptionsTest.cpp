// The plugin's settings from the broker configuration.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "PluginOptions.h"

namespace mosquitto_plenar {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// The first parse passes only the required service, so every other field shows its default. The
// second parse reuses the same settings object and sets every option, which shows that retry_ms
// 60000 and counters_interval_s 0 are accepted values.
TEST(PluginOptionsTest, DefaultsAndEverySetting) {
  AuthorityOptions settings;
  std::string error;
  // ASSERT ends the test if parsing fails, and the streamed error shows the parser's own message.
  ASSERT_TRUE(ParsePluginOptions({{"service", "vehiclebus"}}, settings, error)) << error;
  EXPECT_EQ(settings.service, "vehiclebus");
  EXPECT_EQ(settings.socketPath, kDefaultQuerySocket);
  EXPECT_TRUE(settings.cache);
  EXPECT_EQ(settings.timeoutMs, 500);
  EXPECT_EQ(settings.retryMs, 500);
  EXPECT_EQ(settings.countersIntervalS, 600);

  // Keys are given without the plugin_opt_ prefix, although the parser's error for an unknown key
  // quotes it with the prefix.
  ASSERT_TRUE(ParsePluginOptions({{"service", "bus"},
                                  {"cache", "false"},
                                  {"timeout_ms", "250"},
                                  {"retry_ms", "60000"},
                                  {"socket", "/run/other/socket"},
                                  {"counters_interval_s", "0"}},
                                 settings, error))
      << error;
  EXPECT_FALSE(settings.cache);
  EXPECT_EQ(settings.timeoutMs, 250);
  EXPECT_EQ(settings.retryMs, 60000);
  EXPECT_EQ(settings.socketPath, "/run/other/socket");
  EXPECT_EQ(settings.countersIntervalS, 0);
}

// Every case must be refused, and its error must contain the reason text, which pins down which
// option the parser blames. The cases cover a missing or empty service, a service containing ';',
// a non-boolean cache, timeouts of 0 and 60001, a negative and an overflowing retry, a relative
// socket path, intervals of -1 and 86401, and a misspelled key.
TEST(PluginOptionsTest, RefusesWhatItCannotUse) {
  const struct {
    Options options;
    std::string reason;
  } cases[] = {
      {{}, "service"},
      {{{"service", ""}}, "service"},
      {{{"service", "bus;x"}}, "service"},
      {{{"service", "bus"}, {"cache", "yes"}}, "cache"},
      {{{"service", "bus"}, {"timeout_ms", "0"}}, "timeout_ms"},
      {{{"service", "bus"}, {"timeout_ms", "60001"}}, "timeout_ms"},
      {{{"service", "bus"}, {"retry_ms", "-5"}}, "retry_ms"},
      {{{"service", "bus"}, {"retry_ms", "99999999999999999999"}}, "retry_ms"},
      {{{"service", "bus"}, {"socket", "relative/path"}}, "socket"},
      {{{"service", "bus"}, {"counters_interval_s", "86401"}}, "counters_interval_s"},
      {{{"service", "bus"}, {"counters_interval_s", "-1"}}, "counters_interval_s"},
      {{{"service", "bus"}, {"sevrice", "bus"}}, "unknown option plugin_opt_sevrice"},
  };
  for (const auto& c : cases) {
    // Each case gets fresh settings and a fresh error, so text left by one case cannot satisfy the
    // next.
    AuthorityOptions settings;
    std::string error;
    EXPECT_FALSE(ParsePluginOptions(c.options, settings, error)) << c.reason;
    // The reason only has to be a substring of the error, so "service" matches any message that
    // names that option.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace mosquitto_plenar
