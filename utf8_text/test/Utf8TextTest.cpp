/*
 * Checks IsUtf8 and ReplaceInvalid together on one table of texts. Well-formed texts come back
 * unchanged. In ill-formed texts, each byte that is not part of a well-formed sequence becomes
 * U+FFFD, so a bad sequence of n bytes yields n replacement characters, as the surrogate and
 * cut-short cases show.
 */
#include <gtest/gtest.h>
#include <string>

#include "Utf8Text.h"

namespace {

TEST(Utf8Text, TellsWellFormedTextAndReplacesEachBadByte) {
  const struct {
    std::string text;
    bool valid;
    std::string replaced;
  } kCases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"f\xC3\xBChrer \xE2\x82\xAC \xF0\x9F\x9A\x97", true, "f\xC3\xBChrer \xE2\x82\xAC \xF0\x9F\x9A\x97"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong '/'
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"ab\xE2\x82", false, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},        // cut short at the end
      {"\xE2\x82" "c", false, "\xEF\xBF\xBD\xEF\xBF\xBD" "c"},    // cut short before a character
      {std::string("nul\0inside", 10), true, std::string("nul\0inside", 10)},
  };
  // Each case is checked three ways: the validity verdict, the exact replaced text, and the
  // replaced text's own validity.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.valid, utf8_text::IsUtf8(c.text));
    EXPECT_EQ(c.replaced, utf8_text::ReplaceInvalid(c.text));
    // Requiring every replaced text to pass IsUtf8 ties both functions to one definition of
    // well-formed; an embedded NUL byte counts as valid.
    EXPECT_TRUE(utf8_text::IsUtf8(utf8_text::ReplaceInvalid(c.text)));
  }
}

}  // namespace
