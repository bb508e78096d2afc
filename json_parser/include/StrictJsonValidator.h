// Strict JSON (RFC 8259, UTF-8) syntax check that names the first fault and where it is. JsonParser is
// lenient (a missing comma or a bare word passes), so a text it reads may mean something else to another
// reader; this check tells such texts apart. Nothing here allocates beyond a stack of open brackets, so
// the nesting depth is not limited. Re-entrant; nothing throws.
#ifndef JSON_PARSER_STRICT_JSON_VALIDATOR_H
#define JSON_PARSER_STRICT_JSON_VALIDATOR_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace json_parser {

struct JsonSyntaxError {
  std::size_t offset = 0;  // byte offset of the fault; the text's size when the text ends too early
  std::string message;     // one line, e.g. "expected \",\" or \"}\" after the member's value"
};

// The first fault of `text` as one JSON text (one value with optional white space around it); nothing when
// `text` is strict JSON. Duplicate member names are allowed, as in RFC 8259.
std::optional<JsonSyntaxError> FindJsonSyntaxError(std::string_view text);

// 1-based line and column of byte `offset` of `text`. Lines end at "\n"; columns count characters (UTF-8
// continuation bytes do not start one).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};
TextPosition PositionOf(std::string_view text, std::size_t offset);

}  // namespace json_parser

#endif
