// Reloading the local collection over the query socket, and the change notifications that follow: the
// cache-invalidated frame to query clients and the new combined digest to notification subscribers.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DaemonTest.h"

namespace plenar_it {
namespace {

using capability_query_if::QueryAction;

// As the collection starts, navi may subscribe on this resource but not publish; tests flip that
// by rewriting navi's manifest.
const QueryAction kNaviPublishes{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "publish"};
const QueryAction kNaviSubscribes{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"};

// Adds publish to the actions of navi's first used capability, so kNaviPublishes becomes allowed
// once the manifest is reloaded.
App NaviThatPublishes() {
  App navi = Navi();
  navi.uses[0].actions.push_back("publish");
  return navi;
}

// A digest notification counts only as exactly 32 lowercase hex characters; upper case or another
// length fails.
bool IsDigestText(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class PlenarReloadTest : public DaemonTest {};

TEST_F(PlenarReloadTest, ReloadAppliesChangesAndNotifiesEveryone) {
  StartDaemon();
  NotificationSubscriber subscriber;
  ASSERT_TRUE(subscriber.Connected());
  const std::string before = subscriber.NextDigest();
  EXPECT_TRUE(IsDigestText(before)) << before;
  auto watcher = Connect();
  ASSERT_FALSE(watcher->IsActionAllowed(kNaviPublishes));

  PutApp(NaviThatPublishes(), "2024-06-01T08:00:00");
  auto admin = Connect();
  // Reload answers 1, and the admin's own connection sees the change at once.
  EXPECT_EQ(admin->Reload(), 1);
  EXPECT_TRUE(admin->IsActionAllowed(kNaviPublishes));

  // The watcher first waits for its cache-invalidated frame, then finds the new grant.
  EXPECT_TRUE(watcher->WaitForNotifications(1));
  EXPECT_TRUE(watcher->IsActionAllowed(kNaviPublishes));
  const std::string after = subscriber.NextDigest();
  EXPECT_TRUE(IsDigestText(after)) << after;
  EXPECT_NE(after, before);
  EXPECT_TRUE(
      daemon_->WaitForLog("CapabilityQueryHandler: Manifest data changed, send cache invalided message"));

  // A subscriber that comes later gets the current digest at once.
  NotificationSubscriber late;
  EXPECT_EQ(late.NextDigest(), after);
}

TEST_F(PlenarReloadTest, ReloadWithoutChangesNotifiesNobody) {
  StartDaemon();
  NotificationSubscriber subscriber;
  const std::string digest = subscriber.NextDigest();
  auto watcher = Connect();
  ASSERT_TRUE(watcher->IsActionAllowed(kNaviSubscribes));
  auto admin = Connect();
  EXPECT_EQ(admin->Reload(), 1);
  EXPECT_TRUE(daemon_->WaitForLog("No modifications to manifest collection: 'local'"));
  // No change: neither the admin, the watcher nor the subscriber receives anything within 300 ms.
  EXPECT_EQ(admin->Notifications(), 0u);
  EXPECT_FALSE(watcher->HasPendingData(std::chrono::milliseconds(300)));
  EXPECT_FALSE(subscriber.HasPendingData(std::chrono::milliseconds(300)));
}

TEST_F(PlenarReloadTest, RemovedManifestTakesItsCapabilitiesAlong) {
  StartDaemon();
  auto admin = Connect();
  const QueryAction loggerSubscribes{"logger.diag.vehicle.example", "mqtt", "position", "x", "subscribe"};
  ASSERT_TRUE(admin->IsActionAllowed(loggerSubscribes));
  root_.RemoveManifest("logger.mose");
  EXPECT_EQ(admin->Reload(), 1);
  EXPECT_FALSE(admin->IsActionAllowed(loggerSubscribes));
  // -1 shows the dlt server went with the manifest too, while navi's grants stay.
  EXPECT_EQ(admin->GetSecurityLevel({"", "tcp", "dlt", 0}), -1);
  EXPECT_TRUE(admin->IsActionAllowed(kNaviSubscribes));

  // The same manifest comes back with its old time stamp.
  PutApp(Logger());
  // PutApp is called without a time stamp here, yet the reload still picks the manifest up again.
  EXPECT_EQ(admin->Reload(), 1);
  EXPECT_TRUE(admin->IsActionAllowed(loggerSubscribes));
}

TEST_F(PlenarReloadTest, ReloadFromAnotherUserIsRefusedAndItsConnectionStaysOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  StartDaemon();
  // The other user needs a way to the socket: the root directory and the socket file are opened up.
  chmod(root_.Path().c_str(), 0755);
  chmod(root_.Resolve(kQuerySocket).c_str(), 0777);
  PutApp(NaviThatPublishes(), "2024-06-01T08:00:00");

  // User 65534 is refused; both helper runs return 0 whatever the daemon decided, so the log and
  // later queries show the outcome.
  EXPECT_EQ(ReloadAsUser(65534, root_.Resolve(kQuerySocket), 0), 0);
  EXPECT_TRUE(daemon_->WaitForLog("warn CapabilityQueryHandler: Reload request refused: process "));
  EXPECT_EQ(daemon_->LogLines("runs as user 65534, neither root nor the daemon's user 0").size(), 1u);
  // Exactly one update line is allowed; a second would mean the refused request ran an update.
  EXPECT_EQ(daemon_->LogLines("Updating local manifest collection.").size(), 1u) << "the refused reload ran";
  auto client = Connect();
  EXPECT_FALSE(client->IsActionAllowed(kNaviPublishes));

  // Root is served.
  EXPECT_EQ(ReloadAsUser(0, root_.Resolve(kQuerySocket), 1), 0);
  EXPECT_TRUE(client->IsActionAllowed(kNaviPublishes));
}

TEST_F(PlenarReloadTest, ReloadOfAnUnusableDirectoryChangesNothing) {
  StartDaemon();
  auto admin = Connect();
  std::filesystem::remove_all(root_.Resolve(kManifestDir));
  // The daemon logs the directory as unopenable and keeps serving the capabilities it had loaded
  // before.
  EXPECT_EQ(admin->Reload(), 1);  // answered as carried out, whatever the processing found
  EXPECT_TRUE(daemon_->WaitForLog("Directory '/data/manifests' cannot be opened for reading."));
  EXPECT_TRUE(admin->IsActionAllowed(kNaviSubscribes));
}

}  // namespace
}  // namespace plenar_it
