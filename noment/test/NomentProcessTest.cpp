// The real noment program: start-up paths, the orderly end on SIGTERM, and hostile input on its sockets.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BrimorVersion.h"
#include "MoseSigner.h"
#include "NomentProcess.h"
#include "TempDir.h"
#include "WireBytes.h"

namespace {

using noment_test::AddRequest;
using noment_test::Bytes;
using noment_test::ChangeRequest;
using noment_test::ConnectRaw;
using noment_test::NomentProcess;
using noment_test::QueryAnswer;
using noment_test::QueryRequest;
using noment_test::ReceiveRaw;
using noment_test::SendRaw;

// Wildcard value for uid or gid in a query request; nomentctl's JSON shows the same value as
// 4294967295.
constexpr unsigned int ANY = 0xFFFFFFFFu;
const std::string kAliasKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/alias-collection.key.pem";
// A valid key that is not the alias collection key, used to make signature validation fail.
const std::string kManifestKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/manifest.key.pem";
// The check-config test shows how this reads back: the '=' line gives the default domain and empty
// fields print as -1 wildcards; the starred line is the one process pattern allowed to register
// aliases, which the root caller matches.
const char* const kCollection =
    "# test collection\n"
    "= fallback.domain\n"
    "(1,2,3) exact.domain\n"
    "(,1000,) user.domain\n"
    "*(,0,0)\n";

// stat follows the path, so this is true only for an existing socket file.
bool IsSocketFile(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// One connection with its descriptor closed at the end of the scope.
class Connection {
 public:
  // ConnectRaw's -1 on failure is kept, which Ok reports and the destructor skips.
  explicit Connection(const std::string& path) : fd_(ConnectRaw(path)) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool Ok() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int Fd() const { return fd_; }
  // Asking for exactly the answer's size lets ReceiveRaw return as soon as it arrives instead of
  // waiting for a close or kTimeout; a failed send gives an empty answer.
  Bytes Ask(const Bytes& request, std::size_t answerSize) {
    if (!SendRaw(fd_, request)) return {};
    return ReceiveRaw(fd_, answerSize);
  }
  // Closes only the sending half, so the daemon sees end of stream while the client can still read
  // its answer.
  void EndWriting() { shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
};

TEST(NomentProcess, AnswersQueriesAndEndsInOrderOnSigterm) {
  NomentProcess noment;
  noment.WriteSignedCollection(kCollection);
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  EXPECT_TRUE(IsSocketFile(noment.QuerySocket()));
  EXPECT_TRUE(IsSocketFile(noment.DynamicSocket()));

  Connection query(noment.QuerySocket());
  ASSERT_TRUE(query.Ok());
  struct Case {
    int pid;
    unsigned int uid;
    unsigned int gid;
    const char* domain;
  };
  const Case cases[] = {
      {1, 2, 3, "exact.domain"},      {1, 2, 4, "fallback.domain"},   {77, 1000, 5, "user.domain"},
      {-1, 1000, ANY, "user.domain"}, {1, ANY, 3, "fallback.domain"},  // matches both entries
      {5, 6, 7, "fallback.domain"},
  };
  // Each request carries its own id and the expected answer is built with the same id, so an
  // answer matched to the wrong request would fail.
  unsigned short id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + "," + std::to_string(c.uid) + "," + std::to_string(c.gid));
    const Bytes expected = QueryAnswer(id, c.domain);
    EXPECT_EQ(query.Ask(QueryRequest(id, c.pid, c.uid, c.gid), expected.size()), expected);
    ++id;
  }

  // Connections that are silent, or stopped in the middle of a request, do not hold up the end.
  Connection silent(noment.DynamicSocket());
  Connection halfQuery(noment.QuerySocket());
  Connection halfChange(noment.DynamicSocket());
  // A query request stopped partway and left open.
  ASSERT_TRUE(SendRaw(halfQuery.Fd(), {2, 1, 0, 9, 0}));
  // Cut at a field boundary: a field cut in the middle would still be answered as malformed.
  ASSERT_TRUE(SendRaw(halfChange.Fd(), {1, 1, 200}));
  // Both dynamic connections have been taken up by their threads (the root caller is authorised).
  ASSERT_TRUE(noment.WaitForLogCount("allowed=1", 2));
  // The change request has reached the daemon before SIGTERM is sent, so the end must cope with a
  // request in progress.
  ASSERT_TRUE(noment.WaitForLog("ReceiveAddDeleteAliasReq, request received"));

  // 0 means the daemon exited by itself with status 0 within kTimeout, not by signal or after the
  // forced kill.
  EXPECT_EQ(noment.Terminate(), 0);
  // Captured now because the restart below truncates the log file.
  const std::string log = noment.Log();
  EXPECT_TRUE(noment.Manager().WaitFor("STOPPING=1", noment_test::kTimeout));
  for (Connection* open : {&query, &silent, &halfQuery, &halfChange}) {
    // One requested byte coming back empty means end of stream: the daemon closed every
    // connection, including the silent and half-written ones.
    EXPECT_EQ(ReceiveRaw(open->Fd(), 1), Bytes{}) << "closed by the daemon";
  }
  const char* const order[] = {
      "noment starting",
      "Noment version: " BRIMOR_VERSION_TEXT,
      "StaticCollection: collection file validation succeeded",
      "ReportApplicationState kRunning",
      "SIGTERM received.",
      "DynamicCollection::ProcessLifecycleAdapterTerminate",
      "DynamicCollection::Stop shutting down DynamicCollection",
      "AliasQueryProvider::Stop shutting down AliasQueryProvider",
  };
  // The search resumes where the previous line was found, which checks order; a missing line
  // leaves the position unchanged so the later lines are still checked.
  std::size_t position = 0;
  for (const char* text : order) {
    const std::size_t found = log.find(text, position);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << log;
    if (found != std::string::npos) position = found;
  }
  // The socket files stay behind and are replaced at the next start.
  EXPECT_TRUE(IsSocketFile(noment.QuerySocket()));
  // The stale file is there but nothing listens on it, so connecting fails.
  EXPECT_EQ(ConnectRaw(noment.QuerySocket()), -1);
  // Starting again on the same root shows the stale socket files are replaced rather than blocking
  // the start.
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady());
  Connection again(noment.QuerySocket());
  // 18 bytes is the size of this answer: QueryAnswer for the 12-byte exact.domain.
  EXPECT_EQ(again.Ask(QueryRequest(1, 1, 2, 3), 18), QueryAnswer(1, "exact.domain"));
  EXPECT_EQ(noment.Terminate(), 0);
}

TEST(NomentProcess, SighupIsLoggedAndIgnored) {
  NomentProcess noment;
  noment.WriteSignedCollection(kCollection);
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  kill(noment.Pid(), SIGHUP);
  ASSERT_TRUE(noment.WaitForLog("SIGHUP ignored: the alias collection is read at start-up only"));
  Connection query(noment.QuerySocket());
  // A normal answer after the signal shows the daemon kept serving.
  EXPECT_EQ(query.Ask(QueryRequest(1, 1, 2, 3), 18), QueryAnswer(1, "exact.domain"));
  EXPECT_EQ(noment.Terminate(), 0);
}

TEST(NomentProcess, HelpVersionAndUnknownArgumentsAnswerBeforeAnythingStarts) {
  test_support::TempDir root;
  const std::string program = std::string(BRIMOR_BIN_DIR) + "/noment";
  // An empty expected text is found at position 0, so those cases put no demand on that stream.
  const struct {
    std::vector<std::string> argv;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{program, "--help"}, 0, "Usage: noment [--help | --version | --check-config]", ""},
      {{program, "--version"}, 0, "noment " BRIMOR_VERSION_TEXT "\n", ""},
      {{program, "--verbose"}, 2, "", "noment: unknown argument \"--verbose\"; see noment --help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    // A bare temporary root with no settings: these answers must not depend on any configuration.
    const noment_test::ProgramResult result = noment_test::RunProgram(c.argv, root.Path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  // Option handling finishes without creating the query socket.
  EXPECT_FALSE(IsSocketFile(root.Path() + "/var/run/adaptive/doz/vorsk-qelt/noment/aliasquerysocket"));
}

TEST(NomentProcess, CheckConfigListsTheStaticAliasesOrSaysWhyNot) {
  NomentProcess noment;
  const std::vector<std::string> check = {std::string(BRIMOR_BIN_DIR) + "/noment", "--check-config"};
  noment.WriteSignedCollection(kCollection);
  noment_test::ProgramResult result = noment_test::RunProgram(check, noment.Root());
  EXPECT_EQ(result.status, 0) << result.err;
  for (const char* line :
       {"settings /data/target/etc/adaptive/brimor/noment/noment.ini: static collection ",
        "default domain: fallback.domain\n", "  (1,2,3) exact.domain\n", "  (-1,1000,-1) user.domain\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << result.out;
  }
  // Replaces the container with unsigned text while the settings stay the same.
  noment.WriteCollectionFile("not a signed collection");
  result = noment_test::RunProgram(check, noment.Root());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find(": not valid; noment would not start"), std::string::npos) << result.out;
  // check-config reports without starting the servers, so no socket file appears.
  EXPECT_FALSE(IsSocketFile(noment.QuerySocket()));
}

TEST(NomentProcess, InvalidCollectionEndsTheDaemonWithStatusZero) {
  const std::string good = mose_signer::SignPayload("(1,2,3)exact.domain\n", kAliasKey, "", "");
  // Keeps the good container's first part and its signature after the last '.', but swaps the
  // payload part for another domain, so the signature no longer covers the payload.
  const std::string tampered =
      good.substr(0, good.find('.') + 1) +
      mose_signer::EncodePart("(1,2,3)evil.domain\n", mose_signer::Alphabet::kUrlSafe) +
      good.substr(good.rfind('.'));
  struct Case {
    const char* name;
    std::string container;
    const char* cause;
  };
  const Case cases[] = {
      {"signed with another key", mose_signer::SignPayload("=d\n", kManifestKey, "", ""),
       "StaticCollection: collection file validation failed, exiting"},
      {"payload changed after signing", tampered,
       "StaticCollection: collection file validation failed, exiting"},
      {"second default domain", mose_signer::SignPayload("=first\n=second\n", kAliasKey, "", ""),
       "Default alias already set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh daemon and root per case, so no files from one case reach the next.
    NomentProcess noment;
    noment.WriteCollectionFile(c.container);
    ASSERT_TRUE(noment.Start());
    // A configuration error ends the daemon by itself, and with exit status 0.
    EXPECT_EQ(noment.WaitExit(), 0);
    const std::string log = noment.Log();
    EXPECT_NE(log.find(c.cause), std::string::npos) << log;
    EXPECT_NE(log.find("Noment configuration error, exiting"), std::string::npos);
    EXPECT_EQ(log.find("ReportApplicationState kRunning"), std::string::npos) << "never reported running";
    // Connecting fails for both sockets after the daemon ends.
    EXPECT_EQ(ConnectRaw(noment.QuerySocket()), -1) << "the sockets are closed again";
    EXPECT_EQ(ConnectRaw(noment.DynamicSocket()), -1);
  }
}

TEST(NomentProcess, WithoutSettingsEveryQueryGetsNoDomainAndNobodyMayRegister) {
  NomentProcess noment;
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  EXPECT_NE(noment.Log().find(
                "ConfigHandler: signed-static-collection-file path was not defined in the noment.ini file"),
            std::string::npos);
  Connection query(noment.QuerySocket());
  // Four bytes is the size of an answer carrying no domain.
  EXPECT_EQ(query.Ask(QueryRequest(3, 1, 2, 3), 4), QueryAnswer(3, nullptr));
  EXPECT_EQ(query.Ask(QueryRequest(4, -1, ANY, ANY), 4), QueryAnswer(4, nullptr));
  Connection change(noment.DynamicSocket());
  // Three bytes are requested where two are expected, so any extra byte would show; without
  // settings no pattern allows registering.
  EXPECT_EQ(change.Ask(AddRequest("x", 1, 2, 3), 3), Bytes({2, 3}));
  EXPECT_EQ(noment.Terminate(), 0);
}

TEST(NomentProcess, MissingCollectionFileMeansNoStaticAliases) {
  NomentProcess noment;
  noment.WriteSignedCollection("(1,2,3)exact.domain\n");
  // Removed after writing, so the settings name a file that does not exist.
  ASSERT_EQ(unlink((noment.Root() + "/etc/aliases.mose").c_str()), 0);
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  Connection query(noment.QuerySocket());
  EXPECT_EQ(query.Ask(QueryRequest(5, 1, 2, 3), 4), QueryAnswer(5, nullptr));
  EXPECT_EQ(noment.Terminate(), 0);
}

TEST(NomentProcess, HealthSettingsStartAliveIndications) {
  NomentProcess noment;
  noment.WriteSignedCollection(kCollection);
  // With these health settings the daemon must send WATCHDOG=1 reports on the notification socket.
  noment.WriteHealthSettings(
      "[phm]\ninstance-id = noment-phm\nsupervision-entity-id = 3\ncheckpoint-id = 4\n"
      "supervision-cycle = 10\nexpected-alive-indications = 2\n");
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  EXPECT_TRUE(noment.Manager().WaitFor("WATCHDOG=1", noment_test::kTimeout));
  EXPECT_TRUE(noment.Manager().WaitFor("WATCHDOG=1", noment_test::kTimeout));
  EXPECT_EQ(noment.Terminate(), 0);
}

// Every kind of malformed traffic, then the proof that the daemon still serves, has closed what it
// should, and still ends in order.
TEST(NomentProcess, HostileClientsNeitherCrashNorLeakNorHoldUpTheEnd) {
  NomentProcess noment;
  noment.WriteSignedCollection(kCollection);
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  // Nothing is connected yet, and the lifecycle set-up (which sends the state report through a socket of
  // its own) has finished: every descriptor open now is one the daemon keeps for its lifetime.
  ASSERT_TRUE(noment.WaitForLog("ProcessKeepAliveSignalling, aliveTime ="));
  // Taken before any client has connected; the final check compares against it.
  const std::size_t baseline = noment.DescriptorCount();
  {
    Connection warmUp(noment.QuerySocket());
    // One served query, closed again at the end of its scope, before the malformed traffic starts.
    ASSERT_EQ(warmUp.Ask(QueryRequest(1, 1, 2, 3), 18), QueryAnswer(1, "exact.domain"));
  }

  const Bytes fullQuery = QueryRequest(9, 1, 2, 3);
  // A change request with a 10-byte domain; the cut cases take prefixes of it.
  const Bytes fullAdd = AddRequest("abcdefghij", 10, 20, 30);
  struct Case {
    const char* name;
    bool dynamic;
    Bytes sent;    // then the client stops writing
    Bytes answer;  // all that comes back before the connection ends
  };
  // An empty `answer` means the daemon closes without writing anything; an empty `sent` tests a
  // connection that only ends its writing.
  const Case cases[] = {
      {"query: nothing", false, {}, {}},
      {"query: version only", false, {2}, {}},
      {"query: 10 of 16 bytes", false, Bytes(fullQuery.begin(), fullQuery.begin() + 10), {}},
      {"query: type 7", false, {2, 7}, {2, 4}},
      {"query: type 255 then a cut request", false, {2, 255, 2, 1, 0}, {2, 4}},
      {"query: version 0 still answered",
       false,
       {0, 1, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3},
       QueryAnswer(9, "exact.domain")},
      {"change: nothing", true, {}, {}},
      {"change: version 2", true, {2, 1, 0}, {}},
      {"change: version 255", true, {255}, {}},
      {"change: type 2", true, {1, 2}, {}},
      {"change: type 0", true, {1, 0}, {}},
      {"change: header only", true, {1, 1}, {}},
      {"change: 5 of 10 domain bytes", true, Bytes(fullAdd.begin(), fullAdd.begin() + 8), {2, 1}},
      {"change: PID cut", true, Bytes(fullAdd.begin(), fullAdd.begin() + 15), {2, 1}},
      {"change: GID cut", true, Bytes(fullAdd.begin(), fullAdd.end() - 1), {2, 1}},
      {"change: 0-byte domain, new triple", true, AddRequest("", 40, 50, 60), {2, 0}},
      {"change: 0-byte domain, existing triple", true, AddRequest("", 40, 50, 60), {2, 3}},
      {"change: 255-byte domain", true, AddRequest(std::string(255, 'L'), 41, 51, 61), {2, 0}},
      {"change: static triple", true, AddRequest("hijack", 1, 2, 3), {2, 3}},
      {"change: delete of a static triple", true, ChangeRequest(3, "exact.domain", 1, 2, 3), {4, 0}},
  };
  // Three rounds of the same cases, so leaks or state carried from one connection to the next add
  // up and show in the checks below.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      Connection client(c.dynamic ? noment.DynamicSocket() : noment.QuerySocket());
      ASSERT_TRUE(client.Ok());
      ASSERT_TRUE(SendRaw(client.Fd(), c.sent));
      // Ending the write half straight after the bytes makes the daemon see a truncated request at
      // once.
      client.EndWriting();
      // 1000 bytes is more than any expected answer, so the call returns only when the daemon
      // closes the connection or after kTimeout.
      const Bytes answer = ReceiveRaw(client.Fd(), 1000);
      // The empty-domain triple was added in round 0, so in later rounds the "new triple" answer
      // no longer applies and both empty-domain cases are left unchecked.
      if (round == 0 || std::string(c.name).find("0-byte domain") == std::string::npos) {
        EXPECT_EQ(answer, c.answer);
      }
    }
  }
  Connection query(noment.QuerySocket());
  EXPECT_EQ(query.Ask(QueryRequest(11, 1, 2, 3), 18), QueryAnswer(11, "exact.domain"))
      << "static entry unchanged";
  // The empty-domain alias from round 0 answers in six bytes, the size of an answer with a 0-byte
  // domain.
  EXPECT_EQ(query.Ask(QueryRequest(12, 40, 50, 60), 6), Bytes({2, 0, 0, 12, 1, 0}));
  // 261 bytes is six plus the 255-byte domain.
  const Bytes longAnswer = query.Ask(QueryRequest(13, 41, 51, 61), 261);
  ASSERT_EQ(longAnswer.size(), 261u);
  // Index 5 holds 0 in the empty-domain answer above and 255 here.
  EXPECT_EQ(longAnswer[5], 255);

  // Once every connection has ended, the daemon holds exactly what it held before the first one.
  close(query.Release());
  const auto deadline = std::chrono::steady_clock::now() + noment_test::kTimeout;
  // The daemon closes its ends after the client does, so the count is polled every 5 ms until it
  // returns to the baseline or kTimeout passes.
  while (noment.DescriptorCount() != baseline && std::chrono::steady_clock::now() < deadline) {
    usleep(5000);
  }
  EXPECT_EQ(noment.DescriptorCount(), baseline);

  // A client that never finishes its request does not hold up the end.
  Connection stuck(noment.DynamicSocket());
  // A change request stopped partway and kept open while SIGTERM is sent.
  ASSERT_TRUE(SendRaw(stuck.Fd(), {1, 1, 100, 'x'}));
  EXPECT_EQ(noment.Terminate(), 0);
  // Any "runtime error" text in the log counts as a failure.
  EXPECT_EQ(noment.Log().find("runtime error"), std::string::npos) << "sanitizer report";
}

}  // namespace
