// Well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF), for the texts
// that leave a program in a format that carries nothing else: JSON answers, protocol text fields.
#ifndef UTF8_TEXT_UTF8_TEXT_H
#define UTF8_TEXT_UTF8_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8_text {

// Length of the UTF-8 sequence at `at` (1 to 4), or 0 when it is not a well-formed one.
// REQUIRES: at < text.size().
std::size_t SequenceLength(std::string_view text, std::size_t at);

bool IsUtf8(std::string_view text);

// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string ReplaceInvalid(std::string_view text);

}  // namespace utf8_text

#endif
