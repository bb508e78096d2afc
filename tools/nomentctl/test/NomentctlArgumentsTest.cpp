/*
 * Tests ParseRequest through a helper that prepends the program name and builds a C-string argv,
 * as main would receive it. One table of accepted command lines checks every Request field,
 * defaults included. Another table of refused lines checks that the error message begins with the
 * expected text.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "NomentctlArguments.h"

namespace {

using nomentctl::Command;
using nomentctl::ParseRequest;
using nomentctl::Request;

// The words are taken by value, so inserting the program name leaves the caller's vector alone.
// The argv pointers point into this copy, which lives until ParseRequest returns.
bool Parse(std::vector<std::string> words, Request& request, std::string& error) {
  words.insert(words.begin(), "nomentctl");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseRequest(static_cast<int>(argv.size()), argv.data(), request, error);
}

TEST(NomentctlArguments, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> words;
    Command command;
    int pid;
    unsigned int uid;
    unsigned int gid;
    std::string domain;
    int timeoutMs;
  };
  // 255 bytes is the longest domain accepted; the refused table passes 256 bytes.
  const std::string d255(255, 'd');
  // The help rows show the defaults: pid -1, uid and gid 0xFFFFFFFF, an empty domain and 5000 ms.
  // "any", "-1" and "4294967295" all reach the same all-ones uid. "--domain=" is accepted for add
  // with an empty domain, while leaving --domain out is refused.
  const Case cases[] = {
      {{"query", "--pid", "10", "--uid", "20", "--gid", "30"}, Command::kQuery, 10, 20, 30, "", 5000},
      {{"query", "--pid=any", "--uid=-1", "--gid", "any"},
       Command::kQuery,
       -1,
       0xFFFFFFFFu,
       0xFFFFFFFFu,
       "",
       5000},
      {{"query", "--gid", "0", "--pid", "2147483647", "--uid", "4294967295"},
       Command::kQuery,
       2147483647,
       0xFFFFFFFFu,
       0,
       "",
       5000},
      {{"add", "--pid", "1", "--uid", "2", "--gid", "3", "--domain", "a.b"},
       Command::kAdd,
       1,
       2,
       3,
       "a.b",
       5000},
      {{"add", "--pid", "1", "--uid", "2", "--gid", "3", "--domain="}, Command::kAdd, 1, 2, 3, "", 5000},
      {{"add", "--pid", "1", "--uid", "2", "--gid", "3", "--domain", d255},
       Command::kAdd,
       1,
       2,
       3,
       d255,
       5000},
      {{"delete", "--pid", "1", "--uid", "2", "--gid", "3", "--timeout", "250"},
       Command::kDelete,
       1,
       2,
       3,
       "",
       250},
      {{"help"}, Command::kHelp, -1, 0xFFFFFFFFu, 0xFFFFFFFFu, "", 5000},
      {{"add", "--help"}, Command::kHelp, -1, 0xFFFFFFFFu, 0xFFFFFFFFu, "", 5000},
  };
  for (const Case& c : cases) {
    // The trace label is at most the first two words, e.g. "add --help" or "query --pid". A
    // failure then shows which case it came from.
    SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
    Request request;
    std::string error;
    // ASSERT leaves the test at the first refused line, because the field checks below would read
    // a Request the parser did not fill.
    ASSERT_TRUE(Parse(c.words, request, error)) << error;
    EXPECT_EQ(request.command, c.command);
    EXPECT_EQ(request.pid, c.pid);
    EXPECT_EQ(request.uid, c.uid);
    EXPECT_EQ(request.gid, c.gid);
    EXPECT_EQ(request.domain, c.domain);
    EXPECT_EQ(request.timeoutMs, c.timeoutMs);
  }
}

TEST(NomentctlArguments, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // "query --pid 1 --pid 2" reports the repeat, not the missing --uid, so repeats are found before
  // required options are checked. --pid accepts 0 to 2147483647 or "any"; "-2" is refused, while
  // the accepted table takes "-1" for --uid.
  const Case cases[] = {
      {{}, "a command is needed: query, add, delete, status or list"},
      {{"show"}, "unknown command \"show\" (expected query, add, delete, status or list)"},
      {{"status", "--pid", "1"}, "unknown option --pid for status"},
      {{"query", "--pid", "1", "--uid", "2"}, "option --gid is required (a number, or \"any\")"},
      {{"query", "--pid", "x", "--uid", "2", "--gid", "3"},
       "invalid --pid \"x\": expected a number from 0 to 2147483647, or \"any\""},
      {{"query", "--pid", "2147483648", "--uid", "2", "--gid", "3"}, "invalid --pid \"2147483648\""},
      {{"query", "--pid", "-2", "--uid", "2", "--gid", "3"}, "invalid --pid \"-2\""},
      {{"query", "--pid", "1", "--uid", "4294967296", "--gid", "3"}, "invalid --uid \"4294967296\""},
      {{"query", "--pid", "1", "--uid", "2", "--gid", "3x"}, "invalid --gid \"3x\""},
      {{"query", "--pid", "1", "--uid", "2", "--gid", " 3"}, "invalid --gid \" 3\""},
      {{"query", "--pid", "1", "--uid", "2", "--gid", "3", "--domain", "a"},
       "unknown option --domain for query"},
      {{"query", "--pid", "1", "--pid", "2"}, "option --pid given twice"},
      {{"query", "--pid"}, "option --pid needs a value"},
      {{"query", "pid", "1"}, "unexpected argument \"pid\""},
      {{"add", "--pid", "1", "--uid", "2", "--gid", "3"}, "option --domain is required for add"},
      {{"add", "--pid", "1", "--uid", "2", "--gid", "3", "--domain", std::string(256, 'd')},
       "invalid --domain: 256 bytes, at most 255 are allowed"},
      {{"delete", "--pid", "1", "--uid", "2", "--gid", "3", "--timeout", "0"}, "invalid --timeout \"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Request request;
    std::string error;
    EXPECT_FALSE(Parse(c.words, request, error));
    // rfind(text, 0) == 0 holds only when the error starts with the expected text. A short
    // expectation such as "invalid --pid \"-2\"" therefore matches a message that goes on to give
    // the allowed range.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

}  // namespace
