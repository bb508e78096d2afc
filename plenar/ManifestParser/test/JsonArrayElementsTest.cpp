#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "JsonArrayElements.h"
#include "JsonParser.h"

namespace {

// What the reader itself answers, element by element.
std::vector<std::string> ByIndex(const std::string& text) {
  json_parser::JsonParser reader(text);
  std::vector<std::string> elements;
  for (int i = 0; i < reader.GetArraySize(); ++i) {
    elements.push_back(reader.GetArrayValueByIndex(i));
  }
  return elements;
}

TEST(JsonArrayElements, AgreesWithTheReaderElementByElement) {
  const std::string documents[] = {
      "[]",
      "[1]",
      " \t\r\n[ \"a\" ,\n \"b\" ]",
      R"(["a\"b", "c\\", "d\/e", "x\u0041y"])",
      R"([{"x":[1,2]},[3,[4]],"s",true,null,-1.5e3])",
      R"([{"a":"}"},"]",{"b":"[{"}])",
      R"(["a:b,c","x}y"])",
      R"(["a":"b"])",
      "[a b c]",
      R"([a"b"])",
      R"(["a""b"])",
      "[[1][2]]",
      "[1,,2]",
      ",[1,2]",
      ":[1]",
      "[1] [2]",
      "[1]junk",
      std::string("[\"a\",\"b\"]\0[\"c\"]", 15),
      std::string("[\"a\",\0\"b\"]", 10),
      "[\"caf\xc3\xa9\"]",
      "[caf\xc3\xa9]",
      "{\"a\":[1]}",
      "\"x\"",
      "7",
      "",
      "[",
      "[}",
      "[\"open]",
      "[1,{\"a\":[2,{\"b\":3}]},4]",
      "[{},[],\"\",\"\"]",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    json_parser::JsonParser reader(text);
    EXPECT_EQ(plenar::JsonArrayElements(reader, text), ByIndex(text));
  }
}

// Found by fuzzing: the tokenizer reads a bare word up to the next separator, so a quote or bracket inside
// it opens no string or container. The one-pass split took such a quote for the start of a string, ran on
// into the next element and, when the element count still came out equal, handed out wrong elements.
TEST(JsonArrayElements, QuoteOrBracketInsideABareWordOfAnElement) {
  const std::string documents[] = {
      R"([{r"}[{e"}b]])",
      R"([1,"two"udp,{ three":[3]},[4,"two"udp,{ three":[3]},[4,5],true,,5],true,ne7])",
      R"([{x[y:1},2])",
      R"([[a{],"}",[b]])",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    json_parser::JsonParser reader(text);
    ASSERT_EQ(reader.GetParserStatus(), 1);
    EXPECT_EQ(plenar::JsonArrayElements(reader, text), ByIndex(text));
  }
}

TEST(JsonArrayElements, ReadsALargeArray) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(i);
  }
  text += "]";
  json_parser::JsonParser reader(text);
  const std::vector<std::string> elements = plenar::JsonArrayElements(reader, text);
  ASSERT_EQ(elements.size(), 100000u);
  EXPECT_EQ(elements.front(), "0");
  EXPECT_EQ(elements[54321], "54321");
  EXPECT_EQ(elements.back(), "99999");
}

}  // namespace
