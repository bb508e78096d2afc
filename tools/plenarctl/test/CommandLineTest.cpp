// The command line itself: help, commands, the shape of options.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "PlenarctlTestSupport.h"

namespace plenarctl_test {
namespace {

using query_client_test::ProgramResult;

// Both spellings of help must exit 0, print the usage line first on standard output and write
// nothing to standard error.
TEST_F(PlenarctlTest, HelpPrintsTheUsageAndSucceeds) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const ProgramResult result = Run({flag});
    EXPECT_EQ(0, result.status);
    // A find result of 0, rather than just not npos, means the usage line starts the output.
    EXPECT_EQ(0u, result.out.find("Usage: plenarctl [--socket-name NAME] [--verbose] COMMAND [OPTIONS]\n"));
    for (const char* command :
         {"allowed", "may-offer", "security-level", "client-caps", "server-caps", "reload", "watch"}) {
      // Each command must open its own help line, indented by two spaces and followed by a space,
      // so a name that only occurs inside other text does not count.
      EXPECT_NE(std::string::npos, result.out.find(std::string("\n  ") + command + " ")) << command;
    }
    EXPECT_EQ("", result.err);
  }
}

TEST_F(PlenarctlTest, MalformedCommandLinesAreInvalidArguments) {
  // The last two cases probe the socket-name bounds: an empty name, and one of 101 characters, one
  // past the 100 allowed; they also show the option is checked whatever the command.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } kCases[] = {
      {{},
       "a command is needed: allowed, may-offer, security-level, client-caps, server-caps, reload, watch, "
       "status, manifests, explain, metrics, eval or test"},
      {{"permit"}, "unknown command \"permit\""},
      {{"reload", "now"}, "unexpected argument \"now\""},
      {{"reload", "--force"}, "unknown option --force"},
      {{"client-caps", "--service"}, "option --service needs a value"},
      {{"client-caps", "--service", "a", "--service", "b"}, "option --service is given twice"},
      {{"client-caps", "--json=yes"}, "option --json takes no value"},
      {{"reload", "--count", "1"}, "option --count does not apply to reload"},
      {{"--socket-name", "", "reload"},
       "--socket-name \"\" is not a socket name (1 to 100 characters, no \".\" or \"/\")"},
      {{"--socket-name", std::string(101, 's'), "client-caps"},
       "--socket-name \"" + std::string(101, 's') +
           "\" is not a socket name (1 to 100 characters, no \".\" or \"/\")"},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.message);
    const ProgramResult result = Run(testCase.arguments);
    // Status 2 marks a usage error, apart from the 1 that query commands use for a negative
    // answer.
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(
        std::string("plenarctl: invalid argument: ") + testCase.message + "\nTry \"plenarctl --help\".\n",
        result.err);
  }
}

// No daemon listens in this test, so the run fails with status 2, yet the verbose log on standard
// error must still show the query it built and the connection failure.
TEST_F(PlenarctlTest, VerboseShowsTheExchangeOnStandardError) {
  const ProgramResult result = Run({"--verbose", "client-caps", "--service", "svc"});
  EXPECT_EQ(2, result.status);
  // Options that were not given appear as empty values after the equals sign.
  EXPECT_NE(std::string::npos,
            result.err.find(" PCTL info ClientCapabilitiesQuery: domain= protocol= service=svc"))
      << result.err;
  EXPECT_NE(std::string::npos,
            result.err.find(" PCTL error HandleRequest: Cannot connect to the capability query socket"))
      << result.err;
}

}  // namespace
}  // namespace plenarctl_test
