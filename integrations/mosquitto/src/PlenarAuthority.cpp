#include "PlenarAuthority.h"

#include <poll.h>
#include <utility>

#include "CapabilityQueryProtocol.h"
#include "UnixStreamClientConnector.h"

namespace mosquitto_plenar {

using capability_query_if::HandleRequest;
using capability_query_if::QueryAction;

namespace {

std::string FailureText(int32_t status) {
  switch (status) {
    case capability_query_if::kQueryCannotConnect:
      return "its query socket cannot be connected";
    case capability_query_if::kQueryExchangeFailed:
      return "no answer in time, or the connection ended";
    case capability_query_if::kQueryBadAnswer:
      return "an answer that is not one";
    case capability_query_if::kQueryNotFramed:
      return "the question does not fit into one frame";
    default:
      return "result " + std::to_string(status);
  }
}

}  // namespace

PlenarAuthority::PlenarAuthority(AuthorityOptions options, LogSink log)
    : options_(std::move(options)), log_(std::move(log)) {
  client_ =
      std::make_unique<HandleRequest>(std::make_shared<const capability_query_if::CapabilityQueryProtocol>(),
                                      std::make_shared<brimor_socket::UnixStreamClientConnector>(
                                          options_.socketPath, options_.timeoutMs, "MosquittoPlenar"));
}

bool PlenarAuthority::IsAllowed(BrokerCheck check, const char* address, const char* clientId,
                                const char* topic) {
  const std::string identity = ClientIdentity(address);
  if (identity.empty()) {
    Refuse(check, address == nullptr ? "(none)" : Printable(address), clientId, "its address is not IPv6");
    return false;
  }
  const std::string id = clientId == nullptr ? "" : clientId;
  std::string problem = TextProblem(id);
  if (!problem.empty()) {
    Refuse(check, identity, clientId, "its client identifier " + problem);
    return false;
  }
  QueryAction question;
  question.resource = topic == nullptr ? "" : topic;
  problem = TextProblem(question.resource);
  if (!problem.empty()) {
    Refuse(check, identity, clientId, "the topic \"" + Printable(question.resource) + "\" " + problem);
    return false;
  }
  question.domain = identity;
  question.protocol = kProtocol;
  question.service = options_.service;
  question.action = ActionOf(check);

  std::string key;
  if (options_.cache) {
    TakeNotifications();
    key = AnswerCache::Key(question.action, identity, question.resource);
    bool allowed = false;
    if (cache_.Find(key, allowed)) {
      ++cacheHits_;
      return allowed;
    }
  }
  bool allowed = false;
  if (!Ask(question, allowed)) {
    return false;
  }
  if (options_.cache) {
    // A notification read before the answer may have been sent while the answer was made from the old
    // data: keep nothing from before it, and not this answer either.
    if (client_->PendingCacheInvalidations() > 0) {
      TakeNotifications();
    } else {
      cache_.Store(key, allowed);
    }
  } else {
    while (client_->PendingCacheInvalidations() > 0) {
      client_->WaitForCacheInvalidated(0);
    }
  }
  if (log_ && !allowed) {
    log_(LogLevel::kDebug, std::string("plenar denies ") + Describe(check) + " of \"" +
                               Printable(question.resource) + "\" to " + identity);
  }
  return allowed;
}

bool PlenarAuthority::Ask(const QueryAction& question, bool& allowed) {
  const auto now = std::chrono::steady_clock::now();
  const bool wasConnected = client_->IsConnected();
  if (!wasConnected && outage_ && now < nextAttempt_) {
    ++deniedInOutage_;
    return false;
  }
  ++questions_;
  const int32_t status = client_->IsActionAllowed(question, allowed);
  if (status != capability_query_if::kQueryOk) {
    cache_.Clear();
    client_->Disconnect();
    nextAttempt_ = now + std::chrono::milliseconds(options_.retryMs);
    ++deniedInOutage_;
    if (!outage_) {
      outage_ = true;
      if (log_) {
        log_(LogLevel::kWarning, "plenar cannot be asked (" + FailureText(status) +
                                     "): every check is denied until it answers again");
      }
    }
    return false;
  }
  if (!wasConnected) {
    // A new connection: whatever was kept may predate a change whose notification went to the old one.
    cache_.Clear();
  }
  if (outage_) {
    outage_ = false;
    if (log_) {
      log_(LogLevel::kNotice,
           "plenar answers again; " + std::to_string(deniedInOutage_) + " checks were denied meanwhile");
    }
    deniedInOutage_ = 0;
  }
  return true;
}

void PlenarAuthority::TakeNotifications() {
  while (client_->PendingCacheInvalidations() > 0) {
    client_->WaitForCacheInvalidated(0);
    cache_.Clear();
  }
  if (!client_->IsConnected()) {
    return;
  }
  pollfd watched{client_->GetSocketHandle(), POLLIN, 0};
  if (poll(&watched, 1, 0) <= 0) {
    return;
  }
  // Data, or the end of the connection: either way nothing kept so far can be trusted.
  cache_.Clear();
  int32_t status = client_->WaitForCacheInvalidated(0);
  while (status == capability_query_if::kQueryOk) {
    status = client_->WaitForCacheInvalidated(0);
  }
}

void PlenarAuthority::Refuse(BrokerCheck check, const std::string& identity, const char* clientId,
                             const std::string& why) {
  if (log_) {
    log_(LogLevel::kWarning, std::string("refused ") + Describe(check) + " of client \"" +
                                 Printable(clientId == nullptr ? "" : clientId) + "\" at " + identity + ": " +
                                 why);
  }
}

}  // namespace mosquitto_plenar
