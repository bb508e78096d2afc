#include "PlenarAuthority.h"

#include <poll.h>
#include <utility>

#include "CapabilityQueryProtocol.h"
#include "TopicFilter.h"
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
  // Connecting and answering share the time-out, so that no check waits longer in all.
  const int connectMs = options_.timeoutMs / 5;
  client_ = std::make_unique<HandleRequest>(
      std::make_shared<const capability_query_if::CapabilityQueryProtocol>(),
      std::make_shared<brimor_socket::UnixStreamClientConnector>(
          options_.socketPath, options_.timeoutMs - connectMs, "MosquittoPlenar", connectMs));
  nextCountersLog_ = Clock::now() + std::chrono::seconds(options_.countersIntervalS);
}

bool PlenarAuthority::IsAllowed(BrokerCheck check, const char* address, const char* clientId,
                                const char* topic) {
  const auto now = Clock::now();
  if (options_.countersIntervalS > 0 && now >= nextCountersLog_) {
    LogCounters();
    nextCountersLog_ = now + std::chrono::seconds(options_.countersIntervalS);
  }
  if (check == BrokerCheck::kUnsubscribe) {
    counters_.Count(check, true);
    return true;
  }
  if (options_.cache) {
    MakeCheckKey(check, address, clientId, topic);
    // Looking is a system call, as dear as the rest of a kept check several times over: a check answered
    // yes before waits for the next look at most kLookInterval; any other check looks first.
    bool known = allowedChecks_.count(checkKey_) != 0;
    if (!known || now >= nextLook_) {
      TakeNotifications();
      nextLook_ = now + kLookInterval;
      known = known && allowedChecks_.count(checkKey_) != 0;
    }
    if (known) {
      ++cacheHits_;
      counters_.Count(check, true);
      return true;
    }
  }
  const uint64_t generation = cacheGeneration_;
  const bool allowed = Check(check, address, clientId, topic);
  // Kept only when nothing emptied the cache meanwhile: the answer may predate a change.
  if (allowed && options_.cache && generation == cacheGeneration_) {
    if (allowedChecks_.size() >= kMaxAllowedChecks) {
      allowedChecks_.clear();
    }
    allowedChecks_.insert(checkKey_);
  }
  return allowed;
}

bool PlenarAuthority::Check(BrokerCheck check, const char* address, const char* clientId, const char* topic) {
  const std::string identity = ClientIdentity(address);
  if (identity.empty()) {
    Refuse(check, address == nullptr ? "(none)" : Printable(address), clientId, "its address is not IPv6");
    counters_.Count(check, false);
    return false;
  }
  const std::string id = clientId == nullptr ? "" : clientId;
  std::string problem = TextProblem(id);
  if (!problem.empty()) {
    Refuse(check, identity, clientId, "its client identifier " + problem);
    counters_.Count(check, false);
    return false;
  }
  const std::string resource = topic == nullptr ? "" : topic;
  problem = TextProblem(resource);
  if (!problem.empty()) {
    Refuse(check, identity, clientId, "the topic \"" + Printable(resource) + "\" " + problem);
    counters_.Count(check, false);
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
  const std::string action = ActionOf(check);
  bool allowed = false;
  std::string group;
  std::string shared;
  if (check == BrokerCheck::kConnect) {
    if (!Question(action, identity, "", allowed)) {
      allowed = false;
    }
  } else if (check == BrokerCheck::kSubscribe && SplitSharedSubscription(resource, group, shared)) {
    allowed = Decide(action, identity, "", shared, deadline) ||
              Decide(action, identity, "$share/" + group + "/", shared, deadline);
  } else {
    allowed = Decide(action, identity, "", resource, deadline);
  }
  counters_.Count(check, allowed);
  if (!allowed) {
    LogDenial(check, identity, id, resource);
  }
  return allowed;
}

bool PlenarAuthority::Decide(const std::string& action, const std::string& identity,
                             const std::string& prefix, const std::string& filter,
                             Clock::time_point deadline) {
  // The decision itself is kept too, so that a topic allowed by a filter costs one look-up next time.
  const std::string decisionKey =
      options_.cache ? AnswerCache::Key("=" + action, identity, prefix + filter) : "";
  bool allowed = false;
  if (options_.cache && cache_.Find(decisionKey, allowed)) {
    ++cacheHits_;
    return allowed;
  }
  const uint64_t generation = cacheGeneration_;
  if (!Question(action, identity, prefix + filter, allowed)) {
    return false;
  }
  if (!allowed) {
    for (const std::string& candidate : CoveringFilters(filter)) {
      if (Clock::now() >= deadline) {
        if (log_) {
          log_(LogLevel::kWarning, "no time left to ask about the filters that could cover \"" +
                                       Printable(prefix + filter) + "\": denied");
        }
        return false;
      }
      if (!Question(action, identity, prefix + candidate, allowed)) {
        return false;
      }
      if (allowed) {
        break;
      }
    }
  }
  if (options_.cache && generation == cacheGeneration_) {
    cache_.Store(decisionKey, allowed);
  }
  return allowed;
}

bool PlenarAuthority::Question(const std::string& action, const std::string& identity,
                               const std::string& resource, bool& allowed) {
  std::string key;
  if (options_.cache) {
    key = AnswerCache::Key(action, identity, resource);
    if (cache_.Find(key, allowed)) {
      ++cacheHits_;
      return true;
    }
  }
  QueryAction question;
  question.domain = identity;
  question.protocol = kProtocol;
  question.service = options_.service;
  question.action = action;
  question.resource = resource;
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
  return true;
}

void PlenarAuthority::ClearCache() {
  cache_.Clear();
  allowedChecks_.clear();
  ++cacheGeneration_;
}

void PlenarAuthority::MakeCheckKey(BrokerCheck check, const char* address, const char* clientId,
                                   const char* topic) {
  // A NUL never occurs inside a C string, so the parts cannot run into each other; a null text counts as
  // empty, as it does for the check itself.
  checkKey_.assign(1, static_cast<char>('0' + static_cast<int>(check)));
  for (const char* text : {address, clientId, topic}) {
    checkKey_.push_back('\0');
    if (text != nullptr) {
      checkKey_.append(text);
    }
  }
}

void PlenarAuthority::LogCounters() {
  if (log_) {
    log_(LogLevel::kNotice, "checks since start: " + counters_.Text() + "; " + std::to_string(questions_) +
                                " questions to plenar, " + std::to_string(cacheHits_) +
                                " answers from the cache");
  }
}

void PlenarAuthority::LogDenial(BrokerCheck check, const std::string& identity, const std::string& clientId,
                                const std::string& topic) {
  uint64_t heldBack = 0;
  if (!log_ || !denials_.ShouldLog(identity + "\n" + clientId, Clock::now(), heldBack)) {
    return;
  }
  std::string line =
      std::string("denied ") + Describe(check) + " to client \"" + Printable(clientId) + "\" at " + identity;
  if (check != BrokerCheck::kConnect) {
    line += ": \"" + Printable(topic) + "\"";
  }
  if (outage_) {
    line += " (no answer from plenar)";
  }
  if (heldBack > 0) {
    line += "; " + std::to_string(heldBack) + " earlier denials of this client were not logged";
  }
  log_(LogLevel::kNotice, line);
}

bool PlenarAuthority::Ask(const QueryAction& question, bool& allowed) {
  const auto now = Clock::now();
  const bool wasConnected = client_->IsConnected();
  if (!wasConnected && outage_ && now < nextAttempt_) {
    ++deniedInOutage_;
    return false;
  }
  ++questions_;
  const int32_t status = client_->IsActionAllowed(question, allowed);
  if (status != capability_query_if::kQueryOk) {
    ClearCache();
    client_->Disconnect();
    // Counted from the end of the failure: an attempt that took the whole time-out is not followed by
    // another one at once.
    nextAttempt_ = Clock::now() + std::chrono::milliseconds(options_.retryMs);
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
    ClearCache();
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
    ClearCache();
  }
  if (!client_->IsConnected()) {
    return;
  }
  pollfd watched{client_->GetSocketHandle(), POLLIN, 0};
  if (poll(&watched, 1, 0) <= 0) {
    return;
  }
  // Data, or the end of the connection: either way nothing kept so far can be trusted.
  ClearCache();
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
