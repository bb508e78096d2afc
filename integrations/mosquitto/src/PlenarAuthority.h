// The plugin's side of the conversation with plenar: turns a broker check into action questions, asks them
// over one kept connection of the query client library and answers yes or no at once.
//
// MQTT's topic rules (TopicFilter.h): plenar compares a topic as text, so the plugin asks the literal
// question first and, only when it is denied, about each filter that could cover the topic or requested
// filter ("w/#", "w/+", "#" ...), stopping at the first granted one. A shared subscription
// "$share/<group>/<filter>" is allowed when <filter> is, or when a grant names the group. Unsubscribing is
// always allowed: ending a subscription grants nothing.
//
// Denied without asking: a client whose address is not IPv6, and a topic, topic filter or client
// identifier that a question may not carry (CheckRules.h); each such refusal is logged.
// Denied after asking: whatever plenar does not allow (logged at notice, a few lines per client and
// window, DenialLog.h), and every check while plenar cannot be reached or does not answer in time. Such an
// outage is logged once when it begins and once when plenar answers again; meanwhile a new connection is
// tried at most once per retry interval, counted from the end of the failed attempt.
// Time: a check never waits for plenar longer than the time-out in all: connecting takes at most a fifth
// of it (plenar's backlog full: it does not accept), the answer the rest; a check that runs out of time
// among the candidate filters is denied.
// Cache: with it on, answers are kept until plenar's cache-invalidated notification arrives on the
// connection, the connection is lost or a new one is opened. A check answered yes is also kept as the
// broker stated it (address, client identifier and topic as given), so that asking it again costs one
// look-up and none of the validation, address parsing or filter work: the broker repeats the same few
// checks for every message. The notification is looked for before every check, except that a check
// answered yes before is answered without looking when the last look is less than kLookInterval old: a
// change applies to every check that begins kLookInterval after it arrived, and to every check that is not
// a repeated yes at once.
//
// Threads: one at a time (the broker calls its plugins from its main loop).
#ifndef MOSQUITTO_PLENAR_PLENAR_AUTHORITY_H
#define MOSQUITTO_PLENAR_PLENAR_AUTHORITY_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "AnswerCache.h"
#include "CheckCounters.h"
#include "CheckRules.h"
#include "DenialLog.h"
#include "HandleRequest.h"

namespace mosquitto_plenar {

enum class LogLevel { kError, kWarning, kNotice, kInfo, kDebug };
using LogSink = std::function<void(LogLevel, const std::string&)>;

struct AuthorityOptions {
  std::string socketPath;  // system path of plenar's query socket (BRIMOR_ROOT applies)
  std::string service;     // the broker's service name in the manifests
  bool cache = true;
  int timeoutMs = 500;          // longest wait for an answer
  int retryMs = 500;            // shortest time between two connection attempts during an outage
  int countersIntervalS = 600;  // how often the counters go into the log (0: only at the end)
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

  // Longest time a check answered yes before is answered without looking for a change notification.
  static constexpr std::chrono::microseconds kLookInterval{100};

  // Questions sent to plenar so far, answers taken from the cache, and whether an outage is going on.
  uint64_t Questions() const { return questions_; }
  uint64_t CacheHits() const { return cacheHits_; }
  bool InOutage() const { return outage_; }
  const CheckCounters& Counters() const { return counters_; }
  // Writes the counters to the log at notice level.
  void LogCounters();

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxAllowedChecks = 65536;

  // The check itself, without the kept checks: validation, questions, the counters and the denial log.
  bool Check(BrokerCheck check, const char* address, const char* clientId, const char* topic);
  // The decision on `check` of `filter` (a topic name, or a topic filter for a subscription), asked about
  // `prefix` + each filter: the literal text first, then the filters that cover it. False when plenar
  // denies all, does not answer, or `deadline` passes.
  bool Decide(const std::string& action, const std::string& identity, const std::string& prefix,
              const std::string& filter, Clock::time_point deadline);
  // One question, from the cache when it knows the answer; false when no answer came.
  bool Question(const std::string& action, const std::string& identity, const std::string& resource,
                bool& allowed);
  // Asks plenar; false (and the outage handling) when no answer came.
  bool Ask(const capability_query_if::QueryAction& question, bool& allowed);
  void ClearCache();
  // Sets checkKey_ to the check as the broker stated it.
  void MakeCheckKey(BrokerCheck check, const char* address, const char* clientId, const char* topic);
  void LogDenial(BrokerCheck check, const std::string& identity, const std::string& clientId,
                 const std::string& topic);
  // Takes every notification that has arrived; any of them (or a lost connection) empties the cache.
  void TakeNotifications();
  void Refuse(BrokerCheck check, const std::string& identity, const char* clientId, const std::string& why);

  AuthorityOptions options_;
  LogSink log_;
  std::unique_ptr<capability_query_if::HandleRequest> client_;
  AnswerCache cache_;
  // Checks answered yes since the cache was last emptied, by MakeCheckKey; emptied with the cache.
  std::unordered_set<std::string> allowedChecks_;
  std::string checkKey_;          // kept between checks so that its buffer is reused
  Clock::time_point nextLook_;    // for notifications, before a check answered yes before
  uint64_t cacheGeneration_ = 0;  // counts every emptying of the cache
  CheckCounters counters_;
  DenialLog denials_;
  Clock::time_point nextCountersLog_;
  bool outage_ = false;
  uint64_t deniedInOutage_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_;
  uint64_t questions_ = 0;
  uint64_t cacheHits_ = 0;
};

}  // namespace mosquitto_plenar

#endif
