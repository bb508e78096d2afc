// The notifier with real subscribers on its real socket, under a temporary BRIMOR_ROOT.
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "SocketTestSupport.h"
#include "TempDir.h"
#include "UnixStreamClientConnector.h"
#include "UpdateNotifier.h"
#include "UpdateNotifierImpl.h"

namespace {

using brimor_socket::StreamCommunicatorIf;
using plenar::UpdateNotifier;
using plenar::UpdateNotifierIf;
using socket_test::LogCapture;

constexpr size_t kDigestSize = 32;

std::string Digest(unsigned n) {
  char text[kDigestSize + 1];
  std::snprintf(text, sizeof(text), "%032x", n);
  return text;
}

class CountingCallback : public plenar::UpdateNotifierCallbackIf {
 public:
  void Notify() override { ++calls; }
  std::atomic<int> calls{0};
};

// A process-local subscriber: a real connection to the notification socket.
class Subscriber {
 public:
  Subscriber() : connector_(UpdateNotifierIf::MANIFEST_NOTIFICATION_SOCKET, 10000, "Subscriber") {
    comm_ = connector_.EstablishConnection();
  }
  bool Connected() const { return comm_ != nullptr; }
  std::string Read(size_t count = kDigestSize) {
    const std::vector<unsigned char> bytes = comm_->ReadNBytes(count);
    return std::string(bytes.begin(), bytes.end());
  }
  // Nothing is waiting to be read right now.
  bool Idle() { return comm_->Poll(0) == 0; }
  // Everything until the end of the stream.
  std::string ReadToEnd() {
    std::string all;
    for (std::string piece = Read(4096); !piece.empty(); piece = Read(4096)) all += piece;
    return all;
  }
  bool HungUp() {
    pollfd entry = {comm_->GetSocketHandle(), POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0;
  }
  void Close() { comm_->Disconnect(); }

 private:
  brimor_socket::UnixStreamClientConnector connector_;
  std::shared_ptr<StreamCommunicatorIf> comm_;
};

class UpdateNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_DFL);  // a send without MSG_NOSIGNAL would end the test process
    startDescriptors_ = socket_test::OpenDescriptorCount();
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    root_.MakeDir("var/run/adaptive/doz/vorsk-qelt/plenar");
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    notifier_.reset();
    log_.reset();
    unsetenv("BRIMOR_ROOT");
    EXPECT_EQ(socket_test::OpenDescriptorCount(), startDescriptors_);
  }
  UpdateNotifier& Started(plenar::UpdateNotifierCallbackIf* callback = nullptr) {
    notifier_ = std::make_unique<UpdateNotifier>(callback);
    notifier_->Start();
    notifierThread_ = socket_test::FindThread("updateNotifier");
    EXPECT_NE(notifierThread_, 0);
    EXPECT_TRUE(socket_test::WaitUntilBlockedIn(notifierThread_, "accept"));  // the socket exists
    return *notifier_;
  }
  // Connects a subscriber and waits until the notifier has taken it into its list: it has admitted the
  // connection (counted before it enters the list) and is back in accept, waiting for the next one.
  std::unique_ptr<Subscriber> Subscribe() {
    const unsigned long before = notifier_->Impl().AcceptedConnections();
    auto subscriber = std::make_unique<Subscriber>();
    if (!subscriber->Connected()) {
      // Every later step would use the missing connection; gtest reports the exception as a failure.
      throw std::runtime_error("could not connect to the notification socket");
    }
    EXPECT_TRUE(socket_test::WaitFor([&] { return notifier_->Impl().AcceptedConnections() == before + 1; }));
    EXPECT_TRUE(socket_test::WaitUntilBlockedIn(notifierThread_, "accept"));
    return subscriber;
  }
  void Publish(const std::string& text) {
    notifier_->UpdateNotification(text);
    notifier_->Notify();
  }

  test_support::TempDir root_;
  std::size_t startDescriptors_ = 0;
  std::unique_ptr<LogCapture> log_;
  std::unique_ptr<UpdateNotifier> notifier_;
  pid_t notifierThread_ = 0;
};

TEST_F(UpdateNotifierTest, SocketLivesBelowTheRoot) {
  Started();
  const std::string path = root_.Path() + UpdateNotifierIf::MANIFEST_NOTIFICATION_SOCKET;
  EXPECT_TRUE(socket_test::WaitFor([&] {
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
  }));
  EXPECT_EQ(UpdateNotifierIf::MANIFEST_NOTIFICATION_SOCKET,
            "/var/run/adaptive/doz/vorsk-qelt/plenar/manifestnotificationsocket");
  EXPECT_TRUE(log_->Contains("UpdateNotifier: Starting manifest update notifier.\n"));
}

TEST_F(UpdateNotifierTest, SubscribersGetCurrentDigestOnConnectAndEachNewOne) {
  CountingCallback callback;
  UpdateNotifier& notifier = Started(&callback);
  notifier.UpdateNotification(Digest(1));
  notifier.Notify();
  auto first = Subscribe();
  EXPECT_EQ(first->Read(), Digest(1));

  // Connected after a new text but before its Notify: gets it on connecting and once more from Notify.
  notifier.UpdateNotification(Digest(2));
  auto second = Subscribe();
  EXPECT_EQ(second->Read(), Digest(2));
  notifier.Notify();
  EXPECT_EQ(first->Read(), Digest(2));
  EXPECT_EQ(second->Read(), Digest(2));
  EXPECT_EQ(callback.calls, 2);

  Publish(Digest(3));
  EXPECT_EQ(first->Read(), Digest(3));
  EXPECT_EQ(second->Read(), Digest(3));
  EXPECT_TRUE(first->Idle());
  EXPECT_TRUE(second->Idle());
  EXPECT_TRUE(log_->Contains("UpdateNotifier: Sending manifest update notification: " + Digest(3) + "\n"));
  EXPECT_TRUE(log_->Contains("UpdateNotifier: New manifest update notification: " + Digest(3) + "\n"));
}

TEST_F(UpdateNotifierTest, OnlyAChangedTextIsPublished) {
  CountingCallback callback;
  UpdateNotifier& notifier = Started(&callback);
  auto subscriber = Subscribe();
  EXPECT_TRUE(subscriber->Idle());  // nothing published yet: nothing on connecting
  EXPECT_TRUE(log_->Contains("Trying to send an empty message"));

  notifier.UpdateNotification(Digest(10));
  notifier.Notify();
  notifier.Notify();
  EXPECT_EQ(subscriber->Read(), Digest(10));
  EXPECT_TRUE(subscriber->Idle());
  EXPECT_EQ(callback.calls, 1);

  // B and back to A before the next Notify: nothing to publish.
  notifier.UpdateNotification(Digest(11));
  notifier.UpdateNotification(Digest(10));
  notifier.Notify();
  EXPECT_TRUE(subscriber->Idle());
  EXPECT_EQ(callback.calls, 1);
}

TEST_F(UpdateNotifierTest, OneCallbackOnly) {
  CountingCallback first;
  CountingCallback second;
  UpdateNotifier& notifier = Started();
  EXPECT_FALSE(notifier.AddCallback(nullptr));
  EXPECT_TRUE(notifier.AddCallback(&first));
  EXPECT_FALSE(notifier.AddCallback(&second));
  Publish(Digest(20));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
}

TEST_F(UpdateNotifierTest, VanishedSubscriberDoesNotBlockOthers) {
  UpdateNotifier& notifier = Started();
  notifier.UpdateNotification(Digest(30));
  auto vanishing = Subscribe();
  auto staying = Subscribe();
  EXPECT_EQ(vanishing->Read(), Digest(30));
  EXPECT_EQ(staying->Read(), Digest(30));
  vanishing->Close();
  for (unsigned n = 31; n < 35; ++n) {
    SCOPED_TRACE(n);
    Publish(Digest(n));
    EXPECT_EQ(staying->Read(), Digest(n));
  }
}

// A subscriber that never reads fills its socket buffer; publications go on for everybody else and the
// stalled subscriber is cut off instead of blocking the publishing thread.
TEST_F(UpdateNotifierTest, StalledSubscriberDoesNotBlockPublication) {
  Started();
  auto stalled = Subscribe();
  auto reading = Subscribe();
  std::string expected;
  unsigned n = 0;
  for (; n < 100000 && !stalled->HungUp(); ++n) {
    Publish(Digest(n));
    expected += Digest(n);
    ASSERT_EQ(reading->Read(), Digest(n));
  }
  ASSERT_TRUE(stalled->HungUp()) << "still connected after " << n << " notifications";
  const std::string received = stalled->ReadToEnd();
  EXPECT_GT(received.size(), 0u);
  EXPECT_EQ(received, expected.substr(0, received.size()));  // an unbroken prefix of what was published
  EXPECT_TRUE(log_->Contains("that did not take the text"));
  Publish(Digest(n + 1));
  EXPECT_EQ(reading->Read(), Digest(n + 1));
}

TEST_F(UpdateNotifierTest, StopClosesSubscribersAndEndsTheThread) {
  UpdateNotifier& notifier = Started();
  notifier.UpdateNotification(Digest(40));
  auto first = Subscribe();
  auto second = Subscribe();
  EXPECT_EQ(first->Read(), Digest(40));
  EXPECT_EQ(second->Read(), Digest(40));
  notifier.Stop();
  EXPECT_EQ(first->Read(), "");  // end of stream
  EXPECT_EQ(second->Read(), "");
  EXPECT_EQ(socket_test::FindThread("updateNotifier"), 0);  // joined by Stop
  EXPECT_FALSE(log_->Contains("accept failed")) << log_->Text();
  notifier.Stop();  // a second Stop is harmless
  // Publishing after Stop reaches nobody and does not fail.
  Publish(Digest(41));
}

TEST_F(UpdateNotifierTest, StopRightAfterStartNeverHangs) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    UpdateNotifier notifier(nullptr);
    notifier.Start();
    notifier.Stop();
  }
  UpdateNotifier neverStarted(nullptr);
  neverStarted.Stop();
}

TEST_F(UpdateNotifierTest, DestroyingARunningNotifierStopsIt) {
  Started();
  auto subscriber = Subscribe();
  notifier_.reset();
  EXPECT_EQ(subscriber->Read(), "");
}

}  // namespace
