// The JSON reader: every lookup on any text, and the agreements the manifest and configuration readers
// rely on: a member found by name is the first of that name in document order, and the one-pass array
// split gives exactly the elements that the reader hands out one by one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "JsonArrayElements.h"
#include "JsonParser.h"

using json_parser::JsonParser;
using json_parser::KeyValuePair;

namespace {

// Lookups walk the tokens from the start each time; bounds keep large inputs fast. The array bound is
// larger: the one-pass split differs from the reader only in what an array holds.
constexpr int kMaxLookups = 64;
constexpr int kMaxElements = 256;

void CheckMembers(const std::string& text) {
  JsonParser reader(text);
  const std::vector<KeyValuePair> pairs = reader.GetValuesForAllKeys();
  for (std::size_t i = 0; i < pairs.size() && i < kMaxLookups; ++i) {
    const auto first = std::find_if(pairs.begin(), pairs.end(),
                                    [&](const KeyValuePair& pair) { return pair.key == pairs[i].key; });
    FUZZ_CHECK(reader.GetValueByKey(pairs[i].key) == first->value);
    FUZZ_CHECK(reader.WasLastStringFound());
  }
  for (const char* key : {"alg", "kid", "Name", "ServerCapabilities", ""}) {
    const std::string value = reader.GetValueByKey(key);
    FUZZ_CHECK(reader.WasLastStringFound() || value.empty());
  }
  for (int i = 0; i < kMaxLookups; ++i) {
    const std::string token = reader.GetSimpleTokenByIndex(i);
    if (!reader.WasLastStringFound()) break;
  }
}

void CheckArray(const std::string& text) {
  JsonParser reader(text);
  const int size = reader.GetArraySize();
  FUZZ_CHECK(size >= 0);
  if (size > kMaxElements) return;
  std::vector<std::string> oneByOne;
  for (int i = 0; i < size; ++i) {
    oneByOne.push_back(reader.GetArrayValueByIndex(i));
    FUZZ_CHECK(reader.WasLastStringFound());
  }
  reader.GetArrayValueByIndex(size);
  FUZZ_CHECK(!reader.WasLastStringFound());

  JsonParser fresh(text);
  FUZZ_CHECK(plenar::JsonArrayElements(fresh, text) == oneByOne);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int status = JsonParser(text).GetParserStatus();
  FUZZ_CHECK(status >= -1 && status <= 1);
  CheckMembers(text);
  CheckArray(text);
  return 0;
}
