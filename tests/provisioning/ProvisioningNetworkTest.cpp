// Manifest provisioning between real daemons: each computer is a network namespace joined to the others by
// a bridge, running build/bin/plenar under its own root with a signed configuration. The tests ask the
// daemons over their query sockets, which live in the file system and so are reachable from here.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Manifests.h"
#include "NetworkTest.h"
#include "VehicleNetwork.h"

namespace {

using provisioning_it::Computer;
using provisioning_it::Manifest;
using provisioning_it::Tampered;
using provisioning_it::VehicleNetwork;

class ProvisioningNetworkTest : public provisioning_it::NetworkTest {
 protected:
  // Every fetch a daemon began has ended one way or the other.
  static void ExpectEveryFetchEnded(Computer& computer, const std::string& peer) {
    const auto count = [&](const std::string& text) { return computer.Daemon().LogLines(text).size(); };
    EXPECT_EQ(count("Requesting remote collection from " + peer),
              count("Remote collection received from " + peer) + count("No data received from " + peer))
        << computer.Log();
  }
};

TEST_F(ProvisioningNetworkTest, ManifestOfOneComputerReachesTheOthersAndFollowsItsChanges) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  Computer& c = Add("c");
  const std::string navi = "navi." + a.Domain();
  const std::string radio = "radio." + b.Domain();
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "eu"));
  b.Root().PutManifest("radio.mose", Manifest("radio", b.Domain(), "us"));
  StartAll();

  EXPECT_TRUE(a.MaySubscribe(navi, "eu"));
  for (Computer* other : {&b, &c}) {
    EXPECT_TRUE(other->WaitUntilSubscribe(navi, "eu", true)) << "computer " << other->Id();
  }
  for (Computer* other : {&a, &c}) {
    EXPECT_TRUE(other->WaitUntilSubscribe(radio, "us", true)) << "computer " << other->Id();
  }
  const std::string versionOfA = a.StatusVersion("local");
  ASSERT_EQ(versionOfA.size(), 32u) << a.AdminStatus();
  EXPECT_EQ(a.LoggedCollectionDigest("local"), versionOfA);
  // b's administration socket tells whom it fetched from, what was announced and how the fetch ended.
  std::string status;
  ASSERT_TRUE(b.WaitUntilStored("fe80::a", versionOfA, &status)) << status;
  const std::string heardOfA =
      "{\"peer\":\"fe80::a\",\"interface\":\"eth0\",\"announced\":\"" + versionOfA + "\",\"lastFetch\":\"";
  const std::size_t peer = status.find(heardOfA);
  ASSERT_NE(peer, std::string::npos) << status;
  EXPECT_NE(status.find("\"result\":\"stored\"}", peer), std::string::npos) << status;
  EXPECT_NE(status.find("{\"name\":\"fe80::a\",\"version\":\"" + versionOfA + "\",\"manifests\":1}"),
            std::string::npos)
      << status;
  // And its log names the collection it stored under a's version (written by the daemon's log thread,
  // which may trail the store).
  EXPECT_TRUE(b.Daemon().WaitForLog("Manifest collection updated. Collection: 'fe80::a', digest: '" +
                                    versionOfA + "'"))
      << b.Log();
  EXPECT_EQ(b.LoggedCollectionDigest("fe80::a"), versionOfA);

  // A changed manifest on a, reloaded there, replaces the old one everywhere.
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "asia", "2024-06-01T10:00:00"));
  ASSERT_EQ(a.Reload(), 1);
  for (Computer* other : {&b, &c}) {
    EXPECT_TRUE(other->WaitUntilSubscribe(navi, "asia", true)) << "computer " << other->Id();
    EXPECT_FALSE(other->MaySubscribe(navi, "eu")) << "computer " << other->Id();
  }

  // A manifest removed on a is withdrawn everywhere.
  a.Root().RemoveManifest("navi.mose");
  ASSERT_EQ(a.Reload(), 1);
  for (Computer* other : {&b, &c}) {
    EXPECT_TRUE(other->WaitUntilSubscribe(navi, "asia", false)) << "computer " << other->Id();
  }
  EXPECT_TRUE(c.MaySubscribe(radio, "us"));

  for (Computer* computer : {&a, &b, &c}) {
    EXPECT_EQ(computer->Stop(), 0) << "computer " << computer->Id();
    ExpectEveryFetchEnded(*computer, "fe80::");
  }
}

TEST_F(ProvisioningNetworkTest, RejectedProvisioningSettingsEndTheDaemonWithStatusOne) {
  const struct {
    const char* name;
    std::map<std::string, std::string> overrides;
    std::string warning;
  } cases[] = {
      {"udp port 70000", {{"udp-port", "70000"}}, "ProvisioningHandlerImpl: UDP Port out of range"},
      {"tcp port -1", {{"tcp-port", "-1"}}, "ProvisioningHandlerImpl: TCP Port out of range"},
  };
  const std::string ids[] = {"a", "b"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].name);
    Computer& computer = Add(ids[i], cases[i].overrides);
    EXPECT_FALSE(computer.Start());
    EXPECT_EQ(computer.Daemon().WaitForExit(), 1) << computer.Log();
    const std::string log = computer.Log();
    EXPECT_NE(log.find(cases[i].warning), std::string::npos) << log;
    EXPECT_NE(log.find("plenar startup aborted due to configuration error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting manifest provisioning service"), std::string::npos) << log;
  }
  // Without any interface the daemon runs on without provisioning.
  Computer& alone = Add("c", {{"network-config", "[]"}});
  ASSERT_TRUE(alone.Start()) << alone.Log();
  EXPECT_TRUE(
      alone.Daemon().WaitForLog("No interfaces configured, cannot start manifest provisioning sockets"));
  EXPECT_EQ(alone.Stop(), 0);
}

TEST_F(ProvisioningNetworkTest, TamperedManifestNeverGrantsAnythingWhileTheVersionsAgree) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  const std::string spy = "spy." + a.Domain();
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "eu"));
  // The signature belongs to a manifest granting "gps"; the payload now grants "stolen".
  a.Root().PutManifest("spy.mose",
                       Tampered(Manifest("spy", a.Domain(), "gps"), Manifest("spy", a.Domain(), "stolen")));
  StartAll();

  ASSERT_TRUE(b.WaitUntilSubscribe("navi." + a.Domain(), "eu", true));
  const std::string version = a.StatusVersion("local");
  ASSERT_EQ(version.size(), 32u) << a.AdminStatus();
  EXPECT_EQ(a.LoggedCollectionDigest("local"), version);
  // b answers from the merged collection before its fetch is recorded as stored; the tampered manifest came
  // along in the collection whose version b now holds.
  std::string status;
  EXPECT_TRUE(b.WaitUntilStored("fe80::a", version, &status)) << status;
  EXPECT_TRUE(b.Daemon().WaitForLog("Collection: 'fe80::a', digest: '" + version + "'")) << b.Log();
  EXPECT_EQ(b.LoggedCollectionDigest("fe80::a"), version);
  for (Computer* computer : {&a, &b}) {
    EXPECT_FALSE(computer->MaySubscribe(spy, "stolen")) << "computer " << computer->Id();
    EXPECT_FALSE(computer->MaySubscribe(spy, "gps")) << "computer " << computer->Id();
  }
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

TEST_F(ProvisioningNetworkTest, ReplyAboveTheMaximumCollectionMessageSizeIsRefused) {
  Computer& a = Add("a");
  Computer& b = Add("b", {{"max-collection-message-size", "600"}});
  Computer& c = Add("c");
  for (const char* name : {"navi", "radio", "maps"}) {
    a.Root().PutManifest(std::string(name) + ".mose", Manifest(name, a.Domain(), "eu"));
  }
  StartAll();
  // c, with room enough, shows that a serves its collection.
  ASSERT_TRUE(c.WaitUntilSubscribe("navi." + a.Domain(), "eu", true));
  ASSERT_TRUE(b.Daemon().WaitForLog("Manifest provisioning message max size exceeded.")) << b.Log();
  EXPECT_TRUE(b.Daemon().WaitForLog("Expected message size is different from message size read"));
  EXPECT_FALSE(b.MaySubscribe("navi." + a.Domain(), "eu"));
  EXPECT_EQ(b.LoggedCollectionDigest("fe80::a"), "");
  EXPECT_EQ(b.Stop(), 0);
  ExpectEveryFetchEnded(b, "fe80::a");
}

TEST_F(ProvisioningNetworkTest, InterfaceThatAppearsAfterStartUpIsPickedUp) {
  Computer& a = Add("a");
  Computer& b = Add("b", {}, false);
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "eu"));
  b.Root().PutManifest("radio.mose", Manifest("radio", b.Domain(), "us"));
  StartAll();
  EXPECT_TRUE(b.Daemon().WaitForLog(
      "Network interface 'eth0' not found for: 'plenar.b.vehicle.example-eth0-server'"));
  EXPECT_TRUE(b.Daemon().WaitForLog(
      "Network interface 'eth0' not found for: 'plenar.b.vehicle.example-eth0-client'"));
  EXPECT_FALSE(b.MaySubscribe("navi." + a.Domain(), "eu"));

  ASSERT_TRUE(network_.Connect("b")) << network_.Error();
  EXPECT_TRUE(b.WaitUntilSubscribe("navi." + a.Domain(), "eu", true));
  EXPECT_TRUE(a.WaitUntilSubscribe("radio." + b.Domain(), "us", true));
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

TEST_F(ProvisioningNetworkTest, StoppingAComputerEndsTheFetchesOfTheOthersCleanly) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  // A collection large enough that a fetch takes a moment.
  for (int i = 0; i < 200; ++i) {
    a.Root().PutManifest("app" + std::to_string(i) + ".mose",
                         Manifest("app" + std::to_string(i), a.Domain(), "eu"));
  }
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe("app199." + a.Domain(), "eu", true));

  // a changes and goes away at once, several times: b may be connecting, reading or merging when it goes.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string resource = "round" + std::to_string(round);
    a.Root().PutManifest("app0.mose", Manifest("app0", a.Domain(), resource,
                                               "2024-06-0" + std::to_string(round + 1) + "T10:00:00"));
    ASSERT_EQ(a.Reload(), 1);
    EXPECT_EQ(a.Stop(), 0);
    // b goes on answering, with one state or the other.
    EXPECT_TRUE(b.MaySubscribe("app199." + a.Domain(), "eu"));
    ASSERT_TRUE(a.Start());
    EXPECT_TRUE(b.WaitUntilSubscribe("app0." + a.Domain(), resource, true));
  }
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
  ExpectEveryFetchEnded(b, "fe80::a");
}

// A peer that stops answering (stopped, not gone) right after a change holds no fetch of another computer
// beyond its deadline, the other keeps answering meanwhile, and the change arrives once the peer goes on.
TEST_F(ProvisioningNetworkTest, StoppedPeerHoldsNoFetchAndIsFetchedWhenItGoesOn) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  const std::string navi = "navi." + a.Domain();
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "eu"));
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe(navi, "eu", true));

  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "asia", "2024-06-01T10:00:00"));
  ASSERT_EQ(a.Reload(), 1);
  ASSERT_EQ(kill(a.Daemon().Pid(), SIGSTOP), 0);
  // Whatever b began with a is over well within a fetch's deadline, and b answers all along.
  EXPECT_TRUE(plenar_it::WaitUntil(
      [&] { return provisioning_it::MetricValue(b.Metrics(), "plenar_provisioning_fetches_active") == 0; }));
  EXPECT_NE(b.AdminStatus(), "");
  EXPECT_TRUE(b.MaySubscribe(navi, "eu") || b.MaySubscribe(navi, "asia"));
  ASSERT_EQ(kill(a.Daemon().Pid(), SIGCONT), 0);
  EXPECT_TRUE(b.WaitUntilSubscribe(navi, "asia", true)) << b.Log();
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
  ExpectEveryFetchEnded(b, "fe80::a");
}

// A computer whose databases are rebuilt at start-up (no stored images, or images that fail their digest
// check) holds an empty local collection until its first processing has ended. Its peers must keep its
// manifests across such a restart: only a collection that really is empty withdraws them.
TEST_F(ProvisioningNetworkTest, PeerKeepsTheManifestsOfAComputerRestartingWithRebuiltDatabases) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  // Enough manifests that a's first processing takes a while.
  for (int i = 0; i < 50; ++i) {
    a.Root().PutManifest("app" + std::to_string(i) + ".mose",
                         Manifest("app" + std::to_string(i), a.Domain(), "eu"));
  }
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe("app49." + a.Domain(), "eu", true));

  const std::string images = plenar_it::kStorageDir + "/";
  const struct {
    const char* name;
    std::function<void(plenar_it::DaemonRoot&)> damage;
  } cases[] = {
      {"images deleted",
       [&](plenar_it::DaemonRoot& root) {
         std::filesystem::remove(root.Resolve(images + "manifest-cache"));
         std::filesystem::remove(root.Resolve(images + "capability-cache"));
       }},
      {"manifest image altered",
       [&](plenar_it::DaemonRoot& root) {
         std::string image = root.ReadFile(images + "manifest-cache");
         image[image.size() / 2] ^= 0x01;  // same size: only the digest check can tell
         root.WriteFile(images + "manifest-cache", image);
       }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both images stored: the manifest image is written last and appears whole (a rename).
    ASSERT_TRUE(plenar_it::WaitUntil([&] { return a.Root().Exists(images + "manifest-cache"); })) << a.Log();
    ASSERT_EQ(a.Stop(), 0);
    ASSERT_TRUE(a.Root().Exists(images + "manifest-cache"));
    c.damage(a.Root());
    const std::unique_ptr<plenar_it::NotificationSubscriber> subscriber = b.Subscribe();
    ASSERT_TRUE(subscriber->Connected());
    const std::string before = subscriber->NextDigest();
    ASSERT_TRUE(a.Start());
    // Rebuilt: the whole local collection was taken in anew.
    ASSERT_NE(a.LoggedCollectionDigest("local"), "") << a.Log();

    // A change made on a afterwards reaches b; whatever a announced before it has reached b by then.
    const std::string resource = "round" + std::to_string(++round);
    a.Root().PutManifest("app0.mose", Manifest("app0", a.Domain(), resource,
                                               "2024-06-0" + std::to_string(round) + "T10:00:00"));
    ASSERT_EQ(a.Reload(), 1);
    ASSERT_TRUE(b.WaitUntilSubscribe("app0." + a.Domain(), resource, true));

    // That change is the first b published since a went down, and b never withdrew a's collection.
    const std::string first = subscriber->NextDigest();
    EXPECT_NE(first, before);
    EXPECT_EQ(first, b.Subscribe()->NextDigest());
    EXPECT_TRUE(b.Daemon().LogLines("Collection: 'fe80::a', digest: '" + std::string(32, 'X') + "'").empty());
    EXPECT_TRUE(b.MaySubscribe("app49." + a.Domain(), "eu"));
  }
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
  ExpectEveryFetchEnded(b, "fe80::a");
}

// Computer d is a stranger that announces garbage and serves lies (rogue_peer.py); a and b must take
// nothing from it but the one collection whose digest adds up, and of that only the genuine manifest.
TEST_F(ProvisioningNetworkTest, StrangersGarbageAndLiesChangeNothing) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  ASSERT_TRUE(network_.AddComputer("d")) << network_.Error();
  ASSERT_TRUE(network_.Connect("d")) << network_.Error();
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "eu"));
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe("navi." + a.Domain(), "eu", true));
  const std::string versionOfA = a.LoggedCollectionDigest("local");

  const std::string probe = "probe.d.vehicle.example";
  const std::string manifests = a.Root().Path() + "/rogue-manifests.json";
  std::ofstream(manifests) << "{\"valid\":\"" << Manifest("probe", "d.vehicle.example", "rogue")
                           << "\",\"tampered\":\""
                           << Tampered(Manifest("spy", "d.vehicle.example", "gps"),
                                       Manifest("spy", "d.vehicle.example", "stolen"))
                           << "\"}";
  std::string report;
  const int status = network_.Run("d",
                                  std::string(PROVISIONING_PYTHON) + " " + PROVISIONING_ROGUE_PEER +
                                      " --address fe80::d --group " + provisioning_it::kGroup +
                                      " --udp-port " + std::to_string(provisioning_it::kUdpPort) +
                                      " --tcp-port " + std::to_string(provisioning_it::kTcpPort) +
                                      " --target fe80::a --expect fe80::a fe80::b --manifests " + manifests,
                                  &report);
  ASSERT_EQ(status, 0) << report;

  std::map<std::string, std::string> phases;  // behaviour -> "digest complete=1"
  std::map<std::string, std::string> server;  // case -> "closed=1 reply=..."
  std::string noise;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, name, rest;
    words >> kind >> name;
    std::getline(words, rest);
    if (kind == "PHASE") phases[name] = rest;
    if (kind == "SERVER") server[name] = rest;
    if (kind == "NOISE") noise = name + rest;
  }
  // Datagrams that name no collection started no fetch: the first request named the real announcement.
  ASSERT_FALSE(noise.empty()) << report;
  const std::string noiseDigest = noise.substr(0, 32);
  EXPECT_NE(noise.find(" first=" + noiseDigest + " complete=1"), std::string::npos) << report;
  for (const char* behaviour : {"length-too-long", "closes-mid-reply", "stalls", "wrong-digest",
                                "does-not-add-up", "oversized", "tampered-but-consistent"}) {
    SCOPED_TRACE(behaviour);
    ASSERT_EQ(phases.count(behaviour), 1u) << report;
    EXPECT_NE(phases[behaviour].find("complete=1"), std::string::npos) << report;
  }
  for (Computer* computer : {&a, &b}) {
    SCOPED_TRACE(computer->Id());
    for (const char* message :
         {"Expected message size is different from message size read",
          "Manifest provisioning message max size exceeded.", "does not match the requested one",
          "does not match with the calculated value",
          "Manifest with invalid signature in collection 'fe80::d'"}) {
      EXPECT_TRUE(computer->Daemon().WaitForLog(message)) << message;
    }
    // Only the collection that adds up was stored, under the version the stranger announced.
    const std::string consistent = phases["tampered-but-consistent"].substr(1, 32);
    EXPECT_TRUE(plenar_it::WaitUntil([&] { return computer->StatusVersion("fe80::d") == consistent; }))
        << computer->AdminStatus();
    EXPECT_TRUE(computer->Daemon().WaitForLog(
        "Manifest collection updated. Collection: 'fe80::d', digest: '" + consistent + "'"));
    EXPECT_EQ(computer->Daemon().LogLines("Manifest collection updated. Collection: 'fe80::d'").size(), 1u);
    EXPECT_TRUE(computer->WaitUntilSubscribe(probe, "rogue", true));
    EXPECT_FALSE(computer->MaySubscribe("spy.d.vehicle.example", "stolen"));
    EXPECT_FALSE(computer->MaySubscribe("spy.d.vehicle.example", "gps"));
  }

  // a's server closed every malformed request without a word, and answered a foreign digest with an empty
  // collection carrying its own version (framed: length 34, field 1 of 32 characters).
  for (const char* request : {"length-51", "length-0", "half-a-length", "length-says-20-34-come"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(server[request], " closed=1 reply=-") << report;
  }
  std::string expected = "000000220a20";
  for (char ch : versionOfA) {
    const char* hex = "0123456789abcdef";
    expected += hex[static_cast<unsigned char>(ch) >> 4];
    expected += hex[static_cast<unsigned char>(ch) & 0xF];
  }
  EXPECT_EQ(server["unknown-digest"], " closed=1 reply=" + expected) << report;

  // Nothing of a's own state changed, and a and b still agree.
  EXPECT_TRUE(b.MaySubscribe("navi." + a.Domain(), "eu"));
  EXPECT_EQ(a.LoggedCollectionDigest("local"), versionOfA);
  EXPECT_EQ(b.LoggedCollectionDigest("fe80::a"), versionOfA);
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
  ExpectEveryFetchEnded(a, "fe80::d");
  ExpectEveryFetchEnded(b, "fe80::d");
}

}  // namespace
