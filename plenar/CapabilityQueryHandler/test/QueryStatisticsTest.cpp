/*
 * Checks that QueryStatistics counts each record under its kind and answer, files timed latencies
 * into buckets whose upper bounds are inclusive, and interpolates percentiles inside the bucket
 * that holds the rank. It also checks that records from several threads are all counted. Each test
 * builds its own QueryStatistics and reads it through Take().
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "QueryStatistics.h"

namespace plenar {
namespace {

using std::chrono::microseconds;

TEST(QueryStatistics, CountsByKindAndAnswerAndBucketsLatenciesAtTheirUpperBound) {
  QueryStatistics statistics;
  // A latency of exactly 10 µs lands in the first bucket, so the bound is inclusive. 11 µs lands
  // in the next one.
  statistics.Record(QueryStatistics::kAllowed, QueryStatistics::kYes, microseconds(10));  // bucket <= 10
  statistics.Record(QueryStatistics::kAllowed, QueryStatistics::kNo, microseconds(11));   // bucket <= 25
  // Just above a bound is above it: 10.001 µs is no answer within 10 µs.
  statistics.Record(QueryStatistics::kAllowed, QueryStatistics::kNo, std::chrono::nanoseconds(10'001));
  // Two seconds is beyond every finite bound and goes to the last bucket.
  statistics.Record(QueryStatistics::kClientCaps, QueryStatistics::kFound, microseconds(2'000'000));  // +Inf
  // A reload is counted but not timed. It adds to neither a bucket nor latencySumNs.
  statistics.Record(QueryStatistics::kReload, QueryStatistics::kDone, microseconds(5'000'000));  // untimed
  const QueryStatistics::Snapshot snapshot = statistics.Take();
  EXPECT_EQ(snapshot.counts[QueryStatistics::kAllowed][QueryStatistics::kYes], 1u);
  EXPECT_EQ(snapshot.counts[QueryStatistics::kAllowed][QueryStatistics::kNo], 2u);
  EXPECT_EQ(snapshot.counts[QueryStatistics::kClientCaps][QueryStatistics::kFound], 1u);
  EXPECT_EQ(snapshot.counts[QueryStatistics::kReload][QueryStatistics::kDone], 1u);
  EXPECT_EQ(snapshot.Total(), 5u);
  EXPECT_EQ(snapshot.buckets[0], 1u);
  EXPECT_EQ(snapshot.buckets[1], 2u);
  EXPECT_EQ(snapshot.buckets[QueryStatistics::kBuckets - 1], 1u);
  // 10,000 + 11,000 + 10,001 + 2,000,000,000 ns gives 2,000,031,001. The reload's 5 s is left out.
  EXPECT_EQ(snapshot.latencySumNs, 2'000'031'001u);
}

TEST(QueryStatistics, PercentilesInterpolateWithinTheBucketThatHoldsTheRank) {
  QueryStatistics statistics;
  // An empty snapshot reports 0 for any percentile.
  EXPECT_EQ(statistics.Take().PercentileUs(0.5), 0.0);
  // 100 answers in (50, 100] us and 1 in (1000, 2500] us.
  for (int i = 0; i < 100; ++i)
    statistics.Record(QueryStatistics::kMayOffer, QueryStatistics::kYes, microseconds(80));
  statistics.Record(QueryStatistics::kMayOffer, QueryStatistics::kNo, microseconds(2000));
  const QueryStatistics::Snapshot snapshot = statistics.Take();
  // The expected value places the median rank 51st of the 100 answers in (50, 100], giving 50 + 50
  // × 51/100 = 75.5 µs.
  EXPECT_DOUBLE_EQ(snapshot.PercentileUs(0.5), 50.0 + 50.0 * 51 / 100);
  // Rank 100 is the last answer in (50, 100], so interpolation reaches the bucket's upper bound.
  EXPECT_DOUBLE_EQ(snapshot.PercentileUs(0.99), 100.0);
  EXPECT_DOUBLE_EQ(snapshot.PercentileUs(1.0), 2500.0);
  statistics.Record(QueryStatistics::kMayOffer, QueryStatistics::kNo, microseconds(3'000'000));
  // A 3 s answer falls in the +Inf bucket. The test expects the top percentile to be reported as
  // 1,000,000 µs rather than infinity.
  EXPECT_DOUBLE_EQ(statistics.Take().PercentileUs(1.0), 1'000'000.0);
}

// Four threads each record 10,000 answers, giving 40,000. The second Take() still reports 40,000,
// so taking a snapshot does not reset the counts.
TEST(QueryStatistics, ConcurrentRecordsAreAllCounted) {
  QueryStatistics statistics;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&statistics] {
      for (int i = 0; i < 10000; ++i)
        statistics.Record(QueryStatistics::kAllowed, QueryStatistics::kYes, microseconds(1));
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(statistics.Take().counts[QueryStatistics::kAllowed][QueryStatistics::kYes], 40000u);
  EXPECT_EQ(statistics.Take().buckets[0], 40000u);
}

}  // namespace
}  // namespace plenar
