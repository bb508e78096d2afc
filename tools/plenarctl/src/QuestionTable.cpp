/*
 * Parses a question table into rows of question words and expected answer. Each line is split into
 * words, honouring double quotes and their escapes, and cut at the first unquoted "=>". The first
 * word must be a known question command, and the right side must be one of that command's answers
 * as listed by AnswersOf. The first bad line stops parsing with a "LINE: message" error.
 */
#include "QuestionTable.h"

#include <algorithm>

namespace plenarctl {

namespace {

// Appends to `words` and `quoted` in step, so quoted[i] says whether words[i] came from quotes;
// the parser uses this so that a quoted "=>" is never taken as the arrow. An unclosed quote
// returns false, and the words appended so far stay.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::vector<bool>& quoted,
                std::string& error) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
      words.push_back(word);
      quoted.push_back(false);
      continue;
    }
    // After the closing quote the next word starts at once: "ab"cd gives the words ab and cd, and
    // "" gives an empty word.
    ++i;
    bool closed = false;
    while (i < line.size()) {
      if (line[i] == '"') {
        closed = true;
        ++i;
        break;
      }
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
      word += line[i++];
    }
    if (!closed) {
      error = "a quote is not closed";
      return false;
    }
    words.push_back(word);
    quoted.push_back(true);
  }
  return true;
}

// One to nine digits, so "007" passes while "", "-1" and a ten-digit count do not.
bool IsCount(const std::string& text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::vector<std::string> AnswersOf(const std::string& command, bool hasAction) {
  if (command == "allowed" || (command == "explain" && hasAction)) return {"allowed", "denied", "error"};
  if (command == "may-offer" || command == "explain") return {"may offer", "may not offer", "error"};
  if (command == "security-level") return {"none", "authentic", "confidential", "unknown", "error"};
  if (command == "client-caps" || command == "server-caps") {
    return {"found", "none", "too-many", "invalid", "error"};
  }
  return {};
}

bool ParseQuestionTable(const std::string& text, std::vector<TableRow>& rows, std::string& error) {
  // Counts every line, blank and comment lines too, so error prefixes and TableRow::line are the
  // file's 1-based line numbers.
  unsigned number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A final newline does not produce an extra empty line: for "a\n", start becomes 2 and the
    // loop ends.
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    // A '#' starts a comment only as the first non-blank character; later in a line it is an
    // ordinary word.
    if (first == std::string::npos || line[first] == '#') continue;

    std::vector<std::string> words;
    std::vector<bool> quoted;
    std::string why;
    if (!SplitWords(line, words, quoted, why)) {
      error = std::to_string(number) + ": " + why;
      return false;
    }
    std::size_t arrow = words.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "=>" && !quoted[i]) {
        arrow = i;
        break;
      }
    }
    // Rejects a line with no arrow, with nothing left of it, or with nothing right of it.
    if (arrow == words.size() || arrow == 0 || arrow + 1 == words.size()) {
      error = std::to_string(number) + ": a row is QUESTION => ANSWER";
      return false;
    }
    TableRow row;
    row.line = number;
    row.question.assign(words.begin(), words.begin() + static_cast<long>(arrow));
    for (std::size_t i = arrow + 1; i < words.size(); ++i) {
      // The answer words are rejoined with single blanks, so `may   not offer` and `"may not
      // offer"` both become "may not offer".
      row.expected += (row.expected.empty() ? "" : " ") + words[i];
    }
    const bool hasAction = std::any_of(row.question.begin(), row.question.end(), [](const std::string& word) {
      return word == "--action" || word.rfind("--action=", 0) == 0;
    });
    // row.question is never empty here, because arrow > 0.
    const std::vector<std::string> answers = AnswersOf(row.question[0], hasAction);
    if (answers.empty()) {
      error = std::to_string(number) + ": \"" + row.question[0] +
              "\" is not a question: allowed, may-offer, security-level, client-caps, server-caps or explain";
      return false;
    }
    std::string answer = row.expected;
    // "found 3" is looked up as "found", but only for commands that have "found"; row.expected
    // keeps "found 3" for exact matching later.
    if (answer.rfind("found ", 0) == 0 && IsCount(answer.substr(6)) &&
        std::find(answers.begin(), answers.end(), "found") != answers.end()) {
      answer = "found";
    }
    if (std::find(answers.begin(), answers.end(), answer) == answers.end()) {
      std::string list;
      for (const std::string& a : answers) list += (list.empty() ? "" : ", ") + a;
      error = std::to_string(number) + ": \"" + row.expected + "\" is no answer of " + row.question[0] +
              " (" + list + (answers[0] == "found" ? ", found N" : "") + ")";
      return false;
    }
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace plenarctl
