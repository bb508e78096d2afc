#include "JsonArrayElements.h"

#include <algorithm>
#include <cstring>

namespace plenar {

namespace {

// Characters the tokenizer passes over between tokens.
bool IsSeparator(char c) { return std::strchr(" \t\r\n,:", c) != nullptr && c != '\0'; }
// Characters that end a bare word.
bool EndsPrimitive(char c) { return std::strchr(" \t\r\n,]}:", c) != nullptr && c != '\0'; }

// Position just past the closing quote of the string whose opening quote is at `pos`.
std::size_t StringEnd(const std::string& text, std::size_t pos, std::size_t limit) {
  std::size_t i = pos + 1;
  while (i < limit && text[i] != '"') {
    i += text[i] == '\\' ? 2 : 1;
  }
  return i + 1;
}

// Position just past the end of the bare word that starts at `pos`, or `limit`. A quote or bracket inside a
// bare word belongs to it, as the tokenizer reads it.
std::size_t PrimitiveEnd(const std::string& text, std::size_t pos, std::size_t limit) {
  while (pos < limit && !EndsPrimitive(text[pos])) {
    ++pos;
  }
  return pos;
}

// Position just past the bracket that closes the object or array opened at `pos`, or `limit`.
std::size_t ContainerEnd(const std::string& text, std::size_t pos, std::size_t limit) {
  int depth = 0;
  for (std::size_t i = pos; i < limit;) {
    const char c = text[i];
    if (c == '"') {
      i = StringEnd(text, i, limit);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) {
        return i + 1;
      }
    } else if (!IsSeparator(c)) {
      i = PrimitiveEnd(text, i, limit);
      continue;
    }
    ++i;
  }
  return limit;
}

// One pass over a document the tokenizer accepted; false when it meets something it does not expect.
bool Split(const std::string& text, std::vector<std::string>& elements) {
  // The tokenizer stops at the first NUL.
  const std::size_t limit = std::min(text.find('\0'), text.size());
  std::size_t pos = 0;
  while (pos < limit && IsSeparator(text[pos])) {
    ++pos;
  }
  if (pos >= limit || text[pos] != '[') {
    return true;  // not an array document: no elements
  }
  ++pos;
  for (;;) {
    while (pos < limit && IsSeparator(text[pos])) {
      ++pos;
    }
    if (pos >= limit) {
      return false;
    }
    const char c = text[pos];
    if (c == ']') {
      return true;
    }
    std::size_t end = pos;
    if (c == '"') {
      end = StringEnd(text, pos, limit);
      if (end > limit) {
        return false;
      }
      elements.push_back(text.substr(pos + 1, end - pos - 2));
    } else if (c == '{' || c == '[') {
      end = ContainerEnd(text, pos, limit);
      elements.push_back(text.substr(pos, end - pos));
    } else {
      end = PrimitiveEnd(text, pos, limit);
      if (end == pos) {
        return false;  // a stray "}"
      }
      elements.push_back(text.substr(pos, end - pos));
    }
    pos = end;
  }
}

}  // namespace

std::vector<std::string> JsonArrayElements(json_parser::JsonParser& reader, const std::string& text) {
  std::vector<std::string> elements;
  if (reader.GetParserStatus() != 1) {
    return elements;
  }
  const int size = reader.GetArraySize();
  if (Split(text, elements) && elements.size() == static_cast<std::size_t>(size)) {
    return elements;
  }
  // A document this scan does not read like the tokenizer: take the reader's answers one by one.
  elements.clear();
  for (int i = 0; i < size; ++i) {
    elements.push_back(reader.GetArrayValueByIndex(i));
  }
  return elements;
}

}  // namespace plenar
