#include "JsonText.h"

#include <cstdint>
#include <cstdio>

namespace admin_socket {
namespace {

constexpr int kMaxDepth = 32;

// A recursive-descent reader over the text; each step returns false with `error` set at the first fault.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool Object(std::map<std::string, JsonMember>* members, int depth);
  bool AtEnd() {
    SkipSpace();
    return position_ == text_.size();
  }
  std::string Error() const { return error_ + " at offset " + std::to_string(position_); }
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
  }

 private:
  void SkipSpace() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                        text_[position_] == '\n' || text_[position_] == '\r')) {
      ++position_;
    }
  }
  bool Take(char expected) {
    SkipSpace();
    if (position_ < text_.size() && text_[position_] == expected) {
      ++position_;
      return true;
    }
    return false;
  }
  bool Value(JsonMember* member, int depth);
  bool Array(int depth);
  bool String(std::string* out);
  bool Escape(std::string* out);
  bool Hex4(uint32_t& code);
  bool Number();
  bool Word(const char* word);

  const std::string& text_;
  std::size_t position_ = 0;
  std::string error_;
};

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool Reader::Object(std::map<std::string, JsonMember>* members, int depth) {
  if (depth > kMaxDepth) return Fail("nested too deeply");
  if (!Take('{')) return Fail("an object was expected");
  if (Take('}')) return true;
  do {
    SkipSpace();
    std::string name;
    if (position_ >= text_.size() || text_[position_] != '"') return Fail("a member name was expected");
    if (!String(&name)) return false;
    if (!Take(':')) return Fail("':' was expected");
    JsonMember value;
    if (!Value(members != nullptr ? &value : nullptr, depth)) return false;
    if (members != nullptr && !members->emplace(name, std::move(value)).second) {
      return Fail("the member \"" + name + "\" appears twice");
    }
  } while (Take(','));
  return Take('}') || Fail("',' or '}' was expected");
}

bool Reader::Array(int depth) {
  if (depth > kMaxDepth) return Fail("nested too deeply");
  ++position_;  // '['
  if (Take(']')) return true;
  do {
    if (!Value(nullptr, depth)) return false;
  } while (Take(','));
  return Take(']') || Fail("',' or ']' was expected");
}

bool Reader::Value(JsonMember* member, int depth) {
  SkipSpace();
  const std::size_t start = position_;
  if (position_ >= text_.size()) return Fail("a value was expected");
  const char c = text_[position_];
  bool ok;
  if (c == '"') {
    std::string text;
    ok = String(&text);
    if (ok && member != nullptr) {
      member->isString = true;
      member->text = std::move(text);
      return true;
    }
  } else if (c == '{') {
    ok = Object(nullptr, depth + 1);
  } else if (c == '[') {
    ok = Array(depth + 1);
  } else if (c == 't') {
    ok = Word("true");
  } else if (c == 'f') {
    ok = Word("false");
  } else if (c == 'n') {
    ok = Word("null");
  } else {
    ok = Number();
  }
  if (ok && member != nullptr) member->text = text_.substr(start, position_ - start);
  return ok;
}

bool Reader::String(std::string* out) {
  if (position_ >= text_.size() || text_[position_] != '"') return Fail("a string was expected");
  ++position_;
  while (position_ < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[position_]);
    if (c == '"') {
      ++position_;
      return true;
    }
    if (c < 0x20) return Fail("a control character inside a string");
    if (c == '\\') {
      if (!Escape(out)) return false;
      continue;
    }
    if (out != nullptr) *out += static_cast<char>(c);
    ++position_;
  }
  return Fail("the string does not end");
}

bool Reader::Escape(std::string* out) {
  ++position_;  // '\\'
  if (position_ >= text_.size()) return Fail("the string does not end");
  const char c = text_[position_++];
  static const std::string kSimple = "\"\\/bfnrt";
  static const std::string kMeaning = "\"\\/\b\f\n\r\t";
  const std::size_t simple = kSimple.find(c);
  if (simple != std::string::npos) {
    if (out != nullptr) *out += kMeaning[simple];
    return true;
  }
  if (c != 'u') return Fail("an unknown escape");
  uint32_t code = 0;
  if (!Hex4(code)) return false;
  if (code >= 0xD800 && code < 0xDC00) {
    uint32_t low = 0;
    if (position_ + 1 >= text_.size() || text_[position_] != '\\' || text_[position_ + 1] != 'u') {
      return Fail("a lone surrogate");
    }
    position_ += 2;
    if (!Hex4(low)) return false;
    if (low < 0xDC00 || low >= 0xE000) return Fail("a lone surrogate");
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  } else if (code >= 0xDC00 && code < 0xE000) {
    return Fail("a lone surrogate");
  }
  if (out != nullptr) AppendUtf8(*out, code);
  return true;
}

bool Reader::Hex4(uint32_t& code) {
  for (int i = 0; i < 4; ++i, ++position_) {
    if (position_ >= text_.size()) return Fail("the string does not end");
    const char c = text_[position_];
    const int digit = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
    if (digit < 0) return Fail("a \\u escape needs four hex digits");
    code = code * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

bool Reader::Number() {
  auto digits = [this] {
    const std::size_t start = position_;
    while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') ++position_;
    return position_ > start;
  };
  if (position_ < text_.size() && text_[position_] == '-') ++position_;
  if (position_ < text_.size() && text_[position_] == '0') {
    ++position_;
  } else if (!digits()) {
    return Fail("a value was expected");
  }
  if (position_ < text_.size() && text_[position_] == '.') {
    ++position_;
    if (!digits()) return Fail("a digit was expected");
  }
  if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
    ++position_;
    if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) ++position_;
    if (!digits()) return Fail("a digit was expected");
  }
  return true;
}

bool Reader::Word(const char* word) {
  const std::string expected(word);
  if (text_.compare(position_, expected.size(), expected) != 0) return Fail("a value was expected");
  position_ += expected.size();
  return true;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned char>(c));
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::optional<std::map<std::string, JsonMember>> ReadJsonObject(const std::string& text, std::string& error) {
  Reader reader(text);
  std::map<std::string, JsonMember> members;
  if (!reader.Object(&members, 0)) {
    error = reader.Error();
    return std::nullopt;
  }
  if (!reader.AtEnd()) {
    reader.Fail("text after the object");
    error = reader.Error();
    return std::nullopt;
  }
  return members;
}

}  // namespace admin_socket
