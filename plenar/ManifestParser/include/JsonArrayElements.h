// All elements of a JSON array document in one pass. JsonParser::GetArrayValueByIndex walks the token
// array from the start on every call, so reading a large array element by element grows with the square of
// its size; a signed manifest of 1 MiB would hold the daemon for minutes. Internal to ManifestParser and the
// configurator.
#ifndef PLENAR_MANIFEST_PARSER_JSON_ARRAY_ELEMENTS_H
#define PLENAR_MANIFEST_PARSER_JSON_ARRAY_ELEMENTS_H

#include <string>
#include <vector>

#include "JsonParser.h"

namespace plenar {

// The elements of `reader`'s document `text` exactly as reader.GetArrayValueByIndex(0, 1, ...) returns them
// (strings without their quotes, objects and arrays with their brackets); empty when the document is not an
// array or did not tokenize. REQUIRES: `reader` was built over `text`.
std::vector<std::string> JsonArrayElements(json_parser::JsonParser& reader, const std::string& text);

}  // namespace plenar

#endif
