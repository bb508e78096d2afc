/*
 * Implements the query client: each query takes a fresh request identifier, builds its frame with
 * the codec and passes it to Exchange, which connects on demand, sends the frame and reads frames
 * through ReadFrame until the answer arrives. ReadFrame reads one frame through a
 * RecordingCommunicator, so the raw bytes stay available to tell a closed connection from a
 * malformed frame and to read the reload return code. Cache-invalidated notifications seen during
 * an exchange raise pendingInvalidations_, which WaitForCacheInvalidated drains before it polls
 * the socket. Failed writes, reads, polls and bad answers go through Fail, which logs and drops
 * the connection so the next call starts on a new one.
 */
#include "HandleRequest.h"

#include <chrono>
#include <utility>

#include "CapabilityQuery.pb.h"
#include "DOZLogging.h"
#include "RecordingCommunicator.h"

namespace capability_query_if {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

namespace {

// The payload parsed by ReloadReturnCode starts after this many header bytes.
constexpr std::size_t kFrameHeaderSize = 4;

// Decides by the first byte of the raw frame, so a notification is recognised whatever type the
// codec decoded for it; an empty frame is never a notification.
bool IsNotificationFrame(const std::vector<uint8_t>& frame) {
  return !frame.empty() && frame[0] == CapabilityQueryProtocol::kFrameNotification;
}

// Only these four values are accepted; a daemon status such as 7 or -5 makes the capability
// queries fail with kQueryBadAnswer.
bool IsKnownCapabilityStatus(int status) {
  return status == kInvalidCapabilityRequest || status == kCapabilitiesFound ||
         status == kNoCapabilitiesFound || status == kTooManyCapabilities;
}

// The codec reports every reload answer as done; the daemon's return code also tells a refused reload
// (0) apart, so it is read from the answer frame itself.
int32_t ReloadReturnCode(const std::vector<uint8_t>& frame) {
  capability_query_proto::QueryResponse response;
  // A frame of four bytes or fewer has no payload; it and an unparsable payload both give
  // kQueryBadAnswer, which the caller sees as a negative code.
  if (frame.size() <= kFrameHeaderSize ||
      !response.ParseFromArray(frame.data() + kFrameHeaderSize,
                               static_cast<int>(frame.size() - kFrameHeaderSize))) {
    return kQueryBadAnswer;
  }
  return response.returncode();
}

// Milliseconds left until `deadline` for a poll; -1 when the wait has no limit.
int RemainingMs(bool unlimited, std::chrono::steady_clock::time_point deadline) {
  if (unlimited) {
    return -1;
  }
  // Example: a 250 ms wait checked after 100 ms gives 150; once the deadline has passed it gives
  // 0, so the poll only looks at what has arrived and then reports a time-out instead of blocking.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

HandleRequest::HandleRequest(std::shared_ptr<const CapabilityQueryProtocol> codec,
                             std::shared_ptr<brimor_socket::StreamClientConnectorIf> connector)
    : codec_(std::move(codec)), connector_(std::move(connector)), logger_("HandleRequest") {}

HandleRequest::~HandleRequest() { Disconnect(); }

int32_t HandleRequest::Connect() {
  // An existing connection is kept without a liveness check, so a connection the daemon closed is
  // only noticed when a write or read on it fails.
  if (connection_) {
    return kQueryOk;
  }
  // A null result is the only sign of failure; connection_ stays null, so the next call tries
  // again.
  connection_ = connector_->EstablishConnection();
  if (!connection_) {
    DOZLogging::LogError(logger_.SubEntry() << "Cannot connect to the capability query socket");
    return kQueryCannotConnect;
  }
  return kQueryOk;
}

void HandleRequest::Disconnect() {
  if (connection_) {
    // The connection is closed before the pointer is dropped, so IsConnected turns false and
    // GetSocketHandle returns -1; pending notifications are untouched.
    connection_->Disconnect();
    connection_.reset();
  }
}

bool HandleRequest::IsConnected() const { return connection_ != nullptr; }

int HandleRequest::GetSocketHandle() const { return connection_ ? connection_->GetSocketHandle() : -1; }

int32_t HandleRequest::IsActionAllowed(const QueryAction& query, bool& allowed) {
  // Taken before the frame is built because the same value goes into the frame and is what
  // Exchange matches the answer against; a failed exchange still uses it up.
  const uint32_t requestId = NextRequestId();
  QueryResultItem answer;
  std::vector<uint8_t> answerFrame;
  const int32_t status = Exchange(CapabilityQueryProtocol::ConstructActionQueryMsg(query, requestId),
                                  kActionResponse, requestId, answer, answerFrame);
  // The out-parameter is written only on success; on failure the caller's value stays as it was.
  if (status == kQueryOk) {
    allowed = answer.allowed;
  }
  return status;
}

int32_t HandleRequest::IsServiceOfferingAllowed(const QueryService& query, bool& allowed) {
  const uint32_t requestId = NextRequestId();
  QueryResultItem answer;
  std::vector<uint8_t> answerFrame;
  const int32_t status = Exchange(CapabilityQueryProtocol::ConstructServiceOfferingQueryMsg(query, requestId),
                                  kServiceOfferingResponse, requestId, answer, answerFrame);
  if (status == kQueryOk) {
    allowed = answer.allowed;
  }
  return status;
}

int32_t HandleRequest::GetSecurityLevel(const QueryService& query, SecurityLevel& level) {
  const uint32_t requestId = NextRequestId();
  QueryResultItem answer;
  std::vector<uint8_t> answerFrame;
  const int32_t status = Exchange(CapabilityQueryProtocol::ConstructSecurityLevelQueryMsg(query, requestId),
                                  kSecurityLevelResponse, requestId, answer, answerFrame);
  if (status == kQueryOk) {
    level = answer.securityLevel;
  }
  return status;
}

int32_t HandleRequest::GetClientCapabilities(const ClientCapability& filter, ECapabilityQueryStatus& status,
                                             std::vector<ClientCapability>& capabilities) {
  const uint32_t requestId = NextRequestId();
  QueryResultItem answer;
  std::vector<uint8_t> answerFrame;
  const int32_t result =
      Exchange(CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg(filter, requestId),
               kClientCapabilitiesResponse, requestId, answer, answerFrame);
  if (result != kQueryOk) {
    return result;
  }
  // An unknown status also drops the connection through Fail, like any other bad answer.
  if (!IsKnownCapabilityStatus(answer.status)) {
    return Fail(kQueryBadAnswer, logger_.SubEntry()
                                     << "Unknown client capabilities status " << answer.status);
  }
  status = static_cast<ECapabilityQueryStatus>(answer.status);
  // Cleared on every accepted answer, so any status other than kCapabilitiesFound, or a found
  // status without a list, leaves an empty vector.
  capabilities.clear();
  if (status == kCapabilitiesFound && answer.clientCapabilities) {
    capabilities = *answer.clientCapabilities;
  }
  return kQueryOk;
}

int32_t HandleRequest::GetServerCapabilities(const ServerCapability& filter, ECapabilityQueryStatus& status,
                                             std::vector<ServerCapability>& capabilities) {
  const uint32_t requestId = NextRequestId();
  QueryResultItem answer;
  std::vector<uint8_t> answerFrame;
  const int32_t result =
      Exchange(CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(filter, requestId),
               kServerCapabilitiesResponse, requestId, answer, answerFrame);
  if (result != kQueryOk) {
    return result;
  }
  if (!IsKnownCapabilityStatus(answer.status)) {
    return Fail(kQueryBadAnswer, logger_.SubEntry()
                                     << "Unknown server capabilities status " << answer.status);
  }
  status = static_cast<ECapabilityQueryStatus>(answer.status);
  capabilities.clear();
  if (status == kCapabilitiesFound && answer.serverCapabilities) {
    capabilities = *answer.serverCapabilities;
  }
  return kQueryOk;
}

int32_t HandleRequest::ReloadManifests() {
  QueryResultItem answer;
  std::vector<uint8_t> answerFrame;
  // The reload carries the fixed identifier 0, which NextRequestId never hands out, so no query
  // answer can match it.
  const int32_t status = Exchange(CapabilityQueryProtocol::ConstructReloadManifestsReqMsg(),
                                  kReloadManifestsResponse, 0, answer, answerFrame);
  if (status != kQueryOk) {
    return status;
  }
  // Example: daemon code 1 returns 1 and code 0 returns 0, the same value as kQueryOk; a negative
  // code, including ReloadReturnCode's own kQueryBadAnswer, drops the connection.
  const int32_t code = ReloadReturnCode(answerFrame);
  if (code < 0) {
    return Fail(kQueryBadAnswer, logger_.SubEntry() << "Reload answer with return code " << code);
  }
  return code;
}

int32_t HandleRequest::WaitForCacheInvalidated(int timeoutMs) {
  // Notifications counted during earlier queries are consumed first, one per call, without
  // touching the socket; with three pending, the next three calls return kQueryOk at once.
  if (pendingInvalidations_ > 0) {
    --pendingInvalidations_;
    return kQueryOk;
  }
  if (Connect() != kQueryOk) {
    return kQueryCannotConnect;
  }
  // For a negative time-out the deadline is built with zero but never used, since RemainingMs then
  // returns -1.
  const bool unlimited = timeoutMs < 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  while (true) {
    // Each pass polls only for the time left, so unknown notifications skipped by ReadFrame do not
    // lengthen the overall wait.
    const int ready = connection_->Poll(RemainingMs(unlimited, deadline));
    if (ready == 0) {
      return kQueryTimedOut;
    }
    // A poll error closes the connection like any exchange failure.
    if (ready < 0) {
      return Fail(kQueryExchangeFailed, logger_.SubEntry() << "Waiting for notifications failed");
    }
    QueryResultItem item;
    std::vector<uint8_t> frame;
    const int32_t status = ReadFrame(item, frame);
    if (status != kQueryOk) {
      return status;
    }
    // No query is outstanding here, so any other frame arrived unasked and ends the wait as a bad
    // answer.
    if (!IsNotificationFrame(frame)) {
      return Fail(kQueryBadAnswer, logger_.SubEntry()
                                       << "Answer received without a query, request id " << item.requestId);
    }
    // A notification of another type was logged and skipped by ReadFrame; the loop waits again for
    // the remaining time.
    if (item.type == kCacheInvalidated) {
      return kQueryOk;
    }
  }
}

int32_t HandleRequest::Exchange(const std::vector<uint8_t>& frame, ResponseType expected, uint32_t requestId,
                                QueryResultItem& answer, std::vector<uint8_t>& answerFrame) {
  // The codec returns an empty frame when the query does not fit; nothing is sent and no
  // connection is opened.
  if (frame.empty()) {
    DOZLogging::LogError(logger_.SubEntry() << "Query could not be framed");
    return kQueryNotFramed;
  }
  // Taken before Connect so the retry below applies only to a connection kept from an earlier
  // call, not to one opened just now.
  const bool reused = connection_ != nullptr;
  if (Connect() != kQueryOk) {
    return kQueryCannotConnect;
  }
  long written = connection_->Write(frame);
  // A short write on a kept connection is retried once on a new one: Disconnect drops the old
  // connection, Connect opens another and the same frame is sent again.
  if (written != static_cast<long>(frame.size()) && reused) {
    // The daemon may have closed a connection kept from an earlier query (a restart, for instance).
    Disconnect();
    if (Connect() != kQueryOk) {
      return kQueryCannotConnect;
    }
    written = connection_->Write(frame);
  }
  // Also checks the retried write, so a second short write ends the exchange.
  if (written != static_cast<long>(frame.size())) {
    return Fail(kQueryExchangeFailed, logger_.SubEntry() << "Sending the query failed");
  }
  while (true) {
    QueryResultItem item;
    std::vector<uint8_t> raw;
    const int32_t status = ReadFrame(item, raw);
    if (status != kQueryOk) {
      return status;
    }
    // Notifications arriving before the answer are counted and skipped; reading goes on until some
    // other frame arrives.
    if (IsNotificationFrame(raw)) {
      if (item.type == kCacheInvalidated) {
        ++pendingInvalidations_;
      }
      continue;
    }
    // Answers are not skipped: the first other frame must be the answer. Example: a query with
    // identifier 1 answered with identifier 2 fails with kQueryBadAnswer.
    if (item.type != expected || item.requestId != requestId) {
      return Fail(kQueryBadAnswer, logger_.SubEntry()
                                       << "Unexpected answer of type " << static_cast<unsigned int>(item.type)
                                       << " with request id " << item.requestId << ", expected type "
                                       << static_cast<unsigned int>(expected) << " with request id "
                                       << requestId);
    }
    answer = item;
    // The raw frame is handed out so ReloadManifests can parse the return code from it.
    answerFrame = std::move(raw);
    return kQueryOk;
  }
}

int32_t HandleRequest::ReadFrame(QueryResultItem& item, std::vector<uint8_t>& rawFrame) {
  // A new recorder per frame, so Recorded holds only this frame's bytes and StreamEnded reflects
  // only this read.
  RecordingCommunicator recorder(connection_);
  const std::pair<ReadStatus, QueryResultItem> read = CapabilityQueryProtocol::ReadServerMessage(recorder);
  rawFrame = recorder.Recorded();
  // A short read is checked before the decode status, so a cut-off frame becomes
  // kQueryExchangeFailed with the count of bytes that did arrive, not a bad answer.
  if (recorder.StreamEnded() || read.first == kReadTruncated) {
    return Fail(kQueryExchangeFailed,
                logger_.SubEntry() << "The connection ended before a whole answer arrived, bytes received: "
                                   << static_cast<unsigned int>(rawFrame.size()));
  }
  if (read.first != kReadOk) {
    return Fail(kQueryBadAnswer, logger_.SubEntry() << "Unreadable frame from the daemon");
  }
  item = read.second;
  // Unknown notifications are logged and dropped before the callback; callers still see the
  // notification byte in rawFrame and keep reading.
  if (IsNotificationFrame(rawFrame) && item.type != kCacheInvalidated) {
    DOZLogging::LogWarning(logger_.SubEntry() << "Unknown notification ignored");
    return kQueryOk;
  }
  // A decoded item of type kInvalidResponse counts as a bad answer and never reaches the callback.
  if (item.type == kInvalidResponse) {
    return Fail(kQueryBadAnswer, logger_.SubEntry() << "Invalid answer from the daemon");
  }
  // The callback sees every frame that passed these checks, including answers that Exchange may
  // still reject for their type or identifier.
  if (callback_ != nullptr) {
    callback_->OnResponse(item);
  }
  return kQueryOk;
}

// Logs before disconnecting and leaves pendingInvalidations_ alone, so notifications counted
// before the failure can still be collected.
int32_t HandleRequest::Fail(int32_t status, const DOZLogEntry& reason) {
  DOZLogging::LogError(reason);
  Disconnect();
  return status;
}

uint32_t HandleRequest::NextRequestId() {
  // Identifiers run 1, 2, … up to 4294967295; the increment then wraps to 0, which is skipped so
  // the next identifier is 1 again.
  const uint32_t id = nextRequestId_++;
  if (nextRequestId_ == 0) {
    nextRequestId_ = 1;  // 0 belongs to the reload request
  }
  return id;
}

}  // namespace capability_query_if
