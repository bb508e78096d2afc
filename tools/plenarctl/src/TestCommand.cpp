// test: a table of questions with their expected answers (QuestionTable.h), answered from a directory of
// manifests; every row whose answer differs is printed, then a summary.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Arguments.h"
#include "Offline.h"
#include "QuestionTable.h"

namespace plenarctl {

namespace {

// status starts as kExitError, so Ask's early returns (bad arguments, no memory) are read as
// "error" by AnswerWords.
struct Reply {
  int status = kExitError;
  std::string out;
  std::string err;
};

// Text as one line, with control bytes and bytes above 0x7e shown as \xNN.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Catches tab, newline, DEL and every byte of multi-byte UTF-8; a tab becomes \x09, which fits
    // the 8-byte buffer with its terminator.
    if (byte < 0x20 || byte > 0x7e) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string QuestionText(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    const bool quote = word.empty() || word.find_first_of(" \t\"") != std::string::npos;
    std::string shown = Printable(word);
    if (quote) {
      std::string escaped;
      for (const char c : shown)
        escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
      shown = "\"" + escaped + "\"";
    }
    text += (text.empty() ? "" : " ") + shown;
  }
  return text;
}

// Runs one question through the same argument parser as main, with "plenarctl" as argv[0], and
// captures what AskOffline writes to memory streams; argv points into `arguments`, which must
// outlive ParseArguments.
Reply Ask(const std::vector<std::string>& words, const OfflinePlenar& offline) {
  Reply reply;
  std::vector<std::string> arguments = {"plenarctl"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  Invocation question;
  std::string error;
  if (!ParseArguments(static_cast<int>(argv.size()), argv.data(), question, error)) {
    reply.err = "plenarctl: invalid argument: " + error;
    return reply;
  }
  char* outText = nullptr;
  char* errText = nullptr;
  std::size_t outSize = 0;
  std::size_t errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    std::free(outText);
    std::free(errText);
    reply.err = "plenarctl: out of memory";
    return reply;
  }
  reply.status = AskOffline(question, offline, out, err);
  std::fclose(out);
  std::fclose(err);
  // open_memstream sets the buffer and size only once the stream is closed, so the copies must
  // follow fclose.
  reply.out.assign(outText, outSize);
  reply.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return reply;
}

// The answer in the table's words, from the exit status and output of the online command.
std::string AnswerWords(const std::string& command, bool hasAction, const Reply& reply) {
  // Listing failures are told apart by the stderr wording that client-caps and server-caps print,
  // for example "more client capabilities match ... narrow the filter".
  if (reply.status == kExitError) {
    if (reply.err.find("more ") != std::string::npos &&
        reply.err.find("narrow the filter") != std::string::npos) {
      return "too-many";
    }
    if (reply.err.find("rejected the filter as invalid") != std::string::npos) return "invalid";
    return "error";
  }
  const bool yes = reply.status == kExitYes;
  if (command == "allowed" || (command == "explain" && hasAction)) return yes ? "allowed" : "denied";
  if (command == "may-offer" || command == "explain") return yes ? "may offer" : "may not offer";
  if (command == "security-level") {
    const std::string prefix = "security level ";
    // Takes the word after "security level " up to the next blank; any other output shape counts
    // as unknown.
    if (!yes || reply.out.rfind(prefix, 0) != 0) return "unknown";
    return reply.out.substr(prefix.size(), reply.out.find(' ', prefix.size()) - prefix.size());
  }
  if (!yes) return "none";
  // The table's heading is one line; JSON has one object per line between five lines of its own.
  std::size_t lines = 0;
  // With a table, 3 lines mean a heading and 2 rows, so "found 2". With JSON the lines {, status,
  // the array opening, ] and } frame the rows, so 7 lines also give "found 2".
  for (const char c : reply.out) lines += c == '\n' ? 1 : 0;
  return "found " + std::to_string(reply.out.rfind("{\n", 0) == 0 ? lines - 5 : lines - 1);
}

// A bare "found" in the table accepts any count; "found 3" needs exactly that count.
bool Matches(const std::string& expected, const std::string& got) {
  return expected == got || (expected == "found" && got.rfind("found ", 0) == 0);
}

}  // namespace

int RunTest(const Invocation& invocation) {
  std::string error;
  if (!CheckOptions(invocation, {"--manifests", "--keys"}, error)) return InvalidArgument(error);
  if (invocation.question.empty()) return InvalidArgument("test needs a question table: plenarctl test FILE");
  const std::string path = invocation.question;
  // Read in binary so bytes reach the parser unchanged; it strips a trailing \r itself.
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail("cannot read the question table " + path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<TableRow> rows;
  // The error may quote a word of the table, so its control bytes are escaped before printing.
  if (!ParseQuestionTable(text, rows, error)) return Fail(path + ":" + Printable(error));

  std::unique_ptr<OfflinePlenar> offline;
  // One offline instance is started and shared by all rows; a failed start returns its own exit
  // status.
  const int started = StartOffline(invocation, offline);
  if (started != kExitYes) return started;

  std::size_t failed = 0;
  for (const TableRow& row : rows) {
    const std::string& command = row.question[0];
    bool hasAction = false;
    // The same --action test as ParseQuestionTable uses, so both pick the same answer set for
    // explain.
    for (const std::string& word : row.question) {
      hasAction = hasAction || word == "--action" || word.rfind("--action=", 0) == 0;
    }
    const Reply reply = Ask(row.question, *offline);
    const std::string got = AnswerWords(command, hasAction, reply);
    if (Matches(row.expected, got)) continue;
    ++failed;
    std::string detail;
    if (got == "error") {
      detail = reply.err.substr(0, reply.err.find('\n'));
      // Keeps only the first stderr line and drops the 11-character "plenarctl: " prefix.
      if (detail.rfind("plenarctl: ", 0) == 0) detail = detail.substr(11);
      detail = " (" + Printable(detail) + ")";
    }
    std::printf("%s:%u: %s: expected %s, got %s%s\n", path.c_str(), row.line,
                QuestionText(row.question).c_str(), Printable(row.expected).c_str(), got.c_str(),
                detail.c_str());
  }
  std::printf("%zu of %zu rows hold, %zu failed\n", rows.size() - failed, rows.size(), failed);
  // An empty table prints "0 of 0 rows hold" and exits with kExitYes.
  return failed == 0 ? kExitYes : kExitNo;
}

}  // namespace plenarctl
