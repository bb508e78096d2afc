/*
 * Tests the generic Configurator and PlenarConfiguratorImpl against fixed JSON documents, checking
 * each return value, the success flag and the exact log records. Each table runs its cases in
 * order on one shared instance, so a flag expectation also shows that the previous lookup's flag
 * does not carry over. For the logs, each case builds a fresh instance inside LogRecords, so only
 * that instance's construction and its single lookup are captured. Further tests cover unusable
 * documents, file input with reloads, an unknown input type and the network interface list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Configurator.h"
#include "LogRecords.h"
#include "PlenarConfiguratorImpl.h"
#include "TempDir.h"

namespace {

using configurator::Configurator;
using test_support::Error;
using test_support::Info;
using test_support::LogRecords;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Records = std::vector<std::string>;

// Every record that Configurator writes must begin with this prefix.
const std::string kPrefix = "Cfg: ";
// Mixes string and number tokens so that each lookup is checked on both spellings. For example
// "udp-port" is a string and "tcp-port" a number.
const std::string kDocument = R"({
  "domain": "vehicle.example",
  "capability-query-socket-name": "  MySock",
  "empty": "",
  "udp-port": "30490",
  "max-size-of-get-capabilities-response": 65536,
  "tcp-port": 70000,
  "neg": -1,
  "leading": "  42",
  "trailing": "12abc",
  "plus": "+7",
  "float": 1.9,
  "min": -2147483648,
  "big": 2147483648,
  "word": "abc",
  "obj": {"inner": 5},
  "flag": true
})";

// The expected text of a lookup, and whether the flag reports the key as found.
struct StringCase {
  std::string key;
  std::string value;
  bool found;
};

TEST(ConfiguratorLookups, GetStringConfig) {
  // "empty" follows "absent" and must report true, which separates an empty value from a missing
  // key. "inner" shows that a nested member is found by its bare name.
  const StringCase cases[] = {
      {"domain", "vehicle.example", true},
      {"absent", "", false},
      {"empty", "", true},
      {"capability-query-socket-name", "  MySock", true},
      {"udp-port", "30490", true},
      {"tcp-port", "70000", true},
      {"obj", R"({"inner": 5})", true},
      {"inner", "5", true},  // members are found at any depth
      {"domain", "vehicle.example", true},
  };
  Configurator config(Configurator::kJsonString, kDocument, kPrefix);
  ASSERT_TRUE(config.WasLastGetSuccessful());
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(config.GetStringConfig(c.key), c.value);
    EXPECT_EQ(config.WasLastGetSuccessful(), c.found);
    // A valid document logs nothing at construction, so the one info record comes from the lookup.
    // It is written even for an absent key, then with an empty value.
    EXPECT_THAT(
        LogRecords(
            [&] { Configurator(Configurator::kJsonString, kDocument, kPrefix).GetStringConfig(c.key); }),
        ElementsAre(Info(kPrefix + "String config is read: name = " + c.key + ", value = " + c.value)));
  }
}

// Input and expected outcome for one unsigned lookup, where log is the exact list of records.
struct NumberCase {
  std::string key;
  Configurator::ParameterType type;
  unsigned int value;
  bool success;
  Records log;
};

TEST(ConfiguratorLookups, GetUIntConfig) {
  // Builds the expected info record for a key that was read, with its converted value.
  auto read = [](const std::string& key, const std::string& value) {
    return Info(kPrefix + "UInt config is read: name = " + key + ", value = " + value);
  };
  // The expected error for a text that is not a non-negative int; the key is appended per case.
  const std::string invalid = "error " + kPrefix + "Invalid configuration parameter value for ";
  const auto kMandatory = Configurator::kMandatory;
  const auto kOptional = Configurator::kOptional;
  // Worked conversions: "  42" gives 42, "12abc" gives 12, "+7" gives 7 and 1.9 gives 1.
  // 2147483648 is above the int range and -1 is negative, so both fail. 70000 passes because only
  // the int range and the sign are checked. An empty value has its own message, and an absent key
  // is silent even when mandatory.
  const NumberCase cases[] = {
      {"udp-port", kMandatory, 30490, true, {read("udp-port", "30490")}},
      {"max-size-of-get-capabilities-response",
       kMandatory,
       65536,
       true,
       {read("max-size-of-get-capabilities-response", "65536")}},
      {"tcp-port", kOptional, 70000, true, {read("tcp-port", "70000")}},
      {"neg", kMandatory, 0, false, {invalid + "neg"}},
      {"neg", kOptional, 0, false, {}},
      {"min", kMandatory, 0, false, {invalid + "min"}},
      {"leading", kMandatory, 42, true, {read("leading", "42")}},
      {"trailing", kMandatory, 12, true, {read("trailing", "12")}},
      {"plus", kMandatory, 7, true, {read("plus", "7")}},
      {"float", kMandatory, 1, true, {read("float", "1")}},
      {"inner", kMandatory, 5, true, {read("inner", "5")}},
      {"word", kMandatory, 0, false, {invalid + "word"}},
      {"word", kOptional, 0, false, {}},
      {"big", kMandatory, 0, false, {invalid + "big"}},
      {"obj", kMandatory, 0, false, {invalid + "obj"}},
      {"flag", kMandatory, 0, false, {invalid + "flag"}},
      {"empty", kMandatory, 0, false, {Error(kPrefix + "Configuration parameter is empty: empty")}},
      {"empty", kOptional, 0, false, {}},
      {"absent", kMandatory, 0, false, {}},
      {"absent", kOptional, 0, false, {}},
  };
  Configurator config(Configurator::kJsonString, kDocument, kPrefix);
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.key + (c.type == kMandatory ? " mandatory" : " optional"));
    // The shared instance, so each flag check also covers a change from the previous case.
    EXPECT_EQ(config.GetUIntConfig(c.key, c.type), c.value);
    EXPECT_EQ(config.WasLastGetSuccessful(), c.success);
    // A fresh instance, so the records come from exactly this one lookup.
    EXPECT_THAT(LogRecords([&] {
                  Configurator(Configurator::kJsonString, kDocument, kPrefix).GetUIntConfig(c.key, c.type);
                }),
                ElementsAreArray(c.log));
  }
}

// Unlike GetUIntConfig, negatives down to -2147483648 are accepted. An empty value is reported
// with the general invalid-value message, not the empty-parameter one.
TEST(ConfiguratorLookups, GetIntConfig) {
  auto read = [](const std::string& key, const std::string& value) {
    return Info(kPrefix + "Int config is read: name = " + key + ", value = " + value);
  };
  // The error record for a text that is not an int, logged whatever the parameter type.
  auto invalid = [](const std::string& key) {
    return Error(kPrefix + "Invalid configuration parameter value for " + key);
  };
  const struct {
    std::string key;
    int value;
    bool success;
    Records log;
  } cases[] = {
      {"neg", -1, true, {read("neg", "-1")}},
      {"min", -2147483648, true, {read("min", "-2147483648")}},
      {"udp-port", 30490, true, {read("udp-port", "30490")}},
      {"leading", 42, true, {read("leading", "42")}},
      {"word", 0, false, {invalid("word")}},
      {"empty", 0, false, {invalid("empty")}},
      {"big", 0, false, {invalid("big")}},
      {"absent", 0, false, {}},
  };
  Configurator config(Configurator::kJsonString, kDocument, kPrefix);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(config.GetIntConfig(c.key), c.value);
    EXPECT_EQ(config.WasLastGetSuccessful(), c.success);
    EXPECT_THAT(
        LogRecords([&] { Configurator(Configurator::kJsonString, kDocument, kPrefix).GetIntConfig(c.key); }),
        ElementsAreArray(c.log));
  }
}

// An empty or blank document logs nothing, while a malformed one logs a single parser error with
// its jsmn code. Lookups afterwards return "" or 0, leave the flag false and add no records.
TEST(ConfiguratorDocument, UnusableDocumentsAnswerNothingAndLogNothing) {
  const struct {
    std::string name;
    std::string document;
    Records constructionLog;
  } cases[] = {
      {"empty", "", {}},
      {"blank", "  \n", {}},
      {"not closed",
       R"({"domain":"x")",
       {Error("JsonParser: Error parsing json string, jsmn error code -3")}},
      {"mismatched brackets",
       R"({"domain":"x"])",
       {Error("JsonParser: Error parsing json string, jsmn error code -2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configurator config(Configurator::kJsonString, c.document, kPrefix);
    // The flag is already false after construction.
    EXPECT_FALSE(config.WasLastGetSuccessful());
    EXPECT_EQ(config.GetStringConfig("domain"), "");
    EXPECT_EQ(config.GetUIntConfig("domain", Configurator::kMandatory), 0u);
    EXPECT_EQ(config.GetIntConfig("domain"), 0);
    // It stays false, because lookups on an unusable document leave the flag unchanged.
    EXPECT_FALSE(config.WasLastGetSuccessful());
    EXPECT_THAT(LogRecords([&] {
                  Configurator logged(Configurator::kJsonString, c.document, kPrefix);
                  logged.GetStringConfig("domain");
                  logged.GetUIntConfig("domain", Configurator::kMandatory);
                  logged.GetIntConfig("domain");
                }),
                ElementsAreArray(c.constructionLog));
  }
}

// Walks one instance through file input and a sequence of reloads. Each reload replaces the
// document, and a broken or missing file makes it unusable.
TEST(ConfiguratorDocument, FileInputAndReload) {
  test_support::TempDir dir;
  const std::string first = dir.WriteFile("first.json", R"({"domain":"first.example"})");
  const std::string second = dir.WriteFile("second.json", R"({"domain":"second.example","udp-port":5})");
  const std::string broken = dir.WriteFile("broken.json", R"({"domain":)");
  const std::string missing = dir.Path() + "/missing.json";

  Configurator config(Configurator::kJsonFile, first, kPrefix);
  EXPECT_TRUE(config.WasLastGetSuccessful());
  EXPECT_EQ(config.GetStringConfig("domain"), "first.example");

  config.ReloadConfigFile(second);
  EXPECT_TRUE(config.WasLastGetSuccessful());
  EXPECT_EQ(config.GetStringConfig("domain"), "second.example");
  // The number is read from the second file, so the reload replaced the whole document.
  EXPECT_EQ(config.GetUIntConfig("udp-port", Configurator::kMandatory), 5u);

  config.ReloadConfigFile(broken);
  EXPECT_FALSE(config.WasLastGetSuccessful());
  // The document is unusable after the broken file, so the lookup gives "" and the flag stays
  // false.
  EXPECT_EQ(config.GetStringConfig("domain"), "");

  config.ReloadConfigFile(missing);
  EXPECT_FALSE(config.WasLastGetSuccessful());
  // Reloading a missing file logs the prefixed info line, then the parser's unprefixed read error.
  EXPECT_THAT(LogRecords([&] {
                Configurator logged(Configurator::kJsonFile, first, kPrefix);
                logged.ReloadConfigFile(missing);
              }),
              ElementsAre(Info(kPrefix + "Reloading config file from " + missing),
                          Error("JsonParser: Error reading file " + missing)));

  // Construction from a missing file fails in the same way a reload does.
  Configurator fromMissing(Configurator::kJsonFile, missing, kPrefix);
  EXPECT_FALSE(fromMissing.WasLastGetSuccessful());
}

TEST(ConfiguratorDocument, UnknownInputTypeParsesNothing) {
  // 5 is not an enumerator; the error message prints the raw number.
  const auto unknown = static_cast<Configurator::InputType>(5);
  Configurator config(unknown, R"({"domain":"x"})", kPrefix);
  EXPECT_FALSE(config.WasLastGetSuccessful());
  EXPECT_EQ(config.GetStringConfig("domain"), "");
  EXPECT_THAT(LogRecords([&] { Configurator(unknown, R"({"domain":"x"})", kPrefix); }),
              ElementsAre(Error(kPrefix + "Unknown input type: 5")));
}

// The enforcement line comes first for both input types. Only file input adds the prefixed source
// path, and that file is still parsed.
TEST(PlenarConfiguratorImplConstruction, LogsEnforcementAndTheSourceFile) {
  test_support::TempDir dir;
  const std::string file = dir.WriteFile("plenar.json", R"({"domain":"d"})");
  EXPECT_THAT(
      LogRecords([&] { plenar::PlenarConfiguratorImpl(Configurator::kJsonString, R"({"domain":"d"})"); }),
      ElementsAre(Info("brimor enforcement enabled")));
  EXPECT_THAT(LogRecords([&] { plenar::PlenarConfiguratorImpl(Configurator::kJsonFile, file); }),
              ElementsAre(Info("brimor enforcement enabled"),
                          Info("PlenarConfigurator: Reading configuration file from " + file)));
  plenar::PlenarConfiguratorImpl impl(Configurator::kJsonFile, file);
  EXPECT_EQ(impl.GetStringConfig("domain"), "d");
}

// One network case: the document member, the expected pairs, the flag and the records after the
// enforcement line.
struct NetworkCase {
  std::string name;
  std::string member;  // text of the "network-config" member, or "" for none
  std::vector<std::pair<std::string, std::string>> interfaces;
  bool success;
  Records log;
};

TEST(PlenarConfiguratorImplNetwork, GetNetworkIfConfig) {
  // The count record is written only after a list was accepted.
  auto count = [](int n) {
    return Info("PlenarConfigurator: Number of network configuration pairs read: " + std::to_string(n));
  };
  // The interface name is always shown empty here, because these cases lack a usable name.
  auto incomplete = [](const std::string& address) {
    return Error(
        "PlenarConfigurator: Incomplete network configuration pair in plenar configuration: "
        "network-interface = , tcp-address = " +
        address);
  };
  // 23 characters are the longest name accepted, and 24 the shortest rejected.
  const std::string name23(23, 'n');
  const std::string name24(24, 'n');
  // An element that is a string, an empty string or an empty object has no "tcp-address". It
  // therefore fails on the address check before the name check. An object in place of a list
  // yields no elements, so the result is empty with the flag true.
  const NetworkCase cases[] = {
      {"no network-config member", "", {}, true, {count(0)}},
      {"empty list", R"("network-config":[])", {}, true, {count(0)}},
      {"two interfaces in canonical form",
       R"("network-config":[{"network-interface":"eth0","tcp-address":"FD00:0:0::1"},)"
       R"({"tcp-address":"fd01::2","network-interface":"eth1.5"}])",
       {{"eth0", "fd00::1"}, {"eth1.5", "fd01::2"}},
       true,
       {count(2)}},
      {"23-character name",
       R"("network-config":[{"network-interface":")" + name23 + R"(","tcp-address":"fd00::1"}])",
       {{name23, "fd00::1"}},
       true,
       {count(1)}},
      {"24-character name",
       R"("network-config":[{"network-interface":")" + name24 + R"(","tcp-address":"fd00::1"}])",
       {},
       false,
       {Error("Invalid Network Interface: " + name24)}},
      {"empty name",
       R"("network-config":[{"network-interface":"","tcp-address":"fd00:0::1"}])",
       {},
       false,
       {incomplete("fd00:0::1")}},
      {"name missing", R"("network-config":[{"tcp-address":"fd00::1"}])", {}, false, {incomplete("fd00::1")}},
      {"address missing",
       R"("network-config":[{"network-interface":"eth0"}])",
       {},
       false,
       {Error("Invalid IP address: ")}},
      {"address not IPv6",
       R"("network-config":[{"network-interface":"eth0","tcp-address":"10.0.0.1"}])",
       {},
       false,
       {Error("Invalid IP address: 10.0.0.1")}},
      {"address malformed",
       R"("network-config":[{"network-interface":"eth0","tcp-address":"fd00::zz"}])",
       {},
       false,
       {Error("Invalid IP address: fd00::zz")}},
      {"one bad element discards the list",
       R"("network-config":[{"network-interface":"eth0","tcp-address":"fd00::1"},)"
       R"({"network-interface":"eth1","tcp-address":"nope"}])",
       {},
       false,
       {Error("Invalid IP address: nope")}},
      {"element is a string", R"("network-config":["eth0"])", {}, false, {Error("Invalid IP address: ")}},
      {"element is an empty string", R"("network-config":[""])", {}, false, {Error("Invalid IP address: ")}},
      {"element is an empty object", R"("network-config":[{}])", {}, false, {Error("Invalid IP address: ")}},
      {"object instead of a list",
       R"("network-config":{"network-interface":"eth0","tcp-address":"fd00::1"})",
       {},
       true,
       {count(0)}},
  };
  for (const NetworkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // For example, an empty member gives {"domain":"d"} and the "empty list" case gives
    // {"domain":"d","network-config":[]}.
    const std::string document = R"({"domain":"d")" + (c.member.empty() ? "" : "," + c.member) + "}";
    plenar::PlenarConfiguratorImpl config(Configurator::kJsonString, document);
    EXPECT_EQ(config.GetNetworkIfConfig(), c.interfaces);
    EXPECT_EQ(config.WasLastGetSuccessful(), c.success);
    // A later lookup sets the flag again.
    EXPECT_EQ(config.GetStringConfig("domain"), "d");
    EXPECT_TRUE(config.WasLastGetSuccessful());
    EXPECT_THAT(LogRecords([&] {
                  plenar::PlenarConfiguratorImpl logged(Configurator::kJsonString, document);
                  logged.GetNetworkIfConfig();
                }),
                ElementsAreArray([&] {
                  // Construction always logs the enforcement line first, so it is put before the
                  // case's own records.
                  Records expected{Info("brimor enforcement enabled")};
                  expected.insert(expected.end(), c.log.begin(), c.log.end());
                  return expected;
                }()));
  }
}

// An empty document is unusable: no interfaces, and the flag is set false.
TEST(PlenarConfiguratorImplNetwork, UnusableDocumentGivesNoInterfaces) {
  plenar::PlenarConfiguratorImpl config(Configurator::kJsonString, "");
  EXPECT_TRUE(config.GetNetworkIfConfig().empty());
  EXPECT_FALSE(config.WasLastGetSuccessful());
}

}  // namespace
