// plenarctl eval and test against the real daemon: the same manifests answered offline and by a daemon
// under a private root must give the same output and exit status, over a random grid of questions.
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "DaemonTest.h"
#include "RunProgram.h"

namespace plenar_it {
namespace {

using query_client_test::ProgramResult;

// Runs the built plenarctl with `arguments` placed after the program path. The grid test treats
// status -1 in the result as a run that never happened.
ProgramResult Plenarctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {std::string(BRIMOR_BIN_DIR) + "/plenarctl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return query_client_test::RunProgram(argv);
}

// The last line of `text`: plenarctl's own message after any log lines.
std::string LastLine(const std::string& text) {
  // `end` leaves out one trailing newline, so for "a\nb\n" end is 3 and the last line is "b", not
  // the empty text after the final newline.
  const std::size_t end = text.empty() || text.back() != '\n' ? text.size() : text.size() - 1;
  // Searching back from end-1 finds the newline that ends the line before. For "a\nb\n" the search
  // starts at 2 and finds 1, so the result is substr(2, 1), which is "b".
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  // When there is no earlier newline, start is npos and the text from 0 up to `end` is the whole
  // answer, so "only line\n" gives "only line".
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

// `head` is taken by value and `tail` is appended to it, so calls can nest, as in
// With(With(options, keys), question), without changing the caller's vectors.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The answer in the words of a question table, from the online command's result.
std::string AnswerWords(const std::vector<std::string>& question, const ProgramResult& result) {
  // RandomQuestion always puts the command word first, so question[0] is safe to read here.
  const std::string& command = question[0];
  // Status 2 is plenarctl's refusal. Standard error decides which refusal word the table gets,
  // checked in order: "too-many", then "invalid", and "error" for any other message.
  if (result.status == 2) {
    if (result.err.find("narrow the filter") != std::string::npos) return "too-many";
    if (result.err.find("rejected the filter as invalid") != std::string::npos) return "invalid";
    return "error";
  }
  // Apart from 2, only status 0 counts as the positive answer; any other status reads as the
  // negative word of the command.
  const bool yes = result.status == 0;
  if (command == "allowed") return yes ? "allowed" : "denied";
  if (command == "may-offer") return yes ? "may offer" : "may not offer";
  if (command == "security-level") {
    if (!yes) return "unknown";
    // A successful answer starts with "security level ", and the level is the word after it up to
    // the next blank. An output starting "security level authentic" gives "authentic".
    const std::string rest = result.out.substr(std::string("security level ").size());
    return rest.substr(0, rest.find(' '));
  }
  // Only client-caps and server-caps get this far; a nonzero status means no capabilities, written
  // as "none".
  if (!yes) return "none";
  // The output is read as one leading line plus one line per capability. Three newline-ended lines
  // give "found 2".
  std::size_t lines = 0;
  for (const char c : result.out) lines += c == '\n' ? 1 : 0;
  return "found " + std::to_string(lines - 1);
}

// Returns the word as the table reader needs it. A plain word stays as it is. An empty word, a
// word with a blank, tab, quote or backslash, or the arrow "=>" itself is put in double quotes,
// with quotes and backslashes escaped: a"b becomes "a\"b".
std::string TableWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"\\") == std::string::npos && word != "=>") return word;
  std::string quoted = "\"";
  for (const char c : word) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return quoted + "\"";
}

// A random question of any kind, valid or not, about the fleet and things no application has.
std::vector<std::string> RandomQuestion(std::mt19937& random) {
  // Picks uniformly among `values`, which must not be empty because the upper bound is size()-1.
  // Every list below has entries.
  auto pick = [&random](const std::vector<std::string>& values) {
    return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
  };
  // The names of the fleet are mixed with near misses: other case, a trailing dot, an unknown
  // name, a single letter, control bytes and bytes that are not UTF-8. The grid therefore reaches
  // denials and refusals as well as grants.
  const std::vector<std::string> domains = {"navi.app.vehicle.example",
                                            "media.app.vehicle.example",
                                            "logger.diag.vehicle.example",
                                            "app.vehicle.example",
                                            "diag.vehicle.example",
                                            "vehicle.example",
                                            "NAVI.App.Vehicle.Example",
                                            "nobody.app.vehicle.example",
                                            "app.vehicle.example.",
                                            "x",
                                            "\xff\xfe.app",
                                            "navi.app.vehicle.example\x01"};
  // Besides short forms, the addresses include a written-out form, an upper-case form, loopback,
  // link-local and an address no application has.
  const std::vector<std::string> addresses = {"fd00::10", "fd00::11", "fd00::20", "fd00:0:0:0:0:0:0:21",
                                              "FD00::10", "fd00::99", "::1",      "fe80::1"};
  const std::vector<std::string> protocols = {"mqtt", "someip", "tcp", "http", "MQTT", "udp", "", "\xc3\x28"};
  const std::vector<std::string> services = {"position", "radio", "route", "status", "dlt",
                                             "broker",   "nope",  "Radio", "",       "pos%"};
  const std::vector<std::string> resources = {"gps/fix", "trace/app_1", "", "gps", "gps/fix/x", "%", "_"};
  const std::vector<std::string> actions = {"subscribe", "publish", "all", "connect",   "read_data",
                                            "write",     "read",    "",    "Subscribe", ","};
  // Ports run from 0 to 65535 and include one above 16 bits and one that is not a number, so
  // eval's and the daemon's argument checks are compared too.
  const std::vector<std::string> ports = {"0", "30501", "30490", "8080", "3490", "1", "65535", "70000", "x"};
  std::vector<std::string> question;
  // "allowed" is listed three times and "may-offer" twice, so about 3 in 8 questions are allowed,
  // 2 in 8 may-offer and 1 in 8 each of the other kinds.
  const std::string kind = pick({"allowed", "allowed", "allowed", "may-offer", "may-offer", "security-level",
                                 "client-caps", "server-caps"});
  question.push_back(kind);
  // Gives the question its subject: an address or a domain, each half of the time.
  auto subject = [&]() {
    if (random() % 2 == 0) {
      question.insert(question.end(), {"--address", pick(addresses)});
    } else {
      question.insert(question.end(), {"--domain", pick(domains)});
    }
  };
  // Adds the option two times in three (random() % 3 != 0) and leaves it out otherwise, so absent
  // options are covered as well.
  auto maybe = [&](const std::string& option, const std::vector<std::string>& values) {
    if (random() % 3 != 0) question.insert(question.end(), {option, pick(values)});
  };
  if (kind == "allowed") {
    subject();
    question.insert(question.end(),
                    {"--protocol", pick(protocols), "--service", pick(services), "--action", pick(actions)});
    maybe("--resource", resources);
  } else if (kind == "may-offer") {
    subject();
    question.insert(question.end(), {"--protocol", pick(protocols), "--service", pick(services)});
    maybe("--port", ports);
  } else if (kind == "security-level") {
    // security-level goes without any subject one time in four.
    if (random() % 4 != 0) subject();
    maybe("--service", services);
    maybe("--protocol", protocols);
    maybe("--port", ports);
  } else if (kind == "client-caps") {
    maybe("--domain", domains);
    maybe("--protocol", protocols);
    maybe("--service", services);
    maybe("--resource", resources);
    maybe("--action", actions);
  } else {
    maybe("--domain", domains);
    maybe("--protocol", protocols);
    maybe("--service", services);
    maybe("--port", ports);
    // A bare number sits among the level names, so that value is compared between eval and the
    // daemon as well.
    maybe("--security-level", {"none", "authentic", "confidential", "any", "3"});
  }
  return question;
}

class PlenarEvalTest : public DaemonTest {
 protected:
  // Points eval at the manifest directory under this test's root, the directory the daemon was
  // started on.
  std::string Manifests() const { return root_.Resolve(kManifestDir); }
  // Binary mode writes carriage returns and non-UTF-8 bytes unchanged. Every call overwrites the
  // same questions.txt.
  std::string WriteTable(const std::string& text) const {
    const std::string path = root_.Path() + "/questions.txt";
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned and plenarctl opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(PlenarEvalTest, EvalAnswersAsTheDaemonOverARandomGridOfQuestions) {
  // Files the daemon leaves out are there too: a forged signature, a key identifier without a key, noise.
  root_.PutManifest("forged.mose", Sign(Navi().Json(), "2024-06-01T10:00:00", kManifestKid, WebappKeyPath()));
  // A key identifier with no key behind it. Together with the forged and the noise files, each
  // must be left out with its own reason, checked after the table run.
  root_.PutManifest("unknown-kid.mose", Sign(Media().Json(), "2024-06-01T10:00:00", "nobody.k1"));
  root_.PutManifest("noise.mose", "not a container");
  // Started only after the extra files are in place, so the daemon and every later eval read the
  // same directory.
  StartDaemon();

  // A fresh seed on each run; the trace prints it with any failure, so a failing grid can be
  // replayed by fixing the seed.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The table records the daemon's answers. The single plenarctl test run at the end then answers
  // each row offline, so every online answer is compared with eval's.
  std::string table = "# every question with the daemon's answer, and explain with the same answer\n";
  std::size_t rows = 0;
  // 400 questions, each one row. Allowed and may-offer questions that were not refused add a
  // second explain row, and `rows` counts both for the summary check.
  for (int i = 0; i < 400; ++i) {
    const std::vector<std::string> question = RandomQuestion(random);
    const ProgramResult online = Plenarctl(question);
    ASSERT_NE(online.status, -1);
    std::string words;
    for (const std::string& word : question) words += TableWord(word) + " ";
    table += words + "=> " + AnswerWords(question, online) + "\n";
    ++rows;
    // The explain row is the question with its command word replaced by "explain" and the same
    // expected answer. "allowed --domain x ... => denied" also yields "explain --domain x ... =>
    // denied".
    if ((question[0] == "allowed" || question[0] == "may-offer") && online.status != 2) {
      table += "explain" + words.substr(question[0].size()) + "=> " + AnswerWords(question, online) + "\n";
      ++rows;
    }
    // Every eighth question (i = 0, 8, ..., 392, so 50 of the 400) is also run by its own eval
    // process and compared field by field with the daemon's result.
    if (i % 8 == 0) {
      // Exactly the same text and exit status from one eval process per question.
      const ProgramResult offline = Plenarctl(With({"eval", "--manifests", Manifests()}, question));
      EXPECT_EQ(online.status, offline.status) << words;
      EXPECT_EQ(online.out, offline.out) << words;
      // Standard error is compared only for refusals, and only by its last line, because log lines
      // may come before plenarctl's own message.
      if (online.status == 2) {
        EXPECT_EQ(LastLine(online.err), LastLine(offline.err)) << words;
      }
      if (question[0] == "allowed" || question[0] == "may-offer") {
        // The same question is explained two ways: offline through eval --explain, and by the
        // daemon through the explain command, which takes the question without its command word.
        const ProgramResult explained =
            Plenarctl(With({"eval", "--manifests", Manifests(), "--explain"}, question));
        const ProgramResult daemonExplained =
            Plenarctl(With({"explain"}, {question.begin() + 1, question.end()}));
        // Adding --explain must not change eval's exit status, refused or not.
        EXPECT_EQ(offline.status, explained.status) << words << explained.err;
        // For refused questions only eval's status is checked; the daemon's explain output is
        // compared only for answered ones.
        if (online.status != 2) {
          EXPECT_EQ(daemonExplained.status, explained.status) << words;
          EXPECT_EQ(daemonExplained.out, explained.out) << words << explained.err;
        }
      }
    }
  }
  // One plenarctl test run checks every row against the same manifests and is expected to exit 0
  // with all rows holding.
  const ProgramResult run = Plenarctl({"test", WriteTable(table), "--manifests", Manifests()});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  // The summary must name the exact row count on both sides, so no row may be skipped or read
  // twice.
  EXPECT_NE(run.out.find(std::to_string(rows) + " of " + std::to_string(rows) + " rows hold, 0 failed"),
            std::string::npos)
      << run.out;
  // The files left out are named on standard error together with the reason for each.
  EXPECT_NE(run.err.find("forged.mose: left out: its signature does not hold"), std::string::npos) << run.err;
  EXPECT_NE(
      run.err.find("unknown-kid.mose: left out: no verification key for its key identifier \"nobody.k1\""),
      std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("noise.mose: left out: not a signed manifest container"), std::string::npos)
      << run.err;
}

// Needs no daemon. SetUp signs one manifest per fleet application into a private root, and eval
// and test read them through --manifests.
class PlenarctlOfflineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each manifest file is named after its application, with the .mose ending.
    for (const App& app : Fleet()) root_.PutManifest(app.name + ".mose", SignedManifest(app));
  }
  std::string Manifests() const { return root_.Resolve(kManifestDir); }
  std::string WriteTable(const std::string& text) const {
    const std::string path = root_.Path() + "/questions.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  DaemonRoot root_;
};

TEST_F(PlenarctlOfflineTest, TestPrintsEachFailingRowAndASummary) {
  // Eleven lines hold nine rows, among them a comment, a blank line, a row with leading blanks and
  // a row ending in \r\n. Failures are reported by file line, so the publish row is :4 and the
  // last row is :11.
  const std::string table = WriteTable(
      "# policy of the fleet\n"
      "\n"
      "allowed --domain navi.app.vehicle.example --protocol mqtt --service position --resource gps/fix "
      "--action subscribe => allowed\n"
      "allowed --domain navi.app.vehicle.example --protocol mqtt --service position --resource gps/fix "
      "--action publish => allowed\n"
      "  may-offer --domain media.app.vehicle.example --protocol someip --service radio => may offer\r\n"
      "security-level --service radio => confidential\n"
      "client-caps --domain app.vehicle.example => found 4\n"
      "server-caps --domain nobody.example => none\n"
      "allowed --address fd00::zz --protocol mqtt --service position --action publish => error\n"
      "explain --domain logger.diag.vehicle.example --protocol tcp --service dlt => may offer\n"
      "security-level --service \"\xff\xfe\" => confidential\n");
  // Status 1 means some rows failed, unlike the 2 that the refusal cases below expect.
  const ProgramResult run = Plenarctl({"test", table, "--manifests", Manifests()});
  // The output has one line per failing row: table path, line number, the row as read with
  // undecodable bytes shown as \x escapes, the expected and the actual answer. The summary
  // follows: 7 of 9 rows hold and 2 failed.
  EXPECT_EQ(1, run.status) << run.err;
  // Bytes that are not UTF-8 do not pass the query protocol: the daemon drops such a question, and so
  // does eval.
  EXPECT_EQ(table +
                ":4: allowed --domain navi.app.vehicle.example --protocol mqtt --service position --resource "
                "gps/fix --action publish: expected allowed, got denied\n" +
                table +
                ":11: security-level --service \\xff\\xfe: expected confidential, got error (no complete "
                "answer from the manifest daemon: it closed the connection or did not answer in time)\n"
                "7 of 9 rows hold, 2 failed\n",
            run.out);
}

// Each case must exit with status 2, and its standard error must contain the case's text.
TEST_F(PlenarctlOfflineTest, RefusalsAndMalformedInputExitWithTwo) {
  // `err` is searched as a substring, so a case can give just the start of a message, as "T:2: a
  // row is" does.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string table;  // written to the table file when not empty
    const char* err;
  } kCases[] = {
      {"missing directory",
       {"eval", "--manifests", "/nonexistent/dir", "allowed", "--domain", "a", "--protocol", "p", "--service",
        "s", "--action", "a"},
       "",
       "plenarctl: the manifest directory /nonexistent/dir cannot be read"},
      {"no directory", {"eval", "server-caps"}, "", "--manifests DIR is needed"},
      {"invalid question",
       {"eval", "--manifests", "M", "allowed", "--address", "fd00::zz", "--protocol", "p", "--service", "s",
        "--action", "a"},
       "",
       "plenarctl: invalid argument: --address \"fd00::zz\" is not an IPv6 address"},
      {"no question", {"eval", "--manifests", "M", "reload"}, "", "\"reload\" is not a question"},
      {"row without arrow", {"test", "T", "--manifests", "M"}, "# ok\nallowed --domain a\n", "T:2: a row is"},
      {"row with a wrong answer",
       {"test", "T", "--manifests", "M"},
       "security-level --service s => allowed\n",
       "T:1: \"allowed\" is no answer of security-level"},
      {"row with an open quote",
       {"test", "T", "--manifests", "M"},
       "allowed --domain \"a\xff => allowed\n",
       "T:1: a quote is not closed"},
      {"unknown question in a row",
       {"test", "T", "--manifests", "M"},
       "\xff\xfe --domain a => allowed\n",
       "T:1: \"\\xff\\xfe\" is not a question"},
      {"bad key file",
       {"eval", "--manifests", "M", "--keys", "k1=/nonexistent.pub.der", "server-caps"},
       "",
       "cannot read the key file /nonexistent.pub.der"},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    std::vector<std::string> arguments = entry.arguments;
    // The table file is written for every case, even with empty text, so "T" always names an
    // existing file.
    const std::string table = WriteTable(entry.table);
    // The placeholders "M" and "T" become the manifest directory and the table path; every other
    // argument passes unchanged.
    for (std::string& argument : arguments) {
      if (argument == "M") argument = Manifests();
      if (argument == "T") argument = table;
    }
    std::string expected = entry.err;
    // Messages about the table start with "T:". The path takes the place of T, so "T:1: a quote is
    // not closed" becomes "<path>:1: a quote is not closed".
    if (expected.rfind("T:", 0) == 0) expected = table + expected.substr(1);
    const ProgramResult run = Plenarctl(arguments);
    EXPECT_EQ(2, run.status) << run.out << run.err;
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  }
}

TEST_F(PlenarctlOfflineTest, KeysReplaceTheBuiltInKeys) {
  // Signed with the web-application key under an identifier of the developer's own choosing.
  App own = Navi();
  own.name = "own";
  // The own application is signed with the web-application key under the identifier acme.dev.k1,
  // which has no built-in key.
  root_.PutManifest("own.mose", Sign(own.Json(), "2024-05-01T10:00:00", "acme.dev.k1", WebappKeyPath()));
  const std::vector<std::string> question = {"allowed",    "--domain",   "own.app.vehicle.example",
                                             "--protocol", "mqtt",       "--service",
                                             "position",   "--resource", "gps/fix",
                                             "--action",   "subscribe"};
  // The development key directory in the source tree, passed either whole or through one of its
  // key files.
  const std::string keys = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev";
  // Status 0 means the manifest was loaded and the subscription is allowed; 1 means it was left
  // out and the question denied. Naming only acme.dev.k1 gives own 0 and navi 1, so --keys
  // replaces the built-in keys. A comma-separated list with the directory admits both.
  const struct {
    const char* name;
    std::vector<std::string> keys;
    int ownStatus;   // the own application's question
    int naviStatus;  // navi, signed with the manifest key under the built-in identifier
  } kCases[] = {
      {"built-in keys", {}, 1, 0},
      {"the development directory", {"--keys", keys}, 1, 0},
      {"the own identifier only", {"--keys", "acme.dev.k1=" + keys + "/webapp.pub.der"}, 0, 1},
      {"both", {"--keys", "acme.dev.k1=" + keys + "/webapp.pub.der," + keys}, 0, 0},
  };
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.name);
    const ProgramResult own =
        Plenarctl(With(With({"eval", "--manifests", Manifests()}, entry.keys), question));
    EXPECT_EQ(entry.ownStatus, own.status) << own.out << own.err;
    std::vector<std::string> navi = question;
    // Element 2 is the value after --domain, so this asks the same question about navi.
    navi[2] = "navi.app.vehicle.example";
    const ProgramResult other = Plenarctl(With(With({"eval", "--manifests", Manifests()}, entry.keys), navi));
    EXPECT_EQ(entry.naviStatus, other.status) << other.out << other.err;
  }
}

}  // namespace
}  // namespace plenar_it
