// What the query server answered: counts by kind of query and answer, and how long the answers took (from
// the query read to the answer written), for the administration socket's status and metrics.
//
// Threads: Record on any number of query workers at once, without a lock (relaxed atomic counters);
// Take on any thread. A snapshot taken while queries are answered may count a query in one figure and not
// yet in another.
#ifndef PLENAR_CAPABILITY_QUERY_HANDLER_QUERY_STATISTICS_H
#define PLENAR_CAPABILITY_QUERY_HANDLER_QUERY_STATISTICS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace plenar {

class QueryStatistics {
 public:
  // Named as plenarctl's commands.
  enum Kind { kAllowed, kMayOffer, kSecurityLevel, kClientCaps, kServerCaps, kReload, kKinds };
  enum Answer {
    kYes,           // "allowed"
    kNo,            // "denied"
    kFound,         // "found"
    kNotFound,      // "not-found"
    kTooMany,       // "too-many"
    kInvalid,       // "invalid"
    kLevelNone,     // "none"
    kAuthentic,     // "authentic"
    kConfidential,  // "confidential"
    kInconclusive,  // "inconclusive"
    kDone,          // "done"
    kRefused,       // "refused"
    kAnswers
  };
  // Upper bounds of the latency buckets in microseconds; a last bucket takes everything above.
  static constexpr std::array<uint64_t, 16> kBucketBoundsUs{
      10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000};
  static constexpr std::size_t kBuckets = kBucketBoundsUs.size() + 1;

  struct Snapshot {
    std::array<std::array<uint64_t, kAnswers>, kKinds> counts{};
    std::array<uint64_t, kBuckets> buckets{};  // latencies, not cumulative
    uint64_t latencySumNs = 0;
    uint64_t Total() const;
    // The latency below which the fraction `q` (0..1) of the answers lie, in microseconds, interpolated
    // within its bucket; 0 without answers; the last bound for answers beyond it.
    double PercentileUs(double q) const;
  };

  static const char* KindName(Kind kind);
  static const char* AnswerName(Answer answer);

  // Reload requests are counted, not timed: they wait for a whole processing of the collection.
  void Record(Kind kind, Answer answer, std::chrono::steady_clock::duration latency);
  Snapshot Take() const;

 private:
  std::array<std::array<std::atomic<uint64_t>, kAnswers>, kKinds> counts_{};
  std::array<std::atomic<uint64_t>, kBuckets> buckets_{};
  std::atomic<uint64_t> latencySumNs_{0};
};

}  // namespace plenar

#endif
