/*
 * Tests JsonParser with tables of cases run under SCOPED_TRACE, so a failing assertion names its
 * case. The tables cover key lookup and the found flag, the list of all members, top-level array
 * access and simple tokens, parser status on empty and broken texts, and file reading. Logged
 * lines are checked by rebuilding the parser or repeating the read in a child process that sets up
 * logging, then searching the stderr text it produced.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DOZLogging.h"
#include "JsonParser.h"
#include "TempDir.h"

namespace {

using json_parser::JsonParser;
using json_parser::KeyValuePair;

// Runs `body` in a fresh process with logging on and returns what it logged.
std::string LogOf(const std::function<void()>& body) {
  // The child clears BRIMOR_LOG_LEVEL before InitLogging; only its stderr text is returned.
  return test_support::RunInChild([&] {
           unsetenv("BRIMOR_LOG_LEVEL");
           doz_logging::DOZLogging::InitLogging("JSON");
           body();
         })
      .stderr_text;
}

struct LookupCase {
  const char* name;
  const char* json;
  const char* key;
  const char* value;
  bool found;
};

TEST(JsonParserLookup, ValueByKey) {
  // The time stamp value holds colons, but a "," follows it before the next token, so IsMemberName
  // rejects it as a name. The "10:00" inside braces is rejected the same way by the "}" after it.
  const LookupCase cases[] = {
      {"nested member comes first in document order", R"({"a":{"b":1},"b":2})", "b", "1", true},
      {"object value is its whole text", R"({"a":{"b":1},"b":2})", "a", R"({"b":1})", true},
      {"array value is its whole text", R"({"arr":[1,2,{"x":"y"}]})", "arr", R"([1,2,{"x":"y"}])", true},
      {"member inside an array element", R"({"arr":[1,2,{"x":"y"}]})", "x", "y", true},
      {"escape stays as written", R"({"q":"q\"r"})", "q", R"(q\"r)", true},
      {"empty string value is found", R"({"e":"","f":1})", "e", "", true},
      {"missing member", R"({"e":""})", "x", "", false},
      {"names compare byte for byte", R"({"Alg":"x"})", "alg", "", false},
      {"time stamp value is no name", R"({"ts":"2020-01-01T10:00:00","kid":"k1"})", "2020-01-01T10:00:00", "",
       false},
      {"member after a time stamp", R"({"ts":"2020-01-01T10:00:00","kid":"k1"})", "kid", "k1", true},
      {"value with colon before a closing brace", R"({"x":{"t":"10:00"},"y":1})", "10:00", "", false},
      {"strings in an array are no names", R"({"list":["k","v"]})", "k", "", false},
      {"colon inside a name", R"({"a:b":"c"})", "a:b", "c", true},
      {"null primitive", R"({"n":null})", "n", "null", true},
      {"number primitive", R"({"num":-1.5e3 })", "num", "-1.5e3", true},
      {"bare word is a primitive", R"({"w":abc})", "w", "abc", true},
      {"blanks around the colon", "{ \"k\" :\n\t\"v\" }", "k", "v", true},
      {"empty name", R"({"":7})", "", "7", true},
      {"value of the last member", R"({"a":1,"z":[]})", "z", "[]", true},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonParser parser(c.json);
    // ASSERT stops at a tokenizer failure, since the lookups below would then prove nothing.
    ASSERT_EQ(parser.GetParserStatus(), 1);
    EXPECT_EQ(parser.GetValueByKey(c.key), c.value);
    EXPECT_EQ(parser.WasLastStringFound(), c.found);
  }
}

TEST(JsonParserLookup, TokenizingStopsAtTheFirstNul) {
  // The 15 bytes hold a NUL at index 7. The tokenizer gets size + 1 bytes and stops at that NUL,
  // so "b" is never tokenized.
  JsonParser parser(std::string("{\"a\":1}\0{\"b\":2}", 15));
  EXPECT_EQ(parser.GetValueByKey("a"), "1");
  EXPECT_EQ(parser.GetValueByKey("b"), "");
  EXPECT_FALSE(parser.WasLastStringFound());
}

TEST(JsonParserLookup, FoundFlagFollowsTheLastLookup) {
  // Each lookup sets the flag anew: GetSimpleTokenByIndex(0) finds the name "e", and the array
  // lookup fails because the first token is an object.
  JsonParser parser(R"({"e":"","list":["x"]})");
  parser.GetValueByKey("e");
  EXPECT_TRUE(parser.WasLastStringFound());
  parser.GetValueByKey("missing");
  EXPECT_FALSE(parser.WasLastStringFound());
  parser.GetSimpleTokenByIndex(0);
  EXPECT_TRUE(parser.WasLastStringFound());
  parser.GetArrayValueByIndex(0);  // not an array document
  EXPECT_FALSE(parser.WasLastStringFound());
}

struct AllKeysCase {
  const char* name;
  const char* json;
  std::vector<KeyValuePair> pairs;
};

TEST(JsonParserLookup, ValuesForAllKeys) {
  // Pairs come from scanning every token, so nested members appear where their names stand. The
  // tokenizer error case yields nothing, because token_count_ is negative.
  const AllKeysCase cases[] = {
      {"time stamp value yields no extra pair",
       R"({"ts":"2020-01-01T10:00:00","kid":"plenar.dev.k1"})",
       {{"ts", "2020-01-01T10:00:00"}, {"kid", "plenar.dev.k1"}}},
      {"every depth in document order, duplicates kept",
       R"({"b":1,"o":{"b":2,"c":[{"d":"x"}]},"b":3})",
       {{"b", "1"},
        {"o", R"({"b":2,"c":[{"d":"x"}]})"},
        {"b", "2"},
        {"c", R"([{"d":"x"}])"},
        {"d", "x"},
        {"b", "3"}}},
      {"empty name", R"({"":"v"})", {{"", "v"}}},
      {"array of scalars has no members", R"(["a","b"])", {}},
      {"empty object", "{}", {}},
      {"tokenizer error", R"({"a":1)", {}},
  };
  for (const AllKeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonParser parser(c.json);
    const std::vector<KeyValuePair> pairs = parser.GetValuesForAllKeys();
    ASSERT_EQ(pairs.size(), c.pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].key, c.pairs[i].key) << "pair " << i;
      EXPECT_EQ(pairs[i].value, c.pairs[i].value) << "pair " << i;
    }
  }
}

TEST(JsonParserArray, ElementsSizeAndSimpleTokens) {
  // Tokens after the outer array are "x", the inner array, "a", "b" and "z". "a" and "b" start
  // before the inner array's end, so they are no top-level elements but are simple tokens 1 and 2.
  JsonParser parser(R"(["x", ["a","b"], "z"])");
  EXPECT_EQ(parser.GetArraySize(), 3);
  EXPECT_EQ(parser.GetArrayValueByIndex(0), "x");
  EXPECT_EQ(parser.GetArrayValueByIndex(1), R"(["a","b"])");
  EXPECT_TRUE(parser.WasLastStringFound());
  EXPECT_EQ(parser.GetArrayValueByIndex(2), "z");
  EXPECT_EQ(parser.GetArrayValueByIndex(3), "");
  EXPECT_FALSE(parser.WasLastStringFound());
  EXPECT_EQ(parser.GetArrayValueByIndex(-1), "");
  EXPECT_FALSE(parser.WasLastStringFound());
  EXPECT_EQ(parser.GetSimpleTokenByIndex(2), "b");
  EXPECT_TRUE(parser.WasLastStringFound());
  EXPECT_EQ(parser.GetSimpleTokenByIndex(3), "z");
  EXPECT_EQ(parser.GetSimpleTokenByIndex(4), "");
  EXPECT_FALSE(parser.WasLastStringFound());
  // The size is computed on the first call and kept, unchanged by the lookups between.
  EXPECT_EQ(parser.GetArraySize(), 3);
}

struct ArrayCase {
  const char* name;
  const char* json;
  int size;
  std::vector<std::string> elements;
};

TEST(JsonParserArray, TopLevelElements) {
  // A token after the closing bracket starts at or after the array's end, so the element loop
  // stops before it.
  const ArrayCase cases[] = {
      {"objects with nested arrays", R"([{"a":1},{"b":[2,3]}])", 2, {R"({"a":1})", R"({"b":[2,3]})"}},
      {"primitives", "[1, true,null ,-2]", 4, {"1", "true", "null", "-2"}},
      {"nested empty containers", "[[],{},[[]]]", 3, {"[]", "{}", "[[]]"}},
      {"empty array", "[]", 0, {}},
      {"object document", R"({"a":[1,2]})", 0, {}},
      {"scalar document", "42", 0, {}},
      {"text after the array adds nothing", "[1,2] 3", 2, {"1", "2"}},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonParser parser(c.json);
    EXPECT_EQ(parser.GetArraySize(), c.size);
    for (size_t i = 0; i < c.elements.size(); ++i) {
      EXPECT_EQ(parser.GetArrayValueByIndex(static_cast<int>(i)), c.elements[i]);
      EXPECT_TRUE(parser.WasLastStringFound());
    }
    EXPECT_EQ(parser.GetArrayValueByIndex(c.size), "");
    EXPECT_FALSE(parser.WasLastStringFound());
  }
}

TEST(JsonParserArray, SimpleTokensOfAnObjectIncludeNames) {
  // Names count as simple tokens; only the two object tokens are skipped, giving a, 1, b, c, d.
  JsonParser parser(R"({"a":1,"b":{"c":"d"}})");
  const std::vector<std::string> expected = {"a", "1", "b", "c", "d"};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parser.GetSimpleTokenByIndex(static_cast<int>(i)), expected[i]) << i;
  }
  EXPECT_EQ(parser.GetSimpleTokenByIndex(-1), "");
  EXPECT_FALSE(parser.WasLastStringFound());
}

struct StatusCase {
  const char* name;
  std::string json;
  int status;
  const char* log;  // expected error line, or nullptr for none
};

TEST(JsonParserStatus, StatusAndTokenizerErrors) {
  // In jsmn, -3 is JSMN_ERROR_PART, the text ending early, and -2 is JSMN_ERROR_INVAL, an invalid
  // character. Texts with no tokens give status 0 and log nothing.
  const StatusCase cases[] = {
      {"empty document", "", 0, nullptr},
      {"blanks only", " \n\t ", 0, nullptr},
      {"empty object", "{}", 1, nullptr},
      {"single primitive", "true", 1, nullptr},
      {"ends early", R"({"a":{"b":1})", -1, "jsmn error code -3"},
      {"unterminated string", R"({"a":"x)", -1, "jsmn error code -3"},
      {"extra closing bracket", R"({"a":1}})", -1, "jsmn error code -2"},
      {"mismatched bracket", "[1,2}", -1, "jsmn error code -2"},
      {"closing bracket only", "]", -1, "jsmn error code -2"},
      {"invalid escape", R"({"a":"\q"})", -1, "jsmn error code -2"},
      {"control character in a bare word", "{\"a\":ab\x01}", -1, "jsmn error code -2"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonParser parser(c.json);
    EXPECT_EQ(parser.GetParserStatus(), c.status);
    // With no tokens or a negative count, every loop bound is at most 0, so each lookup returns ""
    // and not found.
    if (c.status <= 0) {
      EXPECT_EQ(parser.GetValueByKey("a"), "");
      EXPECT_FALSE(parser.WasLastStringFound());
      EXPECT_EQ(parser.GetArraySize(), 0);
      EXPECT_EQ(parser.GetArrayValueByIndex(0), "");
      EXPECT_EQ(parser.GetSimpleTokenByIndex(0), "");
      EXPECT_FALSE(parser.WasLastStringFound());
      EXPECT_TRUE(parser.GetValuesForAllKeys().empty());
    }
    // A fresh parser in a child, so the log holds only the lines this text causes.
    const std::string log = LogOf([&] { JsonParser inChild(c.json); });
    if (c.log == nullptr) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(std::string("error JsonParser: Error parsing json string, ") + c.log + "\n"),
                std::string::npos)
          << log;
    }
  }
}

TEST(JsonParserFile, ReadsWholeFileExactly) {
  test_support::TempDir dir;
  // The content holds an embedded NUL and a CRLF; binary mode and rdbuf must keep every byte.
  const std::string content("{\"a\":1}\n\0binary\r\nend", 21);
  const std::string path = dir.WriteFile("doc.json", content);
  EXPECT_EQ(JsonParser::ReadFileIntoString(path), content);
  EXPECT_EQ(JsonParser::ReadFileIntoString(dir.WriteFile("empty.json", "")), "");
}

TEST(JsonParserFile, MissingFileGivesEmptyTextAndLogs) {
  test_support::TempDir dir;
  // The directory exists but this file is never written, so the open fails.
  const std::string path = dir.Path() + "/missing.json";
  EXPECT_EQ(JsonParser::ReadFileIntoString(path), "");
  const std::string log = LogOf([&] { JsonParser::ReadFileIntoString(path); });
  EXPECT_NE(log.find("error JsonParser: Error reading file " + path + "\n"), std::string::npos) << log;
}

}  // namespace
