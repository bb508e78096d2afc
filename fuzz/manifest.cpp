// The manifest payload reader, called the way the capability cache updater reads a manifest: FQN, domain,
// addresses, then every server and client capability; and the header fields and the time stamp comparison
// that decide whether a manifest replaces a stored one. Everything a reader accepts must be storable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "InputValidation.h"
#include "ManifestParser.h"
#include "TimeStamp.h"

using plenar::ManifestParser;

namespace {

// More than a manifest of the largest input can hold; only a reader that never ends the list reaches it.
constexpr int kMaxCapabilities = 1 << 16;
constexpr char kStoredTimeStamp[] = "2024-05-01T10:00:00";

void ReadServices(ManifestParser& parser) {
  for (int i = 0; i < kMaxCapabilities; ++i) {
    const ManifestParser::Service service = parser.ExtractService();
    if (service.valid && service.name.empty()) return;
    if (service.valid) {
      FUZZ_CHECK(service.port >= 1);
      FUZZ_CHECK(plenar::ValidateInput(service.protocol, plenar::kStrict));
      FUZZ_CHECK(plenar::ValidateInput(service.name, plenar::kDottedColon));
      FUZZ_CHECK(ManifestParser::ParseSecurityLevel(service.security) >= 0);
    }
  }
  FUZZ_CHECK(!"the server capability list never ended");
}

void ReadActions(ManifestParser& parser) {
  for (int i = 0; i < kMaxCapabilities; ++i) {
    const ManifestParser::Action action = parser.ExtractAction();
    if (action.valid && action.protocol.empty()) return;
    if (action.valid) {
      FUZZ_CHECK(plenar::ValidateInput(action.protocol, plenar::kStrict));
      FUZZ_CHECK(plenar::ValidateInput(action.actions, plenar::kCommaList));
      FUZZ_CHECK(plenar::CheckInvalidChars(action.service) && plenar::CheckInvalidChars(action.resource));
    }
  }
  FUZZ_CHECK(!"the client capability list never ended");
}

void CompareTimeStamps(const std::string& timeStamp) {
  const int forward = plenar::TimeStampCompare(timeStamp, kStoredTimeStamp);
  const int backward = plenar::TimeStampCompare(kStoredTimeStamp, timeStamp);
  if (forward == plenar::kFirstIsNewer && !timeStamp.empty()) FUZZ_CHECK(backward == plenar::kSecondIsNewer);
  if (forward == plenar::kSecondIsNewer && !timeStamp.empty()) FUZZ_CHECK(backward == plenar::kFirstIsNewer);
  if (forward == plenar::kTimeStampsEqual) FUZZ_CHECK(backward == plenar::kTimeStampsEqual);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  ManifestParser parser(text);
  const std::string fqn = plenar::ReadManifestFqn(parser);
  if (!fqn.empty()) FUZZ_CHECK(plenar::ValidateInput(fqn, plenar::kDotted));
  const std::string domain = parser.GetDomainName();
  if (!domain.empty()) FUZZ_CHECK(plenar::ValidateInput(domain, plenar::kDotted));
  for (const std::string& address : parser.GetIpv6Address()) {
    FUZZ_CHECK(plenar::FormatIpv6(address) == address);
  }
  ReadServices(parser);
  ReadActions(parser);

  // The same text read as a container header.
  plenar::ReadManifestKid(text);
  CompareTimeStamps(plenar::ReadManifestTimeStamp(text));
  return 0;
}
