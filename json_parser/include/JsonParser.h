// Read-only, text-level access to a JSON document. The text is tokenized once; lookups scan the tokens and
// return raw slices of the document (a nested object comes back as its JSON text, escapes stay as written).
// Tokenizing is lenient: bare words are accepted as primitives.
//
// A member name is a string token followed by a ":" before the next token, with no "," or "}" between its
// end and the next token; names are found at every nesting depth and the first in document order wins.
//
// Not thread-safe: lookups update the found flag and the cached array size. Nothing here throws.
#ifndef JSON_PARSER_JSON_PARSER_H
#define JSON_PARSER_JSON_PARSER_H

#include <memory>
#include <string>
#include <vector>

#include "KeyValuePair.h"

namespace json_parser {

class JsonParser {
 public:
  explicit JsonParser(const std::string& json);
  ~JsonParser();
  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  // 1 when the document has at least one token, 0 when it has none, -1 after a tokenizer error.
  int GetParserStatus() const;

  // Raw value of the first member (any depth) named exactly `key`; "" when there is none. Sets the found
  // flag.
  std::string GetValueByKey(const std::string& key);
  // Raw text of the top-level element `index` (from 0) of an array document; "" when out of range or the
  // document is not an array. Sets the found flag.
  std::string GetArrayValueByIndex(int index);
  // Number of top-level elements of an array document, 0 otherwise. Computed once.
  int GetArraySize();
  // Raw text of the `index`-th (from 0) string or primitive token after the first token, at any depth;
  // "" when out of range. Sets the found flag.
  std::string GetSimpleTokenByIndex(int index);
  // Whether the last of the three flag-setting lookups found something: tells "" from missing.
  bool WasLastStringFound() const;
  // Every member (name and raw value) in document order, at every depth, duplicates included.
  std::vector<KeyValuePair> GetValuesForAllKeys() const;

  // Whole content of the file at `path`; "" (and an error line) when it cannot be opened.
  static std::string ReadFileIntoString(const std::string& path);

 private:
  // Whether token `index` is a member name whose value is token `index` + 1.
  bool IsMemberName(int index) const;
  std::string TokenText(int index) const;
  // Token index of top-level element `index` of an array document, or -1 when there is none; `counted`
  // receives the number of elements passed. A negative `index` walks the whole array.
  int TopLevelElement(int index, int& counted) const;

  // The tokenizer's token array, kept out of this header so that only one file sees the tokenizer.
  struct TokenArray;

  std::string json_;
  std::unique_ptr<TokenArray> tokens_;
  int token_count_ = 0;  // negative: the tokenizer's error code
  int array_size_ = -1;  // -1 until first computed
  bool found_ = false;
};

}  // namespace json_parser

#endif
