// The administration socket of the real daemon, through the real plenarctl: status, manifests, explain and
// metrics describe what the daemon holds and why it answers as it does; only root and its user get in.
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AdminClient.h"
#include "DaemonTest.h"
#include "JsonText.h"

namespace plenar_it {
namespace {

using capability_query_if::QueryAction;
using capability_query_if::QueryService;

// Not kRunDir + ...: that global of another file may not be initialised yet.
const std::string kAdminSocket = "/var/run/adaptive/doz/vorsk-qelt/plenar/admin.sock";

// status stays -1 when popen fails or the tool does not exit normally.
struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs plenarctl with `arguments` (each passed as one word) under the test's root.
ToolRun Plenarctl(const std::vector<std::string>& arguments) {
  std::string command = std::string(BRIMOR_BIN_DIR) + "/plenarctl";
  // The command is one shell line: each argument is wrapped in single quotes so that spaces stay
  // inside one word, and the shell merges standard error into the pipe.
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  ToolRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t read; (read = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
    run.output.append(buffer, read);
  const int status = pclose(pipe);
  // pclose yields a wait status; only a normal exit gives a code, a signal gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The members of the object `json` (an answer or one of its members).
std::map<std::string, admin_socket::JsonMember> Members(const std::string& json) {
  std::string error;
  const auto members = admin_socket::ReadJsonObject(json, error);
  // EXPECT rather than ASSERT lets the test go on; on failure an empty map is returned, so later
  // lookups get default members and their comparisons fail instead of crashing.
  EXPECT_TRUE(members) << error << ": " << json;
  return members ? *members : std::map<std::string, admin_socket::JsonMember>{};
}

// Adds nothing: StartDaemon, root_, config_, Connect and the manifest helpers come from
// DaemonTest.
class PlenarAdministrationTest : public DaemonTest {};

TEST_F(PlenarAdministrationTest, StatusManifestsAndMetricsDescribeWhatTheDaemonHolds) {
  StartDaemon();
  struct stat info {};
  // The socket path is resolved inside the test's root; masking with 0777 drops the file type bits
  // so only owner read and write remain to compare.
  ASSERT_EQ(stat(root_.Resolve(kAdminSocket).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto client = Connect();
  // These three queries are the only ones before status, so its counts below follow from them: 3
  // answered, the allowed kind once allowed and once denied, may-offer once allowed.
  EXPECT_TRUE(
      client->IsActionAllowed({"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"}));
  EXPECT_FALSE(
      client->IsActionAllowed({"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "publish"}));
  EXPECT_TRUE(client->IsServiceOfferingAllowed({"fd00::10", "someip", "route", 30501}));

  const ToolRun status = Plenarctl({"status"});
  EXPECT_EQ(status.status, 0) << status.output;
  // Fragments are matched as substrings, so the values after them, such as version, digest and
  // times, are not pinned.
  for (const char* expected :
       {"plenar 0.", "3 manifests in 1 collection, combined digest ", "  local: 3 manifests, version ",
        "peers heard: none", "ok: 3 files read, 0 rejected, new version ", "queries answered: 3",
        "  allowed: allowed 1, denied 1", "  may-offer: allowed 1", "answer time: p50 "}) {
    EXPECT_NE(status.output.find(expected), std::string::npos) << expected << " in\n" << status.output;
  }

  const ToolRun json = Plenarctl({"status", "--json"});
  EXPECT_EQ(json.status, 0) << json.output;
  auto answer = Members(json.output);
  EXPECT_EQ(answer["ok"].text, "true");
  auto data = Members(answer["status"].text);
  EXPECT_EQ(data["manifests"].text, "3");
  // Only the digest's length is checked, 32 characters, since its value depends on the signed
  // content.
  EXPECT_EQ(data["combinedDigest"].text.size(), 32u) << data["combinedDigest"].text;
  // queries is itself an object, so its text is parsed again to reach total.
  EXPECT_EQ(Members(data["queries"].text)["total"].text, "3");

  const ToolRun manifests = Plenarctl({"manifests"});
  EXPECT_EQ(manifests.status, 0) << manifests.output;
  for (const char* fqn :
       {"logger.diag.vehicle.example", "media.app.vehicle.example", "navi.app.vehicle.example"}) {
    // The trailing space keeps one FQN from matching a longer one; the row runs to the next
    // newline, or to the end when find returns npos, since substr clamps the length.
    const std::size_t line = manifests.output.find(std::string(fqn) + " ");
    ASSERT_NE(line, std::string::npos) << fqn << " in\n" << manifests.output;
    const std::string row = manifests.output.substr(line, manifests.output.find('\n', line) - line);
    // The file is the FQN's first label plus ".mose", e.g. navi.app.vehicle.example gives
    // navi.mose.
    const std::string file = std::string(fqn).substr(0, std::string(fqn).find('.')) + ".mose";
    EXPECT_NE(row.find(" local "), std::string::npos) << row;
    EXPECT_NE(row.find(" " + file + " "), std::string::npos) << row;
    EXPECT_NE(row.find("2024-05-01T10:00:00"), std::string::npos) << row;
  }
  // The summary starts a line of its own after the rows.
  EXPECT_NE(manifests.output.find("\n3 manifests"), std::string::npos) << manifests.output;
  const ToolRun none = Plenarctl({"manifests", "--collection", "fd00::99"});
  EXPECT_NE(none.output.find("0 manifests"), std::string::npos) << none.output;
  // A collection with no manifests makes the tool exit 1, in text and in JSON.
  EXPECT_EQ(none.status, 1);  // nothing found
  EXPECT_EQ(Plenarctl({"manifests", "--collection", "fd00::99", "--json"}).status, 1);
  const ToolRun metricsJson = Plenarctl({"metrics", "--json"});
  EXPECT_EQ(metricsJson.status, 0) << metricsJson.output;
  // rfind at position 0 is a starts-with test: the JSON form carries the text exposition as a
  // string member.
  EXPECT_EQ(metricsJson.output.rfind("{\"ok\":true,\"metrics\":\"# HELP ", 0), 0u) << metricsJson.output;

  const ToolRun metrics = Plenarctl({"metrics"});
  EXPECT_EQ(metrics.status, 0) << metrics.output;
  // The counts follow the three queries above: one denied and one allowed allowed-query, one
  // allowed may-offer, three durations in the histogram.
  for (const char* expected :
       {"# TYPE plenar_queries_total counter\n",
        "plenar_queries_total{kind=\"allowed\",answer=\"denied\"} 1\n",
        "plenar_queries_total{kind=\"may-offer\",answer=\"allowed\"} 1\n",
        "plenar_query_duration_seconds_bucket{le=\"+Inf\"} 3\n", "plenar_query_duration_seconds_count 3\n",
        "plenar_manifests{collection=\"local\"} 3\n", "plenar_last_reload_success 1\n"}) {
    EXPECT_NE(metrics.output.find(expected), std::string::npos) << expected << " in\n" << metrics.output;
  }
}

// The exchange on each configured interface, as the operator sees it: off without one; an interface that
// does not exist is "missing" on both sides, with the reason, while the daemon waits for it.
TEST_F(PlenarAdministrationTest, StatusShowsTheExchangeOfEachInterface) {
  StartDaemon();
  EXPECT_NE(Plenarctl({"status"}).output.find("\nexchange: off (no network interface configured)\n"),
            std::string::npos);
  ASSERT_EQ(StopDaemon(), 0);

  // An interface name that does not exist, so both the client and the server side of the exchange
  // stay missing.
  config_["network-config"] = "[{\"network-interface\":\"nosuch0\",\"tcp-address\":\"fd00::1\"}]";
  // The daemon reads the rewritten configuration on restart.
  root_.WriteConfig(ConfigJson(config_));
  RestartDaemon();
  std::string status;
  // Polled because the missing state is reported while the daemon waits for the interface; status
  // keeps the last output for the failure message.
  ASSERT_TRUE(WaitUntil([&] {
    status = Plenarctl({"status"}).output;
    return status.find("  nosuch0 client: missing") != std::string::npos &&
           status.find("  nosuch0 server: missing") != std::string::npos;
  })) << status;
  EXPECT_NE(status.find("  nosuch0 server: missing (last error: the interface does not exist)\n"),
            std::string::npos)
      << status;
  const ToolRun json = Plenarctl({"status", "--json"});
  EXPECT_NE(json.output.find("\"exchange\":[{\"interface\":\"nosuch0\",\"side\":\"client\",\"state\":"
                             "\"missing\",\"lastError\":\"the interface does not exist\"}"),
            std::string::npos)
      << json.output;
}

// An older copy of an application beside the newer one in the directory: the file named is the one whose
// copy is stored, whichever of the two the daemon reads last, at start and after a reload.
TEST_F(PlenarAdministrationTest, TheFileNamedIsTheOneWhoseCopyIsStored) {
  // The names put the newer navi copy first and the newer media copy last in name order, so the
  // check holds whichever of the two the daemon reads last.
  root_.PutManifest("a-navi-new.mose", SignedManifest(Navi(), "2024-06-01T10:00:00"));
  root_.PutManifest("z-navi-old.mose", SignedManifest(Navi(), "2024-05-01T10:00:00"));
  root_.PutManifest("a-media-old.mose", SignedManifest(Media(), "2024-05-01T10:00:00"));
  root_.PutManifest("z-media-new.mose", SignedManifest(Media(), "2024-06-01T10:00:00"));
  StartDaemon(false);
  // The reload at the end of the first pass makes the second pass check the state after a reload.
  for (const char* moment : {"at start", "after a reload"}) {
    SCOPED_TRACE(moment);
    const ToolRun manifests = Plenarctl({"manifests"});
    EXPECT_EQ(manifests.status, 0) << manifests.output;
    for (const auto& expected : std::vector<std::pair<std::string, std::string>>{
             {Navi().Fqn(), "a-navi-new.mose"}, {Media().Fqn(), "z-media-new.mose"}}) {
      const std::size_t line = manifests.output.find(expected.first + " ");
      ASSERT_NE(line, std::string::npos) << manifests.output;
      const std::string row = manifests.output.substr(line, manifests.output.find('\n', line) - line);
      EXPECT_NE(row.find(" " + expected.second + " "), std::string::npos) << row;
      EXPECT_NE(row.find("2024-06-01T10:00:00"), std::string::npos) << row;
    }
    ASSERT_EQ(Plenarctl({"reload"}).status, 0);
  }
}

// A reload that rejects files is no success: plenarctl reload names each file with its reason and exits 1,
// status (text and JSON) lists them, and metrics count them; a clean reload after it is a success again,
// while the counter keeps what was rejected.
TEST_F(PlenarAdministrationTest, AReloadThatRejectsFilesSaysWhichAndWhyEverywhere) {
  StartDaemon(false);
  // A real header and signature over another payload: a container whose signature does not hold.
  const std::string navi = SignedManifest(Navi(), "2024-06-01T10:00:00");
  const std::string media = SignedManifest(Media(), "2024-06-01T10:00:00");
  // A container is three dot-separated parts: navi's header up to the first dot, media's payload
  // between the first and last dot with its leading dot, and navi's signature from the last dot
  // on, so a genuine signature covers another payload.
  const std::string forged = navi.substr(0, navi.find('.')) +
                             media.substr(media.find('.'), media.rfind('.') - media.find('.')) +
                             navi.substr(navi.rfind('.'));
  const struct {
    const char* file;
    std::string text;
    const char* reason;  // empty: taken
  } files[] = {{"forged.mose", forged, "signature not valid under the key its kid names"},
               {"garbage.mose", "not a container at all", "not a signed container"},
               {"navi.mose", navi, ""}};
  // Written after the start, so only the reload below reads these files.
  for (const auto& file : files) root_.PutManifest(file.file, file.text);

  const ToolRun reload = Plenarctl({"reload"});
  EXPECT_EQ(reload.status, 1) << reload.output;
  // forged.mose and garbage.mose are rejected, navi.mose is taken.
  EXPECT_NE(reload.output.find(" files read, 2 rejected, "), std::string::npos) << reload.output;
  const ToolRun status = Plenarctl({"status"});
  EXPECT_NE(status.output.find(", rejected files: "), std::string::npos) << status.output;
  for (const auto& file : files) {
    SCOPED_TRACE(file.file);
    const std::string line = std::string("  rejected ") + file.file + ": " + file.reason + "\n";
    // A rejected line must appear exactly when a reason is expected; for navi.mose the line with
    // an empty reason must be absent.
    EXPECT_EQ(reload.output.find(line) != std::string::npos, *file.reason != '\0') << reload.output;
    EXPECT_EQ(status.output.find(line) != std::string::npos, *file.reason != '\0') << status.output;
  }
  auto data = Members(Members(Plenarctl({"status", "--json"}).output)["status"].text);
  // lastReload is nested inside status and parsed on its own.
  auto last = Members(data["lastReload"].text);
  EXPECT_EQ(last["ok"].text, "false");
  EXPECT_NE(last["rejected"].text.find("{\"file\":\"forged.mose\",\"reason\":\"signature not valid"),
            std::string::npos)
      << last["rejected"].text;
  const ToolRun metrics = Plenarctl({"metrics"});
  for (const char* expected : {"plenar_last_reload_success 0\n", "plenar_last_reload_rejected_manifests 2\n",
                               "plenar_reload_rejected_manifests_total 2\n"}) {
    EXPECT_NE(metrics.output.find(expected), std::string::npos) << expected << " in\n" << metrics.output;
  }

  // With the bad files gone the next reload is clean: the last-reload count drops to 0 while the
  // running total keeps 2.
  root_.RemoveManifest("forged.mose");
  root_.RemoveManifest("garbage.mose");
  const ToolRun clean = Plenarctl({"reload"});
  EXPECT_EQ(clean.status, 0) << clean.output;
  EXPECT_EQ(clean.output.find("  rejected "), std::string::npos) << clean.output;
  const ToolRun after = Plenarctl({"metrics"});
  for (const char* expected : {"plenar_last_reload_success 1\n", "plenar_last_reload_rejected_manifests 0\n",
                               "plenar_reload_rejected_manifests_total 2\n"}) {
    EXPECT_NE(after.output.find(expected), std::string::npos) << expected << " in\n" << after.output;
  }
}

// explain exits 0 when allowed and 1 when denied, and prints the granting rows with their manifest
// or, without one, the nearest rows and the conditions they fail.
TEST_F(PlenarAdministrationTest, ExplainNamesTheGrantingRowsOrTheNearestAndTheConditionsTheyFail) {
  StartDaemon();
  const ToolRun granted =
      Plenarctl({"explain", "--domain", "navi.app.vehicle.example", "--protocol", "mqtt", "--service",
                 "position", "--resource", "gps/fix", "--action", "subscribe"});
  EXPECT_EQ(granted.status, 0) << granted.output;
  // Starts-with test: the answer line comes first, then each granting row with the manifest it
  // came from.
  EXPECT_EQ(granted.output.rfind(
                "allowed: allowed\ngranted by:\n  navi.app.vehicle.example: client capability: "
                "service \"position\", protocol \"mqtt\", resource \"gps/fix\", actions \"subscribe\"\n"
                "    manifest in collection local, file navi.mose, time stamp 2024-05-01T10:00:00",
                0),
            0u)
      << granted.output;

  const ToolRun denied = Plenarctl({"explain", "--domain", "navi.app.vehicle.example", "--protocol", "mqtt",
                                    "--service", "position", "--resource", "gps/fix", "--action", "publish"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.output.find("allowed: denied\nno row grants it; the nearest:\n"), std::string::npos)
      << denied.output;
  EXPECT_NE(denied.output.find("    fails on: action\n"), std::string::npos) << denied.output;
  // media's row would grant it but for the application: as near as navi's own.
  EXPECT_NE(
      denied.output.find("  media.app.vehicle.example: client capability: service \"position\", protocol "
                         "\"mqtt\", resource \"gps/fix\", actions \"subscribe,publish\"\n"),
      std::string::npos)
      << denied.output;
  EXPECT_NE(denied.output.find("    fails on: application\n"), std::string::npos) << denied.output;

  // Through the address, every application of its domain counts: media's row grants the publish.
  const ToolRun byAddress = Plenarctl({"explain", "--address", "fd00::10", "--protocol", "mqtt", "--service",
                                       "position", "--resource", "gps/fix", "--action", "publish"});
  // The address is resolved to its domain app.vehicle.example, so media's row, which lists
  // publish, grants the question.
  EXPECT_NE(byAddress.output.find("allowed: allowed\nfd00::10 stands for: app.vehicle.example\ngranted by:\n"
                                  "  media.app.vehicle.example: "),
            std::string::npos)
      << byAddress.output;

  // Port 30502 differs from the offered 30501, so the nearest row shows the offered port and fails
  // only on the port.
  const ToolRun port = Plenarctl({"explain", "--domain", "app.vehicle.example", "--protocol", "someip",
                                  "--service", "route", "--port", "30502"});
  EXPECT_NE(port.output.find("may-offer: may not offer\n"), std::string::npos) << port.output;
  EXPECT_NE(port.output.find("port 30501, security level 1\n"), std::string::npos) << port.output;
  EXPECT_NE(port.output.find("fails on: port"), std::string::npos) << port.output;

  const ToolRun unknown = Plenarctl({"explain", "--address", "fd00::99", "--protocol", "mqtt", "--service",
                                     "position", "--action", "subscribe"});
  EXPECT_NE(unknown.output.find("the address fd00::99 has no registered domain"), std::string::npos)
      << unknown.output;
}

// The rows an explanation calls granting come from the tables; the answer from the decision index. For
// every question of a grid over the fleet's rules, both must agree.
TEST_F(PlenarAdministrationTest, ExplanationsAgreeWithTheDecisionsOverAGridOfQuestions) {
  StartDaemon();
  auto client = Connect();
  int allowedCount = 0;
  int checked = 0;
  // Eight subjects, domains and addresses, among them one in capitals and an unregistered one,
  // across 3 protocols, 4 services, 3 resources and 5 actions: 1440 questions, each asked of both
  // the decision and explain.
  for (const std::string domain :
       {"navi.app.vehicle.example", "app.vehicle.example", "vehicle.example", "logger.diag.vehicle.example",
        "fd00::10", "fd00::21", "FD00::11", "fd00::99"}) {
    for (const std::string protocol : {"mqtt", "someip", "tcp"}) {
      for (const std::string service : {"position", "radio", "broker", "dlt"}) {
        for (const std::string resource : {"", "gps/fix", "trace/app_1"}) {
          for (const std::string action : {"subscribe", "publish", "connect", "write", "read_data"}) {
            const QueryAction query{domain, protocol, service, resource, action};
            const bool allowed = client->IsActionAllowed(query);
            // A colon marks an address, so that subject is sent as address instead of domain.
            std::map<std::string, std::string> arguments{
                {domain.find(':') == std::string::npos ? "domain" : "address", domain},
                {"protocol", protocol},
                {"service", service},
                {"action", action},
                {"format", "json"}};
            // An empty resource is left out of the request rather than sent as an empty value.
            if (!resource.empty()) arguments["resource"] = resource;
            std::string error;
            const auto answer = admin_socket::AskAdmin(kAdminSocket, "explain", arguments, 30000, error);
            ASSERT_TRUE(answer && answer->ok) << error;
            auto explanation = Members(answer->Member("explain"));
            const std::string where = domain + " " + protocol + "#" + service + "#" + resource + " " + action;
            // Beyond the answer, an allowed question must carry granting rows and no question may
            // carry a warning.
            EXPECT_EQ(explanation["answer"].text, allowed ? "true" : "false") << where;
            EXPECT_EQ(explanation.count("warning"), 0u) << where << ": " << explanation["warning"].text;
            EXPECT_EQ(explanation.count("granting"), allowed ? 1u : 0u) << where;
            allowedCount += allowed ? 1 : 0;
            ++checked;
          }
        }
      }
    }
  }
  // The grid holds both answers, so agreement is not the trivial one.
  EXPECT_GT(allowedCount, 10);
  // At least 11 allowed and 11 denied among the questions checked.
  EXPECT_LT(allowedCount, checked - 10);

  // Questions the decision refuses as invalid: the explanation refuses them too, for the same reason, and
  // shows no row. Each is otherwise a granted question.
  const std::map<std::string, std::string> granted{{"domain", "navi.app.vehicle.example"},
                                                   {"protocol", "mqtt"},
                                                   {"service", "position"},
                                                   {"resource", "gps/fix"},
                                                   {"action", "subscribe"},
                                                   {"format", "json"}};
  // The unchanged question is granted, so each denial below comes only from the one changed field.
  ASSERT_TRUE(
      client->IsActionAllowed({"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"}));
  // Each changes one field to a value the decision refuses: an empty action, or a comma, percent
  // sign, quote, semicolon or space inside a name.
  const std::vector<std::pair<std::string, std::string>> kInvalid = {
      {"action", ""},           {"action", "sub,scribe"}, {"action", "sub%"},     {"resource", "gps/fix'"},
      {"service", "posi;tion"}, {"protocol", "mq tt"},    {"domain", "navi app"}, {"domain", "navi%.app"}};
  for (const auto& change : kInvalid) {
    std::map<std::string, std::string> arguments = granted;
    arguments[change.first] = change.second;
    const std::string where = change.first + "=" + change.second;
    EXPECT_FALSE(client->IsActionAllowed({arguments["domain"], arguments["protocol"], arguments["service"],
                                          arguments["resource"], arguments["action"]}))
        << where;
    std::string error;
    const auto answer = admin_socket::AskAdmin(kAdminSocket, "explain", arguments, 30000, error);
    ASSERT_TRUE(answer && answer->ok) << where << ": " << error;
    auto explanation = Members(answer->Member("explain"));
    EXPECT_EQ(explanation["answer"].text, "false") << where;
    EXPECT_NE(explanation["invalid"].text, "") << where << ": " << answer->line;
    // An invalid question shows neither granting nor nearest rows.
    EXPECT_EQ(explanation.count("granting") + explanation.count("nearest"), 0u) << where;
  }
}

TEST_F(PlenarAdministrationTest, OnlyRootAndTheDaemonsUserGetInAndBadRequestsChangeNothing) {
  StartDaemon();
  std::string error;
  // Requests the socket refuses: an unknown command, unknown arguments, both domain and address,
  // and port 70000, above 65535. The last entry, a domain with a quote and SQL-like text, is a
  // valid question.
  for (const auto& bad : std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {"shutdown", {}},
           {"status", {{"verbose", "1"}}},
           {"manifests", {{"fqn", "x"}}},
           {"explain", {{"domain", "a"}, {"address", "fd00::1"}, {"protocol", "mqtt"}, {"service", "s"}}},
           {"explain", {{"domain", "a"}, {"protocol", "mqtt"}, {"service", "s"}, {"port", "70000"}}},
           {"explain",
            {{"domain", "a'; DROP TABLE Applications;--"},
             {"protocol", "mqtt"},
             {"service", "s"},
             {"action", "subscribe"}}},
       }) {
    const auto answer = admin_socket::AskAdmin(kAdminSocket, bad.first, bad.second, 30000, error);
    ASSERT_TRUE(answer) << error;
    // Only the quoted domain is expected to be answered; every other entry must come back not ok
    // with an error text.
    if (bad.second.count("domain") != 0 && bad.second.at("domain").find('\'') != std::string::npos) {
      EXPECT_TRUE(answer->ok) << answer->line;  // a question like any other, answered "denied"
      EXPECT_NE(answer->Member("text").find("allowed: denied"), std::string::npos) << answer->line;
    } else {
      EXPECT_FALSE(answer->ok) << bad.first << ": " << answer->line;
      EXPECT_FALSE(answer->Member("error").empty()) << answer->line;
    }
  }
  // After the refused requests the daemon still answers queries and plenarctl still works.
  EXPECT_TRUE(
      Connect()->IsActionAllowed({"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"}));
  EXPECT_EQ(Plenarctl({"status"}).status, 0);

  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // 0755 on the root lets user 60000 walk down to the socket, whose 0600 mode then refuses the
  // connection.
  ASSERT_EQ(chmod(root_.Path().c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit code instead of gtest: 10 if switching to uid and gid
    // 60000 fails, 11 if the socket answers or fails without "Permission denied", 12 if
    // plenarctl's status or wording is wrong, 0 otherwise.
    if (setgid(60000) != 0 || setuid(60000) != 0) _exit(10);
    std::string childError;
    const auto answer = admin_socket::AskAdmin(kAdminSocket, "status", {}, 30000, childError);
    if (answer || childError.find("Permission denied") == std::string::npos) _exit(11);
    // plenarctl says it as a refusal, with the fix.
    const ToolRun refused = Plenarctl({"status"});
    const bool worded =
        refused.output.find("plenarctl: permission denied on " + root_.Resolve(kAdminSocket) +
                            ": only root and the daemons' user may use it; run the command as root or with "
                            "sudo -u brimor\n") != std::string::npos;
    _exit(refused.status == 1 && worded ? 0 : 12);
  }
  int childStatus = 0;
  // The parent waits for the child and passes only on a normal exit with code 0.
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << childStatus;
}

}  // namespace
}  // namespace plenar_it
