/*
 * Answers typed configuration lookups from a JSON document given as a string or read from a file,
 * and remembers whether the last lookup succeeded. The constructor and ReloadConfigFile build the
 * parser and set the flag from whether the parsed document is usable. Every getter returns "" or 0
 * without touching the flag while the document is unusable, so the flag stays false until a reload
 * yields a usable one. For a usable document, the numeric getters parse the raw string themselves
 * with ParseDecimalInt.
 */
#include "Configurator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "DOZLogging.h"

namespace configurator {

using doz_logging::DOZLogging;

namespace {

// Decimal `int` at the start of `text` (leading white space and a sign allowed, the rest ignored).
bool ParseDecimalInt(const std::string& text, int& value) {
  // The string is parsed with strtol in base 10. For example, "  -7x" gives -7 and true, while
  // "abc" leaves end at begin and gives false.
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno only on failure, so it is cleared first to tell a new ERANGE from a stale
  // one.
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  // The INT_MIN/INT_MAX check matters where long is wider than int: "3000000000" fits a 64-bit
  // long but is rejected here.
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

Configurator::Configurator(InputType input, const std::string& source, const std::string& logPrefix)
    : logger_(logPrefix, "") {
  std::string document;
  switch (input) {
    case kJsonString:
      document = source;
      break;
    case kJsonFile:
      document = json_parser::JsonParser::ReadFileIntoString(source);
      break;
    // For an unknown input type the error is logged, and the parser is still built, from an empty
    // document.
    default:
      DOZLogging::LogError(logger_.SubEntry() << "Unknown input type: " << static_cast<int>(input));
      break;
  }
  parser_ = std::make_shared<json_parser::JsonParser>(document);
  lastGetSuccessful_ = IsDocumentUsable();
}

// Only parser status 1 counts as usable.
bool Configurator::IsDocumentUsable() const { return parser_->GetParserStatus() == 1; }

std::string Configurator::GetStringConfig(const std::string& key) {
  if (!IsDocumentUsable()) {
    return "";
  }
  const std::string value = parser_->GetValueByKey(key);
  // The value is logged even when the key was absent, in which case it is empty.
  DOZLogging::LogInfo(logger_.SubLog("String config is read: name = " + key + ", value = " + value));
  lastGetSuccessful_ = parser_->WasLastStringFound();
  return value;
}

unsigned int Configurator::GetUIntConfig(const std::string& key, ParameterType type) {
  if (!IsDocumentUsable()) {
    return 0;
  }
  // The flag is set to true first and cleared on each failure path below.
  lastGetSuccessful_ = true;
  const std::string text = parser_->GetValueByKey(key);
  if (!parser_->WasLastStringFound()) {
    lastGetSuccessful_ = false;
    return 0;
  }
  int value = 0;
  // A negative number is no unsigned value: read as one it would turn into a huge limit or interval.
  if (!ParseDecimalInt(text, value) || value < 0) {
    lastGetSuccessful_ = false;
    // Only mandatory parameters log a failure, and an empty value gets its own message.
    if (type == kMandatory) {
      DOZLogging::LogError(logger_.SubLog(text.empty() ? "Configuration parameter is empty: " + key
                                                       : "Invalid configuration parameter value for " + key));
    }
    return 0;
  }
  const unsigned int result = static_cast<unsigned int>(value);
  DOZLogging::LogInfo(logger_.SubEntry() << "UInt config is read: name = " << key << ", value = " << result);
  return result;
}

int Configurator::GetIntConfig(const std::string& key) {
  if (!IsDocumentUsable()) {
    return 0;
  }
  lastGetSuccessful_ = true;
  const std::string text = parser_->GetValueByKey(key);
  if (!parser_->WasLastStringFound()) {
    lastGetSuccessful_ = false;
    return 0;
  }
  int value = 0;
  // Unlike the unsigned getter, negative values pass here, and every parse failure is logged
  // because there is no parameter type.
  if (!ParseDecimalInt(text, value)) {
    lastGetSuccessful_ = false;
    DOZLogging::LogError(logger_.SubLog("Invalid configuration parameter value for " + key));
    return 0;
  }
  DOZLogging::LogInfo(logger_.SubEntry() << "Int config is read: name = " << key << ", value = " << value);
  return value;
}

bool Configurator::WasLastGetSuccessful() const { return lastGetSuccessful_; }

void Configurator::ReloadConfigFile(const std::string& path) {
  DOZLogging::LogInfo(logger_.SubLog("Reloading config file from " + path));
  // The new parser replaces the old one whether or not the new file is usable, and the flag then
  // reports on the new document.
  parser_ = std::make_shared<json_parser::JsonParser>(json_parser::JsonParser::ReadFileIntoString(path));
  lastGetSuccessful_ = IsDocumentUsable();
}

}  // namespace configurator
