/*
 * Turns a signed collection file into entries of a shared AliasList. UpdateFromFile reads the file
 * below BRIMOR_ROOT, checks its container against the built-in key and passes the payload to
 * Update. Update removes all whitespace from each line and dispatches on the first character: '#'
 * for a comment, '=' for the default domain, '*' for an authorising definition and '(' for a plain
 * one. Definitions go to AddDefinition, which reads the triple through ParseAliasString,
 * SplitStringByDelimiter and TrimSpaces. Bad lines are logged and skipped, so a load fails only on
 * the signature or on a repeated default domain.
 */
#include "StaticCollection.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "BrimorRoot.h"
#include "BuiltInKeys.h"
#include "DOZLogging.h"
#include "FileUtils.h"
#include "MoseParser.h"

namespace noment {

// Built from the built-in collection key during static initialisation, so it holds the same bytes
// in the vector form the verifier takes.
const std::vector<unsigned char> CONFIGURATION_FILE_VERIFICATION_PUBLIC_KEY(
    built_in_keys::ALIAS_COLLECTION_PUBLIC_KEY.begin(), built_in_keys::ALIAS_COLLECTION_PUBLIC_KEY.end());

namespace {

using doz_logging::DOZLogging;

// A 255-character domain loads; a 256-character one is refused.
constexpr std::size_t MAX_DOMAIN_LENGTH = 255;
constexpr long long MAX_PID = 2147483647LL;
// 4294967295 is the UID and GID wildcard, so the largest explicit value stops one short of it. A
// wildcard can only be written as an empty field.
constexpr long long MAX_ID = 4294967294LL;

// Constructed on first call and shared by every message here; its name prefixes each line as
// "StaticCollection: ".
const doz_logging::DOZSubLogger& Logger() {
  static const doz_logging::DOZSubLogger logger("StaticCollection");
  return logger;
}

// Removes every whitespace character, not only at the ends: "( 3 , 4 , 5 ) two words \r" becomes
// "(3,4,5)twowords". The unsigned char cast keeps std::isspace defined for bytes above 127.
std::string WithoutWhitespace(const std::string& line) {
  std::string result;
  result.reserve(line.size());
  for (const char c : line) {
    if (!std::isspace(static_cast<unsigned char>(c))) result.push_back(c);
  }
  return result;
}

enum class FieldResult { kOk, kParseError, kOutOfRange };

// An empty field is the wildcard; otherwise the text is read as std::stoll reads it.
FieldResult ConvertField(const std::string& text, long long maximum, long long& value) {
  // An empty field is the wildcard -1, which the caller casts to 4294967295 for UID and GID.
  if (text.empty()) {
    value = -1;
    return FieldResult::kOk;
  }
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  // strtoll skips leading whitespace, accepts a sign and stops at the first non-digit, so "\t4"
  // gives 4, "+5" gives 5 and "12abc" gives 12.
  const long long number = std::strtoll(start, &end, 10);
  // No digit at all ("a", "+") or a value past long long is a parse error. errno is cleared first
  // so that an earlier ERANGE cannot be mistaken for this one.
  if (end == start || errno == ERANGE) return FieldResult::kParseError;
  // Negative numbers are out of range rather than wildcards: "-1" is refused, while an empty field
  // means any.
  if (number < 0 || number > maximum) return FieldResult::kOutOfRange;
  value = number;
  return FieldResult::kOk;
}

}  // namespace

StaticCollection::StaticCollection(std::shared_ptr<AliasList> list) : list_(std::move(list)) {}

bool StaticCollection::UpdateFromFile(const std::string& path) {
  DOZLogging::LogInfo(Logger().SubEntry() << "validate signed static collection file: " << path);
  const std::string content = file_utils::ReadFileIntoString(brimor_root::ResolvePath(path), 0);
  // A missing, unreadable or empty file reads as empty content and succeeds with nothing loaded.
  if (content.empty()) return true;
  // A payload that fails verification is never interpreted, so the list stays untouched.
  if (!mose_parser::MoseParser::ValidateHeaderAndSignature(CONFIGURATION_FILE_VERIFICATION_PUBLIC_KEY,
                                                           content)) {
    DOZLogging::LogError(Logger().SubLog("collection file validation failed, exiting"));
    return false;
  }
  DOZLogging::LogInfo(Logger().SubLog("collection file validation succeeded"));
  // Update's result is passed on, so a verified file with two default-domain lines still fails.
  return Update(mose_parser::MoseParser::GetPayload(content));
}

bool StaticCollection::Update(const std::string& text) const {
  bool result = true;
  unsigned int lineNumber = 0;
  // A trailing newline yields a last, empty part, which is skipped like a blank line.
  for (const std::string& rawLine : SplitStringByDelimiter(text, '\n')) {
    const std::string line = WithoutWhitespace(rawLine);
    // The counter is incremented before any skip, so blank and comment lines still count and
    // messages give the 1-based line of the file.
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '=') {
      const std::string domain = line.substr(1);
      if (domain.empty()) {
        DOZLogging::LogError(Logger().SubEntry()
                             << "invalid default domain in " << line << ", line " << lineNumber);
      } else {
        // result takes SetDefaultDomain's answer, which is false when a default is already set;
        // the remaining lines are still read.
        result = list_->SetDefaultDomain(domain);
      }
      continue;
    }
    // '*' marks a triple allowed to use the dynamic collection. The rest must still start with
    // '(', so "*" alone or "*1,2,3)" is refused.
    const bool authorizes = line[0] == '*';
    const std::string definition = authorizes ? line.substr(1) : line;
    if (definition.empty() || definition[0] != '(') {
      DOZLogging::LogError(Logger().SubEntry()
                           << "invalid line in " << line << ", collection line: " << lineNumber);
      continue;
    }
    AddDefinition(line, definition, authorizes, lineNumber);
  }
  DOZLogging::LogInfo(Logger().SubLog("processing completed."));
  return result;
}

void StaticCollection::AddDefinition(const std::string& line, const std::string& definition, bool authorizes,
                                     unsigned int lineNumber) const {
  // The first ')' ends the triple. In "(1,2,3)one" close is 6, the triple is substr(1, 5) =
  // "1,2,3" and the domain is "one".
  const std::size_t close = definition.find(')');
  if (close == std::string::npos) {
    DOZLogging::LogError(Logger().SubEntry()
                         << "invalid line in " << line << ", collection line: " << lineNumber);
    return;
  }
  const std::string domain = definition.substr(close + 1);
  // The length is checked before the numbers, so a long domain is reported as too long even when
  // its triple is also invalid.
  if (domain.size() > MAX_DOMAIN_LENGTH) {
    DOZLogging::LogError(Logger().SubEntry()
                         << "too long domain in " << line << ", collection line: " << lineNumber);
    return;
  }
  int pid = -1;
  unsigned int uid = 0;
  unsigned int gid = 0;
  if (!ParseAliasString(definition.substr(1, close - 1), pid, uid, gid)) {
    DOZLogging::LogError(Logger().SubEntry()
                         << "invalid alias definition in " << line << ", collection line: " << lineNumber);
    return;
  }
  // With no domain, no alias is added. A '*' line then only authorises; a plain line has no effect
  // and logs nothing.
  if (!domain.empty()) {
    AliasListItem item;
    item.pid = pid;
    item.uid = uid;
    item.gid = gid;
    item.domain = domain;
    item.source = "static collection, line " + std::to_string(lineNumber);
    list_->AddAlias(item);
  }
  if (authorizes) list_->AddAuthorizedAlias(pid, uid, gid);
}

bool StaticCollection::ParseAliasString(const std::string& text, int& pid, unsigned int& uid,
                                        unsigned int& gid) const {
  // Exactly three parts are needed: "1,2" gives two, "1,2,3," four and "" one.
  const std::vector<std::string> parts = SplitStringByDelimiter(text, ',');
  if (parts.size() != 3) {
    DOZLogging::LogWarning(Logger().SubLog("PID, UID or GID missing"));
    return false;
  }
  const long long maxima[3] = {MAX_PID, MAX_ID, MAX_ID};
  long long values[3] = {-1, -1, -1};
  for (std::size_t i = 0; i < 3; ++i) {
    // Trimming matters for direct callers such as " 10 , 20 , 30 "; lines coming from Update have
    // no blanks left.
    switch (ConvertField(TrimSpaces(parts[i]), maxima[i], values[i])) {
      case FieldResult::kOk:
        break;
      case FieldResult::kParseError:
        DOZLogging::LogWarning(Logger().SubLog("PID, UID or GID parse error"));
        return false;
      case FieldResult::kOutOfRange:
        // An out-of-range field logs no warning here; the caller's "invalid alias definition" line
        // is the only message.
        return false;
    }
  }
  // The outputs are written only after all three fields pass. A wildcard -1 becomes 4294967295 in
  // the unsigned casts.
  pid = static_cast<int>(values[0]);
  uid = static_cast<unsigned int>(values[1]);
  gid = static_cast<unsigned int>(values[2]);
  return true;
}

// Every delimiter closes a part, so "a," gives {"a", ""}, ",," three empty parts and "" one empty
// part.
std::vector<std::string> StaticCollection::SplitStringByDelimiter(const std::string& text,
                                                                  const char& delimiter) const {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(delimiter, start);
    if (found == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

// Only ' ' is removed, so "\ta\t" comes back unchanged; a text of spaces only gives "".
std::string StaticCollection::TrimSpaces(const std::string& text) const {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace noment
