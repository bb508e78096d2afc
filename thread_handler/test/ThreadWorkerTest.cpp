/*
 * Tests ThreadWorker on its own, with a RecordingObserver that receives its completion reports.
 * Each test builds a worker, usually starts it, waits for the report, which arrives from the
 * worker thread, and then joins. Gates hold the work until Start has applied the name or priority.
 * FailingCreator injects creation failures, and LogOf captures the retry messages in a child
 * process so that their order can be checked.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <utility>

#include "ThreadTestSupport.h"
#include "ThreadWorker.h"

namespace {

using thread_handler::ThreadStatusObserverIf;
using thread_handler::ThreadWorker;
using namespace thread_handler_test;

// Records every completion report with the thread it came from.
class RecordingObserver : public ThreadStatusObserverIf {
 public:
  void ThreadCompleted(unsigned int threadId) override {
    // Recording the thread ID lets tests check that the report comes from the worker thread and
    // not from the caller.
    reports_.Add({threadId, std::this_thread::get_id()});
  }
  bool WaitForReports(std::size_t count) {
    // Polls, because reports arrive on the worker thread at any time after Start.
    return WaitUntil([&] { return reports_.Size() >= count; });
  }
  std::vector<std::pair<unsigned int, std::thread::id>> Reports() { return reports_.Get(); }

 private:
  SharedList<std::pair<unsigned int, std::thread::id>> reports_;
};

TEST(ThreadWorker, RunsWorkThenReportsOnItsOwnThread) {
  RecordingObserver observer;
  std::thread::id workThread;
  ThreadWorker worker(
      42, [&] { workThread = std::this_thread::get_id(); }, nullptr, nullptr, 0, "", observer);
  // thread_ has not been assigned yet, so it is not joinable.
  EXPECT_FALSE(worker.Join());  // no thread yet
  worker.Start();
  ASSERT_TRUE(observer.WaitForReports(1));
  EXPECT_TRUE(worker.Join());
  // A joined thread is no longer joinable, so a second Join reports false.
  EXPECT_FALSE(worker.Join());
  const auto reports = observer.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 42u);
  // The Join above orders the worker's write of workThread before this read.
  EXPECT_EQ(reports[0].second, workThread);
  EXPECT_NE(workThread, std::this_thread::get_id());
}

TEST(ThreadWorker, EmptyWorkFunctionStillReports) {
  RecordingObserver observer;
  // With run set to nullptr, Execute skips the work and still reports ID 7.
  ThreadWorker worker(7, nullptr, nullptr, nullptr, 0, "", observer);
  worker.Start();
  ASSERT_TRUE(observer.WaitForReports(1));
  EXPECT_EQ(observer.Reports()[0].first, 7u);
  EXPECT_TRUE(worker.Join());
}

TEST(ThreadWorker, StopAndUpdateCallTheirFunctionsOnTheCaller) {
  const struct {
    bool hasStop;
    bool hasUpdate;
  } kCases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("stop ") + (c.hasStop ? "yes" : "no") + ", update " +
                 (c.hasUpdate ? "yes" : "no"));
    RecordingObserver observer;
    SharedList<std::pair<std::string, std::thread::id>> calls;
    std::function<void()> stop;
    std::function<void()> update;
    if (c.hasStop) stop = [&] { calls.Add({"stop", std::this_thread::get_id()}); };
    if (c.hasUpdate) update = [&] { calls.Add({"update", std::this_thread::get_id()}); };
    // Start is never called: Stop and Update need no thread and run synchronously, and the Update
    // after Stop shows that Stop does not turn updates off.
    ThreadWorker worker(1, nullptr, stop, update, 0, "", observer);
    worker.Update();
    worker.Stop();
    worker.Update();

    std::vector<std::pair<std::string, std::thread::id>> expected;
    const auto self = std::this_thread::get_id();
    // For example, stop alone gives just {stop, self}, while both give update, stop, update.
    if (c.hasUpdate) expected.push_back({"update", self});
    if (c.hasStop) expected.push_back({"stop", self});
    if (c.hasUpdate) expected.push_back({"update", self});
    EXPECT_EQ(calls.Get(), expected);
  }
}

TEST(ThreadWorker, AppliesName) {
  const std::string inherited = CurrentThreadName();
  const struct {
    std::string name;
    std::string expected;
  } kCases[] = {
      {"worker-name", "worker-name"},
      {"fifteen-chars15", "fifteen-chars15"},
      {"sixteen-chars-16", inherited},  // Linux refuses it; the inherited name stays
      {"", inherited},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("name '" + c.name + "'");
    RecordingObserver observer;
    Gate named;
    std::string seen;
    ThreadWorker worker(
        1,
        [&] {
          // Reading the name before Open could still show the inherited one, because Start names
          // the thread only after creating it.
          named.Wait();
          seen = CurrentThreadName();
        },
        nullptr, nullptr, 0, c.name, observer);
    worker.Start();
    // Start has returned by now, so the name is already applied when the work reads it.
    named.Open();
    ASSERT_TRUE(observer.WaitForReports(1));
    ASSERT_TRUE(worker.Join());
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(ThreadWorker, AppliesPriorityWithinTheInheritedPolicy) {
  // A priority is only visible under a real-time policy, which the worker inherits from its creator.
  struct Seen {
    int policy = -1;
    int priority = -1;
  };
  bool realTime = false;
  std::vector<std::pair<int, Seen>> results;
  // A separate thread takes SCHED_RR so that the test's own thread keeps its policy; the worker
  // inherits the creator's policy and its priority of 1.
  std::thread creator([&] {
    sched_param parameters{};
    parameters.sched_priority = 1;
    // This needs real-time permission; without it realTime stays false and the test is skipped.
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) != 0) return;
    realTime = true;
    // Both priorities run under the same inherited policy: 5 is set explicitly and 0 is not.
    for (const int priority : {5, 0}) {
      RecordingObserver observer;
      Gate applied;
      Seen seen;
      ThreadWorker worker(
          1,
          [&] {
            applied.Wait();
            sched_param own{};
            pthread_getschedparam(pthread_self(), &seen.policy, &own);
            seen.priority = own.sched_priority;
          },
          nullptr, nullptr, priority, "", observer);
      worker.Start();
      applied.Open();
      observer.WaitForReports(1);
      worker.Join();
      // results is read only after creator.join, which orders these writes before the checks.
      results.push_back({priority, seen});
    }
  });
  creator.join();
  if (!realTime) GTEST_SKIP() << "real-time scheduling not permitted here";
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].second.policy, SCHED_RR);
  EXPECT_EQ(results[0].second.priority, 5);
  EXPECT_EQ(results[1].second.policy, SCHED_RR);
  EXPECT_EQ(results[1].second.priority, 1);  // 0 leaves the inherited priority
}

TEST(ThreadWorker, RetriesCreation) {
  FailingCreator failing;
  // Attempts one and two throw EAGAIN and the third succeeds, giving three attempts and two retry
  // records, with remaining counts 4 and then 3.
  failing.FailNext(2);
  RecordingObserver observer;
  std::atomic<bool> ran{false};
  ThreadWorker worker(
      3, [&] { ran = true; }, nullptr, nullptr, 0, "", observer, failing.Creator());
  worker.Start();
  ASSERT_TRUE(observer.WaitForReports(1));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(worker.Join());
  EXPECT_EQ(failing.Attempts().size(), 3u);

  const std::string log = LogOf([] {
    FailingCreator failing;
    failing.FailNext(2);
    RecordingObserver observer;
    ThreadWorker worker(3, nullptr, nullptr, nullptr, 0, "", observer, failing.Creator());
    worker.Start();
    worker.Join();
  });
  const std::string retry = "ThreadWorker: Cannot create new thread, retrying. Retries remaining: ";
  const std::size_t four = log.find(ErrorRecord(retry + "4"));
  const std::size_t three = log.find(ErrorRecord(retry + "3"));
  EXPECT_NE(four, std::string::npos) << log;
  EXPECT_NE(three, std::string::npos) << log;
  EXPECT_LT(four, three) << log;
  EXPECT_FALSE(Contains(log, retry + "2")) << log;
  EXPECT_FALSE(Contains(log, "Thread creation failed")) << log;
}

TEST(ThreadWorker, GivesUpAfterFiveAttempts) {
  FailingCreator failing;
  // There are more failures than attempts, so creation must stop after five tries and leave the
  // rest unused.
  failing.FailNext(100);
  RecordingObserver observer;
  ThreadWorker worker(3, nullptr, nullptr, nullptr, 0, "", observer, failing.Creator());
  try {
    worker.Start();
    FAIL() << "no exception";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(EAGAIN, std::generic_category()));
  }
  // thread_ was never assigned, so there is nothing to join.
  EXPECT_FALSE(worker.Join());
  const auto attempts = failing.Attempts();
  ASSERT_EQ(attempts.size(), 5u);
  // Five attempts give four gaps, and each gap must be at least the delay between tries.
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    SCOPED_TRACE(i);
    // A lower bound only: the delay between attempts is a sleep of 200 ms.
    EXPECT_GE(attempts[i] - attempts[i - 1], std::chrono::milliseconds(200));
  }

  const std::string log = LogOf([] {
    FailingCreator failing;
    // Exactly five failures, as many as the attempts made.
    failing.FailNext(5);
    RecordingObserver observer;
    ThreadWorker worker(3, nullptr, nullptr, nullptr, 0, "", observer, failing.Creator());
    try {
      worker.Start();
    } catch (const std::system_error&) {
    }
  });
  std::size_t position = 0;
  for (const char* remaining : {"4", "3", "2", "1"}) {
    const std::string record = ErrorRecord(
        std::string("ThreadWorker: Cannot create new thread, retrying. Retries remaining: ") + remaining);
    // Searching from the previous match enforces the order 4, 3, 2, 1, and the final failure
    // record must come after the last retry.
    position = log.find(record, position);
    ASSERT_NE(position, std::string::npos) << record << " missing in order:\n" << log;
  }
  EXPECT_NE(log.find(ErrorRecord("ThreadWorker: Thread creation failed"), position), std::string::npos)
      << log;
}

TEST(ThreadWorker, OtherExceptionsAreNotRetried) {
  int attempts = 0;
  RecordingObserver observer;
  // Only std::system_error is expected to be retried; this creator throws another type, so Start
  // must throw after a single attempt.
  ThreadWorker worker(1, nullptr, nullptr, nullptr, 0, "", observer,
                      [&](std::function<void()>) -> std::thread {
                        ++attempts;
                        throw std::runtime_error("not a system error");
                      });
  EXPECT_THROW(worker.Start(), std::runtime_error);
  EXPECT_EQ(attempts, 1);
}

}  // namespace
