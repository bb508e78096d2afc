// The plugin's side of the conversation with plenar: turns a broker check into an action question, asks
// it over one kept connection of the query client library and answers yes or no at once.
//
// Denied without asking: a client whose address is not IPv6, and a topic, topic filter or client
// identifier that a question may not carry (CheckRules.h); each such refusal is logged.
// Denied after asking: whatever plenar does not allow, and every check while plenar cannot be reached or
// does not answer within the time-out. Such an outage is logged once when it begins and once when plenar
// answers again; meanwhile a new connection is tried at most once per retry interval, so a broker under
// load does not hammer a missing socket.
// Cache: with it on, answers are kept until plenar's cache-invalidated notification arrives on the
// connection (looked for before every check, so a change applies to the very next check), the
// connection is lost or a new one is opened.
//
// Threads: one at a time (the broker calls its plugins from its main loop).
#ifndef MOSQUITTO_PLENAR_PLENAR_AUTHORITY_H
#define MOSQUITTO_PLENAR_PLENAR_AUTHORITY_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AnswerCache.h"
#include "CheckRules.h"
#include "HandleRequest.h"

namespace mosquitto_plenar {

enum class LogLevel { kError, kWarning, kNotice, kInfo, kDebug };
using LogSink = std::function<void(LogLevel, const std::string&)>;

struct AuthorityOptions {
  std::string socketPath;  // system path of plenar's query socket (BRIMOR_ROOT applies)
  std::string service;     // the broker's service name in the manifests
  bool cache = true;
  int timeoutMs = 500;  // longest wait for an answer
  int retryMs = 500;    // shortest time between two connection attempts during an outage
};

class PlenarAuthority {
 public:
  // REQUIRES: options.service passed TextProblem and is not empty. Connects nothing yet.
  PlenarAuthority(AuthorityOptions options, LogSink log);
  PlenarAuthority(const PlenarAuthority&) = delete;
  PlenarAuthority& operator=(const PlenarAuthority&) = delete;

  // Whether the client at `address` (as the broker reports it) with identifier `clientId` may do
  // `check` on `topic` (null or "" for a connection). Null texts count as empty.
  bool IsAllowed(BrokerCheck check, const char* address, const char* clientId, const char* topic);

  // Questions sent to plenar so far, answers taken from the cache, and whether an outage is going on.
  uint64_t Questions() const { return questions_; }
  uint64_t CacheHits() const { return cacheHits_; }
  bool InOutage() const { return outage_; }

 private:
  // Asks plenar; false (and the outage handling) when no answer came.
  bool Ask(const capability_query_if::QueryAction& question, bool& allowed);
  // Takes every notification that has arrived; any of them (or a lost connection) empties the cache.
  void TakeNotifications();
  void Refuse(BrokerCheck check, const std::string& identity, const char* clientId, const std::string& why);

  AuthorityOptions options_;
  LogSink log_;
  std::unique_ptr<capability_query_if::HandleRequest> client_;
  AnswerCache cache_;
  bool outage_ = false;
  uint64_t deniedInOutage_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_;
  uint64_t questions_ = 0;
  uint64_t cacheHits_ = 0;
};

}  // namespace mosquitto_plenar

#endif
