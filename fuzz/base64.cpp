// The base64 codec under every signed container: decoding from any position, both front ends, the shape
// check, and the round trip of both alphabets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base64Codec.h"
#include "Base64Utils.h"
#include "FuzzCheck.h"

using base64_utils::Base64Utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Decoding from a position the input picks, within and past its end.
  const size_t start = size == 0 ? 0 : data[0] % (size + 2);
  std::string out;
  const size_t stop = base64_utils::base64_decode(text, out, start);
  if (start >= size) {
    FUZZ_CHECK(stop == start && out.empty());
  } else if (stop != base64_utils::BASE64_SINGLE_SEXTET) {
    FUZZ_CHECK(stop >= start && stop <= size);
    FUZZ_CHECK(out.size() <= (stop - start) * 3 / 4);
  }

  // A text that decoded completely decodes the same once re-encoded.
  const size_t whole = base64_utils::base64_decode(text, out, 0);
  if (whole == size && size > 0) {
    const std::string again = Base64Utils::Base64Encode(out);
    FUZZ_CHECK(Base64Utils::Base64Decode(again) == out);
  }
  Base64Utils::Base64UrlDecodeToBinaryVector(text);
  Base64Utils::Base64Validate(text);

  // Any bytes survive both encodings, and what the encoders make passes the shape check.
  const std::vector<uint8_t> bytes(data, data + size);
  const std::string standard = Base64Utils::Base64EncodeFromBinaryVector(bytes);
  const std::string urlSafe = Base64Utils::Base64UrlEncodeFromBinaryVector(bytes);
  FUZZ_CHECK(standard.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(Base64Utils::Base64DecodeToBinaryVector(standard) == bytes);
  FUZZ_CHECK(Base64Utils::Base64UrlDecodeToBinaryVector(urlSafe) == bytes);
  FUZZ_CHECK(Base64Utils::Base64Validate(standard));
  FUZZ_CHECK(Base64Utils::Base64Validate(urlSafe));
  return 0;
}
