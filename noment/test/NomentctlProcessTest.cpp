// nomentctl against the real daemon: answers, exit statuses and the sentences that say what went wrong.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "NomentProcess.h"

namespace {

using noment_test::NomentProcess;
using noment_test::ProgramResult;
using noment_test::RunProgram;

const std::string kTool = std::string(BRIMOR_BIN_DIR) + "/nomentctl";
// User id for the calls that run nomentctl as an unprivileged user.
constexpr int kNobody = 65534;

struct Call {
  const char* name;
  std::vector<std::string> args;
  int asUid;  // -1: as the test (root)
  int status;
  std::string out;  // expected standard output (exact)
  // An empty `err` demands a completely empty standard error; otherwise it only has to appear
  // somewhere in it.
  std::string err;  // text expected in standard error ("" for none at all)
};

// Prepends the tool path to the arguments; standard output must match exactly.
void Check(const Call& call, const std::string& root) {
  SCOPED_TRACE(call.name);
  std::vector<std::string> argv = {kTool};
  argv.insert(argv.end(), call.args.begin(), call.args.end());
  const ProgramResult result = RunProgram(argv, root, call.asUid);
  EXPECT_EQ(result.status, call.status) << result.err;
  EXPECT_EQ(result.out, call.out);
  if (call.err.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(call.err), std::string::npos) << result.err;
  }
}

TEST(Nomentctl, QueriesAndChangesAliasesWithMeaningfulExitStatuses) {
  // Running nomentctl as another user needs setresuid, which only root may do.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run nomentctl as another user";
  NomentProcess noment;
  noment.WriteSignedCollection("(1,2,3)exact.domain\n*(,0,0)\n");
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  // Without this the calls made as kNobody could not connect at all.
  noment.OpenSocketsToEveryone();
  const std::vector<std::string> triple = {"--pid", "10", "--uid", "20", "--gid", "30"};
  // Builds the command, then the fixed pid 10, uid 20, gid 30, then any extra arguments.
  auto with = [&triple](std::string command, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {std::move(command)};
    args.insert(args.end(), triple.begin(), triple.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Run in order against one daemon, so later calls depend on earlier ones: the refused add must
  // leave nothing, and nobody's query sees root's addition; status 0 is success, 1 no domain or a
  // refusal, 2 a usage error or no daemon.
  const Call calls[] = {
      {"static alias", {"query", "--pid", "1", "--uid", "2", "--gid", "3"}, -1, 0, "exact.domain\n", ""},
      {"wildcard query", {"query", "--pid", "any", "--uid", "2", "--gid=any"}, -1, 0, "exact.domain\n", ""},
      {"nothing matches", with("query"), -1, 1, "no domain\n", ""},
      {"other user may not add", with("add", {"--domain", "intruder.domain"}), kNobody, 1,
       "refused: this process is not authorised to change aliases, or a static alias holds pid 10, uid 20, "
       "gid 30\n",
       ""},
      {"still nothing", with("query"), -1, 1, "no domain\n", ""},
      {"root adds", with("add", {"--domain", "dyn.domain"}), -1, 0,
       "added: dyn.domain for pid 10, uid 20, gid 30\n", ""},
      {"any user may query", with("query"), kNobody, 0, "dyn.domain\n", ""},
      {"other user may not delete", with("delete"), kNobody, 1,
       "refused: this process is not authorised to change aliases, or a static alias holds pid 10, uid 20, "
       "gid 30\n",
       ""},
      {"static alias is kept",
       {"add", "--pid", "1", "--uid", "2", "--gid", "3", "--domain", "x"},
       -1,
       1,
       "refused: this process is not authorised to change aliases, or a static alias holds pid 1, uid 2, gid "
       "3\n",
       ""},
      {"root deletes", with("delete"), -1, 0,
       "deleted: no dynamic alias is left for pid 10, uid 20, gid 30\n", ""},
      {"gone", with("query"), -1, 1, "no domain\n", ""},
      {"invalid argument",
       {"query", "--pid", "ten", "--uid", "20", "--gid", "30"},
       -1,
       2,
       "",
       "nomentctl: invalid --pid \"ten\""},
      {"domain too long", with("add", {"--domain", std::string(256, 'x')}), -1, 2, "",
       "invalid --domain: 256 bytes, at most 255 are allowed"},
      {"no command", {}, -1, 2, "", "a command is needed"},
  };
  // All calls run against the same root, so each one reaches the same daemon's sockets.
  for (const Call& call : calls) Check(call, noment.Root());
  // The daemon has ended, so the check below must report that nothing accepts connections, with
  // status 2.
  EXPECT_EQ(noment.Terminate(), 0);

  // The socket files stay behind, but nothing listens any more.
  Check({"daemon stopped", with("query"), -1, 2, "",
         "noment is not running: nothing accepts connections on " + noment.QuerySocket()},
        noment.Root());
}

TEST(Nomentctl, StatusAndListShowTheAliasesWithTheirSources) {
  NomentProcess noment;
  noment.WriteSignedCollection("(1,2,3)exact.domain\n*(,0,0)\n");
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  // A control byte, and a byte that is no UTF-8: stored as given; every answer still has to be UTF-8, so
  // the second shows as U+FFFD.
  for (const auto& alias : std::vector<std::pair<std::string, std::string>>{{"10",
                                                                             "dyn\x01"
                                                                             "domain"},
                                                                            {"11",
                                                                             "bad\xff"
                                                                             "domain"}}) {
    // Both aliases share uid 20 and gid any; status 0 confirms each registration.
    ASSERT_EQ(RunProgram({kTool, "add", "--pid", alias.first, "--uid", "20", "--gid", "any", "--domain",
                          alias.second},
                         noment.Root(), -1)
                  .status,
              0);
  }

  const ProgramResult list = RunProgram({kTool, "list"}, noment.Root(), -1);
  EXPECT_EQ(list.status, 0) << list.err;
  // rfind at position 0 is a prefix test: the list starts with the static line and then the first
  // dynamic one, its control byte written as \x01.
  EXPECT_EQ(list.out.rfind("(1,2,3) exact.domain  static, static collection, line 1\n"
                           "(10,20,any) dyn\\x01domain  dynamic, registered by process ",
                           0),
            0u)
      << list.out;
  // EF BF BD is the UTF-8 encoding of U+FFFD, which replaces the 0xFF byte.
  EXPECT_NE(list.out.find("(11,20,any) bad\xEF\xBF\xBD"
                          "domain  dynamic"),
            std::string::npos)
      << list.out;
  // The registering process is shown with the test's own user id, and the count of 3 is one static
  // alias plus two dynamic ones.
  EXPECT_NE(list.out.find(" (user " + std::to_string(geteuid()) + ")\ndefault domain: (none)\n3 aliases\n"),
            std::string::npos)
      << list.out;

  const ProgramResult status = RunProgram({kTool, "status"}, noment.Root(), -1);
  EXPECT_EQ(status.status, 0) << status.err;
  for (const char* expected : {"noment ", "static collection: /", "default domain: (none)\n",
                               "aliases: 1 static, 2 dynamic; 1 process pattern may register aliases\n"}) {
    EXPECT_NE(status.out.find(expected), std::string::npos) << expected << " in\n" << status.out;
  }
  const ProgramResult json = RunProgram({kTool, "list", "--json"}, noment.Root(), -1);
  EXPECT_EQ(
      json.out.rfind("{\"ok\":true,\"aliases\":[{\"pid\":1,\"uid\":2,\"gid\":3,\"domain\":\"exact.domain\","
                     "\"dynamic\":false,\"source\":\"static collection, line 1\"},{\"pid\":10,\"uid\":20,"
                     "\"gid\":4294967295,\"domain\":\"dyn\\u0001domain\",\"dynamic\":true,",
                     0),
      0u)
      << json.out;
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"domain\":\"bad\xEF\xBF\xBD"
                          "domain\""),
            std::string::npos)
      << json.out;

  // Only root and the daemon's user reach the administration socket.
  if (geteuid() == 0) {
    // As an unprivileged user the status command is refused on the administration socket with
    // status 1.
    const ProgramResult other = RunProgram({kTool, "status"}, noment.Root(), kNobody);
    EXPECT_EQ(other.status, 1);  // a refusal, said with the fix
    EXPECT_NE(other.err.find("nomentctl: permission denied on " + noment.Root() +
                             "/var/run/adaptive/doz/vorsk-qelt/noment/admin.sock: only root and the daemons' "
                             "user may use it; run the command as root or with sudo -u brimor\n"),
              std::string::npos)
        << other.err;
  }
  EXPECT_EQ(noment.Terminate(), 0);
}

TEST(Nomentctl, SaysWhenTheSocketIsMissing) {
  NomentProcess neverStarted;
  // The daemon was never started, so the dynamic socket file does not exist and the tool reports
  // that with status 2.
  Check({"no daemon ever",
         {"add", "--pid", "1", "--uid", "2", "--gid", "3", "--domain", "d"},
         -1,
         2,
         "",
         "nomentctl: the socket " + neverStarted.DynamicSocket() + " is missing: noment is not running"},
        neverStarted.Root());
}

}  // namespace
