/*
 * Drives a component client with real SIGUSR1 and SIGUSR2 signals sent to this process, and checks
 * the numbered requests it delivers and the lines it logs. Each test body runs through
 * RunCheckedChild, and the logging tests search the text it returns for the console lines that
 * InitLog enables. Recorder turns asynchronous delivery into a blocking wait, so a test can send
 * one signal at a time and then compare the whole request list.
 */
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "AraLog.h"
#include "CheckedChild.h"
#include "ComponentClient.h"

namespace {

using ara::stm::ComponentClient;
using platform_test::RunCheckedChild;
using namespace std::chrono_literals;

void InitLog() {
  unsetenv("BRIMOR_LOG_LEVEL");
  // Verbose console logging lets through the info, warn and error lines of requests and
  // confirmations that the tests search for.
  ara::log::InitLogging("TEST", "test", ara::log::LogLevel::kVerbose, ara::log::LogMode::kConsole, "");
}

struct Request {
  unsigned int sequence;
  std::string state;
  bool operator==(const Request& other) const { return sequence == other.sequence && state == other.state; }
};

// Collects the requests a client delivers; lets a test wait for the n-th.
class Recorder {
 public:
  ara::stm::StateRequestHandler Handler() {
    // Runs on the client's delivery thread and captures this, so a Recorder must be destroyed
    // after any client using its handler; declaring it before the client ensures that.
    return [this](const ComponentClient& client, unsigned int sequence, const std::string& state) {
      std::lock_guard<std::mutex> lock(mutex_);
      component_ = client.GetComponent();
      requests_.push_back({sequence, state});
      changed_.notify_all();
    };
  }
  // Sends `signal` to this process and waits until one more request has arrived.
  bool Signal(int signal) {
    // The lock is taken before kill, so the handler, which needs the same mutex, cannot add the
    // request before `before` is read; wait_for releases the lock while waiting. It returns false
    // after 10 s without a new request.
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t before = requests_.size();
    kill(getpid(), signal);
    return changed_.wait_for(lock, 10s, [&] { return requests_.size() > before; });
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::string Component() {
    std::lock_guard<std::mutex> lock(mutex_);
    return component_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;  // guarded by mutex_
  std::string component_;          // guarded by mutex_
};

TEST(ComponentClient, SignalsBecomeNumberedStateRequests) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    Recorder recorder;
    auto client = ara::stm::createComponentClient("plenar", recorder.Handler());
    ASSERT_TRUE(client);
    EXPECT_TRUE(recorder.Signal(SIGUSR1));
    EXPECT_TRUE(recorder.Signal(SIGUSR2));
    EXPECT_TRUE(recorder.Signal(SIGUSR1));
    // Sequences count 1, 2, 3 across both signals, while the state follows the signal: SIGUSR1
    // gives kPrepSD and SIGUSR2 gives kOn.
    EXPECT_EQ(recorder.Requests(), (std::vector<Request>{{1, "kPrepSD"}, {2, "kOn"}, {3, "kPrepSD"}}));
    EXPECT_EQ(recorder.Component(), "plenar");
  });
  EXPECT_NE(log.find("SM info ComponentClient: component plenar requested to enter kPrepSD, sequence 1"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("requested to enter kOn, sequence 2"), std::string::npos) << log;
}

TEST(ComponentClient, ConfirmationsAreLogged) {
  const struct {
    unsigned int sequence;
    const char* state;
    int result;
    const char* expected;
  } cases[] = {
      {1, "kPrepSD", 0, "SM info ComponentClient: component noment confirmed state kPrepSD, sequence 1"},
      {7, "kOn", 0, "SM info ComponentClient: component noment confirmed state kOn, sequence 7"},
      {8, "kOn", 2,
       "SM warn ComponentClient: component noment failed to enter state kOn, sequence 8, result 2"},
      {9, "kOff", 0,
       "SM error ComponentClient: component noment confirmed unknown state \"kOff\", sequence 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each case gets its own client. kOff is logged as an error although its result is 0, because
    // the state is checked before the result.
    const std::string log = RunCheckedChild([&c] {
      InitLog();
      auto client = ara::stm::createComponentClient(
          "noment", [](const ComponentClient&, unsigned int, const std::string&) {});
      client->ConfirmComponentState(c.sequence, c.state, c.result);
    });
    EXPECT_NE(log.find(c.expected), std::string::npos) << log;
  }
}

TEST(ComponentClient, HandlerMayConfirmOnTheDeliveringThread) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    std::mutex mutex;
    std::condition_variable confirmed;
    // The flag guards against spurious wake-ups. The mutex and condition variable are declared
    // before client, so they outlive the delivery thread that the client joins.
    bool done = false;
    auto client = ara::stm::createComponentClient(
        "plenar", [&](const ComponentClient& self, unsigned int sequence, const std::string& state) {
          // Confirms from inside the handler, on the delivering thread; SIGUSR2 makes this request
          // kOn with sequence 1.
          self.ConfirmComponentState(sequence, state, 0);
          std::lock_guard<std::mutex> lock(mutex);
          done = true;
          confirmed.notify_all();
        });
    kill(getpid(), SIGUSR2);
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(confirmed.wait_for(lock, 10s, [&] { return done; }));
  });
  EXPECT_NE(log.find("confirmed state kOn, sequence 1"), std::string::npos) << log;
}

TEST(ComponentClient, RejectsBadArgumentsAndASecondClient) {
  RunCheckedChild([] {
    InitLog();
    const auto nothing = [](const ComponentClient&, unsigned int, const std::string&) {};
    const struct {
      const char* name;
      std::function<void()> create;
      const char* message;
    } cases[] = {
        {"empty name", [&] { ara::stm::createComponentClient("", nothing); }, "component name is empty"},
        {"empty handler", [] { ara::stm::createComponentClient("plenar", nullptr); },
         "state request handler is empty"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      try {
        c.create();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), c.message);
      }
    }

    auto first = ara::stm::createComponentClient("plenar", nothing);
    try {
      // The refused client throws from Start before touching signal actions or starting a thread,
      // so its destructor returns at once and leaves first's actions in place.
      ara::stm::createComponentClient("noment", nothing);
      ADD_FAILURE() << "second client created";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "a component client already exists in this process");
    }
  });
}

TEST(ComponentClient, NewClientCountsFromOneAndOldActionsComeBack) {
  RunCheckedChild([] {
    InitLog();
    // Ignoring SIGUSR1 beforehand gives the client an old action to save; the check after the
    // inner scope shows it was restored when that client was destroyed.
    signal(SIGUSR1, SIG_IGN);
    {
      Recorder recorder;
      auto client = ara::stm::createComponentClient("plenar", recorder.Handler());
      EXPECT_TRUE(recorder.Signal(SIGUSR1));
      EXPECT_TRUE(recorder.Signal(SIGUSR1));
    }
    struct sigaction current;
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    kill(getpid(), SIGUSR1);  // ignored again: no client, no stale request for the next one

    Recorder recorder;
    auto client = ara::stm::createComponentClient("plenar", recorder.Handler());
    EXPECT_TRUE(recorder.Signal(SIGUSR2));
    // Only the SIGUSR2 request arrives, numbered 1: the ignored signal wrote nothing, and each
    // client object keeps its own sequence count.
    EXPECT_EQ(recorder.Requests(), (std::vector<Request>{{1, "kOn"}}));
  });
}

}  // namespace
