// Start-up checks, orderly termination, state-management requests, and the persisted databases across
// restarts: brought back, repaired when their sync marks disagree, dropped when altered.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "DaemonTest.h"

namespace plenar_it {
namespace {

using capability_query_if::QueryAction;

const QueryAction kNaviSubscribes{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"};
const QueryAction kNaviPublishes{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "publish"};
// The digest the notification subscriber is expected to deliver when both databases start empty;
// digests here are 32 characters long.
const std::string kEmptyDigest(32, 'X');
// Logged when the two databases' sync marks disagree. The tests expect it once after a mismatch
// and never after a clean restart or an altered image.
const std::string kNotInSync =
    "Manifest Cache and Capability Cache databases are not in sync. Reinitializing databases.";
// Logged once at the start of each save of the manifest image, so counting these lines counts
// saves.
const std::string kSaveStarted = "Storing file to KVS with identifier manifest-cache";

// Adds publish to Navi's first use, so kNaviPublishes goes from denied to allowed once this
// version is loaded.
App NaviThatPublishes() {
  App navi = Navi();
  navi.uses[0].actions.push_back("publish");
  return navi;
}

// Position of the first line containing `text`, or npos.
std::size_t Where(const std::string& log, const std::string& text) { return log.find(text); }

class PlenarLifecycleTest : public DaemonTest {
 protected:
  // Points the configuration at a directory that does not exist, so that a start processes nothing and
  // the databases hold exactly what was imported.
  void ForgetCollectionDirectory() {
    // The directory named here does not exist, so a restart loads nothing from the collection and
    // the databases hold only what was imported.
    root_.WriteConfig(ConfigJson({{"local-collection-path", "\"/data/elsewhere\""}}));
    configWritten_ = true;
  }

  // Stores the fleet, changes one byte of the stored image `record` and starts again without a collection
  // directory: the daemon must notice, drop the record and start with both databases empty.
  void RestartWithAlteredImage(const std::string& record) {
    // Leaves both stored images on disk and the daemon stopped with status 0.
    RunOnceAndStore();
    std::string image = root_.ReadFile(kStorageDir + "/" + record);
    ASSERT_GT(image.size(), 200u);
    // Flipping the low bit of the middle byte keeps the size, so only the stored digest can reveal
    // the change. The size check above ensures the middle byte lies well inside the image.
    image[image.size() / 2] ^= 0x01;  // same size: only the digest can tell
    root_.WriteFile(kStorageDir + "/" + record, image);

    ForgetCollectionDirectory();
    RestartDaemon();
    // Exactly one failed import with error code 5 is expected, logged under the cache whose record
    // was altered.
    EXPECT_EQ(daemon_
                  ->LogLines("error " +
                             std::string(record == "manifest-cache" ? "ManifestCache" : "CapabilityCache") +
                             ": ImportDatabase: aborted, loading database from Persistency Storage failed. "
                             "Errorcode: 5")
                  .size(),
              1u);
    // An altered image is not reported as a sync mismatch; it is dropped on its own.
    EXPECT_TRUE(daemon_->LogLines(kNotInSync).empty());
    auto client = Connect();
    // With both databases empty, navi is denied and a server-capabilities question with empty
    // fields, port 0xFFFF and any security level gets status 1.
    EXPECT_FALSE(client->IsActionAllowed(kNaviSubscribes)) << "an altered image was used";
    EXPECT_EQ(
        client->GetServerCapabilities({"", "", "", 0xFFFF, capability_query_if::kSecurityLevelAny}).status,
        1);
    // The altered record is also deleted from storage.
    EXPECT_FALSE(root_.Exists(kStorageDir + "/" + record)) << "the altered record was kept";
    EXPECT_EQ(StopDaemon(), 0);
  }

  // Runs the daemon on the fleet until its databases are stored, then ends it.
  void RunOnceAndStore() {
    StartDaemon();
    // A save has stored both images before the daemon is stopped.
    ASSERT_TRUE(WaitUntilStored());
    ASSERT_EQ(StopDaemon(), 0);
  }

  // Waits until a save has stored both images. The manifest image is written last and appears whole (a
  // rename), so once it is there the capability image of the same save is too.
  bool WaitUntilStored() {
    // Polls only for the manifest image: it is written last and renamed into place, so once it
    // exists the whole save is on disk.
    return WaitUntil([&] { return root_.Exists(kStorageDir + "/manifest-cache"); });
  }
};

TEST_F(PlenarLifecycleTest, UnusableConfigurationEndsWithStatusOneBeforeAnySocket) {
  struct Case {
    const char* name;
    std::function<void(const DaemonRoot&)> setUp;
    const char* message;
  };
  // Each case gets its own DaemonRoot and daemon. The daemon must exit with 1, log the error once
  // and create neither socket.
  const Case cases[] = {
      {"no configuration file", [](const DaemonRoot&) {},
       "No valid configuration file found. Shutting down plenar."},
      {"signed with the web-application key",
       [](const DaemonRoot& root) {
         // Signed under the manifest identifier but with the web-application key, so the signature
         // of the configuration does not hold.
         root.WriteRawConfig(Sign(ConfigJson(), "2024-05-01T10:00:00", kManifestKid, WebappKeyPath()));
       },
       "No valid configuration file found. Shutting down plenar."},
      {"payload changed after signing",
       [](const DaemonRoot& root) {
         std::string text = Sign(ConfigJson());
         // The payload starts after the first '.'. Its sixth character becomes 'B' if it was 'A'
         // and 'A' otherwise, which alters the payload without signing again.
         const std::size_t payloadStart = text.find('.') + 1;
         text[payloadStart + 5] = text[payloadStart + 5] == 'A' ? 'B' : 'A';
         root.WriteRawConfig(text);
       },
       "No valid configuration file found. Shutting down plenar."},
      {"payload that is cut short",
       [](const DaemonRoot& root) { root.WriteConfig("{\"domain\":\"vehicle.example\","); },
       "No valid configuration file found. Shutting down plenar."},
      {"no domain", [](const DaemonRoot& root) { root.WriteConfig(ConfigJson({}, {"domain"})); },
       "Domain is not configured in plenar configuration file. Shutting down plenar."},
      {"empty domain",
       [](const DaemonRoot& root) {
         root.WriteConfig(ConfigJson({{"domain", "\"\""}}));
       },
       "Domain is not configured in plenar configuration file. Shutting down plenar."},
      {"interface name of 24 characters",
       [](const DaemonRoot& root) {
         // An interface name of 24 characters counts as incomplete network configuration, just as
         // an interface without an address does.
         root.WriteConfig(ConfigJson(
             {{"network-config",
               "[{\"network-interface\":\"abcdefghijklmnopqrstuvwx\",\"tcp-address\":\"fd00::1\"}]"}}));
       },
       "Incomplete network configuration in plenar configuration file. Shutting down plenar."},
      {"interface without address",
       [](const DaemonRoot& root) {
         root.WriteConfig(ConfigJson({{"network-config", "[{\"network-interface\":\"eth0\"}]"}}));
       },
       "Incomplete network configuration in plenar configuration file. Shutting down plenar."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonRoot root;
    c.setUp(root);
    // The daemon runs on this case's root; WaitForExit returns its exit status.
    PlenarProcess daemon(root);
    EXPECT_EQ(daemon.WaitForExit(), 1);
    EXPECT_EQ(daemon.LogLines(std::string("error ") + c.message).size(), 1u) << daemon.Log();
    EXPECT_FALSE(root.Exists(kQuerySocket));
    EXPECT_FALSE(root.Exists(kNotificationSocket));
  }
}

TEST_F(PlenarLifecycleTest, QuerySocketNameFromTheConfiguration) {
  struct Case {
    const char* name;
    const char* value;  // JSON text, nullptr: member absent
    std::string socket;
    bool warned;
  };
  // All cases except leading blanks fall back to a default with one warning. "  MySock" is trimmed
  // without a warning and gives MySock in the run directory.
  const Case cases[] = {
      {"leading blanks are dropped", "\"  MySock\"", kRunDir + "/MySock", false},
      {"a dot", "\"a.b\"", kQuerySocket, true},
      {"a slash", "\"x/y\"", kRunDir + "/PlnrCapabilityQueryIf", true},
      {"blanks only", "\"   \"", kQuerySocket, true},
      {"absent", nullptr, kQuerySocket, true},
      {"name of a directory there", "\"taken\"", kQuerySocket, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonRoot root;
    // A directory named "taken" exists in every case's run directory, but only the "taken" case
    // names it.
    std::filesystem::create_directories(root.Resolve(kRunDir + "/taken"));
    root.WriteConfig(c.value ? ConfigJson({{"capability-query-socket-name", c.value}})
                             : ConfigJson({}, {"capability-query-socket-name"}));
    root.PutManifest("navi.mose", SignedManifest(Navi()));
    PlenarProcess daemon(root);
    ASSERT_TRUE(daemon.WaitUntilReady()) << daemon.Log();
    // The client connects at the path the case expects, so a socket created anywhere else fails
    // the question.
    QueryClient client(c.socket);
    EXPECT_TRUE(client.IsActionAllowed(kNaviSubscribes));
    EXPECT_EQ(daemon.LogLines("warn Empty or invalid Capability Query socket name. Using default.").size(),
              c.warned ? 1u : 0u);
    EXPECT_EQ(daemon.Terminate(), 0);
  }
}

TEST_F(PlenarLifecycleTest, SighupReloadsTheLocalCollectionAndTheDaemonRunsOn) {
  StartDaemon();
  auto client = Connect();
  // The precondition: navi does not publish yet, so a later allowed answer can only come from the
  // reload.
  ASSERT_FALSE(client->IsActionAllowed(kNaviPublishes));
  PutApp(NaviThatPublishes(), "2024-06-01T08:00:00");
  // SIGHUP rereads the collection. The client's change notification shows the new state is
  // published before the question is asked.
  daemon_->Signal(SIGHUP);
  EXPECT_TRUE(client->WaitForNotifications(1)) << "no change was published";
  EXPECT_TRUE(client->IsActionAllowed(kNaviPublishes));
  // The daemon writes its log on a thread of its own: the line may trail the change it announced.
  EXPECT_TRUE(daemon_->WaitForLog("Reloading the local collection on SIGHUP"));
  EXPECT_EQ(daemon_->LogLines("Reloading the local collection on SIGHUP").size(), 1u);
  // The reload must not end the daemon; it then stops with status 0.
  EXPECT_FALSE(daemon_->HasExited());
  EXPECT_EQ(StopDaemon(), 0);
}

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the daemon program with `arguments` (shell words) and collects its standard output.
Outcome RunPlenar(const std::string& arguments) {
  // status stays -1 when popen fails or the program does not exit normally.
  Outcome outcome;
  // The arguments pass through the shell, so a case can add redirections such as 2>&1 or
  // 2>/dev/null.
  FILE* pipe = popen((std::string(BRIMOR_BIN_DIR) + "/plenar " + arguments).c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[512];
  // Reads until end of file, so pclose below waits only for a program that has finished writing.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Answered before anything starts: no log, no socket, no configuration needed.
TEST_F(PlenarLifecycleTest, HelpVersionAndUnknownArguments) {
  // Help and version exit 0 on standard output. Unknown arguments exit 2 with their message on
  // standard error, folded in by 2>&1. "--help extra" shows that help with an extra word is
  // refused, and the message names --help.
  const struct {
    const char* arguments;
    int status;
    const char* output;
  } cases[] = {
      {"--help", 0, "Usage: plenar [--help | --version | --check-config]"},
      {"-h", 0, "SIGHUP reloads the local collection."},
      {"--version", 0, "plenar 0."},
      {"--start 2>&1", 2, "plenar: unknown argument \"--start\"; see plenar --help"},
      {"--help extra 2>&1", 2, "plenar: unknown argument \"--help\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = RunPlenar(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.output.find(c.output), std::string::npos) << outcome.output;
  }
  // None of these runs creates the query socket.
  EXPECT_FALSE(root_.Exists(kQuerySocket));
}

TEST_F(PlenarLifecycleTest, CheckConfigSaysWhatWouldBeLoadedWithoutStarting) {
  // Standard error is thrown away, so only the report on standard output is checked. Without a
  // configuration the status is 1.
  Outcome outcome = RunPlenar("--check-config 2>/dev/null");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(
      outcome.output.find("configuration /data/target/etc/adaptive/brimor/plenar/plenar.mose: not usable"),
      std::string::npos)
      << outcome.output;

  root_.WriteConfig(ConfigJson());
  // The fleet's three manifests are loadable. The broken and the repeated file bring the count to
  // five and the rejections to two.
  for (const App& app : Fleet()) PutApp(app);
  root_.PutManifest("broken.mose", "not a container\n");
  // A second manifest for navi is rejected because the domain is already loaded from another file.
  root_.PutManifest("again.mose", SignedManifest(Navi(), "2024-07-01T00:00:00"));
  outcome = RunPlenar("--check-config 2>/dev/null");
  EXPECT_EQ(outcome.status, 1);
  // Each line is searched as a substring, so the domain value and the name of the file already
  // holding navi are left open.
  for (const std::string& line :
       {std::string("configuration /data/target/etc/adaptive/brimor/plenar/plenar.mose: "
                    "valid, domain "),
        std::string(": 5 manifest file(s)\n"),
        std::string("  broken.mose: rejected: not a signed container\n"),
        std::string("  media.mose: media.app.vehicle.example, signed 2024-05-01T10:00:00\n"),
        std::string("rejected: navi.app.vehicle.example again, already in "),
        std::string("3 would be loaded, 2 rejected\n")}) {
    EXPECT_NE(outcome.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n"
                                                            << outcome.output;
  }

  root_.RemoveManifest("broken.mose");
  root_.RemoveManifest("again.mose");
  outcome = RunPlenar("--check-config 2>/dev/null");
  // Without the two rejected files the check exits with 0.
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("3 would be loaded, 0 rejected\n"), std::string::npos) << outcome.output;
  // The check starts nothing: there is no socket and no stored image afterwards.
  EXPECT_FALSE(root_.Exists(kQuerySocket));
  EXPECT_FALSE(root_.Exists(kStorageDir + "/manifest-cache"));
}

// A manifest signed without --kid used to be reported as one whose signature does not hold.
TEST_F(PlenarLifecycleTest, CheckConfigNamesWhyASignatureIsNotAccepted) {
  root_.WriteConfig(ConfigJson());
  const std::string payload = Navi().Json();
  const struct {
    const char* name;
    std::string container;
    std::string verdict;
  } cases[] = {
      {"no kid", Sign(payload, "2024-05-01T10:00:00", ""),
       "rejected: the header has no kid, and a manifest is verified only under the built-in key its kid "
       "names "
       "(sign it with mosetool sign --kid)"},
      {"unknown kid", Sign(payload, "2024-05-01T10:00:00", "plenar.dev.k9"),
       "rejected: its kid \"plenar.dev.k9\" names no built-in key"},
      {"another key", Sign(payload, "2024-05-01T10:00:00", kManifestKid, WebappKeyPath()),
       "rejected: the signature does not hold under the key its kid \"plenar.dev.k1\" names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name is reused, so each case overwrites the last and exactly one manifest is
    // rejected.
    root_.PutManifest("navi.mose", c.container);
    const Outcome outcome = RunPlenar("--check-config 2>/dev/null");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.output.find("  navi.mose: " + c.verdict + "\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("0 would be loaded, 1 rejected\n"), std::string::npos) << outcome.output;
  }
}

TEST_F(PlenarLifecycleTest, SigtermEndsTheDaemonInOrderWithStatusZero) {
  StartDaemon();
  auto client = Connect();
  ASSERT_TRUE(client->IsActionAllowed(kNaviSubscribes));
  EXPECT_EQ(StopDaemon(), 0);
  // After the stop, a read on the client's connection gets no byte, which shows the daemon closed
  // it.
  EXPECT_TRUE(client->Connection().ReadNBytes(1).empty()) << "the connection outlived the daemon";
  const std::string log = daemon_->Log();
  // The log must show start, then the query handler's shutdown, then program exit, in that order.
  const std::size_t starting = Where(log, "info Plenar starting");
  const std::size_t stopping =
      Where(log, "info CapabilityQueryHandler: Shutting down CapabilityQueryHandler");
  const std::size_t exiting = Where(log, "info plenar program exit");
  ASSERT_NE(starting, std::string::npos);
  ASSERT_NE(stopping, std::string::npos);
  ASSERT_NE(exiting, std::string::npos);
  EXPECT_LT(starting, stopping);
  EXPECT_LT(stopping, exiting);
  // Equal first and last positions mean the exit line appears exactly once.
  EXPECT_EQ(log.find("plenar program exit"), log.rfind("plenar program exit"));
}

TEST_F(PlenarLifecycleTest, PrepareShutdownHoldsSavesBackUntilNormalOperation) {
  StartDaemon();
  ASSERT_TRUE(WaitUntilStored());
  // SIGUSR1 requests prepare-shutdown, confirmed as sequence 1.
  daemon_->Signal(SIGUSR1);
  ASSERT_TRUE(daemon_->WaitForLog("confirmed state kPrepSD, sequence 1"));
  // A copy of the stored image, compared after the reload to show that no save ran.
  const std::string stored = root_.ReadFile(kStorageDir + "/manifest-cache");
  ASSERT_FALSE(stored.empty());

  PutApp(NaviThatPublishes(), "2024-06-01T08:00:00");
  auto admin = Connect();
  ASSERT_EQ(admin->Reload(), 1);
  EXPECT_TRUE(admin->IsActionAllowed(kNaviPublishes));
  // The reload is applied in memory, yet the file keeps the copy and only the first save start is
  // logged.
  EXPECT_EQ(root_.ReadFile(kStorageDir + "/manifest-cache"), stored) << "saved during prepare-shutdown";
  EXPECT_EQ(daemon_->LogLines(kSaveStarted).size(), 1u);

  daemon_->Signal(SIGUSR2);
  ASSERT_TRUE(daemon_->WaitForLog("confirmed state kOn, sequence 2"));
  // SIGUSR2 returns to normal operation as sequence 2. The held-back save then runs, and the
  // second save start and the changed image both show it.
  EXPECT_TRUE(daemon_->WaitForLog("Database save was pending, execute"));
  EXPECT_TRUE(daemon_->WaitForLog(kSaveStarted, 2));
  EXPECT_EQ(StopDaemon(), 0);
  EXPECT_NE(root_.ReadFile(kStorageDir + "/manifest-cache"), stored);
}

TEST_F(PlenarLifecycleTest, RestartBringsTheDatabasesBackFromPersistence) {
  RunOnceAndStore();
  ForgetCollectionDirectory();
  RestartDaemon();
  EXPECT_TRUE(daemon_->WaitForLog("Directory '/data/elsewhere' cannot be opened for reading."));
  // Both databases are imported, once each, from storage.
  EXPECT_EQ(daemon_->LogLines("ImportDatabase: database import successful").size(), 2u);
  EXPECT_TRUE(daemon_->LogLines(kNotInSync).empty());
  auto client = Connect();
  EXPECT_TRUE(client->IsActionAllowed(kNaviSubscribes));
  EXPECT_FALSE(client->IsActionAllowed(kNaviPublishes));
  // The imported capability database answers with the same level as before the restart.
  EXPECT_EQ(client->GetSecurityLevel({"", "someip", "radio", 0}), 2);
  EXPECT_EQ(client->GetClientCapabilities({}).entries.size(), 6u);
  NotificationSubscriber subscriber;
  // A non-empty database gives a digest of 32 characters different from the empty-state value.
  const std::string digest = subscriber.NextDigest();
  EXPECT_EQ(digest.size(), 32u);
  EXPECT_NE(digest, kEmptyDigest);
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(PlenarLifecycleTest, DatabasesWhoseSyncMarksDifferAreRebuiltEmpty) {
  RunOnceAndStore();
  // Keep the capability image of this state (with its size record and its digest slot) ...
  const std::vector<std::string> kept = {kStorageDir + "/capability-cache",
                                         kStorageDir + "/capability-cache-size",
                                         kSecureStorageDir + "/slot1"};
  // Snapshots of the capability image, its size record and its digest slot after the first save.
  std::vector<std::string> old;
  for (const std::string& file : kept) old.push_back(root_.ReadFile(file));
  // ... store a newer state ...
  PutApp(NaviThatPublishes(), "2024-06-01T08:00:00");
  // The manifest image of the first save; a different file on disk later means the newer state has
  // been stored.
  const std::string older = root_.ReadFile(kStorageDir + "/manifest-cache");
  RestartDaemon();
  // Waits until the restarted daemon has saved the newer state over the snapshot.
  ASSERT_TRUE(WaitUntil([&] { return root_.ReadFile(kStorageDir + "/manifest-cache") != older; }));
  ASSERT_EQ(StopDaemon(), 0);
  // ... and put the older capability image back behind the daemon's back.
  for (std::size_t i = 0; i < kept.size(); ++i) root_.WriteFile(kept[i], old[i]);

  // With no collection to fall back on, what the daemon serves comes only from the mismatched
  // images.
  ForgetCollectionDirectory();
  RestartDaemon();
  // A newer manifest image next to an older capability image is logged as out of sync exactly
  // once.
  EXPECT_EQ(daemon_->LogLines("warn Plenar: " + kNotInSync).size(), 1u);
  auto client = Connect();
  // Both databases are rebuilt empty: navi is denied and client capabilities give status 1.
  EXPECT_FALSE(client->IsActionAllowed(kNaviSubscribes));
  EXPECT_EQ(client->GetClientCapabilities({}).status, 1);
  NotificationSubscriber subscriber;
  // The subscriber sees the empty-state digest.
  EXPECT_EQ(subscriber.NextDigest(), kEmptyDigest);
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(PlenarLifecycleTest, AlteredManifestImageIsDroppedAndBothDatabasesStartEmpty) {
  RestartWithAlteredImage("manifest-cache");
  // The capability image was fine, but it must not be used without its manifest image.
  EXPECT_EQ(daemon_->LogLines("ImportDatabase: database import successful").size(), 1u);
}

TEST_F(PlenarLifecycleTest, AlteredCapabilityImageIsDroppedAndBothDatabasesStartEmpty) {
  RestartWithAlteredImage("capability-cache");
  // With the capability image altered, no import at all is logged as successful.
  EXPECT_TRUE(daemon_->LogLines("ImportDatabase: database import successful").empty());
}

TEST_F(PlenarLifecycleTest, SigtermWhileSavingLeavesBothDatabasesConsistentOrBothEmpty) {
  // Enough applications for a save to take a while.
  for (int i = 0; i < 150; ++i) {
    // Odd i goes to zone1, even i to zone2. Each app has its own address, a someip service on port
    // 30000+i and an mqtt use: app 7 is app7.zone1.vehicle.example with key mqtt#topic7#r.
    App app{"app" + std::to_string(i),
            i % 2 ? "zone1.vehicle.example" : "zone2.vehicle.example",
            {"fd01::" + std::to_string(i + 1)},
            {{"svc" + std::to_string(i), "someip", 30000 + i, "authentic"}},
            {{"mqtt#topic" + std::to_string(i) + "#r", {"subscribe", "publish"}}}};
    PutApp(app);
  }
  StartDaemon();
  // SIGTERM is sent at three moments: right after the reload answer (empty trigger), when a save
  // begins, and while the capability image is being stored.
  const char* const triggers[] = {"", "Saving database to Persistent Storage",
                                  "Storing file to KVS with identifier capability-cache"};
  int round = 0;
  for (const char* trigger : triggers) {
    SCOPED_TRACE(std::string("SIGTERM at: ") + (*trigger ? trigger : "the reload answer"));
    ++round;
    // A change for the next save to store.
    App navi = NaviThatPublishes();
    // A new key each round, signed with a later time, makes every reload a change that must be
    // saved.
    navi.uses[0].key = "mqtt#position#round" + std::to_string(round);
    PutApp(navi, "2024-06-0" + std::to_string(round) + "T08:00:00");
    // Counts earlier trigger lines, so the wait below looks for this round's line.
    const std::size_t seen = *trigger ? daemon_->LogLines(trigger).size() : 0;
    ASSERT_EQ(Connect()->Reload(), 1);
    // The result is not checked: if the line does not appear within 10 s, the daemon is stopped
    // anyway.
    if (*trigger) daemon_->WaitForLog(trigger, seen + 1, std::chrono::seconds(10));
    ASSERT_EQ(StopDaemon(), 0);

    RestartDaemon();
    EXPECT_TRUE(daemon_->LogLines(kNotInSync).empty());
    EXPECT_TRUE(daemon_->LogLines("Corrupted collection digest").empty());
    const std::size_t imported = daemon_->LogLines("ImportDatabase: database import successful").size();
    // Either both databases were imported or neither; a single import would mean one image was
    // kept without its partner.
    EXPECT_TRUE(imported == 2 || imported == 0) << imported;
    auto client = Connect();
    // App 7 must be allowed after the restart either way, whether from both imports or from
    // loading the collection again.
    EXPECT_TRUE(client->IsActionAllowed({"app7.zone1.vehicle.example", "mqtt", "topic7", "r", "publish"}));
  }
  EXPECT_EQ(StopDaemon(), 0);
}

}  // namespace
}  // namespace plenar_it
