// What a capability query client reads from the manifest daemon: answers and notifications one after
// another over a connection read without read-ahead, as the query client library reads it. Every answer a
// client accepts must be one the daemon can send: built again with the daemon-side encoder, it reads back
// the same.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "FuzzCheck.h"
#include "InputStream.h"
#include "ProtobufLog.h"

using namespace capability_query_if;
using fuzz_support::InputStream;

namespace {

// More frames than any seed holds; a bound keeps an input of many tiny frames fast.
constexpr int kMaxFrames = 256;

std::vector<uint8_t> EncodeAsDaemon(const QueryResultItem& item) {
  const auto status = static_cast<ECapabilityQueryStatus>(item.status);
  switch (item.type) {
    case kActionResponse:
    case kServiceOfferingResponse:
    case kReloadManifestsResponse:
      return CapabilityQueryProtocol::ConstructServerResponseMsg(item.type, item.allowed, item.requestId);
    case kSecurityLevelResponse:
      return CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(item.securityLevel,
                                                                             item.requestId);
    case kClientCapabilitiesResponse:
      return CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(
          status, *item.clientCapabilities, item.requestId);
    case kServerCapabilitiesResponse:
      return CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(
          status, *item.serverCapabilities, item.requestId);
    case kCacheInvalidated:
      return CapabilityQueryProtocol::ConstructCacheInvalidatedMsg();
    default:
      return {};
  }
}

bool SameClientCapabilities(const std::vector<ClientCapability>& a, const std::vector<ClientCapability>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].domain != b[i].domain || a[i].protocol != b[i].protocol || a[i].service != b[i].service ||
        a[i].resource != b[i].resource || a[i].action != b[i].action) {
      return false;
    }
  }
  return true;
}

bool SameServerCapabilities(const std::vector<ServerCapability>& a, const std::vector<ServerCapability>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].domain != b[i].domain || a[i].protocol != b[i].protocol || a[i].service != b[i].service ||
        a[i].port != b[i].port || a[i].securityLevel != b[i].securityLevel) {
      return false;
    }
  }
  return true;
}

void CheckRoundTrip(const QueryResultItem& item) {
  const std::vector<uint8_t> frame = EncodeAsDaemon(item);
  if (frame.empty()) return;  // an invalid answer, or too large for one frame
  InputStream stream(frame, 0);
  FUZZ_CHECK(stream.IsReady());
  const std::pair<ReadStatus, QueryResultItem> again =
      CapabilityQueryProtocol::ReadServerMessage(*stream.Communicator());
  FUZZ_CHECK(again.first == kReadOk);
  const QueryResultItem& copy = again.second;
  FUZZ_CHECK(copy.type == item.type);
  if (item.type == kCacheInvalidated) return;  // a notification carries nothing else
  FUZZ_CHECK(copy.requestId == item.requestId && copy.allowed == item.allowed);
  FUZZ_CHECK(copy.securityLevel == item.securityLevel && copy.status == item.status);
  // The daemon sends the entries only with the status that says they were found.
  const bool found = item.status == kCapabilitiesFound;
  if (item.type == kClientCapabilitiesResponse) {
    FUZZ_CHECK(SameClientCapabilities(*copy.clientCapabilities,
                                      found ? *item.clientCapabilities : std::vector<ClientCapability>{}));
  }
  if (item.type == kServerCapabilitiesResponse) {
    FUZZ_CHECK(SameServerCapabilities(*copy.serverCapabilities,
                                      found ? *item.serverCapabilities : std::vector<ServerCapability>{}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz_support::SilenceProtobufLog();
  (void)quiet;
  InputStream stream(data, size, 0);
  if (!stream.IsReady()) return 0;
  for (int i = 0; i < kMaxFrames; ++i) {
    const std::pair<ReadStatus, QueryResultItem> read =
        CapabilityQueryProtocol::ReadServerMessage(*stream.Communicator());
    if (read.first != kReadOk) break;
    CheckRoundTrip(read.second);
  }
  return 0;
}
