/*
 * Checks strict JSON in one left-to-right pass. Run loops over a small state machine that says
 * what may come next: a value, a member name, the first member or element, or a comma or closer.
 * Meanwhile open_ holds the kind of each unclosed bracket. String, Escape and Number consume
 * tokens, Fail records the first fault, and Run returns that fault at once. PositionOf turns a
 * fault's byte offset into line and column.
 */
#include "StrictJsonValidator.h"

#include <vector>

#include "Utf8Text.h"

namespace json_parser {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Two uppercase hex digits of a byte for the messages, e.g. 0x1F gives "1F".
std::string Hex2(unsigned char byte) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string{digits[byte >> 4], digits[byte & 0x0F]};
}

// One pass over the text with a stack of the open brackets instead of recursion.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<JsonSyntaxError> Run() {
    State state = State::kValue;
    for (;;) {
      SkipWhiteSpace();
      // A value finished with no bracket open ends the single JSON value, so only white space may
      // follow it.
      if (state == State::kAfterValue && open_.empty()) {
        if (pos_ == text_.size()) return std::nullopt;
        Fail(pos_, "more text after the end of the JSON value");
        return error_;
      }
      // Every other state needs another character; running out here reports which bracket is still
      // open.
      if (pos_ == text_.size()) {
        EndTooEarly();
        return error_;
      }
      const char c = text_[pos_];
      switch (state) {
        case State::kValue:
          if (!Value(state)) return error_;
          break;
        // '}' is accepted only right after '{'. After a comma the state is kMember, so a '}' there
        // reaches MemberName and its trailing-comma message.
        case State::kFirstMember:
          if (c == '}') {
            Close();
            state = State::kAfterValue;
            break;
          }
          [[fallthrough]];
        case State::kMember:
          if (!MemberName(c)) return error_;
          state = State::kValue;
          break;
        case State::kFirstElement:
          // After a comma the state is kValue, so a ']' there reaches Value, which reports the
          // trailing comma.
          if (c == ']') {
            Close();
            state = State::kAfterValue;
            break;
          }
          if (!Value(state)) return error_;
          break;
        case State::kAfterValue:
          if (!AfterValue(c, state)) return error_;
          break;
      }
    }
  }

 private:
  enum class State { kValue, kFirstMember, kMember, kFirstElement, kAfterValue };

  void SkipWhiteSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Records the fault; always false.
  bool Fail(std::size_t at, std::string message) {
    error_ = JsonSyntaxError{at, std::move(message)};
    return false;
  }

  bool EndTooEarly() {
    // With no bracket open the text ended before its one value: empty or white-space-only text
    // fails here at offset 0.
    if (open_.empty()) return Fail(pos_, "the text ends where a value is expected");
    return Fail(pos_,
                open_.back() == '{' ? "the text ends inside an object" : "the text ends inside an array");
  }

  void Close() {
    open_.pop_back();
    ++pos_;
  }

  // A member name and its colon, starting at pos_ with `c`.
  bool MemberName(char c) {
    // Reached only from kMember, that is after a comma, since kFirstMember handles '}' itself.
    if (c == '}') return Fail(pos_, "a comma before \"}\"; JSON allows no comma after the last member");
    if (c != '"') {
      return Fail(pos_, c == '\'' ? "member names need double quotes, not single quotes"
                                  : "expected a member name in double quotes");
    }
    if (!String()) return false;
    SkipWhiteSpace();
    // open_ still holds '{' here, so this reports the text ending inside an object.
    if (pos_ == text_.size()) return EndTooEarly();
    if (text_[pos_] != ':') return Fail(pos_, "expected \":\" after the member name");
    ++pos_;
    return true;
  }

  // A value starting at pos_; sets `state` to what follows it.
  bool Value(State& state) {
    const char c = text_[pos_];
    // Brackets push their kind and leave state at the first member or element. Every other value
    // is complete when this returns, so state becomes kAfterValue before the value is checked.
    if (c == '{' || c == '[') {
      open_.push_back(c);
      ++pos_;
      state = c == '{' ? State::kFirstMember : State::kFirstElement;
      return true;
    }
    state = State::kAfterValue;
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    for (const char* literal : {"true", "false", "null"}) {
      // Only a prefix is compared. In "truex" the literal passes and the "x" fails next, as text
      // after the value or as a missing comma.
      if (text_.substr(pos_, std::char_traits<char>::length(literal)) == literal) {
        pos_ += std::char_traits<char>::length(literal);
        return true;
      }
    }
    // After "[1," the state is kValue, so a ']' here means a comma came after the last element.
    if (c == ']' && !open_.empty() && open_.back() == '[') {
      return Fail(pos_, "a comma before \"]\"; JSON allows no comma after the last element");
    }
    if (c == '\'') return Fail(pos_, "strings need double quotes, not single quotes");
    if (IsLetter(c)) return Fail(pos_, "a bare word; text values need double quotes");
    return Fail(pos_, "expected a value (an object, array, string, number, true, false or null)");
  }

  bool AfterValue(char c, State& state) {
    // Run handles kAfterValue with an empty stack itself, so open_ is never empty here.
    const bool inObject = open_.back() == '{';
    if (c == ',') {
      ++pos_;
      state = inObject ? State::kMember : State::kValue;
      return true;
    }
    if (c == (inObject ? '}' : ']')) {
      Close();
      return true;
    }
    if (inObject) return Fail(pos_, "expected \",\" or \"}\" after the member's value");
    return Fail(pos_, "expected \",\" or \"]\" after the array element");
  }

  bool String() {
    const std::size_t start = pos_++;
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!Escape()) return false;
        continue;
      }
      if (c < 0x20) {
        return Fail(pos_, "control character U+00" + Hex2(c) +
                              " inside a string; write it as an escape such as \\n or \\u00" + Hex2(c));
      }
      // Multi-byte characters are stepped over whole, and a zero length is reported as invalid
      // UTF-8 at that byte.
      const std::size_t length = utf8_text::SequenceLength(text_, pos_);
      if (length == 0) return Fail(pos_, "byte 0x" + Hex2(c) + " is not valid UTF-8");
      pos_ += length;
    }
    // The fault points at the opening quote, not at the end of the text.
    return Fail(start, "the string that starts here is not closed");
  }

  bool Escape() {
    // start is the backslash, so every escape fault points at it.
    const std::size_t start = pos_++;
    if (pos_ == text_.size()) return Fail(start, "the text ends inside an escape sequence");
    const char c = text_[pos_++];
    if (c == 'u') {
      // Exactly four hex digits are required; they are not decoded, only checked.
      for (int i = 0; i < 4; ++i, ++pos_) {
        if (pos_ == text_.size() || !IsHexDigit(text_[pos_])) {
          return Fail(start, "\\u must be followed by four hexadecimal digits");
        }
      }
      return true;
    }
    if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
      return Fail(start, "invalid escape sequence; JSON knows \\\" \\\\ \\/ \\b \\f \\n \\r \\t and \\uXXXX");
    }
    return true;
  }

  // At least one digit is required, then every following digit is consumed.
  bool Digits(const char* what) {
    if (pos_ == text_.size() || !IsDigit(text_[pos_]))
      return Fail(pos_, std::string("expected a digit ") + what);
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    return true;
  }

  bool Number() {
    if (text_[pos_] == '-') ++pos_;
    // A leading 0 stands alone: "0.5" and "-0" pass, while "012" fails at the 0, which is pos_ -
    // 1.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
      if (pos_ < text_.size() && IsDigit(text_[pos_])) return Fail(pos_ - 1, "a number may not start with 0");
    } else if (!Digits("in the number")) {
      return false;
    }
    // A fraction and an exponent each need a digit: "1." and "1e" fail, "1e+5" passes.
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!Digits("after the decimal point")) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!Digits("in the exponent")) return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<char> open_;  // '{' or '[' of every open bracket
  std::optional<JsonSyntaxError> error_;
};

}  // namespace

std::optional<JsonSyntaxError> FindJsonSyntaxError(std::string_view text) { return Scanner(text).Run(); }

TextPosition PositionOf(std::string_view text, std::size_t offset) {
  TextPosition position;
  // Offsets past the end are clamped to the text's size.
  const std::size_t end = offset < text.size() ? offset : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++position.column;
    }
  }
  return position;
}

}  // namespace json_parser
