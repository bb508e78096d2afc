// The save decision of overlapping collection processings: only the last one to finish saves, a change
// left by an earlier one is saved by the last, and a processing that ends early leaves no count behind.
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "ProcessingCount.h"
#include "ProcessingScope.h"

namespace plenar {
namespace {

TEST(ProcessingScope, ChangeOfAnEarlierProcessingIsSavedOnceByTheLast) {
  ProcessingCount count;
  int saves = 0;
  const auto save = [&saves] { ++saves; };
  ProcessingScope first(count);
  ProcessingScope second(count);
  EXPECT_FALSE(first.Finish(true, save));  // the second still runs
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(second.Finish(false, save));  // nothing of its own, but the first one's change
  EXPECT_EQ(saves, 1);

  // The deferred change was saved: a later processing without a change has nothing to save.
  ProcessingScope later(count);
  EXPECT_FALSE(later.Finish(false, save));
  EXPECT_EQ(saves, 1);
}

TEST(ProcessingScope, ProcessingThatEndsEarlyIsCountedOut) {
  ProcessingCount count;
  int saves = 0;
  const auto save = [&saves] { ++saves; };
  {
    ProcessingScope aborted(count);  // returns before its save decision, as on Stop
  }
  ProcessingScope alone(count);
  EXPECT_TRUE(alone.Finish(true, save));
  EXPECT_EQ(saves, 1);
}

TEST(ProcessingScope, FinishCountsOutOnce) {
  ProcessingCount count;
  int saves = 0;
  const auto save = [&saves] { ++saves; };
  {
    ProcessingScope finished(count);
    EXPECT_TRUE(finished.Finish(true, save));
    EXPECT_FALSE(finished.Finish(true, save));
  }
  EXPECT_EQ(saves, 1);
  // Counted out neither twice nor not at all: the next processing alone is the last one.
  ProcessingScope next(count);
  EXPECT_TRUE(next.Finish(true, save));
  EXPECT_EQ(saves, 2);
}

TEST(ProcessingScope, ProcessingsFinishingTogetherSaveExactlyOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    ProcessingCount count;
    std::mutex mutex;
    std::condition_variable allIn;
    int in = 0;
    int saves = 0;
    int savedBy = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ProcessingScope processing(count);
        {
          // Every processing is counted in before any finishes, so only the last to finish is alone.
          std::unique_lock<std::mutex> lock(mutex);
          ++in;
          allIn.notify_all();
          allIn.wait(lock, [&] { return in == kThreads; });
        }
        const bool saved = processing.Finish(true, [&] {
          std::lock_guard<std::mutex> lock(mutex);
          ++saves;
        });
        std::lock_guard<std::mutex> lock(mutex);
        savedBy += saved ? 1 : 0;
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(savedBy, 1);
  }
}

}  // namespace
}  // namespace plenar
