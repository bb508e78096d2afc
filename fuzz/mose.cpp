// The signed-container reader: the one-step acceptance check, the split-once path the manifest cache takes
// (Decode, Verify, DecodePayload), and the plain header and payload readers, all under the development
// manifest key. Both paths must agree, since the daemon takes either depending on where a text comes from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "MoseParser.h"
#include "PublicKey.h"

using mose_parser::MoseParser;

namespace {

// keys/dev/manifest.pub.der, put in by the build.
const std::vector<uint8_t> kDevManifestKey = {FUZZ_DEV_MANIFEST_KEY};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<const crypto_utils::PublicKey> key =
      crypto_utils::PublicKey::FromDer(kDevManifestKey);
  FUZZ_CHECK(key != nullptr);
  const std::string text(reinterpret_cast<const char*>(data), size);

  const bool accepted = MoseParser::ValidateHeaderAndSignature(kDevManifestKey, text);
  const std::string header = MoseParser::GetHeader(text);
  const std::string payload = MoseParser::GetPayload(text);

  const std::optional<mose_parser::MoseContainer> container = MoseParser::Decode(text);
  if (!container) {
    FUZZ_CHECK(!accepted);
    return 0;
  }
  FUZZ_CHECK(container->text == text);
  FUZZ_CHECK(container->header.size() <= MoseParser::MAX_HEADER_SIZE);
  FUZZ_CHECK(container->signedLength < text.size() && text[container->signedLength] == '.');
  FUZZ_CHECK(container->payloadBegin + container->payloadLength == container->signedLength);
  FUZZ_CHECK(header == container->header);

  FUZZ_CHECK(MoseParser::Verify(*key, *container) == accepted);
  const std::optional<std::string> decodedPayload = MoseParser::DecodePayload(*container);
  FUZZ_CHECK(decodedPayload ? *decodedPayload == payload : payload.empty());
  return 0;
}
