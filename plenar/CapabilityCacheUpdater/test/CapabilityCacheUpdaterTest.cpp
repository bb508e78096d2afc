// The updater on real signed manifests (signed at run time with the development manifest key, checked with
// the built-in key, payload parsed) and a real capability cache.
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <vector>

#include "CapabilityCache.h"
#include "CapabilityCacheUpdater.h"
#include "DOZLogging.h"
#include "ManifestHelpers.h"
#include "ManifestInfo.h"
#include "MoseParser.h"
#include "MoseSigner.h"
#include "PlenarConstants.h"
#include "SqliteUtils.h"

namespace {

using plenar::CapabilityCacheUpdater;
using plenar::ManifestInfo;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Signing key for the test containers; Signed verifies them against the built-in key map, so the
// two must belong together for verification to pass.
const std::string kKeyFile = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/manifest.key.pem";

// The cache with a look at its tables and a way to make its inserts fail.
class InspectableCache : public plenar::CapabilityCache {
 public:
  // Until InitializeInMemoryDb is called this cache has no database, which
  // RemovalFailureIsADatabaseError uses to make every cache call fail.
  InspectableCache() : CapabilityCache(nullptr) {}  // nothing is saved or loaded here

  std::vector<std::string> Rows(const std::string& sql) const {
    std::vector<std::string> rows;
    sqlite_utils::GetSqlRowStrings(GetDatabase(), sql, rows);
    return rows;
  }
  int Count(const std::string& table) const {
    // table is spliced into the SQL text, so only the fixed table names of these tests are passed.
    return sqlite_utils::GetSqlRowCount(GetDatabase(), "SELECT COUNT(*) FROM " + table + ";");
  }
  // Every later insert into `table` fails, as on a full or broken database.
  bool BreakInserts(const std::string& table) const {
    // The trigger is always named broken, so it can be created only once per database; each test
    // loop reinitialises the database before calling this. Its RAISE message 'disk full' is what
    // the failure test finds in the log.
    return sqlite_utils::ExecuteSqlStatement(
        GetDatabase(),
        "CREATE TRIGGER broken BEFORE INSERT ON " + table + " BEGIN SELECT RAISE(ABORT, 'disk full'); END;",
        nullptr, nullptr);
  }
};

// A manifest payload: the application part and the raw JSON of the two capability arrays.
std::string Payload(const std::string& application, const std::string& services, const std::string& actions) {
  // The arrays are spliced in raw, so each test decides exactly which entries appear, with "[]"
  // for none.
  return "{" + application + R"(,"ServerCapabilities":)" + services + R"(,"ClientCapabilities":)" + actions +
         "}";
}

// A mixed-case domain and non-short addresses; the first test shows them stored as app.example,
// fd00::10 and fd00::11.
const std::string kNavi = R"("Name":"Navi","DomainName":"App.Example","IPv6":["fd00:0::10","FD00::11"])";
// The port is given once as a number and once as a string, the security words in different case;
// both are accepted and stored as levels 1 and 2, and Map:Tiles as map:tiles.
const std::string kTwoServices =
    R"([{"Name":"route","Protocol":"someip","Port":30501,"Security":"authentic"},)"
    R"({"Name":"Map:Tiles","Protocol":"tcp","Port":"443","Security":"Confidential"}])";
// The key is protocol#service#resource; it becomes one ClientCapabilities row with the actions
// stored as ,subscribe,publish,.
const std::string kOneAction = R"([{"mqtt#traffic#eu/speed":["subscribe","publish"]}])";

class CapabilityCacheUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("BRIMOR_LOG_LEVEL");
    doz_logging::DOZLogging::InitLogging("PLTS", doz_logging::kVerbose);
    // Each test starts on an empty in-memory database; tests that loop over cases call this again
    // per case.
    ASSERT_TRUE(cache_->InitializeInMemoryDb());
  }

  // The manifest as the collection processing holds it: signed container, verified, payload parsed.
  // `fqn` is the name the collection knows it by; empty takes the payload's.
  static ManifestInfo Signed(const std::string& payload, const std::string& fqn = "") {
    // An empty container means signing failed, hence the check; verification then uses the
    // built-in key, as the collection processing does.
    const std::string container =
        mose_signer::SignPayload(payload, kKeyFile, plenar::MANIFEST_VERIFICATION_KID, "2024-05-01T12:00:00");
    EXPECT_FALSE(container.empty());
    EXPECT_TRUE(mose_parser::MoseParser::ValidateHeaderAndSignature(
        plenar::MANIFEST_VERIFICATION_KEY_MAP.at(plenar::MANIFEST_VERIFICATION_KID), container));
    auto parser = std::make_shared<plenar::ManifestParser>(mose_parser::MoseParser::GetPayload(container));
    // ManifestInfo is built as {fqn, container, parser}; by default the FQN comes from the
    // payload, for kNavi navi.app.example.
    return {fqn.empty() ? plenar::ReadManifestFqn(*parser) : fqn, container, parser};
  }

  // Each publishes its writes to the questions, as the end of a collection processing does.
  int Add(const ManifestInfo& manifest, bool update = false) {
    // A fresh updater per call, as the collection processing makes one per manifest; only the
    // cache is shared, through cache_.
    const int result = CapabilityCacheUpdater(cache_).AddApplicationCapabilities(manifest, update);
    // Refreshed even after a failed add, so the questions in the failure tests see exactly what
    // stayed in the tables.
    cache_->RefreshDecisionIndex();
    return result;
  }
  int Update(const ManifestInfo& manifest) {
    const int result = CapabilityCacheUpdater(cache_).UpdateApplicationCapabilities(manifest);
    cache_->RefreshDecisionIndex();
    return result;
  }

  // Order is Applications, Domains, ServerCapabilities, ClientCapabilities; the tests compare
  // against vectors in that order.
  std::vector<int> Counts() const {
    return {cache_->Count("Applications"), cache_->Count("Domains"), cache_->Count("ServerCapabilities"),
            cache_->Count("ClientCapabilities")};
  }
  std::vector<std::string> Servers() const {
    // Ordered by port, so the tcp 443 row comes before someip 30501; the last column is the stored
    // numeric security level.
    return cache_->Rows(
        "SELECT Fqn || ' ' || Protocol || ' ' || ServiceName || ' ' || Port || ' ' || SecurityLevel FROM "
        "ServerCapabilities INNER JOIN Applications ON Id = ApplicationId ORDER BY Port;");
  }

  static std::string Logged(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    // The tests expect the logger's lines, with the CapabilityCache prefix, on the captured
    // stderr.
    body();
    return ::testing::internal::GetCapturedStderr();
  }

  std::shared_ptr<InspectableCache> cache_ = std::make_shared<InspectableCache>();
};

TEST_F(CapabilityCacheUpdaterTest, ManifestBecomesApplicationAddressesAndCapabilities) {
  ASSERT_EQ(Add(Signed(Payload(kNavi, kTwoServices, kOneAction))), plenar::CAPABILITIES_WRITTEN);

  // One application, two addresses, two services and one action row.
  EXPECT_EQ(Counts(), (std::vector<int>{1, 2, 2, 1}));
  EXPECT_THAT(cache_->Rows("SELECT IPv6Address || ' ' || DomainName FROM Domains ORDER BY IPv6Address;"),
              ElementsAre("fd00::10 app.example", "fd00::11 app.example"));
  EXPECT_THAT(Servers(),
              ElementsAre("navi.app.example tcp map:tiles 443 2", "navi.app.example someip route 30501 1"));
  EXPECT_THAT(cache_->Rows("SELECT Protocol || ' ' || ServiceName || ' ' || Resource || ' ' || Actions FROM "
                           "ClientCapabilities;"),
              ElementsAre("mqtt traffic eu/speed ,subscribe,publish,"));

  // The questions of the query clients are answered from these rows.
  EXPECT_TRUE(cache_->IsActionAllowed({"fd00::11", "mqtt", "traffic", "eu/speed", "publish"}));
  // Same service, but no row has the resource us/speed, so the answer is false.
  EXPECT_FALSE(cache_->IsActionAllowed({"fd00::11", "mqtt", "traffic", "us/speed", "publish"}));
  EXPECT_TRUE(cache_->IsServiceOfferingAllowed({"navi.app.example", "someip", "route", 30501}));
  // Asked by address and port only, with empty protocol and service; port 443 belongs to the
  // confidential map:tiles service.
  EXPECT_EQ(cache_->GetSecurityLevel({"fd00::10", "", "", 443}),
            capability_query_if::kSecurityLevelConfidential);

  // Applying the same manifest again leaves the same rows.
  ASSERT_EQ(Add(Signed(Payload(kNavi, kTwoServices, kOneAction))), plenar::CAPABILITIES_WRITTEN);
  // A second add of the same FQN without update still leaves 1, 2, 2, 1 rows, none duplicated.
  EXPECT_EQ(Counts(), (std::vector<int>{1, 2, 2, 1}));
}

TEST_F(CapabilityCacheUpdaterTest, InvalidContentWritesNothing) {
  const struct {
    const char* name;
    std::string payload;
    std::string error;
  } cases[] = {
      // Without services: the first "Name" anywhere would otherwise name the application.
      {"no name", Payload(R"("DomainName":"app.example","IPv6":"fd00::1")", "[]", kOneAction),
       "CapabilityCache: Inserting Application failed - invalid FQN\n"},
      {"FQN with a blank", Payload(R"("Name":"na vi","DomainName":"app.example")", kTwoServices, kOneAction),
       "CapabilityCache: Inserting Application failed - invalid FQN\n"},
      {"second service on port 0",
       Payload(kNavi,
               R"([{"Name":"route","Protocol":"tcp","Port":1,"Security":"none"},)"
               R"({"Name":"map","Protocol":"tcp","Port":0,"Security":"none"}])",
               kOneAction),
       "CapabilityCache: Inserting ServerCapability failed - Invalid capability\n"},
      {"unknown security word",
       Payload(kNavi, R"([{"Name":"route","Protocol":"tcp","Port":1,"Security":"secret"}])", kOneAction),
       "CapabilityCache: Inserting ServerCapability failed - Invalid capability\n"},
      {"action without service separator", Payload(kNavi, kTwoServices, R"([{"mqtt":["publish"]}])"),
       "CapabilityCache: Inserting ClientCapability failed - Invalid capability\n"},
      {"second action with a quote in the resource",
       Payload(kNavi, kTwoServices, R"([{"tcp#svc":["read"]},{"tcp#svc#a'b":["read"]}])"),
       "CapabilityCache: Inserting ClientCapability failed - Invalid capability\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database per case, so rows from an earlier case cannot be counted here.
    ASSERT_TRUE(cache_->InitializeInMemoryDb());
    // The FQN is given explicitly because some payloads have no usable name of their own.
    const ManifestInfo manifest = Signed(c.payload, "navi.app.example");
    int result = -1;
    const std::string log = Logged([&] { result = Add(manifest); });
    EXPECT_EQ(result, plenar::CAPABILITIES_INVALID_MANIFEST);
    // For FQN with a blank the parser is present, so Read logs the invalid-FQN line only because
    // GetFqn returned empty, as for no name.
    EXPECT_THAT(log, HasSubstr(c.error));
    // Nothing is written even when earlier services or actions were valid, since Read collects
    // everything before Write runs.
    EXPECT_EQ(Counts(), (std::vector<int>{0, 0, 0, 0}));
  }
}

TEST_F(CapabilityCacheUpdaterTest, InvalidServiceStopsBeforeTheActionsAreRead) {
  const ManifestInfo manifest = Signed(
      Payload(kNavi, R"([{"Name":"route","Protocol":"tcp","Port":"x","Security":"none"}])", kOneAction));
  // Port "x" makes the only service invalid.
  ASSERT_EQ(Add(manifest), plenar::CAPABILITIES_INVALID_MANIFEST);
  // The action list is untouched: its first element is still the next one.
  const plenar::ManifestParser::Action next = manifest.parser->ExtractAction();
  EXPECT_TRUE(next.valid);
  EXPECT_EQ(next.service, "traffic");
}

TEST_F(CapabilityCacheUpdaterTest, UpdateRemovesTheOldRowsEvenWhenTheNewContentIsInvalid) {
  ASSERT_EQ(Add(Signed(Payload(kNavi, kTwoServices, kOneAction))), plenar::CAPABILITIES_WRITTEN);
  // other.app.example shares the domain app.example and the address fd00::10 with navi.
  ASSERT_EQ(
      Add(Signed(Payload(R"("Name":"other","DomainName":"app.example","IPv6":"fd00::10")", "[]", "[]"))),
      plenar::CAPABILITIES_WRITTEN);

  // The new version lacks its name: the collection still knows it as navi.app.example.
  const ManifestInfo broken =
      Signed(Payload(R"("DomainName":"app.example")", "[]", kOneAction), "navi.app.example");
  // The update removes navi first; the invalid content then returns true from the step, so the
  // removal stays and navi has no rows left.
  EXPECT_EQ(Add(broken, true), plenar::CAPABILITIES_INVALID_MANIFEST);
  EXPECT_THAT(cache_->Rows("SELECT Fqn FROM Applications;"), ElementsAre("other.app.example"));
  EXPECT_EQ(cache_->Count("ServerCapabilities"), 0);
  EXPECT_EQ(cache_->Count("ClientCapabilities"), 0);
  // other.app.example keeps the domain, so fd00::10 stays; fd00::11 was only navi's but is kept with it.
  EXPECT_EQ(cache_->Count("Domains"), 2);
}

TEST_F(CapabilityCacheUpdaterTest, UpdateWithAShorterServiceListLeavesExactlyTheNewServices) {
  ASSERT_EQ(Add(Signed(Payload(kNavi, kTwoServices, kOneAction))), plenar::CAPABILITIES_WRITTEN);
  const ManifestInfo shrunk =
      Signed(Payload(R"("Name":"navi","DomainName":"app.example","IPv6":"fd00::12")",
                     R"([{"Name":"route","Protocol":"someip","Port":30502,"Security":"none"}])",
                     R"([{"tcp#log":["all"]}])"));
  // Update removes navi and its old addresses before writing the shrunk manifest.
  ASSERT_EQ(Update(shrunk), plenar::CAPABILITIES_WRITTEN);

  // Only the new someip 30502 row at level 0 remains; the tcp 443 service is gone.
  EXPECT_THAT(Servers(), ElementsAre("navi.app.example someip route 30502 0"));
  EXPECT_THAT(cache_->Rows("SELECT ServiceName || ' ' || Actions FROM ClientCapabilities;"),
              ElementsAre("log ,all,"));
  // navi was the last application of its domain: the old addresses went with it.
  EXPECT_THAT(cache_->Rows("SELECT IPv6Address FROM Domains;"), ElementsAre("fd00::12"));
  EXPECT_FALSE(cache_->IsActionAllowed({"fd00::10", "mqtt", "traffic", "eu/speed", "publish"}));
  // tcp#log has no resource part, so the question asks with an empty resource; the stored ,all,
  // allows any action word.
  EXPECT_TRUE(cache_->IsActionAllowed({"fd00::12", "tcp", "log", "", "anything"}));
}

TEST_F(CapabilityCacheUpdaterTest, ManifestWithoutAddressIsAppliedWithoutDomainRows) {
  const ManifestInfo manifest =
      Signed(Payload(R"("Name":"navi","DomainName":"app.example")", "[]", kOneAction));
  int result = -1;
  const std::string log = Logged([&] { result = Add(manifest); });
  EXPECT_EQ(result, plenar::CAPABILITIES_WRITTEN);
  EXPECT_THAT(log, HasSubstr("CapabilityCache: Inserting DomainName failed - Invalid IPv6 address\n"));
  // No domain rows and no services, one action row.
  EXPECT_EQ(Counts(), (std::vector<int>{1, 0, 0, 1}));
  // The client is named by its domain instead of an address, and the answer is true without any
  // Domains row.
  EXPECT_TRUE(cache_->IsActionAllowed({"app.example", "mqtt", "traffic", "eu/speed", "subscribe"}));
}

TEST_F(CapabilityCacheUpdaterTest, FailingInsertLeavesTheApplicationAsItWas) {
  const std::string oneService = R"([{"Name":"route","Protocol":"someip","Port":30501,"Security":"none"}])";
  const struct {
    const char* table;
    std::string error;
  } cases[] = {
      {"Applications", "CapabilityCache: Inserting Application failed - Cannot insert application FQN\n"},
      {"Domains", "CapabilityCache: Inserting ipv6 DomainName failed - Cannot insert domain\n"},
      {"ServerCapabilities",
       "CapabilityCache: Inserting ServerCapabilities failed - Cannot insert capabilities\n"},
      {"ClientCapabilities",
       "CapabilityCache: Inserting ClientCapabilities failed - Cannot insert capabilities\n"},
  };
  for (const auto& c : cases) {
    // Each table is broken once for a fresh add and once for an update over an existing navi.
    for (const bool update : {false, true}) {
      SCOPED_TRACE(std::string(c.table) + (update ? ", update" : ", add"));
      ASSERT_TRUE(cache_->InitializeInMemoryDb());
      // An update replaces an application that has one service and no action.
      if (update) {
        // The application to be replaced has one service and no action.
        ASSERT_EQ(Add(Signed(Payload(kNavi, oneService, "[]"))), plenar::CAPABILITIES_WRITTEN);
      }
      // Snapshot taken before the table is broken; after the failure the counts must be back to
      // exactly this.
      const std::vector<int> before = Counts();
      ASSERT_TRUE(cache_->BreakInserts(c.table));
      int result = -1;
      const std::string log =
          Logged([&] { result = Add(Signed(Payload(kNavi, kTwoServices, kOneAction)), update); });
      // Whichever table fails, the result is a database error and the whole step is undone, the
      // update's removal included.
      EXPECT_EQ(result, plenar::CAPABILITIES_DATABASE_ERROR);
      EXPECT_THAT(log, HasSubstr(c.error));
      // The trigger's RAISE message reaches the log through the failed insert.
      EXPECT_THAT(log, HasSubstr("disk full"));
      EXPECT_EQ(Counts(), before);
      // With update the old single service is back; with add there is none.
      EXPECT_EQ(Servers().size(), update ? 1u : 0u);
      // The old rows answer again; nothing of the failed manifest does.
      EXPECT_EQ(cache_->IsServiceOfferingAllowed({"navi.app.example", "someip", "route", 30501}), update);
      EXPECT_FALSE(cache_->IsActionAllowed({"app.example", "mqtt", "traffic", "eu/speed", "subscribe"}));
    }
  }
}

TEST_F(CapabilityCacheUpdaterTest, RemovalFailureIsADatabaseError) {
  ASSERT_EQ(Add(Signed(Payload(kNavi, kTwoServices, kOneAction))), plenar::CAPABILITIES_WRITTEN);
  // After a successful removal every table is empty, the domain rows included, since navi was
  // alone there.
  EXPECT_TRUE(CapabilityCacheUpdater(cache_).RemoveApplicationCapabilities("navi.app.example"));
  EXPECT_EQ(Counts(), (std::vector<int>{0, 0, 0, 0}));
  // An FQN that cannot have been inserted counts as removed.
  EXPECT_TRUE(CapabilityCacheUpdater(cache_).RemoveApplicationCapabilities("not an fqn"));

  auto closed = std::make_shared<InspectableCache>();  // no database at all
  CapabilityCacheUpdater updater(closed);
  // One updater reused for both calls here, unlike the one-per-manifest pattern.
  std::string log = Logged([&] { EXPECT_FALSE(updater.RemoveApplicationCapabilities("navi.app.example")); });
  EXPECT_THAT(log, HasSubstr("CapabilityCache: Deleting Application failed\n"));

  int result = -1;
  const ManifestInfo manifest = Signed(Payload(kNavi, kTwoServices, kOneAction));
  // The removal fails first, so Write is never reached and no insert message appears.
  log = Logged([&] { result = updater.UpdateApplicationCapabilities(manifest); });
  EXPECT_EQ(result, plenar::CAPABILITIES_DATABASE_ERROR);
  EXPECT_THAT(log, HasSubstr("CapabilityCache: Updating Capabilities failed - Cannot remove capabilities\n"));
  EXPECT_THAT(log, Not(HasSubstr("Inserting Application failed")));
}

TEST_F(CapabilityCacheUpdaterTest, ManifestWithoutParserIsInvalid) {
  // Without a parser the content is invalid without any reading; with update false nothing is
  // removed either.
  const ManifestInfo manifest{"navi.app.example", "container", nullptr};
  EXPECT_EQ(Add(manifest), plenar::CAPABILITIES_INVALID_MANIFEST);
  EXPECT_EQ(Counts(), (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
