// Cache-invalidated notifications: while waiting for them, and arriving in the middle of a query.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "QueryClientFixture.h"

namespace query_client_test {
namespace {

using namespace capability_query_if;

using HandleRequestNotifications = QueryClientFixture;

// Records the type of every result passed to the callback, in arrival order, so a test can check
// that a notification read ahead of an answer is reported before that answer.
class RecordingCallback : public IResponseCallback {
 public:
  void OnResponse(const QueryResultItem& result) override { types.push_back(result.type); }
  std::vector<ResponseType> types;
};

// Concatenates two frames so the responder writes both in one reply; `first` is taken by value, so
// it can be extended and returned without touching the caller's vector.
std::vector<uint8_t> Join(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A notification frame with an event this client does not know (5).
std::vector<uint8_t> UnknownNotification() {
  return CapabilityQueryProtocol::ConstructMessage(std::string("\x08\x05", 2),
                                                   CapabilityQueryProtocol::kFrameNotification);
}

// The daemon sends a cache-invalidated frame ahead of the answer. The client has to read past the
// notification, pass both results to the callback, and keep the notification pending for a later
// wait.
TEST_F(HandleRequestNotifications, NotificationBeforeTheAnswerIsKeptAndTheAnswerStillArrives) {
  daemon_->SetResponder([](const QueryRequestItem& query) {
    return Join(CapabilityQueryProtocol::ConstructCacheInvalidatedMsg(),
                CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, query.requestId));
  });
  RecordingCallback callback;
  client_->SetResponseCallback(&callback);
  bool allowed = false;
  ASSERT_EQ(kQueryOk, client_->IsActionAllowed({"a.b", "tcp", "s", "", "read"}, allowed));
  EXPECT_TRUE(allowed);
  EXPECT_EQ(1u, client_->PendingCacheInvalidations());
  EXPECT_EQ((std::vector<ResponseType>{kCacheInvalidated, kActionResponse}), callback.types);

  // A zero timeout consumes the pending notification without blocking; the second wait finds none
  // left and times out.
  EXPECT_EQ(kQueryOk, client_->WaitForCacheInvalidated(0));
  EXPECT_EQ(0u, client_->PendingCacheInvalidations());
  EXPECT_EQ(kQueryTimedOut, client_->WaitForCacheInvalidated(0));
  // Cleared before `callback` goes out of scope, so the client keeps no pointer to a destroyed
  // object.
  client_->SetResponseCallback(nullptr);
}

TEST_F(HandleRequestNotifications, WaitReturnsEachNotificationSentToTheConnection) {
  ASSERT_EQ(kQueryOk, client_->Connect());
  // The connection must be registered by the daemon before SendCacheInvalidated, which writes only
  // to connections it already holds.
  ASSERT_TRUE(daemon_->WaitForConnections(1));
  EXPECT_EQ(kQueryTimedOut, client_->WaitForCacheInvalidated(0));

  daemon_->SendCacheInvalidated();
  daemon_->SendCacheInvalidated();
  // Two frames sent back to back give two successful waits, so notifications that queue up are
  // counted one by one, not merged.
  EXPECT_EQ(kQueryOk, client_->WaitForCacheInvalidated(20000));
  EXPECT_EQ(kQueryOk, client_->WaitForCacheInvalidated(20000));
  EXPECT_EQ(kQueryTimedOut, client_->WaitForCacheInvalidated(0));
  EXPECT_TRUE(client_->IsConnected());
}

// The handle is -1 before any connection. The wait connects on its own, so afterwards a valid
// descriptor exists even though the wait itself timed out.
TEST_F(HandleRequestNotifications, WaitConnectsByItselfAndSeesTheSocketHandle) {
  EXPECT_EQ(-1, client_->GetSocketHandle());
  EXPECT_EQ(kQueryTimedOut, client_->WaitForCacheInvalidated(0));
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_GE(client_->GetSocketHandle(), 0);
  EXPECT_TRUE(daemon_->WaitForConnections(1));
}

TEST_F(HandleRequestNotifications, UnknownNotificationsAreSkipped) {
  daemon_->SetResponder([](const QueryRequestItem& query) {
    return Join(UnknownNotification(), CapabilityQueryProtocol::ConstructServerResponseMsg(
                                           kServiceOfferingResponse, true, query.requestId));
  });
  bool allowed = false;
  ASSERT_EQ(kQueryOk, client_->IsServiceOfferingAllowed({"a.b", "tcp", "s", 0}, allowed));
  EXPECT_TRUE(allowed);
  // The unknown frame is neither counted as a cache invalidation nor allowed to stop the client
  // from reading the answer behind it.
  EXPECT_EQ(0u, client_->PendingCacheInvalidations());

  ASSERT_TRUE(daemon_->WaitForConnections(1));
  // Restores the default responder, so the notification is the only extra frame on the connection
  // the query opened.
  daemon_->SetResponder(&FakeQueryDaemon::DefaultAnswer);
  daemon_->SendCacheInvalidated();
  EXPECT_EQ(kQueryOk, client_->WaitForCacheInvalidated(20000));
}

TEST_F(HandleRequestNotifications, DaemonClosingTheConnectionEndsTheWait) {
  ASSERT_EQ(kQueryOk, client_->Connect());
  ASSERT_TRUE(daemon_->WaitForConnections(1));
  daemon_->DisconnectClients();
  // The daemon closing the socket ends a long wait at once with kQueryExchangeFailed, and the
  // client marks itself disconnected.
  EXPECT_EQ(kQueryExchangeFailed, client_->WaitForCacheInvalidated(20000));
  EXPECT_FALSE(client_->IsConnected());
}

TEST_F(HandleRequestNotifications, AnswerWithoutAQueryIsABadAnswer) {
  bool allowed = false;
  // The daemon answers twice; the second answer arrives while the client only waits for notifications.
  daemon_->SetResponder([](const QueryRequestItem& query) {
    const std::vector<uint8_t> answer =
        CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, query.requestId);
    return Join(answer, answer);
  });
  ASSERT_EQ(kQueryOk, client_->IsActionAllowed({"a.b", "tcp", "s", "", "read"}, allowed));
  // The duplicate response arrives with no query outstanding; the client reports it as a bad
  // answer and drops the connection.
  EXPECT_EQ(kQueryBadAnswer, client_->WaitForCacheInvalidated(20000));
  EXPECT_FALSE(client_->IsConnected());
}

}  // namespace
}  // namespace query_client_test
