#include <gtest/gtest.h>

#include "JsonText.h"
#include "JsonWriter.h"

namespace admin_socket {
namespace {

TEST(JsonText, ReadsTheTopLevelMembersOfOneObject) {
  std::string error;
  const auto members = ReadJsonObject(
      " {\"request\":\"explain\", \"n\": -1.5e3, \"nested\": {\"a\":[1,true,null,\"x\"]},"
      " \"text\":\"a\\\"b\\\\c\\n\\u00e9\\ud83d\\ude00\"}\n",
      error);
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
  const Case cases[] = {
      {"empty", "", "an object was expected at offset 0"},
      {"array", "[1]", "an object was expected at offset 0"},
      {"missing comma", "{\"a\":\"1\" \"b\":\"2\"}", "',' or '}' was expected at offset 9"},
      {"trailing comma", "{\"a\":1,}", "a member name was expected at offset 7"},
      {"bare word", "{\"a\":yes}", "a value was expected at offset 5"},
      {"single quotes", "{'a':1}", "a member name was expected at offset 1"},
      {"leading zero", "{\"a\":01}", "',' or '}' was expected at offset 6"},
      {"control byte in string", std::string("{\"a\":\"x\x01\"}"),
       "a control character inside a string at offset 7"},
      {"unknown escape", "{\"a\":\"\\x\"}", "an unknown escape at offset 8"},
      {"lone surrogate", "{\"a\":\"\\ud800\"}", "a lone surrogate at offset 12"},
      {"unterminated", "{\"a\":\"x", "the string does not end at offset 7"},
      {"two objects", "{}{}", "text after the object at offset 2"},
      {"duplicate", "{\"a\":\"1\",\"a\":\"2\"}", "the member \"a\" appears twice at offset 16"},
      {"too deep", "{\"a\":" + std::string(40, '[') + std::string(40, ']') + "}",
       "nested too deeply at offset 37"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadJsonObject(c.text, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(JsonText, WhatTheWriterMakesReadsBackUnchanged) {
  const std::string awkward = std::string("quote\" back\\ tab\t nl\n ctl\x01 del\x7f utf8 \xC3\xA9");
  const std::string text = JsonWriter::Object()
                               .Add("s", awkward)
                               .Add("i", int64_t{-42})
                               .AddBool("b", true)
                               .Raw("list", JsonWriter::Array().Push("x").PushRaw("1").Text())
                               .Text();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  std::string error;
  const auto members = ReadJsonObject(text, error);
  ASSERT_TRUE(members) << error;
  EXPECT_EQ(members->at("s").text, awkward);
  EXPECT_EQ(members->at("i").text, "-42");
  EXPECT_EQ(members->at("b").text, "true");
  EXPECT_EQ(members->at("list").text, "[\"x\",1]");
}

}  // namespace
}  // namespace admin_socket
