// One member of a JSON document as raw text: the member name and the value exactly as written.
#ifndef JSON_PARSER_KEY_VALUE_PAIR_H
#define JSON_PARSER_KEY_VALUE_PAIR_H

#include <string>

namespace json_parser {

struct KeyValuePair {
  std::string key;
  std::string value;
};

}  // namespace json_parser

#endif
