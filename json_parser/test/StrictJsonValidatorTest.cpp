// The strict JSON check: what RFC 8259 accepts, the first fault of what it does not (message and place),
// and the view over a checked text, compared with the lenient reader.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "JsonParser.h"
#include "JsonValueView.h"
#include "StrictJsonValidator.h"

namespace {

using json_parser::FindJsonSyntaxError;
using json_parser::JsonValueView;
using json_parser::PositionOf;

// Each text must come back without an error: minimal values of every kind, every escape form, a
// repeated name, multi-byte UTF-8 and 2000 nested arrays.
TEST(StrictJsonValidator, AcceptsStrictJson) {
  const std::string cases[] = {
      "{}",
      "[]",
      "0",
      "-0.5e+10",
      "1E-2",
      "\"text\"",
      "true",
      " \t\r\n null \n",
      R"({"a":[1,2.5,{"b":null}],"c":"\"\\\/\b\f\n\r\t\u00e9\uD83D"})",
      "{\"dup\":1,\"dup\":2}",                          // RFC 8259 allows repeated names
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",     // two-, three- and four-byte UTF-8
      std::string(2000, '[') + std::string(2000, ']'),  // no depth limit
  };
  for (const std::string& text : cases) {
    // Only the first 80 characters go into the trace, so the 4000-character nesting case stays
    // readable.
    SCOPED_TRACE(text.substr(0, 80));
    const auto error = FindJsonSyntaxError(text);
    // The streamed message is built only when the expectation fails, that is when `error` holds a
    // value, so `error->` is read only when there is an error.
    EXPECT_FALSE(error) << error->offset << ": " << error->message;
  }
}

// Offsets are byte positions, taken after white space is skipped, and not always the byte that
// began the fault. In {"a":1 "b":2} offset 7 is the quote of the second name. In {"a":1,} offset 7
// is the "}", not the comma at 6. In [-] offset 2 is the "]" after the minus. An open string is
// placed at its opening quote, bad UTF-8 at its lead byte, and text that ends early at its length,
// as 3 for " \n ".
TEST(StrictJsonValidator, NamesTheFirstFaultAndWhereItIs) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t offset;
    const char* message;
  };
  // The NUL case is built with an explicit length of 5 because the literal alone would end at the
  // NUL; the byte order mark case shows that a leading BOM is not skipped but fails at offset 0.
  const Case cases[] = {
      {"missing comma between members", "{\"a\":1 \"b\":2}", 7,
       "expected \",\" or \"}\" after the member's value"},
      {"missing comma between elements", "[1 2]", 3, "expected \",\" or \"]\" after the array element"},
      {"comma after the last member", "{\"a\":1,}", 7,
       "a comma before \"}\"; JSON allows no comma after the last member"},
      {"comma after the last element", "[1,]", 3,
       "a comma before \"]\"; JSON allows no comma after the last element"},
      {"bare word", "{\"a\":[subscribe]}", 6, "a bare word; text values need double quotes"},
      {"single quotes", "['x']", 1, "strings need double quotes, not single quotes"},
      {"single-quoted name", "{'a':1}", 1, "member names need double quotes, not single quotes"},
      {"name without quotes", "{a:1}", 1, "expected a member name in double quotes"},
      {"number as name", "{1:1}", 1, "expected a member name in double quotes"},
      {"missing colon", "{\"a\" 1}", 5, "expected \":\" after the member name"},
      {"missing value", "{\"a\":}", 5,
       "expected a value (an object, array, string, number, true, false or null)"},
      {"empty text", "", 0, "the text ends where a value is expected"},
      {"only white space", " \n ", 3, "the text ends where a value is expected"},
      {"object not closed", "{\"a\":1", 6, "the text ends inside an object"},
      {"array not closed", "[1,[2]", 6, "the text ends inside an array"},
      {"string not closed", "[\"abc", 1, "the string that starts here is not closed"},
      {"second value", "{} {}", 3, "more text after the end of the JSON value"},
      {"closing bracket of the other kind", "[1}", 2, "expected \",\" or \"]\" after the array element"},
      {"line feed in a string", "\"a\nb\"", 2,
       "control character U+000A inside a string; write it as an escape such as \\n or \\u000A"},
      {"unknown escape", R"(["a\x"])", 3,
       R"(invalid escape sequence; JSON knows \" \\ \/ \b \f \n \r \t and \uXXXX)"},
      {"short unicode escape", R"(["\u12G4"])", 2, "\\u must be followed by four hexadecimal digits"},
      {"leading zero", "[012]", 1, "a number may not start with 0"},
      {"minus alone", "[-]", 2, "expected a digit in the number"},
      {"plus sign", "[+1]", 1, "expected a value (an object, array, string, number, true, false or null)"},
      {"no digit after the point", "[1.]", 3, "expected a digit after the decimal point"},
      {"no digit in the exponent", "[1e+]", 4, "expected a digit in the exponent"},
      {"capitalised literal", "[True]", 1, "a bare word; text values need double quotes"},
      {"cut literal", "[nul]", 1, "a bare word; text values need double quotes"},
      {"invalid UTF-8", "[\"\xC3\x28\"]", 2, "byte 0xC3 is not valid UTF-8"},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", 2, "byte 0xC0 is not valid UTF-8"},
      {"UTF-8 surrogate", "[\"\xED\xA0\x80\"]", 2, "byte 0xED is not valid UTF-8"},
      {"NUL byte outside a string", std::string("[1,\0]", 5), 3,
       "expected a value (an object, array, string, number, true, false or null)"},
      {"byte order mark", "\xEF\xBB\xBF{}", 0,
       "expected a value (an object, array, string, number, true, false or null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = FindJsonSyntaxError(c.text);
    // ASSERT returns from the whole test at the first wrongly accepted text, so offset and message
    // are never read from an empty result.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->offset, c.offset);
    EXPECT_EQ(error->message, c.message);
  }
}

TEST(StrictJsonValidator, PositionsCountLinesAndCharacters) {
  const std::string text = "{\n  \"\xC3\xA9t\xC3\xA9\": 1\n  \"b\": 2\n}";
  const auto error = FindJsonSyntaxError(text);
  ASSERT_TRUE(error);
  const json_parser::TextPosition at = PositionOf(text, error->offset);
  EXPECT_EQ(at.line, 3u);
  EXPECT_EQ(at.column, 3u);
  // Columns count characters, not bytes: "é" is two bytes and one column.
  EXPECT_EQ(PositionOf(text, text.find(':')).column, 8u);
  EXPECT_EQ(PositionOf(text, 0).line, 1u);
  // An offset equal to the text's size is accepted and lands on the last line, the one holding the
  // closing "}".
  EXPECT_EQ(PositionOf(text, text.size()).line, 4u);
}

// Offset() is where a value's text starts, so the root object is at 1 after the leading space. A
// string's offset is its opening quote, while Raw() gives what lies between the quotes with
// escapes left as written.
TEST(JsonValueView, WalksACheckedTextAsTheLenientReaderSeesIt) {
  const std::string text = R"( {"a" : [1, "t:x", {"b":true}], "q":"q\"r", "e":{}, "n":-2.5e3 } )";
  ASSERT_FALSE(FindJsonSyntaxError(text));
  const JsonValueView root = JsonValueView::Root(text);
  EXPECT_EQ(root.GetKind(), JsonValueView::Kind::kObject);
  EXPECT_EQ(root.Offset(), 1u);

  const std::vector<json_parser::JsonMember> members = root.Members();
  ASSERT_EQ(members.size(), 4u);
  json_parser::JsonParser lenient(text);
  for (const json_parser::JsonMember& member : members) {
    SCOPED_TRACE(std::string(member.name));
    // nameOffset is the name's opening quote, so the name's characters begin one byte later.
    EXPECT_EQ(text[member.nameOffset], '"');
    EXPECT_EQ(text.substr(member.nameOffset + 1, member.name.size()), member.name);
    // For every member, the view's Raw() must equal what the lenient JsonParser returns for that
    // key, nested array and object included.
    EXPECT_EQ(std::string(member.value.Raw()), lenient.GetValueByKey(std::string(member.name)));
  }
  EXPECT_EQ(members[1].value.Raw(), R"(q\"r)");
  EXPECT_EQ(members[2].value.Members().size(), 0u);
  EXPECT_EQ(members[3].value.GetKind(), JsonValueView::Kind::kNumber);

  const std::vector<JsonValueView> elements = members[0].value.Elements();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].GetKind(), JsonValueView::Kind::kNumber);
  EXPECT_EQ(elements[1].Raw(), "t:x");
  EXPECT_EQ(elements[1].Offset(), text.find("\"t:x\""));
  // Members() on the third element reaches into the nested object, where true has the literal
  // kind.
  EXPECT_EQ(elements[2].Members().at(0).value.GetKind(), JsonValueView::Kind::kLiteral);
  // Members() on a number and Elements() on an object give empty lists instead of failing.
  EXPECT_TRUE(elements[0].Members().empty());
  EXPECT_TRUE(root.Elements().empty());
}

}  // namespace
