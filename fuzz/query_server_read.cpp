// What the manifest daemon reads from a capability query client: frames one after another over a
// connection read with the daemon's read-ahead, each answered as the query handler answers it. Every query
// the daemon accepts must be one a client can send: built again with the client-side encoder, it reads
// back the same.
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

std::vector<uint8_t> EncodeAsClient(const QueryRequestItem& item) {
  switch (item.type) {
    case kActionQuery:
      return CapabilityQueryProtocol::ConstructActionQueryMsg(
          QueryAction{item.domain, item.protocol, item.service, item.resource, item.action}, item.requestId);
    case kServiceOfferingQuery:
      return CapabilityQueryProtocol::ConstructServiceOfferingQueryMsg(
          QueryService{item.domain, item.protocol, item.service, item.port}, item.requestId);
    case kSecurityLevelQuery:
      return CapabilityQueryProtocol::ConstructSecurityLevelQueryMsg(
          QueryService{item.domain, item.protocol, item.service, item.port}, item.requestId);
    case kClientCapabilitiesQuery:
      return CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg(
          ClientCapability{item.domain, item.protocol, item.service, item.resource, item.action},
          item.requestId);
    case kServerCapabilitiesQuery:
      return CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(
          ServerCapability{item.domain, item.protocol, item.service, item.port, item.securityLevel},
          item.requestId);
    case kReloadManifests:
      return CapabilityQueryProtocol::ConstructReloadManifestsReqMsg();
    default:
      FUZZ_CHECK(!"the daemon accepted a query of no known kind");
      return {};
  }
}

void CheckRoundTrip(const QueryRequestItem& item) {
  const std::vector<uint8_t> frame = EncodeAsClient(item);
  if (frame.empty()) return;  // too large for one frame
  InputStream stream(frame, brimor_socket::StreamCommunicator::kServerReadAheadBytes);
  FUZZ_CHECK(stream.IsReady());
  const std::pair<ReadStatus, QueryRequestItem> again =
      CapabilityQueryProtocol::ReadClientMessage(*stream.Communicator());
  FUZZ_CHECK(again.first == kReadOk);
  FUZZ_CHECK(again.second.type == item.type && again.second.requestId == item.requestId);
  FUZZ_CHECK(again.second.domain == item.domain && again.second.protocol == item.protocol);
  FUZZ_CHECK(again.second.service == item.service && again.second.resource == item.resource);
  FUZZ_CHECK(again.second.action == item.action && again.second.port == item.port);
  FUZZ_CHECK(again.second.securityLevel == item.securityLevel);
}

// Builds the answer the query handler would send, with made-up results; nothing reads it.
std::vector<uint8_t> Answer(const QueryRequestItem& item) {
  switch (item.type) {
    case kActionQuery:
      return CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, item.requestId);
    case kServiceOfferingQuery:
      return CapabilityQueryProtocol::ConstructServerResponseMsg(kServiceOfferingResponse, false,
                                                                 item.requestId);
    case kSecurityLevelQuery:
      return CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(item.securityLevel,
                                                                             item.requestId);
    case kClientCapabilitiesQuery:
      return CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(
          kCapabilitiesFound, {{item.domain, item.protocol, item.service, item.resource, item.action}},
          item.requestId);
    case kServerCapabilitiesQuery:
      return CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(
          kCapabilitiesFound, {{item.domain, item.protocol, item.service, item.port, item.securityLevel}},
          item.requestId);
    default:
      return CapabilityQueryProtocol::ConstructServerResponseMsg(kReloadManifestsResponse, true, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz_support::SilenceProtobufLog();
  (void)quiet;
  InputStream stream(data, size, brimor_socket::StreamCommunicator::kServerReadAheadBytes);
  if (!stream.IsReady()) return 0;
  for (int i = 0; i < kMaxFrames; ++i) {
    const std::pair<ReadStatus, QueryRequestItem> read =
        CapabilityQueryProtocol::ReadClientMessage(*stream.Communicator());
    if (read.first != kReadOk) break;
    CheckRoundTrip(read.second);
    Answer(read.second);
  }
  return 0;
}
