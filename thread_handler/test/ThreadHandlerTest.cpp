#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <system_error>

#include "ThreadHandler.h"
#include "ThreadTestSupport.h"

namespace {

using thread_handler::ThreadCreator;
using thread_handler::ThreadHandler;
using namespace thread_handler_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

constexpr unsigned int kMaxId = 4294967295u;

// Records the IDs the workers report, so that tests can see the IDs the handler hands out.
class TestHandler : public ThreadHandler {
 public:
  TestHandler() = default;
  explicit TestHandler(ThreadCreator creator) : ThreadHandler(std::move(creator)) {}
  ~TestHandler() override { Stop(); }  // while the recording list still exists

  using ThreadHandler::SetLastThreadId;

  void ThreadCompleted(unsigned int threadId) override {
    completed_.Add(threadId);
    ThreadHandler::ThreadCompleted(threadId);
  }
  std::vector<unsigned int> Completed() { return completed_.Get(); }
  bool WaitForCompletions(std::size_t count) {
    return WaitUntil([&] { return completed_.Size() >= count; });
  }
  // Starts a worker that returns at once and returns the ID it reported.
  unsigned int StartQuickWorker() {
    const std::size_t before = completed_.Size();
    StartThread([] {}, "quick");
    if (!WaitForCompletions(before + 1)) return 0;
    return completed_.Get()[before];
  }

 private:
  SharedList<unsigned int> completed_;
};

bool NoThreadNamed(const std::string& name) {
  return WaitUntil([&] { return CountThreadsNamed(name) == 0; });
}

TEST(ThreadHandler, FirstStartCreatesTheOneCleaner) {
  ASSERT_TRUE(NoThreadNamed("thCleaner"));
  ThreadHandler handler;
  EXPECT_EQ(CountThreadsNamed("thCleaner"), 0);

  Gate release;
  handler.StartThread([&] { release.Wait(); }, "blocked");
  EXPECT_EQ(CountThreadsNamed("thCleaner"), 1);
  for (int i = 0; i < 3; ++i) handler.StartThread([] {}, "quick");
  EXPECT_EQ(CountThreadsNamed("thCleaner"), 1);
  EXPECT_TRUE(WaitUntil([&] { return handler.ThreadCount() == 1; }));
  EXPECT_EQ(CountThreadsNamed("thCleaner"), 1);

  release.Open();
  handler.Stop();
  EXPECT_TRUE(NoThreadNamed("thCleaner"));
}

TEST(ThreadHandler, EveryFormNamesItsThread) {
  const std::string inherited = CurrentThreadName();
  struct Case {
    const char* form;
    std::function<void(ThreadHandler&, std::function<void()>)> start;
    std::string expected;
  };
  const Case kCases[] = {
      {"run, name", [](ThreadHandler& h, std::function<void()> run) { h.StartThread(run, "byName"); },
       "byName"},
      {"run, priority 0, name",
       [](ThreadHandler& h, std::function<void()> run) { h.StartThread(run, 0, "byPriority0"); },
       "byPriority0"},
      {"run, refused priority, name",
       [](ThreadHandler& h, std::function<void()> run) { h.StartThread(run, 7, "byPriority7"); },
       "byPriority7"},
      {"run, stop", [](ThreadHandler& h, std::function<void()> run) { h.StartThread(run, [] {}); },
       inherited},
      {"run, stop, update, name",
       [](ThreadHandler& h, std::function<void()> run) {
         h.StartThread(
             run, [] {}, [] {}, "fourArgs");
       },
       "fourArgs"},
      {"full form",
       [](ThreadHandler& h, std::function<void()> run) {
         h.StartThread(run, nullptr, nullptr, 0, "fullForm");
       },
       "fullForm"},
      {"full form, empty name",
       [](ThreadHandler& h, std::function<void()> run) { h.StartThread(run, nullptr, nullptr, 0, ""); },
       inherited},
  };
  ThreadHandler handler;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.form);
    Gate named;
    std::string seen;
    c.start(handler, [&] {
      named.Wait();  // the name is set right after the thread is created
      seen = CurrentThreadName();
    });
    named.Open();
    ASSERT_TRUE(WaitUntil([&] { return handler.ThreadCount() == 0; }));
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(ThreadHandler, ThreadIdsCountUpFromOneAndAreNotReused) {
  TestHandler handler;
  std::vector<unsigned int> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(handler.StartQuickWorker());
    // The worker is gone, yet its ID is not handed out again next.
    ASSERT_TRUE(WaitUntil([&] { return handler.ThreadCount() == 0; }));
  }
  EXPECT_THAT(ids, ElementsAre(1u, 2u, 3u));
}

TEST(ThreadHandler, IdCounterWrapsAroundAndSkipsIdsInUse) {
  struct Case {
    const char* name;
    int blockers;  // workers that keep IDs 1..blockers in use
    unsigned int lastId;
    std::vector<unsigned int> expected;
  };
  const Case kCases[] = {
      {"wraps to 1", 0, kMaxId - 1, {kMaxId, 1, 2}},
      {"skips IDs in use after wrapping", 2, kMaxId - 1, {kMaxId, 3, 4}},
      {"counter at the maximum", 1, kMaxId, {2, 3}},
      {"skips IDs in use without wrapping", 3, 1, {4, 5}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHandler handler;
    Gate release;
    for (int i = 0; i < c.blockers; ++i) handler.StartThread([&] { release.Wait(); }, "blocker");
    handler.SetLastThreadId(c.lastId);
    std::vector<unsigned int> ids;
    for (std::size_t i = 0; i < c.expected.size(); ++i) ids.push_back(handler.StartQuickWorker());
    EXPECT_THAT(ids, ElementsAreArray(c.expected));

    release.Open();
    handler.Stop();
    EXPECT_EQ(handler.Completed().size(), c.blockers + c.expected.size());
    EXPECT_THAT(handler.Completed(), Not(::testing::Contains(0u)));
  }
}

TEST(ThreadHandler, FinishedWorkersAreCleanedUpWithoutStop) {
  ThreadHandler handler;
  Gate release;
  handler.StartThread([&] { release.Wait(); }, "blocked");
  EXPECT_EQ(handler.ThreadCount(), 1);
  for (int i = 0; i < 20; ++i) handler.StartThread([] {}, "quick");
  EXPECT_TRUE(WaitUntil([&] { return handler.ThreadCount() == 1; }));
  EXPECT_TRUE(NoThreadNamed("quick"));  // joined, not lingering

  release.Open();
  EXPECT_TRUE(WaitUntil([&] { return handler.ThreadCount() == 0; }));
  EXPECT_TRUE(NoThreadNamed("blocked"));
}

TEST(ThreadHandler, StopCallsStopFunctionsInIdOrderAndWaitsForEveryWorker) {
  TestHandler handler;
  // IDs kMaxId, 1, 2 for the workers 0, 1, 2: ascending ID order differs from start order.
  handler.SetLastThreadId(kMaxId - 1);
  SharedList<int> stopCalls;
  std::atomic<int> finished{0};
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < 3; ++i) gates.push_back(std::make_unique<Gate>());
  for (int i = 0; i < 3; ++i) {
    handler.StartThread(
        [&, i] {
          gates[i]->Wait();
          // Still busy for a while after being told to stop: Stop must wait for it.
          for (int n = 0; n < 1000; ++n) std::this_thread::yield();
          ++finished;
        },
        [&, i] {
          stopCalls.Add(i);
          gates[i]->Open();
        },
        nullptr, "stoppable");
  }
  // A worker without a stop function that ends only when another worker is told to stop.
  handler.StartThread(
      [&] {
        gates[0]->Wait();
        ++finished;
      },
      "waiter");
  EXPECT_EQ(handler.ThreadCount(), 4);

  handler.Stop();
  EXPECT_THAT(stopCalls.Get(), ElementsAre(1, 2, 0));
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(handler.ThreadCount(), 0);
  EXPECT_EQ(handler.Completed().size(), 4u);
  EXPECT_TRUE(NoThreadNamed("stoppable"));
  EXPECT_TRUE(NoThreadNamed("thCleaner"));
}

TEST(ThreadHandler, UpdateThreadsCallsUpdateFunctionsInIdOrder) {
  TestHandler handler;
  handler.SetLastThreadId(kMaxId - 1);
  Gate release;
  SharedList<int> updates;
  for (int i = 0; i < 3; ++i) {
    handler.StartThread([&] { release.Wait(); }, [&] { release.Open(); }, [&, i] { updates.Add(i); },
                        "updatable");
  }
  handler.StartThread([&] { release.Wait(); }, "no-update");
  handler.UpdateThreads();
  handler.UpdateThreads();
  EXPECT_THAT(updates.Get(), ElementsAre(1, 2, 0, 1, 2, 0));
  handler.Stop();
  handler.UpdateThreads();  // no workers left
  EXPECT_EQ(updates.Size(), 6u);
}

TEST(ThreadHandler, StartThreadAfterStopStartsNothing) {
  ThreadHandler handler;
  handler.StartThread([] {}, "before");
  handler.Stop();

  std::atomic<int> runs{0};
  const std::function<void()> run = [&] { ++runs; };
  const std::function<void(ThreadHandler&)> forms[] = {
      [&](ThreadHandler& h) { h.StartThread(run, nullptr, nullptr, 0, "after"); },
      [&](ThreadHandler& h) { h.StartThread(run, "after"); },
      [&](ThreadHandler& h) { h.StartThread(run, 3, "after"); },
      [&](ThreadHandler& h) { h.StartThread(run, [] {}); },
      [&](ThreadHandler& h) {
        h.StartThread(
            run, [] {}, [] {}, "after");
      },
  };
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    SCOPED_TRACE(i);
    forms[i](handler);
    EXPECT_EQ(handler.ThreadCount(), 0);
  }
  handler.Stop();  // a second Stop returns at once
  EXPECT_EQ(CountThreadsNamed("after"), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(NoThreadNamed("thCleaner"));

  // Nothing is logged on the way, either.
  EXPECT_EQ(LogOf([] {
              ThreadHandler h;
              h.StartThread([] {}, "before");
              h.Stop();
              h.StartThread([] {}, "after");
              h.Stop();
            }),
            "");
}

TEST(ThreadHandler, StopWithoutThreads) {
  ThreadHandler handler;
  handler.Stop();
  EXPECT_EQ(handler.ThreadCount(), 0);
  EXPECT_EQ(CountThreadsNamed("thCleaner"), 0);
  handler.Stop();
  // Neither does destruction of a handler that was never stopped and never started anything hang.
  { ThreadHandler unused; }
}

TEST(ThreadHandler, DestructionStopsRunningWorkers) {
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> finished{false};
  {
    ThreadHandler handler;
    handler.StartThread(
        [&] {
          WaitUntil([&] { return stopRequested.load(); });
          finished = true;
        },
        [&] { stopRequested = true; });
  }
  EXPECT_TRUE(stopRequested);
  EXPECT_TRUE(finished);
}

TEST(ThreadHandler, UnknownCompletedIdIsLoggedAndDropped) {
  auto scenario = [](ThreadHandler& handler) {
    Gate release;
    handler.StartThread([&] { release.Wait(); }, "blocked");
    // A completion report keeps the mutex until its thread ends, so it must come from a thread of its own.
    std::thread([&] { handler.ThreadCompleted(999); }).join();
    const long countAfterReport = handler.ThreadCount();
    release.Open();
    const bool cleaned = WaitUntil([&] { return handler.ThreadCount() == 0; });
    return std::make_pair(countAfterReport, cleaned);
  };
  {
    // Scoped so that the cleaner thread has ended before the fork below: a child forked from a
    // multi-threaded parent must not start threads of its own.
    ThreadHandler handler;
    const auto [countAfterReport, cleaned] = scenario(handler);
    EXPECT_EQ(countAfterReport, 1);
    EXPECT_TRUE(cleaned);
  }

  const std::string log = LogOf([&] {
    ThreadHandler h;
    scenario(h);
  });
  EXPECT_TRUE(Contains(log, ErrorRecord("ThreadHandler: threadId 999 not found from mThreads"))) << log;
}

TEST(ThreadHandler, ConcurrentStartsAndStop) {
  // Workers run until their own stop function is called; one started after Stop had called the stop
  // functions would never end, and Stop would wait forever.
  ThreadHandler handler;
  std::atomic<int> timedOut{0};
  std::atomic<int> started{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t) {
    starters.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        handler.StartThread(
            [&, stopped] {
              if (!WaitUntil([&] { return stopped->load(); })) ++timedOut;
            },
            [stopped] { *stopped = true; });
        ++started;
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return started >= 40; }));
  handler.Stop();
  for (std::thread& starter : starters) starter.join();
  EXPECT_EQ(handler.ThreadCount(), 0);
  EXPECT_EQ(timedOut, 0);
}

// Creation failures, once in this process for the behaviour and once in a child for the messages.
TEST(ThreadHandler, CreationRetries) {
  const std::string workerRetry = "ThreadWorker: Cannot create new thread, retrying. Retries remaining: ";
  const std::string cleanerRetry =
      "ThreadHandler: Cannot create CleanerThread, retrying. Retries remaining: ";
  struct Case {
    const char* name;
    bool cleanerFails;  // else the worker of the second start fails
    int failures;
    std::vector<std::string> records;  // in order
    std::vector<std::string> absent;
  };
  const Case kCases[] = {
      {"cleaner fails five times",
       true,
       5,
       {cleanerRetry + "4", cleanerRetry + "3", cleanerRetry + "2", cleanerRetry + "1",
        "ThreadHandler: CleanerThread creation failed"},
       {workerRetry}},
      {"cleaner fails once",
       true,
       1,
       {cleanerRetry + "4"},
       {cleanerRetry + "3", "CleanerThread creation failed"}},
      {"worker fails five times",
       false,
       5,
       {workerRetry + "4", workerRetry + "3", workerRetry + "2", workerRetry + "1",
        "ThreadWorker: Thread creation failed"},
       {cleanerRetry}},
      {"worker fails four times",
       false,
       4,
       {workerRetry + "4", workerRetry + "3", workerRetry + "2", workerRetry + "1"},
       {"Thread creation failed", cleanerRetry}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool throws = c.failures == 5;
    // Returns whether the failing start threw; afterwards the handler must work normally.
    auto scenario = [&c](TestHandler& handler, FailingCreator& failing) {
      if (!c.cleanerFails) {
        handler.StartQuickWorker();
        WaitUntil([&] { return handler.ThreadCount() == 0; });
      }
      failing.FailNext(c.failures);
      bool threw = false;
      try {
        handler.StartThread([] {}, "attempted");
      } catch (const std::system_error& error) {
        threw = error.code() == std::error_code(EAGAIN, std::generic_category());
      }
      return threw;
    };

    FailingCreator failing;
    TestHandler handler(failing.Creator());
    const std::size_t attemptsBefore = c.cleanerFails ? 0 : 2;
    EXPECT_EQ(scenario(handler, failing), throws);
    // After the failures: the thread that failed (and the worker, when the cleaner was the one failing).
    const std::size_t successes = throws ? 0 : (c.cleanerFails ? 2 : 1);
    EXPECT_EQ(failing.Attempts().size(), attemptsBefore + c.failures + successes);
    if (throws) {
      EXPECT_EQ(handler.ThreadCount(), 0);  // the failed worker is forgotten
      EXPECT_EQ(CountThreadsNamed("thCleaner"), c.cleanerFails ? 0 : 1);
    }
    EXPECT_TRUE(WaitUntil([&] { return handler.ThreadCount() == 0; }));
    EXPECT_NE(handler.StartQuickWorker(), 0u);  // still usable
    EXPECT_EQ(CountThreadsNamed("thCleaner"), 1);
    handler.Stop();

    const std::string log = LogOf([&] {
      FailingCreator childFailing;
      TestHandler childHandler(childFailing.Creator());
      scenario(childHandler, childFailing);
    });
    std::size_t position = 0;
    for (const std::string& record : c.records) {
      position = log.find(ErrorRecord(record), position);
      ASSERT_NE(position, std::string::npos) << record << " missing in order:\n" << log;
    }
    for (const std::string& text : c.absent) {
      EXPECT_FALSE(Contains(log, text)) << text << "\n" << log;
    }
  }
}

}  // namespace
