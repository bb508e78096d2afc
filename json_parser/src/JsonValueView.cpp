/*
 * Reads strict JSON text on demand. A view records where its value starts, finds the value's end
 * with ValueEnd and takes its kind from the first character. Members and Elements walk the text
 * between the brackets, build a view for each value and step past white space and commas. Nothing
 * is scanned ahead of those calls.
 */
#include "JsonValueView.h"

namespace json_parser {
namespace {

std::size_t SkipWhiteSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

// Just past the closing quote of the string whose opening quote is at `pos`.
std::size_t StringEnd(std::string_view text, std::size_t pos) {
  // A backslash skips the character after it, so an escaped quote inside the string does not end
  // it.
  for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
    if (text[pos] == '\\') ++pos;
  }
  return pos + 1;
}

// Just past the value that starts at `pos`. The text is strict JSON, so brackets outside strings balance.
std::size_t ValueEnd(std::string_view text, std::size_t pos) {
  // Numbers and literals end at the first white space, comma or closing bracket.
  const char first = text[pos];
  if (first == '"') return StringEnd(text, pos);
  if (first == '{' || first == '[') {
    // Depth counts brackets of either shape, since in strict JSON they nest correctly. Strings are
    // skipped whole, so in [{"a":"]"}] the ] inside the string is passed over and only the outer ]
    // returns.
    std::size_t depth = 0;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '"') {
        pos = StringEnd(text, pos);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return pos + 1;
      ++pos;
    }
    return pos;
  }
  while (pos < text.size() && std::string_view(" \t\n\r,]}").find(text[pos]) == std::string_view::npos) ++pos;
  return pos;
}

}  // namespace

JsonValueView JsonValueView::Root(std::string_view text) {
  return JsonValueView(text, SkipWhiteSpace(text, 0));
}

JsonValueView::JsonValueView(std::string_view text, std::size_t begin)
    : text_(text), begin_(begin), end_(begin < text.size() ? ValueEnd(text, begin) : begin) {
  // Past the end there is no character. 'n' leaves the kind at kLiteral, and end_ equals begin_,
  // which Members and Elements take as a stop.
  const char first = begin < text.size() ? text[begin] : 'n';
  if (first == '{') {
    kind_ = Kind::kObject;
  } else if (first == '[') {
    kind_ = Kind::kArray;
  } else if (first == '"') {
    kind_ = Kind::kString;
  } else if (first == '-' || (first >= '0' && first <= '9')) {
    kind_ = Kind::kNumber;
  }
}

std::string_view JsonValueView::Raw() const {
  // Drops both quotes: for "ab" at offset 4, end_ is 8 and the slice is 2 bytes starting at 5.
  if (kind_ == Kind::kString) return text_.substr(begin_ + 1, end_ - begin_ - 2);
  return text_.substr(begin_, end_ - begin_);
}

std::vector<JsonMember> JsonValueView::Members() const {
  std::vector<JsonMember> members;
  if (kind_ != Kind::kObject) return members;
  std::size_t pos = SkipWhiteSpace(text_, begin_ + 1);
  while (pos < end_ && text_[pos] == '"') {
    const std::size_t nameEnd = StringEnd(text_, pos);
    const std::size_t valueStart = SkipWhiteSpace(text_, SkipWhiteSpace(text_, nameEnd) + 1);  // past ":"
    JsonValueView value(text_, valueStart);
    if (value.end_ <= value.begin_) break;  // only on text that is not strict JSON
    // The offset kept is the name's opening quote, while the name slice drops both quotes, as Raw
    // does for strings.
    members.push_back({text_.substr(pos + 1, nameEnd - pos - 2), pos, value});
    pos = SkipWhiteSpace(text_, value.end_);
    if (pos < end_ && text_[pos] == ',') pos = SkipWhiteSpace(text_, pos + 1);
  }
  return members;
}

std::vector<JsonValueView> JsonValueView::Elements() const {
  std::vector<JsonValueView> elements;
  if (kind_ != Kind::kArray) return elements;
  std::size_t pos = SkipWhiteSpace(text_, begin_ + 1);
  while (pos < end_ && text_[pos] != ']') {
    elements.push_back(JsonValueView(text_, pos));
    if (elements.back().end_ <= pos) break;  // only on text that is not strict JSON
    pos = SkipWhiteSpace(text_, elements.back().end_);
    if (pos < end_ && text_[pos] == ',') pos = SkipWhiteSpace(text_, pos + 1);
  }
  return elements;
}

}  // namespace json_parser
