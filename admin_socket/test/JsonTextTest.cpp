/*
 * Tests ReadJsonObject, which reads one strict JSON object and maps each top-level member name to
 * its value; string values come back unescaped with isString set, and every other value comes back
 * as the exact source text it spans. On failure it returns an empty result and fills the error
 * string with a message that ends in the byte offset it refers to. The last test feeds the output
 * of JsonWriter back through the reader, so the two must agree on escaping.
 */
#include <gtest/gtest.h>

#include "JsonText.h"
#include "JsonWriter.h"

namespace admin_socket {
namespace {

TEST(JsonText, ReadsTheTopLevelMembersOfOneObject) {
  std::string error;
  // The leading space and the trailing newline check that white space around the object is
  // accepted; nested values, numbers and literals are kept as written.
  const auto members = ReadJsonObject(
      " {\"request\":\"explain\", \"n\": -1.5e3, \"nested\": {\"a\":[1,true,null,\"x\"]},"
      " \"text\":\"a\\\"b\\\\c\\n\\u00e9\\ud83d\\ude00\"}\n",
      error);
  // ASSERT rather than EXPECT, because at() on an empty result would not reach the checks below.
  ASSERT_TRUE(members) << error;
  EXPECT_EQ(members->at("request").text, "explain");
  EXPECT_TRUE(members->at("request").isString);
  EXPECT_EQ(members->at("n").text, "-1.5e3");
  EXPECT_FALSE(members->at("n").isString);
  EXPECT_EQ(members->at("nested").text, "{\"a\":[1,true,null,\"x\"]}");
  EXPECT_EQ(members->at("text").text, "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonText, RejectsWhatIsNotExactlyOneStrictObject) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Each offset counts bytes from the start of the text. In "missing comma", offset 9 is the quote
  // that opens "b", after the space is skipped. In "trailing comma", offset 7 is the closing
  // brace.
  const Case cases[] = {
      {"empty", "", "the text ends where a value is expected at offset 0"},
      {"array", "[1]", "an object was expected at offset 0"},
      {"missing comma", "{\"a\":\"1\" \"b\":\"2\"}",
       "expected \",\" or \"}\" after the member's value at offset 9"},
      {"trailing comma", "{\"a\":1,}",
       "a comma before \"}\"; JSON allows no comma after the last member at offset 7"},
      {"bare word", "{\"a\":yes}", "a bare word; text values need double quotes at offset 5"},
      {"single quotes", "{'a':1}", "member names need double quotes, not single quotes at offset 1"},
      {"leading zero", "{\"a\":01}", "a number may not start with 0 at offset 5"},
      {"control byte in string", std::string("{\"a\":\"x\x01\"}"),
       "control character U+0001 inside a string; write it as an escape such as \\n or \\u0001 at offset 7"},
      {"unknown escape", "{\"a\":\"\\x\"}",
       "invalid escape sequence; JSON knows \\\" \\\\ \\/ \\b \\f \\n \\r \\t and \\uXXXX at offset 6"},
      {"half a surrogate pair", "{\"a\":\"\\ud800\"}", "a surrogate without its pair at offset 1"},
      {"unterminated", "{\"a\":\"x", "the string that starts here is not closed at offset 5"},
      {"two objects", "{}{}", "more text after the end of the JSON value at offset 2"},
      {"duplicate", "{\"a\":\"1\",\"a\":\"2\"}", "the member \"a\" appears twice at offset 9"},
  };

  for (const Case& c : cases) {
    std::string error;
    // The message is compared exactly, so any change to its wording or offset must be made here
    // too.
    EXPECT_FALSE(ReadJsonObject(c.text, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(JsonText, DeepNestingIsReadWithoutRecursion) {
  // 100000 open brackets, which a recursive reader would likely not survive; the member's text
  // must be the 200000 brackets verbatim.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string error;
  const auto members = ReadJsonObject(deep, error);
  ASSERT_TRUE(members) << error;
  EXPECT_EQ(members->at("a").text.size(), 200000u);
}

TEST(JsonText, WhatTheWriterMakesReadsBackUnchanged) {
  const std::string awkward = std::string("quote\" back\\ tab\t nl\n ctl\x01 del\x7f utf8 \xC3\xA9");
  const std::string text = JsonWriter::Object()
                               .Add("s", awkward)
                               .Add("i", int64_t{-42})
                               .AddBool("b", true)
                               .Raw("list", JsonWriter::Array().Push("x").PushRaw("1").Text())
                               .Text();
  // Every newline inside the value has to be written as an escape, so the object stays on one
  // line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  std::string error;
  const auto members = ReadJsonObject(text, error);
  ASSERT_TRUE(members) << error;
  // The string, with its quote, backslash, tab, newline, control byte, DEL and UTF-8 bytes, must
  // come back byte for byte.
  EXPECT_EQ(members->at("s").text, awkward);
  EXPECT_EQ(members->at("i").text, "-42");
  EXPECT_EQ(members->at("b").text, "true");
  EXPECT_EQ(members->at("list").text, "[\"x\",1]");
}

}  // namespace
}  // namespace admin_socket
