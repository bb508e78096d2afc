// The configuration file as the daemon meets it: a signed container below a temporary BRIMOR_ROOT, signed
// at run time with the development keys.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <vector>

#include "LogRecords.h"
#include "MoseSigner.h"
#include "PlenarConfigurator.h"
#include "PlenarConstants.h"
#include "TempDir.h"

namespace {

using mose_signer::MoseHeaderFields;
using mose_signer::MoseSigner;
using plenar::PlenarConfigurator;
using test_support::Error;
using test_support::Info;
using test_support::LogRecords;

using Records = std::vector<std::string>;

// The development key files are read from the source tree at run time.
const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";
// These records carry the sub-logger's name as prefix. The enforcement line, by contrast, appears
// only when the implementation was built, that is after validation passed.
const std::string kValidating = Info("PlenarConfigurator: Validating plenar configuration file.");
const std::string kSucceeded = Info("PlenarConfigurator: Validation succeeded.");
const std::string kFailed = Error("PlenarConfigurator: Validating plenar configuration file failed.");
const std::string kEnforcement = Info("brimor enforcement enabled");

// Holds every key the daemon reads, numbers both as numbers and as strings, and IPv6 addresses in
// non-canonical spelling to exercise formatting.
const std::string kPayload = R"({
  "domain": "vehicle.example",
  "capability-query-socket-name": "  MySock",
  "local-collection-path": "/data/manifests",
  "max-size-of-get-capabilities-response": 65536,
  "max-collection-message-size": "1048576",
  "udp-port": 30490,
  "tcp-port": 30491,
  "udp-multicast-sender-address": "fd00::1",
  "udp-multicast-sender-priority": 6,
  "udp-multicast-receiver-address": "::",
  "udp-multicast-group": "ff02::1:3",
  "provisioning-retry-interval": 200,
  "provisioning-client-priority": -3,
  "network-config": [
    {"network-interface": "eth0", "tcp-address": "fd00:0:0::1"},
    {"network-interface": "vlan.73", "tcp-address": "FD00:73::1"}
  ]
})";

// Whether `expected` occurs in `records` in this order, other records in between allowed.
bool InOrder(const Records& records, const Records& expected) {
  // Each wanted record is searched for after the previous match. For example, records A, X, B
  // contain A then B, but not B then A.
  auto next = records.begin();
  for (const std::string& wanted : expected) {
    next = std::find(next, records.end(), wanted);
    if (next == records.end()) {
      return false;
    }
    // Moving past the match keeps one record from satisfying two expected entries.
    ++next;
  }
  return true;
}

bool Contains(const Records& records, const std::string& record) {
  return std::find(records.begin(), records.end(), record) != records.end();
}

class PlenarConfiguratorTest : public ::testing::Test {
 protected:
  // The previous BRIMOR_ROOT is saved for TearDown, and the variable is pointed at this test's
  // temporary directory.
  void SetUp() override {
    const char* previous = getenv("BRIMOR_ROOT");
    hadRoot_ = previous != nullptr;
    previousRoot_ = hadRoot_ ? previous : "";
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    std::string error;
    // A key file that cannot be loaded stops the test, with the signer's error text in the
    // message.
    manifestSigner_ = MoseSigner::FromKeyFile(kKeyDir + "manifest.key.pem", &error);
    ASSERT_TRUE(manifestSigner_) << error;
    webappSigner_ = MoseSigner::FromKeyFile(kKeyDir + "webapp.key.pem", &error);
    ASSERT_TRUE(webappSigner_) << error;
  }
  // Restores or removes the variable so that later tests see the environment as it was.
  void TearDown() override {
    if (hadRoot_) {
      setenv("BRIMOR_ROOT", previousRoot_.c_str(), 1);
    } else {
      unsetenv("BRIMOR_ROOT");
    }
  }

  // The constant starts with '/', so it is appended to the root directly.
  std::string ConfigPath() const { return root_.Path() + plenar::PLENAR_CONFIGURATION_FILE; }
  void WriteConfig(const std::string& content) const {
    // Dropping the leading '/' makes the path relative to the temporary directory.
    root_.WriteFile(plenar::PLENAR_CONFIGURATION_FILE.substr(1), content);
  }
  // Defaults to the manifest kid and the URL-safe alphabet, with a fixed header timestamp.
  std::string Signed(const std::string& payload, const MoseSigner& signer,
                     const std::string& kid = plenar::MANIFEST_VERIFICATION_KID,
                     mose_signer::Alphabet alphabet = mose_signer::Alphabet::kUrlSafe) const {
    MoseHeaderFields fields;
    fields.kid = kid;
    fields.ts = "2024-05-01T12:00:00";
    return signer.Sign(payload, fields, alphabet);
  }

  test_support::TempDir root_;
  bool hadRoot_ = false;
  std::string previousRoot_;
  std::unique_ptr<MoseSigner> manifestSigner_;
  std::unique_ptr<MoseSigner> webappSigner_;
};

// One load case: the file content, whether loading succeeds, and records expected in order.
struct LoadCase {
  std::string name;
  std::string content;  // file content; "<none>" for no file, "<dir>" for a directory in its place
  bool loaded;
  Records log;  // records expected in this order (others may come between)
};

TEST_F(PlenarConfiguratorTest, LoadsOnlyFilesSignedWithTheManifestKey) {
  // A container built with the manifest key, whose payload the checks below expect to read back.
  const std::string good = Signed(kPayload, *manifestSigner_);
  const std::string other = Signed(R"({"domain":"other.example"})", *manifestSigner_);
  // The container is three '.'-separated parts. With good as H1.P1.S1 and other as H2.P2.S2, this
  // gives H1.P2.S1: the payload of another signed file under good's header and signature.
  std::string swappedPayload = good.substr(0, good.find('.')) +
                               other.substr(other.find('.'), other.rfind('.') - other.find('.')) +
                               good.substr(good.rfind('.'));
  // Built without Signed so that the header carries a cty of "none".
  MoseHeaderFields ctyNone;
  ctyNone.cty = "none";
  ctyNone.kid = plenar::MANIFEST_VERIFICATION_KID;
  const std::string notJson = Signed(R"({"domain": "vehicle.example")", *manifestSigner_);
  // The key is fixed, so any kid passes with the manifest key, and the web-application key fails
  // even with its own kid. The standard alphabet and a trailing line feed are accepted. The
  // non-JSON payload passes validation and then fails at parsing.
  const LoadCase cases[] = {
      {"signed with the manifest key", good, true, {kValidating, kSucceeded, kEnforcement}},
      {"standard alphabet",
       Signed(kPayload, *manifestSigner_, plenar::MANIFEST_VERIFICATION_KID,
              mose_signer::Alphabet::kStandard),
       true,
       {kSucceeded}},
      {"line feed after the container", good + "\n", true, {kSucceeded}},
      // The key is fixed; the header's key identifier is not consulted.
      {"manifest key, web-application kid",
       Signed(kPayload, *manifestSigner_, plenar::MANIFEST_VERIFICATION_WEBAPP_KID),
       true,
       {kSucceeded}},
      {"manifest key, no kid", Signed(kPayload, *manifestSigner_, ""), true, {kSucceeded}},
      {"web-application key and kid",
       Signed(kPayload, *webappSigner_, plenar::MANIFEST_VERIFICATION_WEBAPP_KID),
       false,
       {kValidating, kFailed}},
      {"web-application key, manifest kid", Signed(kPayload, *webappSigner_), false, {kFailed}},
      {"unsigned JSON", kPayload, false, {kValidating, kFailed}},
      {"payload of another signed file", swappedPayload, false, {kFailed}},
      {"header cty none", manifestSigner_->Sign(kPayload, ctyNone), false, {kFailed}},
      {"signature cut off", good.substr(0, good.rfind('.')), false, {kFailed}},
      {"empty file", "", false, {kValidating, kFailed}},
      {"no file", "<none>", false, {kValidating, kFailed}},
      {"directory in place of the file", "<dir>", false, {kValidating, kFailed}},
      {"signed payload that is not JSON",
       notJson,
       false,
       {kSucceeded, Error("JsonParser: Error parsing json string, jsmn error code -3"), kEnforcement}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case, so no file from an earlier case remains. TearDown still restores the
    // variable saved in SetUp.
    test_support::TempDir fresh;
    setenv("BRIMOR_ROOT", fresh.Path().c_str(), 1);
    if (c.content == "<dir>") {
      fresh.MakeDir(plenar::PLENAR_CONFIGURATION_FILE.substr(1));
    } else if (c.content != "<none>") {
      fresh.WriteFile(plenar::PLENAR_CONFIGURATION_FILE.substr(1), c.content);
    }

    // The default constructor reads the fixed location below the BRIMOR_ROOT just set.
    PlenarConfigurator config;
    EXPECT_EQ(config.WasLastGetSuccessful(), c.loaded);
    EXPECT_EQ(config.GetStringConfig("domain"), c.loaded ? "vehicle.example" : "");
    EXPECT_EQ(config.WasLastGetSuccessful(), c.loaded);
    EXPECT_EQ(config.GetUIntConfig("udp-port", plenar::PlenarConfiguratorIf::kMandatory),
              c.loaded ? 30490u : 0u);
    EXPECT_EQ(config.GetIntConfig("provisioning-client-priority"), c.loaded ? -3 : 0);
    EXPECT_EQ(config.GetNetworkIfConfig().size(), c.loaded ? 2u : 0u);
    // After a failed load the flag stays false whichever lookup came last.
    EXPECT_EQ(config.WasLastGetSuccessful(), c.loaded);

    // A second instance built inside LogRecords, so that the load's own records are captured.
    const Records log = LogRecords([] { PlenarConfigurator logged; });
    EXPECT_TRUE(InOrder(log, c.log)) << ::testing::PrintToString(log);
    // kFailed marks only a failed signature check. The non-JSON payload fails later, at parsing,
    // without it.
    EXPECT_EQ(Contains(log, kFailed), !c.loaded && c.content != notJson) << ::testing::PrintToString(log);
  }
}

// String values are returned verbatim, including leading spaces. A number written as a JSON string
// still converts, and addresses in the network list come back canonical and lower case.
TEST_F(PlenarConfiguratorTest, ReadsEveryKeyOfARealConfiguration) {
  WriteConfig(Signed(kPayload, *manifestSigner_));
  PlenarConfigurator config;
  ASSERT_TRUE(config.WasLastGetSuccessful());

  EXPECT_EQ(config.GetStringConfig("domain"), "vehicle.example");
  EXPECT_EQ(config.GetStringConfig("capability-query-socket-name"), "  MySock");
  EXPECT_EQ(config.GetStringConfig("local-collection-path"), "/data/manifests");
  EXPECT_EQ(config.GetStringConfig("udp-multicast-group"), "ff02::1:3");
  EXPECT_TRUE(config.WasLastGetSuccessful());
  EXPECT_EQ(config.GetStringConfig("udp-multicast-sender-address"), "fd00::1");
  EXPECT_EQ(config.GetStringConfig("udp-multicast-receiver-address"), "::");
  using plenar::PlenarConfiguratorIf;
  EXPECT_EQ(config.GetUIntConfig("max-size-of-get-capabilities-response", PlenarConfiguratorIf::kMandatory),
            65536u);
  EXPECT_EQ(config.GetUIntConfig("max-collection-message-size", PlenarConfiguratorIf::kMandatory), 1048576u);
  EXPECT_EQ(config.GetUIntConfig("tcp-port", PlenarConfiguratorIf::kMandatory), 30491u);
  EXPECT_EQ(config.GetUIntConfig("udp-multicast-sender-priority", PlenarConfiguratorIf::kOptional), 6u);
  EXPECT_EQ(config.GetUIntConfig("provisioning-retry-interval", PlenarConfiguratorIf::kMandatory), 200u);
  EXPECT_EQ(config.GetIntConfig("provisioning-client-priority"), -3);
  EXPECT_TRUE(config.WasLastGetSuccessful());

  const std::vector<std::pair<std::string, std::string>> expected = {{"eth0", "fd00::1"},
                                                                     {"vlan.73", "fd00:73::1"}};
  EXPECT_EQ(config.GetNetworkIfConfig(), expected);
  EXPECT_TRUE(config.WasLastGetSuccessful());

  // An optional key that is absent is silent and reported through the flag.
  EXPECT_EQ(config.GetUIntConfig("absent", PlenarConfiguratorIf::kOptional), 0u);
  EXPECT_FALSE(config.WasLastGetSuccessful());
  EXPECT_EQ(config.GetStringConfig("domain"), "vehicle.example");
  EXPECT_TRUE(config.WasLastGetSuccessful());
}

// A document without "domain" still loads, but the domain lookup fails. A missing network section
// yields no interfaces with the flag true, while an IPv4 address empties the list and sets the
// flag false.
TEST_F(PlenarConfiguratorTest, ConfigurationsThatMainRefuses) {
  // Without a domain, main stops; with a bad network element as well.
  WriteConfig(Signed(R"({"local-collection-path":"/data/manifests"})", *manifestSigner_));
  {
    PlenarConfigurator config;
    EXPECT_TRUE(config.WasLastGetSuccessful());
    EXPECT_EQ(config.GetStringConfig("domain"), "");
    EXPECT_FALSE(config.WasLastGetSuccessful());
    EXPECT_TRUE(config.GetNetworkIfConfig().empty());
    EXPECT_TRUE(config.WasLastGetSuccessful());  // no interfaces is a complete network section
  }
  WriteConfig(
      Signed(R"({"domain":"d","network-config":[{"network-interface":"eth0","tcp-address":"10.0.0.1"}]})",
             *manifestSigner_));
  {
    PlenarConfigurator config;
    EXPECT_EQ(config.GetStringConfig("domain"), "d");
    EXPECT_TRUE(config.GetNetworkIfConfig().empty());
    EXPECT_FALSE(config.WasLastGetSuccessful());
    // A fresh instance, so that the records of its network lookup are captured.
    EXPECT_TRUE(Contains(LogRecords([] { PlenarConfigurator().GetNetworkIfConfig(); }),
                         Error("Invalid IP address: 10.0.0.1")));
  }
}

// An explicit path is used as given. Nothing is written at the default location below root_, so
// the default constructor fails to load.
TEST_F(PlenarConfiguratorTest, ExplicitPathIsUsedAsGiven) {
  const std::string path =
      root_.WriteFile("elsewhere/plenar.mose", Signed(R"({"domain":"elsewhere"})", *manifestSigner_));
  PlenarConfigurator config(path);
  EXPECT_TRUE(config.WasLastGetSuccessful());
  EXPECT_EQ(config.GetStringConfig("domain"), "elsewhere");
  // The default location below BRIMOR_ROOT holds nothing.
  PlenarConfigurator fromDefault;
  EXPECT_FALSE(fromDefault.WasLastGetSuccessful());
}

// The same lookups through a PlenarConfiguratorIf pointer, where kOptional is mapped to the
// generic parameter type.
TEST_F(PlenarConfiguratorTest, UsableThroughTheInterface) {
  WriteConfig(Signed(kPayload, *manifestSigner_));
  const std::shared_ptr<plenar::PlenarConfiguratorIf> config = std::make_shared<PlenarConfigurator>();
  EXPECT_TRUE(config->WasLastGetSuccessful());
  EXPECT_EQ(config->GetStringConfig("domain"), "vehicle.example");
  EXPECT_EQ(config->GetUIntConfig("udp-port", plenar::PlenarConfiguratorIf::kOptional), 30490u);
}

}  // namespace
