// The administration sockets' request reader: any line is refused with a reason or read as an object, and
// what it read, written again by the answer writer, reads back to the same members (escapes, surrogate
// pairs and nested values included).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "JsonText.h"
#include "JsonWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto members = admin_socket::ReadJsonObject(text, error);
  if (!members) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  admin_socket::JsonWriter again = admin_socket::JsonWriter::Object();
  for (const auto& member : *members) {
    if (member.second.isString) {
      again.Add(member.first, member.second.text);
    } else {
      again.Raw(member.first, member.second.text);
    }
  }
  std::string secondError;
  const auto reread = admin_socket::ReadJsonObject(again.Text(), secondError);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->size() == members->size());
  for (const auto& member : *members) {
    const auto found = reread->find(member.first);
    FUZZ_CHECK(found != reread->end());
    FUZZ_CHECK(found->second.isString == member.second.isString);
    FUZZ_CHECK(found->second.text == member.second.text);
  }
  return 0;
}
