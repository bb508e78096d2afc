// The strict JSON check and the manifest checks built on it: any text is either refused with a fault inside
// it or accepted, an accepted text reads the same through the strict view as through the lenient reader
// the daemons use (every member, in document order), and the daemon's shape check reports only what the
// full check reports.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "JsonParser.h"
#include "JsonValueView.h"
#include "ManifestCheck.h"
#include "StrictJsonValidator.h"

using json_parser::JsonMember;
using json_parser::JsonValueView;
using json_parser::KeyValuePair;

namespace {

// Every member of the checked text in document order: a member, then what its value holds, then the next
// member. Walked without recursion; each entry of `pending` is a value and the member that holds it.
std::vector<KeyValuePair> AllMembers(const std::string& text) {
  struct Pending {
    const JsonMember* member;  // nullptr for the root and for array elements
    JsonValueView value;
  };
  std::vector<KeyValuePair> pairs;
  std::vector<std::vector<JsonMember>> keep;  // owns the members `pending` points to
  std::vector<Pending> pending{{nullptr, JsonValueView::Root(text)}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (next.member != nullptr) {
      pairs.push_back({std::string(next.member->name), std::string(next.value.Raw())});
      FUZZ_CHECK(text.compare(next.member->nameOffset + 1, next.member->name.size(), next.member->name) == 0);
    }
    keep.push_back(next.value.Members());
    const std::vector<JsonMember>& members = keep.back();
    const std::vector<JsonValueView> elements = next.value.Elements();
    // The last pushed is walked first, so children go on in reverse.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      pending.push_back({&*member, member->value});
    }
    for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
      pending.push_back({nullptr, *element});
    }
  }
  return pairs;
}

bool SameFindings(const plenar::ManifestFinding& a, const plenar::ManifestFinding& b) {
  return a.offset == b.offset && a.message == b.message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto error = json_parser::FindJsonSyntaxError(text);
  if (error) {
    FUZZ_CHECK(error->offset <= text.size());
    FUZZ_CHECK(!error->message.empty() && error->message.find('\n') == std::string::npos);
    const json_parser::TextPosition at = json_parser::PositionOf(text, error->offset);
    FUZZ_CHECK(at.line >= 1 && at.column >= 1 && at.column <= error->offset + 1);
  } else {
    json_parser::JsonParser lenient(text);
    FUZZ_CHECK(lenient.GetParserStatus() == 1);
    const std::vector<KeyValuePair> strict = AllMembers(text);
    const std::vector<KeyValuePair> read = lenient.GetValuesForAllKeys();
    FUZZ_CHECK(strict.size() == read.size());
    for (std::size_t i = 0; i < strict.size() && i < read.size(); ++i) {
      FUZZ_CHECK(strict[i].key == read[i].key);
      FUZZ_CHECK(strict[i].value == read[i].value);
    }
  }

  const std::vector<plenar::ManifestFinding> all = plenar::CheckManifestPayload(text);
  const std::vector<plenar::ManifestFinding> shape = plenar::CheckManifestShape(text);
  FUZZ_CHECK(error.has_value() == (!all.empty() && all.front().message.rfind("not strict JSON: ", 0) == 0));
  for (const plenar::ManifestFinding& finding : shape) {
    FUZZ_CHECK(finding.offset <= text.size());
    FUZZ_CHECK(std::any_of(all.begin(), all.end(), [&](const plenar::ManifestFinding& other) {
      return SameFindings(finding, other);
    }));
  }
  FUZZ_CHECK(std::is_sorted(all.begin(), all.end(),
                            [](const plenar::ManifestFinding& a, const plenar::ManifestFinding& b) {
                              return a.offset < b.offset;
                            }));
  return 0;
}
