// The question table of plenarctl test: one question and its expected answer per line.
//
//   # a comment; blank lines are skipped
//   allowed --domain navi.app.vehicle.example --protocol mqtt --service position --action subscribe =>
//   allowed may-offer --address fd00::10 --protocol mqtt --service position => may not offer security-level
//   --service position => confidential client-caps --domain app.vehicle.example => found 3
//
// Left of "=>" stands a question as its online command is written (allowed, may-offer, security-level,
// client-caps, server-caps, explain) with its options; right of it the answer: allowed or denied (allowed,
// explain with --action), may offer or may not offer (may-offer, explain without), none, authentic,
// confidential or unknown (security-level), found, found N, none, too-many or invalid (the listings), or
// error for a question that is refused. Words are separated by blanks; a word in double quotes may hold
// blanks, and \" and \\ in it stand for " and \.
#ifndef PLENARCTL_QUESTION_TABLE_H
#define PLENARCTL_QUESTION_TABLE_H

#include <string>
#include <vector>

namespace plenarctl {

struct TableRow {
  unsigned line = 0;
  std::vector<std::string> question;  // the command word, then its options
  std::string expected;               // the answer's words, one blank apart
};

// The rows of `text`. False with `error` ("LINE: message") at the first malformed line: no "=>", nothing
// on one side of it, an unclosed quote, a question that is not one of the commands above, or an answer that
// the question cannot have.
bool ParseQuestionTable(const std::string& text, std::vector<TableRow>& rows, std::string& error);

// The answers a question command can have, "found N" as "found"; empty for an unknown command.
std::vector<std::string> AnswersOf(const std::string& command, bool hasAction);

}  // namespace plenarctl

#endif
