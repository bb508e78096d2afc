// Schema, inserts, deletion with domain clean-up, persistence of the image, and values that look like SQL.
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "CapabilityCacheFixture.h"
#include "CapabilityStatements.h"

namespace capability_cache_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The table definitions of stored images, blanks included; images of other builds must read the same.
const char* const kTables[][2] = {
    {"Applications",
     "Applications(Id              INTEGER    PRIMARY KEY AUTOINCREMENT,Fqn             TEXT       UNIQUE ON "
     "CONFLICT IGNORE)"},
    {"Domains",
     "Domains(IPv6Address     TEXT       NOT NULL,DomainName      TEXT       NOT NULL,UNIQUE(IPv6Address, "
     "DomainName) ON CONFLICT IGNORE )"},
    {"ServerCapabilities",
     "ServerCapabilities(ApplicationId  INTEGER   NOT NULL,ServiceName    TEXT      NOT NULL,Protocol       "
     "TEXT "
     "     NOT NULL,Port           INTEGER   NOT NULL,SecurityLevel  INTEGER   NOT NULL,FOREIGN "
     "KEY(ApplicationId) "
     "REFERENCES Applications(Id)UNIQUE(ApplicationId, ServiceName, Protocol, Port, SecurityLevel) ON "
     "CONFLICT "
     "IGNORE)"},
    {"ClientCapabilities",
     "ClientCapabilities(ApplicationId  INTEGER   NOT NULL,ServiceName    TEXT      NOT NULL,Protocol       "
     "TEXT "
     "     NOT NULL,Resource       TEXT      NOT NULL,Actions        TEXT      NOT NULL,FOREIGN "
     "KEY(ApplicationId) "
     "REFERENCES Applications(Id)UNIQUE(ApplicationId, ServiceName, Protocol, Resource, Actions) ON CONFLICT "
     "IGNORE)"},
    {"DatabaseSync", "DatabaseSync( CombinedDigest TEXT      NOT NULL)"},
};

// The schema text is compared character for character, blanks included, because stored images are
// read back against it; the size check pins the total length, so an edit made to kTables and
// CREATE_TABLES_SQL together still shows up here.
TEST_F(CapabilityCacheTest, SchemaTextIsExactlyTheStoredFormat) {
  std::string expected;
  // Each table contributes "CREATE TABLE IF NOT EXISTS <definition>;", and one seed row with an
  // empty digest is inserted into DatabaseSync after all tables.
  for (const auto& table : kTables) expected += std::string("CREATE TABLE IF NOT EXISTS ") + table[1] + ";";
  expected += "INSERT INTO DatabaseSync(CombinedDigest) VALUES('');";
  EXPECT_EQ(std::string(plenar::capability_statements::CREATE_TABLES_SQL), expected);
  EXPECT_EQ(expected.size(), 1145u);

  for (const auto& table : kTables) {
    SCOPED_TRACE(table[0]);
    // sqlite_master keeps each definition as "CREATE TABLE " plus the text as written, with "IF
    // NOT EXISTS" gone, so the stored text must equal the second column of kTables exactly.
    EXPECT_THAT(cache_->Rows(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table[0] + "';"),
                ElementsAre(std::string("CREATE TABLE ") + table[1]));
  }
  EXPECT_EQ(cache_->Count("PRAGMA user_version;"), 2);
  // The seed row gives exactly one sync mark, and it is the empty text.
  EXPECT_THAT(cache_->Rows("SELECT CombinedDigest FROM DatabaseSync;"), ElementsAre(""));
  // Starting over leaves one empty schema with one sync mark row.
  Add({"app", "zone1", {"fd00::1"}, {}, {}});
  // Initialising again after an insert has to drop the earlier rows rather than keep them, and it
  // must not seed a second DatabaseSync row.
  ASSERT_TRUE(cache_->InitializeInMemoryDb());
  EXPECT_EQ(Rows("Applications"), 0);
  EXPECT_EQ(Rows("DatabaseSync"), 1);
}

// Every inserted text is lower-cased, including FQN, address, service, protocol, resource and
// actions. Port and level are stored as SQLite integers, and the action list is framed by commas,
// so "Publish,read_x" is stored as ",publish,read_x," and a single action can later be matched as
// a whole element.
TEST_F(CapabilityCacheTest, InsertsStoreLowerCaseTextsIntegersAndCommaFramedActions) {
  ASSERT_TRUE(cache_->InsertApplication("Nav.App.Example"));
  ASSERT_TRUE(cache_->InsertDomainName("FD00::A", "App.Example"));
  // The lookup of the application lower-cases the FQN as well, so "NAV.app.example" and
  // "nav.APP.example" both find the row stored as "nav.app.example", which is application 1.
  ASSERT_TRUE(cache_->InsertServerCapability({"NAV.app.example", "TCP", "Route:V2", 30501, 1}));
  ASSERT_TRUE(
      cache_->InsertClientCapability({"nav.APP.example", "MQTT", "Broker", "Cars/Speed", "Publish,read_x"}));

  // Id 1 is the first AUTOINCREMENT id.
  EXPECT_THAT(cache_->Rows("SELECT Id || ' ' || Fqn FROM Applications;"), ElementsAre("1 nav.app.example"));
  EXPECT_THAT(cache_->Rows("SELECT IPv6Address || ' ' || DomainName FROM Domains;"),
              ElementsAre("fd00::a app.example"));
  EXPECT_THAT(
      cache_->Rows("SELECT ApplicationId || ' ' || ServiceName || ' ' || Protocol || ' ' || Port || ' ' || "
                   "SecurityLevel || ' ' || typeof(Port) || ' ' || typeof(SecurityLevel) "
                   "FROM ServerCapabilities;"),
      ElementsAre("1 route:v2 tcp 30501 1 integer integer"));
  EXPECT_THAT(
      cache_->Rows("SELECT ApplicationId || ' ' || ServiceName || ' ' || Protocol || ' ' || Resource || ' ' "
                   "|| Actions FROM ClientCapabilities;"),
      ElementsAre("1 broker mqtt cars/speed ,publish,read_x,"));
}

// The UNIQUE ... ON CONFLICT IGNORE clauses turn a repeated insert into a success that adds no
// row. A capability of an unknown FQN gets no ApplicationId, so the NOT NULL constraint rejects
// it, SQLite's message is logged and false is returned.
TEST_F(CapabilityCacheTest, DuplicatesAreSilentAndCapabilitiesNeedTheirApplication) {
  const Application app{"app", "zone1", {"fd00::1"}, {{"tcp", "svc", 80, 0}}, {{"tcp", "svc", "", "read"}}};
  Add(app);
  Add(app);
  EXPECT_EQ(Rows("Applications"), 1);
  EXPECT_EQ(Rows("Domains"), 1);
  EXPECT_EQ(Rows("ServerCapabilities"), 1);
  EXPECT_EQ(Rows("ClientCapabilities"), 1);

  const std::string log = Logged([&] {
    EXPECT_FALSE(cache_->InsertServerCapability({"ghost.zone1", "tcp", "svc", 80, 0}));
    EXPECT_FALSE(cache_->InsertClientCapability({"ghost.zone1", "tcp", "svc", "", "read"}));
  });
  EXPECT_THAT(log, HasSubstr("NOT NULL constraint failed: ServerCapabilities.ApplicationId"));
  EXPECT_THAT(log, HasSubstr("NOT NULL constraint failed: ClientCapabilities.ApplicationId"));
  EXPECT_EQ(Rows("ServerCapabilities"), 1);
  EXPECT_EQ(Rows("ClientCapabilities"), 1);
}

// Deleting an application removes its rows from Applications and both capability tables. The
// addresses of its domain are removed only once no remaining FQN lies in that domain.
TEST_F(CapabilityCacheTest, DeletingTheLastApplicationOfADomainRemovesItsAddresses) {
  Add({"a", "zone1", {"fd00::1"}, {{"tcp", "s", 1, 0}}, {{"tcp", "s", "", "read"}}});
  Add({"b", "zone1", {"fd00::2"}, {{"tcp", "s", 2, 0}}, {{"tcp", "s", "", "write"}}});
  Add({"c", "zone2", {"fd00::3"}, {{"tcp", "s", 3, 0}}, {}});

  // The FQN to delete is lower-cased before matching, so "A.Zone1" deletes a.zone1.
  ASSERT_TRUE(cache_->DeleteApplicationData("A.Zone1"));
  EXPECT_THAT(cache_->Rows("SELECT Fqn FROM Applications ORDER BY Fqn;"), ElementsAre("b.zone1", "c.zone2"));
  EXPECT_THAT(cache_->Rows("SELECT Port FROM ServerCapabilities ORDER BY Port;"), ElementsAre("2", "3"));
  EXPECT_THAT(cache_->Rows("SELECT Actions FROM ClientCapabilities;"), ElementsAre(",write,"));
  // b is still in zone1: both addresses of the domain stay.
  EXPECT_THAT(cache_->Rows("SELECT IPv6Address FROM Domains ORDER BY IPv6Address;"),
              ElementsAre("fd00::1", "fd00::2", "fd00::3"));

  // With b gone, zone1 has no application left, so fd00::1 and fd00::2 both go. An action query on
  // fd00::2 then finds no domain and is refused.
  ASSERT_TRUE(cache_->DeleteApplicationData("b.zone1"));
  EXPECT_THAT(cache_->Rows("SELECT IPv6Address FROM Domains;"), ElementsAre("fd00::3"));
  EXPECT_FALSE(cache_->IsActionAllowed({"fd00::2", "tcp", "s", "", "write"}));

  // An FQN without a dot is its own domain.
  ASSERT_TRUE(cache_->InsertApplication("solo"));
  // The FQN "solo" has no dot, so its domain is the whole name; deleting it must also remove the
  // address listed under "solo".
  ASSERT_TRUE(cache_->InsertDomainName("fd00::5", "solo"));
  ASSERT_TRUE(cache_->DeleteApplicationData("solo"));
  EXPECT_EQ(cache_->Count("SELECT COUNT(*) FROM Domains WHERE DomainName = 'solo';"), 0);
}

// A blank, a quote with SQL text, a "%" wildcard and an unknown name all make deletion return true
// while no application or capability row changes.
TEST_F(CapabilityCacheTest, DeletingAnInvalidOrUnknownFqnSucceedsAndRemovesNothing) {
  Add({"a", "zone1", {"fd00::1"}, {}, {{"tcp", "s", "", "read"}}});
  for (const char* fqn : {"", "a zone1", "a';DELETE FROM Applications;--", "x.%", "unknown.zone9"}) {
    SCOPED_TRACE(fqn);
    EXPECT_TRUE(cache_->DeleteApplicationData(fqn));
    EXPECT_EQ(Rows("Applications"), 1);
    EXPECT_EQ(Rows("ClientCapabilities"), 1);
  }
  // The domain of "unknown.zone9" has no application left: its (absent) rows are "removed".
  EXPECT_EQ(Rows("Domains"), 1);
}

// The clean-up must read "_" in the domain literally. The only application of zone_1 is gone, so
// its address goes, while the address of zonex1 stays.
TEST_F(CapabilityCacheTest, DomainCleanUpTreatsUnderscoreLiterally) {
  // Without escaping, "%.zone_1" would count "b.zonex1" as an application of zone_1.
  Add({"a", "zone_1", {"fd00::1"}, {}, {}});
  Add({"b", "zonex1", {"fd00::2"}, {}, {}});
  ASSERT_TRUE(cache_->DeleteApplicationData("a.zone_1"));
  EXPECT_THAT(cache_->Rows("SELECT DomainName FROM Domains;"), ElementsAre("zonex1"));
}

// Quotes, semicolons and SQL keywords in inserted values are stored as data: they are lower-cased
// but otherwise verbatim, and no table is dropped or emptied.
TEST_F(CapabilityCacheTest, ValuesThatLookLikeSqlAreStoredAndMatchedAsData) {
  const std::string fqn = "x'); DROP TABLE Applications;--.zone1";
  const std::string resource = "r'; DELETE FROM ClientCapabilities WHERE '1'='1";
  ASSERT_TRUE(cache_->InsertApplication(fqn));
  ASSERT_TRUE(cache_->InsertDomainName("fd00::1", "zone1'--"));
  ASSERT_TRUE(cache_->InsertServerCapability({fqn, "tcp", "svc%;", 80, 2}));
  ASSERT_TRUE(cache_->InsertClientCapability({fqn, "tcp", "svc", resource, "read"}));
  Add({"b", "zone1", {}, {}, {{"tcp", "svc", "r1", "read_data"}}});

  EXPECT_THAT(cache_->Rows("SELECT Fqn FROM Applications ORDER BY Id;"),
              ElementsAre("x'); drop table applications;--.zone1", "b.zone1"));
  EXPECT_THAT(cache_->Rows("SELECT Resource FROM ClientCapabilities ORDER BY Resource;"),
              ElementsAre("r'; delete from clientcapabilities where '1'='1", "r1"));
  EXPECT_THAT(cache_->Rows("SELECT DomainName FROM Domains;"), ElementsAre("zone1'--"));
  EXPECT_THAT(cache_->Rows("SELECT ServiceName FROM ServerCapabilities;"), ElementsAre("svc%;"));
  // useIndex_ keeps its default false in this TEST_F, so Ready drops the index and the statements
  // answer everything below.
  Ready();

  // Query values with LIKE wildcards change nothing but the match.
  EXPECT_FALSE(cache_->IsActionAllowed({"zone1", "tcp", "svc", "%", "read_data"}));
  // Query values are compared as literal text: "%" as the service, "r_" as the resource or
  // "read_dat_" as the action matches nothing, and only the exact "read_data" is allowed.
  EXPECT_FALSE(cache_->IsActionAllowed({"zone1", "tcp", "%", "r1", "read_data"}));
  EXPECT_FALSE(cache_->IsActionAllowed({"zone1", "tcp", "svc", "r_", "read_data"}));
  EXPECT_FALSE(cache_->IsActionAllowed({"zone1", "tcp", "svc", "r1", "read_dat_"}));
  EXPECT_TRUE(cache_->IsActionAllowed({"zone1", "tcp", "svc", "r1", "read_data"}));
  // The stored service "svc%;" is not found by "svc%" either.
  EXPECT_FALSE(cache_->IsServiceOfferingAllowed({"zone1", "tcp", "svc%", 80}));
  std::vector<capability_query_if::ClientCapability> clients;
  // A "%" in the resource filter finds no rows, while "read%" in the action filter is answered as
  // an invalid request.
  EXPECT_EQ(cache_->GetClientCapabilities({"", "", "%", "", ""}, clients),
            capability_query_if::kNoCapabilitiesFound);
  EXPECT_EQ(cache_->GetClientCapabilities({"", "", "", "", "read%"}, clients),
            capability_query_if::kInvalidCapabilityRequest);
  // Quotes and semicolons in query values are refused before any SQL runs; nothing is touched.
  EXPECT_FALSE(cache_->IsActionAllowed({"zone1", "tcp", "svc'--", "r1", "read_data"}));
  // A quote or semicolon makes the level query answer -1. The row counts that follow show that no
  // row was deleted.
  EXPECT_EQ(cache_->GetSecurityLevel({"", "", "svc'; DELETE FROM ServerCapabilities;--", 0}), -1);
  EXPECT_EQ(Rows("Applications"), 2);
  EXPECT_EQ(Rows("ClientCapabilities"), 2);
  EXPECT_EQ(Rows("ServerCapabilities"), 1);

  // The stored application is found and deleted by its exact name.
  ASSERT_TRUE(cache_->DeleteApplicationData("b.zone1"));
  // Only the application with the SQL-looking FQN is left.
  EXPECT_THAT(cache_->Rows("SELECT Fqn FROM Applications;"),
              ElementsAre("x'); drop table applications;--.zone1"));
}

// A stored text the index does not model (an image from elsewhere, bytes that are not UTF-8) leaves the
// answers to the statements, which then answer what the tables hold: the index built before is not kept.
TEST_F(CapabilityCacheTest, StoredTextsTheIndexDoesNotModelLeaveTheAnswersToTheStatements) {
  // Each case alters one stored text with raw SQL after a valid index was built. The next refresh
  // must discard that index, log the reason and leave the statements answering, and they must see
  // the newly added b.zone1 at once.
  const struct {
    const char* name;
    const char* sql;
    const char* reason;
  } cases[] = {
      {"upper case in an FQN", "UPDATE Applications SET Fqn = 'X.zone2' WHERE Fqn = 'x.zone2';",
       "Applications.Fqn holds a character not modelled"},
      {"bytes that are not UTF-8 in an FQN",
       "UPDATE Applications SET Fqn = CAST(X'78ff2e7a6f6e6532' AS TEXT) WHERE Fqn = 'x.zone2';",
       "Applications.Fqn holds a character not modelled"},
      {"a wildcard in a domain name", "UPDATE Domains SET DomainName = 'zone%';",
       "Domains.DomainName holds a character not modelled"},
      {"NUL in an action list", "UPDATE ClientCapabilities SET Actions = CAST(X'2c7200772c' AS TEXT);",
       "ClientCapabilities.Actions holds NUL"},
      {"a blob for a service", "UPDATE ClientCapabilities SET ServiceName = X'737663';",
       "ClientCapabilities.ServiceName is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a freshly initialised database, so one alteration does not carry into
    // the next.
    ASSERT_TRUE(cache_->InitializeInMemoryDb());
    Add({"a", "zone1", {"fd00::1"}, {}, {{"tcp", "svc", "r1", "read"}}});
    Add({"x", "zone2", {}, {}, {}});
    cache_->RefreshDecisionIndex();
    ASSERT_TRUE(cache_->HasDecisionIndex());
    ASSERT_TRUE(cache_->Execute(c.sql));
    Add({"b", "zone1", {}, {}, {{"tcp", "svc", "r2", "read"}}});  // a change to publish
    const std::string log = Logged([&] { cache_->RefreshDecisionIndex(); });
    EXPECT_FALSE(cache_->HasDecisionIndex());
    EXPECT_THAT(log, HasSubstr("Decision index not built, the database answers: " + std::string(c.reason)));
    // The change is answered at once, by the statements.
    EXPECT_TRUE(cache_->IsActionAllowed({"b.zone1", "tcp", "svc", "r2", "read"}));
  }
}

// SaveDatabase writes a plain SQLite file under BRIMOR_ROOT at
// var/lib/adaptive/per/FileStoragePort/capability-cache. Opened read-only, its table definitions
// in creation order, with sqlite_sequence left out, must equal kTables.
TEST_F(CapabilityCacheTest, SavedImageComesBackWithItsRowsAndSyncMark) {
  Add({"web", "zone1", {"fd00::1"}, {{"tcp", "https", 443, 2}}, {{"tcp", "svc", "", "read"}}});
  cache_->SaveSyncMark("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(cache_->Vacuum());
  ASSERT_TRUE(cache_->SaveDatabase());

  // The record is a plain SQLite database file with the schema above.
  const std::string record = root_.Path() + "/var/lib/adaptive/per/FileStoragePort/capability-cache";
  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open_v2(record.c_str(), &file, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> definitions;
  sqlite_utils::GetSqlRowStrings(file,
                                 "SELECT sql FROM sqlite_master WHERE type = 'table' AND name != "
                                 "'sqlite_sequence' ORDER BY rowid;",
                                 definitions);
  sqlite3_close(file);
  ASSERT_EQ(definitions.size(), std::size(kTables));
  for (std::size_t i = 0; i < definitions.size(); ++i)
    EXPECT_EQ(definitions[i], std::string("CREATE TABLE ") + kTables[i][1]);

  // A second cache on the same storage imports the file and returns the saved sync mark. Its
  // answers and its rows are those saved, and level 2 reads back as kSecurityLevelConfidential.
  InspectableCache restored(storage_);
  EXPECT_EQ(restored.ImportDatabase(), "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(restored.IsActionAllowed({"fd00::1", "tcp", "svc", "x", "read"}));
  EXPECT_EQ(restored.GetSecurityLevel({"", "", "https", 0}), capability_query_if::kSecurityLevelConfidential);
  EXPECT_EQ(restored.Count("SELECT COUNT(*) FROM Applications;"), 1);
}

// With nothing saved, ImportDatabase returns the empty mark, logs the missing record and leaves no
// database open.
TEST_F(CapabilityCacheTest, ImportWithoutStoredImageReturnsNoMark) {
  InspectableCache restored(storage_);
  const std::string log = Logged([&] { EXPECT_EQ(restored.ImportDatabase(), ""); });
  EXPECT_THAT(log, HasSubstr("CapabilityCache: ImportDatabase: database not found in Persistency Storage"));
  EXPECT_FALSE(restored.IsOpen());
}

// GetEscapedString puts CHAR_ESCAPE, "/", before each occurrence of the given character only. All
// other characters stay as they are, so "%_/" becomes "%/_/", and with '%' given, "a%b_c" becomes
// "a/%b_c".
TEST(CapabilityCacheEscaping, GetEscapedStringPrefixesOnlyTheGivenCharacter) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {{"", ""},       {"plain", "plain"}, {"a_b", "a/_b"},
               {"__", "/_/_"}, {"%_/", "%/_/"},    {"_x_", "/_x/_"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plenar::CapabilityCache::GetEscapedString(c.text, '_'), c.escaped);
  }
  EXPECT_EQ(plenar::CapabilityCache::GetEscapedString("a%b_c", '%'), "a/%b_c");
  EXPECT_STREQ(plenar::CapabilityCache::CHAR_ESCAPE, "/");
}

}  // namespace
}  // namespace capability_cache_test
