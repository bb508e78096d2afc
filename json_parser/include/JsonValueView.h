// A value inside a text that is strict JSON (FindJsonSyntaxError found nothing there): its kind, where it
// starts, its raw text, and its members or elements, found by scanning on demand. Texts and names are raw
// slices as JsonParser gives them (strings without their quotes, escapes as written), so that a check made
// here sees what the lenient reader sees. Refers to the text, which must outlive it. Nothing throws.
#ifndef JSON_PARSER_JSON_VALUE_VIEW_H
#define JSON_PARSER_JSON_VALUE_VIEW_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace json_parser {

struct JsonMember;

class JsonValueView {
 public:
  enum class Kind { kObject, kArray, kString, kNumber, kLiteral };  // kLiteral: true, false or null

  // The value of the whole text. REQUIRES: FindJsonSyntaxError(text) found nothing.
  static JsonValueView Root(std::string_view text);

  Kind GetKind() const { return kind_; }
  // Byte offset of its first character (the opening quote of a string) in the text.
  std::size_t Offset() const { return begin_; }
  // Its text: a string without its quotes, anything else exactly as written.
  std::string_view Raw() const;
  // Members of an object in document order; empty for anything else.
  std::vector<JsonMember> Members() const;
  // Elements of an array in document order; empty for anything else.
  std::vector<JsonValueView> Elements() const;

 private:
  JsonValueView(std::string_view text, std::size_t begin);

  std::string_view text_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;  // just past its last character
  Kind kind_ = Kind::kLiteral;
};

struct JsonMember {
  std::string_view name;   // raw, without quotes
  std::size_t nameOffset;  // of the name's opening quote
  JsonValueView value;
};

}  // namespace json_parser

#endif
