/*
 * Keeps lock-free counters of answers by kind and outcome, together with a latency histogram, and
 * turns a snapshot of them into totals and interpolated percentiles. Record adds to relaxed
 * atomics from any worker. Take loads each counter into a plain Snapshot, on which Total and
 * PercentileUs compute without touching the live counters.
 */
#include "QueryStatistics.h"

#include <algorithm>
#include <cmath>

namespace plenar {

uint64_t QueryStatistics::Snapshot::Total() const {
  uint64_t total = 0;
  for (const auto& kind : counts) {
    for (const uint64_t count : kind) total += count;
  }
  return total;
}

double QueryStatistics::Snapshot::PercentileUs(double q) const {
  uint64_t timed = 0;
  for (const uint64_t count : buckets) timed += count;
  if (timed == 0) return 0;
  // rank is the 1-based position of the wanted answer: with 10 timed answers and q = 0.95,
  // ceil(9.5) = 10; q = 0 still asks for the first.
  const double rank = std::max(1.0, std::ceil(q * static_cast<double>(timed)));
  uint64_t below = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    // Skips every bucket that ends before the rank. With counts 3 and 7 in the first two buckets
    // and rank 5, the first bucket reaches 3 < 5 and the second reaches 10 >= 5, so the second is
    // interpolated with below = 3.
    if (buckets[i] == 0 || static_cast<double>(below + buckets[i]) < rank) {
      below += buckets[i];
      continue;
    }
    if (i == kBuckets - 1) return static_cast<double>(kBucketBoundsUs.back());
    const double lower = i == 0 ? 0.0 : static_cast<double>(kBucketBoundsUs[i - 1]);
    const double upper = static_cast<double>(kBucketBoundsUs[i]);
    // Linear within the bucket: for 7 answers between 10 and 25 us, rank 5 and below 3, this gives
    // 10 + 15 * 2 / 7 ≈ 14.3 us.
    return lower + (upper - lower) * (rank - static_cast<double>(below)) / static_cast<double>(buckets[i]);
  }
  // Reached only if the rank lies beyond every counted answer, which the clamping of rank to at
  // most the total normally rules out for q <= 1.
  return static_cast<double>(kBucketBoundsUs.back());
}

const char* QueryStatistics::KindName(Kind kind) {
  static const char* const kNames[kKinds] = {"allowed",     "may-offer",   "security-level",
                                             "client-caps", "server-caps", "reload"};
  return kNames[kind];
}

const char* QueryStatistics::AnswerName(Answer answer) {
  static const char* const kNames[kAnswers] = {"allowed",      "denied",       "found", "not-found",
                                               "too-many",     "invalid",      "none",  "authentic",
                                               "confidential", "inconclusive", "done",  "refused"};
  return kNames[answer];
}

void QueryStatistics::Record(Kind kind, Answer answer, std::chrono::steady_clock::duration latency) {
  counts_[kind][answer].fetch_add(1, std::memory_order_relaxed);
  if (kind == kReload) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count();
  // Rounded up: a bucket counts the answers that took at most its bound.
  const uint64_t us = (static_cast<uint64_t>(std::max<int64_t>(0, ns)) + 999) / 1000;
  const std::size_t bucket = static_cast<std::size_t>(
      std::lower_bound(kBucketBoundsUs.begin(), kBucketBoundsUs.end(), us) - kBucketBoundsUs.begin());
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  latencySumNs_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(0, ns)), std::memory_order_relaxed);
}

QueryStatistics::Snapshot QueryStatistics::Take() const {
  Snapshot snapshot;
  for (std::size_t k = 0; k < kKinds; ++k) {
    for (std::size_t a = 0; a < kAnswers; ++a) {
      snapshot.counts[k][a] = counts_[k][a].load(std::memory_order_relaxed);
    }
  }
  for (std::size_t b = 0; b < kBuckets; ++b)
    snapshot.buckets[b] = buckets_[b].load(std::memory_order_relaxed);
  snapshot.latencySumNs = latencySumNs_.load(std::memory_order_relaxed);
  return snapshot;
}

}  // namespace plenar
