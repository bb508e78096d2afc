// What the daemon's log says about manifests it reads leniently and about the queries it answers: one
// line per record, the facts an operator needs, and no more records than that at the default level.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonTest.h"

namespace plenar_it {
namespace {

using capability_query_if::QueryAction;

class PlenarLogsTest : public DaemonTest {};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A record as the back end writes it: time, application and context, severity, message; nothing else.
const std::regex kRecord(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z DOZ \S+ (fatal|error|warn|info|debug|verbose) (.*))");

// The message of a record, without time, identifiers and severity.
std::string Message(const std::string& line) {
  std::smatch match;
  return std::regex_match(line, match, kRecord) ? match[2].str() : line;
}

TEST_F(PlenarLogsTest, LenientManifestIsAcceptedWithOneWarningNamingTheFile) {
  // A missing comma after "IPv6" and a misspelt key: the daemon reads both as it always has.
  const std::string payload =
      "{\"Name\":\"lax\",\"DomainName\":\"app.vehicle.example\",\"IPv6\":[\"fd00::77\"]\n"
      "\"ClientCapabilities\":[{\"mqtt#position#gps/fix\":[\"publish\"]}],\"ServerCapabilitys\":[]}";
  root_.PutManifest("lax.mose", Sign(payload));
  StartDaemon();

  const std::vector<std::string> warnings = daemon_->LogLines("read leniently");
  ASSERT_EQ(warnings.size(), 1u) << "only the lenient manifest is warned about";
  for (const std::string& expected : {std::string(
           " warn ManifestCache: Manifest payload of lax.app.vehicle.example read leniently (2:1: not "
           "strict JSON: expected \",\" or \"}\" after the member's value); mosetool check lists every "
           "fault, file: lax.mose")}) {
    EXPECT_NE(warnings[0].find(expected), std::string::npos) << warnings[0];
  }

  auto client = Connect();
  ASSERT_TRUE(client->Connected());
  EXPECT_TRUE(client->IsActionAllowed({"lax.app.vehicle.example", "mqtt", "position", "gps/fix", "publish"}));
  EXPECT_TRUE(client->IsActionAllowed({"fd00::77", "mqtt", "position", "gps/fix", "publish"}));
}

TEST_F(PlenarLogsTest, UnknownKeysAreNamedInTheWarning) {
  App app = Navi();
  app.name = "typo";
  std::string payload = app.Json();
  payload.replace(payload.find("\"ClientCapabilities\""), 20, "\"ClientCapabilitys\"");
  payload.replace(payload.find("\"Security\""), 10, "\"Port\":1,\"Prot\":\"x\",\"Security\"");
  root_.PutManifest("typo.mose", Sign(payload));
  StartDaemon();

  const std::vector<std::string> warnings = daemon_->LogLines("read leniently");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Manifest payload of typo.app.vehicle.example read leniently (1:"),
            std::string::npos)
      << warnings[0];
  for (const char* expected :
       {"unknown key \"Prot\" in a server capability, which the daemon ignores (did you mean \"Port\"?)",
        "repeated key \"Port\" in a server capability; the daemon reads only the first",
        "unknown key \"ClientCapabilitys\", which the daemon ignores (did you mean \"ClientCapabilities\"?)",
        ", file: typo.mose"}) {
    EXPECT_NE(warnings[0].find(expected), std::string::npos) << expected << "\nin: " << warnings[0];
  }
  // Unknown and ignored: the misspelt list grants nothing, the offered service stays.
  auto client = Connect();
  EXPECT_FALSE(
      client->IsActionAllowed({"typo.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"}));
  EXPECT_TRUE(client->IsServiceOfferingAllowed({"typo.app.vehicle.example", "someip", "route", 30501}));
}

TEST_F(PlenarLogsTest, OneQueryAtTheDefaultLevelIsOneDecisionLine) {
  // No network-config and no health settings file: both routine, neither an error.
  root_.WriteConfig(ConfigJson());
  for (const App& app : Fleet()) PutApp(app);
  // An empty BRIMOR_LOG_LEVEL leaves the daemon at its own default level.
  daemons_.push_back(
      std::make_unique<PlenarProcess>(root_, std::map<std::string, std::string>{{"BRIMOR_LOG_LEVEL", ""}}));
  daemon_ = daemons_.back().get();
  // Both databases saved: nothing else is under way when the question comes.
  ASSERT_TRUE(daemon_->WaitForLog("Exiting PersistentFileStorage::Store()", 2));
  const std::size_t before = Lines(daemon_->Log()).size();
  {
    auto client = Connect();
    ASSERT_TRUE(client->Connected());
    EXPECT_TRUE(client->IsActionAllowed({"fd00::10", "mqtt", "position", "gps/fix", "subscribe"}));
  }
  ASSERT_TRUE(daemon_->WaitForLog("Action query for fd00::10"));
  // Everything the query and its connection logged is written once the daemon has stopped.
  EXPECT_EQ(StopDaemon(), 0);
  const std::vector<std::string> lines = Lines(daemon_->Log());
  ASSERT_GT(lines.size(), before);
  std::vector<std::string> queryRecords;
  for (std::size_t i = before;
       i < lines.size() && lines[i].find("SignalHandler: Signal 15") == std::string::npos; ++i) {
    queryRecords.push_back(Message(lines[i]));
  }
  EXPECT_EQ(queryRecords,
            std::vector<std::string>{"CapabilityCache: Action query for fd00::10 as app.vehicle.example "
                                     "Action: mqtt#position#gps/fix#subscribe: allowed"});

  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(std::regex_match(line, kRecord)) << "a record on a line of its own";
    EXPECT_EQ(line.find(" error "), std::string::npos);
    EXPECT_EQ(line.find(" debug "), std::string::npos) << "plumbing is below the default level";
  }
  // Digests in hex, as sha256sum prints them.
  const std::vector<std::string> digests = daemon_->LogLines("Digest stored in Secure Storage for ");
  ASSERT_EQ(digests.size(), 2u);
  for (const std::string& line : digests) {
    EXPECT_TRUE(std::regex_search(line, std::regex(": digest=[0-9a-f]{64}$"))) << line;
  }
}

// Under the journal (JOURNAL_STREAM names standard error's device and inode) a line is the priority, the
// context and the message: the journal keeps its own time stamp and priority. A JOURNAL_STREAM inherited
// from elsewhere (standard error redirected to a file) changes nothing.
TEST_F(PlenarLogsTest, UnderTheJournalEachLineIsItsPriorityContextAndMessage) {
  const struct {
    const char* stream;
    bool journal;
  } cases[] = {{PlenarProcess::kLogStream, true}, {"8:4242", false}};
  bool started = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    if (started) {
      RestartDaemon({{"JOURNAL_STREAM", c.stream}});
    } else {
      StartDaemon(true, {{"JOURNAL_STREAM", c.stream}});
      started = true;
    }
    EXPECT_EQ(StopDaemon(), 0);
    const std::vector<std::string> lines = Lines(daemon_->Log());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      if (c.journal) {
        // Neither a time stamp nor a severity word before the message.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(<[2-7]>[A-Za-z0-9_]+: .+)")));
        EXPECT_FALSE(std::regex_search(
            line, std::regex(R"(^<\d>[A-Za-z0-9_]+: (\d{4}-|(fatal|error|warn|info|debug|verbose) ))")));
      } else {
        EXPECT_TRUE(std::regex_match(line, kRecord));
      }
    }
    if (c.journal) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "<6>PLxx: Plenar starting"), lines.end());
    }
  }
}

}  // namespace
}  // namespace plenar_it
