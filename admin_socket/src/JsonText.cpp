/*
 * Quotes text for JSON output and reads the top-level members of one JSON object. ReadJsonObject
 * runs the strict validator over the whole text before walking it, which is why Hex4 and Unescape
 * index escapes without bounds checks. Unescape turns the escapes in member names and string
 * values into UTF-8 through AppendUtf8. JsonQuote goes the other way, after replacing bytes that
 * are not UTF-8.
 */
#include "JsonText.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "JsonValueView.h"
#include "StrictJsonValidator.h"
#include "Utf8Text.h"

namespace admin_socket {
namespace {

// Picks one to four bytes by code point range: U+00FC gives 0xC3 0xBC. Callers pass at most
// 0x10FFFF, the largest value a surrogate pair yields.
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

// -1 for any other character; only validated text reaches here.
int HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : -1;
}

// The four hex digits at `at` of a text the validator has checked.
uint32_t Hex4(std::string_view raw, std::size_t at) {
  uint32_t code = 0;
  // Most significant digit first.
  for (std::size_t i = at; i < at + 4; ++i) code = code * 16 + static_cast<uint32_t>(HexDigit(raw[i]));
  return code;
}

// The text of a string whose escapes the validator has checked; false at a surrogate without its pair,
// which has no UTF-8 form.
bool Unescape(std::string_view raw, std::string& out) {
  // The two tables run in parallel: the escape letter's position in kSimple picks the byte in
  // kMeaning, e.g. 'n' at index 5 gives a line feed.
  static const std::string kSimple = "\"\\/bfnrt";
  static const std::string kMeaning = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    const char c = raw[++i];
    if (c != 'u') {
      out += kMeaning[kSimple.find(c)];
      continue;
    }
    uint32_t code = Hex4(raw, i + 1);
    i += 4;
    // A low surrogate with no high one before it is refused.
    if (code >= 0xDC00 && code < 0xE000) return false;
    if (code >= 0xD800 && code < 0xDC00) {
      if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u') return false;
      const uint32_t low = Hex4(raw, i + 3);
      if (low < 0xDC00 || low >= 0xE000) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    AppendUtf8(out, code);
  }
  return true;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string quoted = "\"";
  // JSON is UTF-8: bytes that are not (a stored alias, a file name) are shown as U+FFFD.
  for (const char c : utf8_text::ReplaceInvalid(text)) {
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
  if (const auto fault = json_parser::FindJsonSyntaxError(text)) {
    error = fault->message + " at offset " + std::to_string(fault->offset);
    return std::nullopt;
  }
  const json_parser::JsonValueView root = json_parser::JsonValueView::Root(text);
  // Valid JSON that is not an object, such as [1], is refused here.
  if (root.GetKind() != json_parser::JsonValueView::Kind::kObject) {
    error = "an object was expected at offset " + std::to_string(root.Offset());
    return std::nullopt;
  }
  std::map<std::string, JsonMember> members;
  for (const json_parser::JsonMember& found : root.Members()) {
    std::string name;
    JsonMember member;
    member.isString = found.value.GetKind() == json_parser::JsonValueView::Kind::kString;
    if (!member.isString) member.text = std::string(found.value.Raw());
    // The name's offset is reported even when the surrogate is in the value.
    if (!Unescape(found.name, name) || (member.isString && !Unescape(found.value.Raw(), member.text))) {
      error = "a surrogate without its pair at offset " + std::to_string(found.nameOffset);
      return std::nullopt;
    }
    if (!members.emplace(name, std::move(member)).second) {
      error = "the member \"" + name + "\" appears twice at offset " + std::to_string(found.nameOffset);
      return std::nullopt;
    }
  }
  return members;
}

}  // namespace admin_socket
