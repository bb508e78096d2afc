// The alias daemon's static collection: the input read as the payload text, line by line into a fresh
// alias list that is then asked, and as the signed file, checked with the built-in collection key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AliasList.h"
#include "FuzzCheck.h"
#include "InputFile.h"
#include "StaticCollection.h"

using noment::AliasList;
using noment::StaticCollection;

namespace {

constexpr unsigned int kAny = 0xFFFFFFFFu;

void AskList(AliasList& list) {
  const int pids[] = {-1, 0, 1, 4242};
  const unsigned int ids[] = {kAny, 0, 1000};
  for (const int pid : pids) {
    for (const unsigned int uid : ids) {
      FUZZ_CHECK(list.GetDomains(pid, uid, 0).size() <= 1);
      list.IsAliasAllowedToUseDynamicCollectionIf(pid, uid, 0);
    }
  }
}

// Splitting loses nothing: the parts joined with the delimiter are the text.
void CheckSplit(const StaticCollection& collection, const std::string& text) {
  const std::vector<std::string> lines = collection.SplitStringByDelimiter(text, '\n');
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\n" : "") + lines[i];
  FUZZ_CHECK(joined == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The signed file is read at a path taken below BRIMOR_ROOT when that is set; the input file is not.
  static const bool unrooted = unsetenv("BRIMOR_ROOT") == 0;
  static fuzz_support::InputFile file;
  FUZZ_CHECK(unrooted);
  const std::string text(reinterpret_cast<const char*>(data), size);

  auto list = std::make_shared<AliasList>();
  const StaticCollection collection(list);
  collection.Update(text);
  AskList(*list);
  CheckSplit(collection, text);

  file.Replace(data, size);
  auto signedList = std::make_shared<AliasList>();
  StaticCollection(signedList).UpdateFromFile(file.Path());
  AskList(*signedList);
  return 0;
}
