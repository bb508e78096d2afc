#include "JsonParser.h"

#include <fstream>
#include <new>
#include <sstream>

#include "DOZLogging.h"

// The tokenizer is header-only; its functions stay private to this file. Built without parent links and
// without strict mode, as the token spans and lenient bare words below rely on.
#define JSMN_STATIC
#include <jsmn.h>

namespace json_parser {

namespace {

using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;

const DOZSubLogger& Logger() {
  static const DOZSubLogger logger("JsonParser");
  return logger;
}

void LogTokenizerError(int code) {
  DOZLogging::LogError(Logger().SubEntry() << "Error parsing json string, jsmn error code " << code);
}

}  // namespace

struct JsonParser::TokenArray {
  explicit TokenArray(jsmntok_t* tokens) : data(tokens) {}
  ~TokenArray() { delete[] data; }
  TokenArray(const TokenArray&) = delete;
  TokenArray& operator=(const TokenArray&) = delete;

  jsmntok_t* data;
};

JsonParser::JsonParser(const std::string& json) : json_(json) {
  // The length includes the terminating NUL, so tokenizing ends at the first NUL of the text.
  const size_t length = json_.size() + 1;
  jsmn_parser parser;
  jsmn_init(&parser);
  const int counted = jsmn_parse(&parser, json_.c_str(), length, nullptr, 0);
  if (counted < 0) {
    LogTokenizerError(counted);
    token_count_ = counted;
    return;
  }

  jsmntok_t* data = new (std::nothrow) jsmntok_t[static_cast<size_t>(counted)];
  if (data != nullptr) {
    tokens_.reset(new (std::nothrow) TokenArray(data));
    if (!tokens_) {
      delete[] data;
    }
  }
  if (!tokens_) {
    DOZLogging::LogError(Logger().SubEntry()
                         << "Error allocating memory for json tokens. Number of tokens = " << counted);
    token_count_ = -1;
    return;
  }

  jsmn_init(&parser);
  token_count_ =
      jsmn_parse(&parser, json_.c_str(), length, tokens_->data, static_cast<unsigned int>(counted));
  if (token_count_ < 0) {
    LogTokenizerError(token_count_);
  }
}

JsonParser::~JsonParser() = default;

int JsonParser::GetParserStatus() const {
  if (token_count_ > 0) {
    return 1;
  }
  return token_count_ == 0 ? 0 : -1;
}

std::string JsonParser::TokenText(int index) const {
  const jsmntok_t& token = tokens_->data[index];
  if (token.start < 0 || token.end < token.start) {
    return "";
  }
  return json_.substr(static_cast<size_t>(token.start), static_cast<size_t>(token.end - token.start));
}

bool JsonParser::IsMemberName(int index) const {
  if (index < 0 || index >= token_count_ - 1) {
    return false;
  }
  const jsmntok_t& token = tokens_->data[index];
  if (token.type != JSMN_STRING) {
    return false;
  }
  const size_t start = static_cast<size_t>(token.start);
  const size_t end = static_cast<size_t>(token.end);
  const size_t next = static_cast<size_t>(tokens_->data[index + 1].start);
  if (next < end) {
    return false;
  }
  // The colon may sit inside the token itself only for a string value (a time stamp); the second test,
  // nothing that closes a value between this token and the next, rules that case out.
  const size_t colon = json_.find(':', start);
  if (colon == std::string::npos || colon >= next) {
    return false;
  }
  const size_t closer = json_.find_first_of(",}", end);
  return closer == std::string::npos || closer >= next;
}

std::string JsonParser::GetValueByKey(const std::string& key) {
  found_ = false;
  for (int i = 0; i < token_count_ - 1; ++i) {
    if (!IsMemberName(i)) {
      continue;
    }
    const jsmntok_t& token = tokens_->data[i];
    const size_t length = static_cast<size_t>(token.end - token.start);
    if (length == key.size() && json_.compare(static_cast<size_t>(token.start), length, key) == 0) {
      found_ = true;
      return TokenText(i + 1);
    }
  }
  return "";
}

std::vector<KeyValuePair> JsonParser::GetValuesForAllKeys() const {
  std::vector<KeyValuePair> pairs;
  for (int i = 0; i < token_count_ - 1; ++i) {
    if (IsMemberName(i)) {
      pairs.push_back(KeyValuePair{TokenText(i), TokenText(i + 1)});
    }
  }
  return pairs;
}

int JsonParser::TopLevelElement(int index, int& counted) const {
  counted = 0;
  if (token_count_ <= 0 || tokens_->data[0].type != JSMN_ARRAY) {
    return -1;
  }
  // An element starts at or after the end of the previous one; tokens nested in an element start before its
  // end. Only tokens inside the array count, so text after the closing bracket adds no element.
  const int arrayEnd = tokens_->data[0].end;
  int lastEnd = 0;
  for (int i = 1; i < token_count_ && tokens_->data[i].start < arrayEnd; ++i) {
    if (tokens_->data[i].start < lastEnd) {
      continue;
    }
    if (counted == index) {
      return i;
    }
    ++counted;
    lastEnd = tokens_->data[i].end;
  }
  return -1;
}

std::string JsonParser::GetArrayValueByIndex(int index) {
  int counted = 0;
  const int token = index < 0 ? -1 : TopLevelElement(index, counted);
  found_ = token >= 0;
  return found_ ? TokenText(token) : "";
}

int JsonParser::GetArraySize() {
  if (array_size_ < 0) {
    TopLevelElement(-1, array_size_);
  }
  return array_size_;
}

std::string JsonParser::GetSimpleTokenByIndex(int index) {
  found_ = false;
  int counted = 0;
  for (int i = 1; i < token_count_ && index >= 0; ++i) {
    const jsmntype_t type = tokens_->data[i].type;
    if (type != JSMN_STRING && type != JSMN_PRIMITIVE) {
      continue;
    }
    if (counted == index) {
      found_ = true;
      return TokenText(i);
    }
    ++counted;
  }
  return "";
}

bool JsonParser::WasLastStringFound() const { return found_; }

std::string JsonParser::ReadFileIntoString(const std::string& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    DOZLogging::LogError(Logger().SubEntry() << "Error reading file " << path);
    return "";
  }
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace json_parser
