// One compromised computer against honest daemons: real daemons in network namespaces, and attacker.py in a
// namespace of its own (or, to speak with a daemon's own address, in that daemon's). No computer may roll
// back, pin or delete what another computer grants, and what one computer can make another keep or do
// (peers, collections, fetches, saves) stays within the configured bounds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Attacker.h"
#include "NetworkTest.h"
#include "PlenarProcess.h"
#include "TempDir.h"
#include "VehicleNetwork.h"

namespace {

using provisioning_it::Attacker;
using provisioning_it::Computer;
using provisioning_it::Manifest;
using provisioning_it::VehicleNetwork;

const std::string kEmpty(32, 'X');
// What a change may take to reach another computer here, with room for a slow (sanitizer) build.
constexpr std::chrono::seconds kPropagation{20};

// The digest the attacker announces for what it serves ("SERVING <address> <digest>").
std::string ServedVersion(const Attacker& attacker) {
  if (!attacker.WaitForLine("SERVING ")) return "";
  const std::string line = attacker.Lines("SERVING ").front();
  return line.substr(line.rfind(' ') + 1);
}

// The number in "<key>=<number>" of the attacker's line starting with `prefix`; -1 when there is none.
double Reported(const Attacker& attacker, const std::string& prefix, const std::string& key) {
  const std::vector<std::string> lines = attacker.Lines(prefix);
  if (lines.empty()) return -1;
  std::istringstream words(lines.back());
  for (std::string word; words >> word;) {
    if (word.compare(0, key.size() + 1, key + "=") == 0) return std::stod(word.substr(key.size() + 1));
  }
  return -1;
}

// Addresses `base`:0, `base`:1, ... (hexadecimal), and the file the attacker reads them from.
std::vector<std::string> Addresses(const std::string& base, int count) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) {
    std::ostringstream address;
    address << base << ':' << std::hex << i;
    addresses.push_back(address.str());
  }
  return addresses;
}

std::string AddressFile(const test_support::TempDir& dir, const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) text += address + "\n";
  return dir.WriteFile("addresses", text);
}

std::size_t RemoteCollections(const std::string& status) {
  const auto collections = provisioning_it::Collections(status);
  return std::count_if(collections.begin(), collections.end(),
                       [](const provisioning_it::CollectionStatus& c) { return c.name != "local"; });
}

bool HoldsCollection(const std::string& status, const std::string& name) {
  for (const auto& collection : provisioning_it::Collections(status)) {
    if (collection.name == name) return true;
  }
  return false;
}

bool HeardOf(const std::string& status, const std::string& peer) {
  for (const auto& heard : provisioning_it::Peers(status)) {
    if (heard.peer == peer) return true;
  }
  return false;
}

class ProvisioningAttackTest : public provisioning_it::NetworkTest {
 protected:
  // `count` manifests app0, app1, ... of `computer`'s domain, app<i> granting r<i>, put into its collection;
  // their texts by name, for the attacker.
  static std::map<std::string, std::string> PutApps(Computer& computer, int count) {
    std::map<std::string, std::string> texts;
    for (int i = 0; i < count; ++i) {
      const std::string name = "app" + std::to_string(i);
      texts[name] = Manifest(name, computer.Domain(), "r" + std::to_string(i));
      computer.Root().PutManifest(name + ".mose", texts[name]);
    }
    return texts;
  }
  static std::string Names(const std::map<std::string, std::string>& texts) {
    std::string names;
    for (const auto& text : texts) names += " " + text.first;
    return names;
  }
};

// The attacker's address ends in the manifest's domain, so its copy looks native in its collection; it
// serves a genuine but older version granting something else.
TEST_F(ProvisioningAttackTest, OlderManifestFromANativeLookingAddressRollsNothingBack) {
  const std::string domain = "ab01";
  const std::string fqn = "nat1." + domain;
  Computer& a = Add("a");
  Computer& b = Add("b");
  AddStranger(domain);
  a.Root().PutManifest("nat1.mose", Manifest("nat1", domain, "v2", "2024-02-01T00:00:00"));
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe(fqn, "v2", true));

  Attacker attacker(network_, domain, 120,
                    "serve --address " + VehicleNetwork::Address(domain) + " --collection old",
                    {{"old", Manifest("nat1", domain, "v1", "2024-01-01T00:00:00")}});
  const std::string version = ServedVersion(attacker);
  ASSERT_EQ(version.size(), 32u) << attacker.Output();
  for (Computer* computer : {&a, &b}) {
    SCOPED_TRACE("computer " + computer->Id());
    // The fetch has ended, whatever became of it: the older copy had its chance.
    std::string status;
    EXPECT_NE(computer->WaitUntilFetched(VehicleNetwork::Address(domain), version, &status), "") << status;
    EXPECT_FALSE(computer->MaySubscribe(fqn, "v1"));
    EXPECT_TRUE(computer->MaySubscribe(fqn, "v2"));
  }

  // What b stored says the same: restarted off the link, only its images answer.
  ASSERT_EQ(b.Stop(), 0);
  ASSERT_TRUE(network_.Isolate("b", true)) << network_.Error();
  ASSERT_TRUE(b.Start());
  EXPECT_FALSE(b.MaySubscribe(fqn, "v1"));
  EXPECT_TRUE(b.MaySubscribe(fqn, "v2"));
  ASSERT_TRUE(network_.Isolate("b", false)) << network_.Error();

  // A computer that comes up now hears both at once, in either order.
  Computer& c = Add("c");
  ASSERT_TRUE(c.Start());
  std::string status;
  EXPECT_NE(c.WaitUntilFetched(a.Address(), a.StatusVersion("local"), &status), "") << status;
  EXPECT_NE(c.WaitUntilFetched(VehicleNetwork::Address(domain), version, &status), "") << status;
  EXPECT_FALSE(c.MaySubscribe(fqn, "v1"));
  EXPECT_TRUE(c.MaySubscribe(fqn, "v2"));
  attacker.Stop();
  for (Computer* computer : {&a, &b, &c}) EXPECT_EQ(computer->Stop(), 0) << "computer " << computer->Id();
}

// An exact copy of a's manifest, served by another address, must not keep b from following a's changes.
TEST_F(ProvisioningAttackTest, CopyServedByAnotherAddressPinsNoVersion) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  AddStranger("c0");
  const std::string pin = "pin." + a.Domain();
  const std::string first = Manifest("pin", a.Domain(), "v1", "2024-03-01T00:00:00");
  a.Root().PutManifest("pin.mose", first);
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe(pin, "v1", true));

  Attacker attacker(network_, "c0", 180, "serve --address fe80::c0 --collection pin", {{"pin", first}});
  const std::string version = ServedVersion(attacker);
  ASSERT_EQ(version.size(), 32u) << attacker.Output();
  std::string status;
  ASSERT_NE(b.WaitUntilFetched("fe80::c0", version, &status), "") << status;

  const struct {
    const char* resource;
    const char* timeStamp;
  } changes[] = {{"v2", "2024-03-02T00:00:00"}, {"v3", "2024-03-03T00:00:00"}};
  std::string previous = "v1";
  for (const auto& change : changes) {
    SCOPED_TRACE(change.resource);
    a.Root().PutManifest("pin.mose", Manifest("pin", a.Domain(), change.resource, change.timeStamp));
    ASSERT_EQ(a.Reload(), 1);
    ASSERT_TRUE(b.WaitUntilSubscribe(pin, change.resource, true, kPropagation)) << b.AdminStatus();
    EXPECT_FALSE(b.MaySubscribe(pin, "v1"));
    EXPECT_FALSE(b.MaySubscribe(pin, previous));
    previous = change.resource;
  }

  // Restarted off the link, only what b stored answers.
  ASSERT_EQ(b.Stop(), 0);
  ASSERT_TRUE(network_.Isolate("b", true)) << network_.Error();
  ASSERT_TRUE(b.Start());
  EXPECT_TRUE(b.MaySubscribe(pin, "v3"));
  EXPECT_FALSE(b.MaySubscribe(pin, "v2"));
  EXPECT_FALSE(b.MaySubscribe(pin, "v1"));
  attacker.Stop();
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

// The attacker (an address that sorts after a's) replays one of a's manifests and then withdraws its
// collection: what a grants must not go with it, not even for a moment.
TEST_F(ProvisioningAttackTest, ReplayedManifestWithdrawnByTheReplayerStaysGranted) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  AddStranger("f0");
  const std::string navi = "navi." + a.Domain();
  const std::string genuine = Manifest("navi", a.Domain(), "eu");
  a.Root().PutManifest("navi.mose", genuine);
  a.Root().PutManifest("radio.mose", Manifest("radio", a.Domain(), "us"));
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe(navi, "eu", true));

  Attacker attacker(network_, "f0", 120, "serve --address fe80::f0 --collection navi", {{"navi", genuine}});
  const std::string version = ServedVersion(attacker);
  ASSERT_EQ(version.size(), 32u) << attacker.Output();
  std::string status;
  ASSERT_EQ(b.WaitUntilFetched("fe80::f0", version, &status), "stored") << status;

  attacker.Tell("withdraw");
  ASSERT_TRUE(attacker.WaitForLine("WITHDRAWN")) << attacker.Output();
  int denied = 0;
  std::string withdrawal;
  plenar_it::WaitUntil([&] {
    if (!b.MaySubscribe(navi, "eu")) ++denied;
    for (const auto& heard : provisioning_it::Peers(b.AdminStatus())) {
      if (heard.peer == "fe80::f0" && heard.announced == kEmpty) withdrawal = heard.result;
    }
    return !withdrawal.empty();
  });
  EXPECT_EQ(withdrawal, "stored") << b.AdminStatus();
  EXPECT_TRUE(b.MaySubscribe(navi, "eu")) << "right after the withdrawal was stored";
  EXPECT_EQ(denied, 0) << "times b denied a's grant while the withdrawal was under way";
  EXPECT_TRUE(b.MaySubscribe("radio." + a.Domain(), "us"));

  // And a's next change still arrives.
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "asia", "2024-06-01T10:00:00"));
  ASSERT_EQ(a.Reload(), 1);
  EXPECT_TRUE(b.WaitUntilSubscribe(navi, "asia", true, kPropagation)) << b.AdminStatus();
  EXPECT_FALSE(b.MaySubscribe(navi, "eu"));
  attacker.Stop();
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

// Announcements carrying b's own address, sent from inside b's namespace: first b's own digest, then
// random ones. b must never fetch from itself, and keep taking its own changes.
TEST_F(ProvisioningAttackTest, AnnouncementsWithTheDaemonsOwnAddressStartNoFetchFromItself) {
  Computer& a = Add("a");
  Computer& b = Add("b");
  // A local manifest of another domain than b's: a copy of it held anywhere else would keep it from
  // changing.
  const std::string tool = "tool.guest.vehicle.example";
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "eu"));
  b.Root().PutManifest("radio.mose", Manifest("radio", b.Domain(), "us"));
  b.Root().PutManifest("tool.mose", Manifest("tool", "guest.vehicle.example", "v1", "2024-04-01T00:00:00"));
  StartAll();
  // b announces and fetches by now.
  ASSERT_TRUE(b.WaitUntilSubscribe("navi." + a.Domain(), "eu", true));
  const std::string own = b.StatusVersion("local");
  ASSERT_EQ(own.size(), 32u) << b.AdminStatus();

  Attacker echo(network_, "b", 4, "self --address fe80::b --digest " + own + " --rate 50");
  EXPECT_EQ(echo.Wait(), 0) << echo.Output();
  ASSERT_FALSE(echo.Lines("END self").empty()) << echo.Output();

  EXPECT_EQ(b.Daemon().LogLines("Requesting remote collection from fe80::b ").size(), 0u);
  const std::string status = b.AdminStatus();
  EXPECT_FALSE(HoldsCollection(status, "fe80::b")) << status;
  EXPECT_FALSE(HeardOf(status, "fe80::b")) << status;

  b.Root().PutManifest("tool.mose", Manifest("tool", "guest.vehicle.example", "v2", "2024-04-02T00:00:00"));
  ASSERT_EQ(b.Reload(), 1);
  EXPECT_TRUE(b.WaitUntilSubscribe(tool, "v2", true, kPropagation)) << b.AdminStatus();
  EXPECT_FALSE(b.MaySubscribe(tool, "v1"));
  const auto ignored = Metric(b, "plenar_provisioning_announcements_ignored_total{reason=\"own-address\"}");
  if (ignored) {
    EXPECT_GE(*ignored, 1);
  }
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

// Hundreds of addresses on the attacker's link, each announcing a digest of its own: half serve collections
// of a's genuine manifests, half an empty collection.
TEST_F(ProvisioningAttackTest, FloodOfPeersStaysWithinThePeerAndCollectionBounds) {
  constexpr std::size_t kMaxPeers = 16;
  constexpr std::size_t kMaxCollections = 16;
  Computer& a = Add("a");
  Computer& b = Add("b", {{"provisioning-max-peers-per-interface", std::to_string(kMaxPeers)},
                          {"provisioning-max-remote-collections", std::to_string(kMaxCollections)}});
  AddStranger("e");
  const std::map<std::string, std::string> apps = PutApps(a, 8);
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe("app7." + a.Domain(), "r7", true));

  const std::vector<std::string> addresses = Addresses("fe80::1", 300);
  ASSERT_TRUE(network_.AddAddresses("e", addresses)) << network_.Error();
  test_support::TempDir files;
  Attacker flood(network_, "e", 12,
                 "flood --addresses " + AddressFile(files, addresses) + " --collection" + Names(apps), apps);
  std::size_t mostCollections = 0;
  std::size_t mostPeers = 0;
  int unanswered = 0;
  int unnamed = 0;
  std::string status;
  plenar_it::WaitUntil(
      [&] {
        status = b.AdminStatus();
        if (status.empty() || !b.MaySubscribe("app0." + a.Domain(), "r0")) ++unanswered;
        for (const auto& collection : provisioning_it::Collections(status))
          unnamed += collection.name.empty();
        mostCollections = std::max(mostCollections, RemoteCollections(status));
        mostPeers = std::max(mostPeers, provisioning_it::Peers(status).size());
        return flood.Finished();
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(flood.Finished());
  const double requests = Reported(flood, "END flood", "fe80::b");
  EXPECT_GE(requests, 1) << "the flood never reached b:\n" << flood.Output();
  std::cout << "flood of " << addresses.size() << " addresses: b held at most " << mostCollections
            << " remote collections and " << mostPeers << " peer records (bounds " << kMaxCollections << ", "
            << kMaxPeers << ")" << std::endl;
  EXPECT_LE(mostCollections, kMaxCollections) << "remote collections b held at once";
  EXPECT_LE(mostPeers, kMaxPeers) << "peers b kept a record of at once";
  EXPECT_EQ(unanswered, 0) << "times b gave no status or denied a's grant during the flood";
  // A status is read at one moment: a collection dropped meanwhile never shows without its name.
  EXPECT_EQ(unnamed, 0) << "collections without a name in b's status during the flood";

  // a is heard again: its next change reaches b, and what it granted before is still granted.
  a.Root().PutManifest("app0.mose", Manifest("app0", a.Domain(), "after", "2024-06-01T10:00:00"));
  ASSERT_EQ(a.Reload(), 1);
  EXPECT_TRUE(b.WaitUntilSubscribe("app0." + a.Domain(), "after", true, std::chrono::seconds(30)))
      << b.AdminStatus();
  for (int i = 1; i < 8; ++i) {
    EXPECT_TRUE(b.MaySubscribe("app" + std::to_string(i) + "." + a.Domain(), "r" + std::to_string(i))) << i;
  }
  status = b.AdminStatus();
  EXPECT_LE(RemoteCollections(status), kMaxCollections);
  EXPECT_LE(provisioning_it::Peers(status).size(), kMaxPeers);
  const auto peers = Metric(b, "plenar_provisioning_peers");
  if (peers) {
    EXPECT_LE(*peers, static_cast<long long>(kMaxPeers));
  }
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

// Peers that accept a fetch and then send one byte every 0.3 s: b holds only a few such fetches at a time,
// ends each by its deadline, and still fetches from an honest peer meanwhile.
TEST_F(ProvisioningAttackTest, SlowPeersHoldFewFetchesAndNoneBeyondItsDeadline) {
  constexpr long long kMaxFetches = 4;
  // A fetch's deadline: the connection wait (2.5 s), 2 s, and the largest reply (4096 bytes) at the least
  // rate (1024 bytes/s).
  constexpr double kDeadlineSeconds = 2.5 + 2 + 4;
  Computer& a = Add("a");
  Computer& b = Add("b", {{"provisioning-max-fetches-per-interface", std::to_string(kMaxFetches)},
                          {"provisioning-min-transfer-rate", "1024"},
                          {"max-collection-message-size", "4096"}});
  AddStranger("d");
  const std::string navi = "navi." + a.Domain();
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "eu"));
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe(navi, "eu", true));

  const std::vector<std::string> addresses = Addresses("fe80::2", 100);
  ASSERT_TRUE(network_.AddAddresses("d", addresses)) << network_.Error();
  test_support::TempDir files;
  Attacker slow(network_, "d", 20,
                "slow --addresses " + AddressFile(files, addresses) + " --claim 4000 --byte-interval 0.3");
  ASSERT_TRUE(slow.WaitForLine("OPEN fe80::b ")) << slow.Output();

  // a changes while the slow peers hold on.
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "asia", "2024-06-01T10:00:00"));
  ASSERT_EQ(a.Reload(), 1);
  long long mostActive = 0;
  const bool taken = plenar_it::WaitUntil(
      [&] {
        mostActive = std::max(
            mostActive,
            provisioning_it::MetricValue(b.Metrics(), "plenar_provisioning_fetches_active").value_or(0));
        return b.MaySubscribe(navi, "asia");
      },
      std::chrono::seconds(14));
  EXPECT_TRUE(taken) << b.AdminStatus();
  EXPECT_FALSE(slow.Finished()) << "b took a's change only after the slow peers had gone";

  slow.Wait();
  const double peak = Reported(slow, "END slow peer=fe80::b ", "peak");
  const double longest = Reported(slow, "END slow peer=fe80::b ", "longest");
  std::cout << "slow peers: " << addresses.size() << " addresses, fetches of b open at once at most " << peak
            << " (bound " << kMaxFetches << "), the longest held " << longest << " s" << std::endl;
  ASSERT_GE(peak, 1) << slow.Output();
  EXPECT_LE(peak, kMaxFetches) << "fetches of b open at once at the slow peers";
  EXPECT_LE(longest, kDeadlineSeconds + 3) << "seconds the longest fetch of b was held";
  EXPECT_LE(mostActive, kMaxFetches);
  const auto active = Metric(b, "plenar_provisioning_fetches_active");
  const auto fetchPeak = Metric(b, "plenar_provisioning_fetches_peak");
  if (fetchPeak) {
    EXPECT_GE(*fetchPeak, 1);
    EXPECT_LE(*fetchPeak, kMaxFetches);
  }
  if (active) {
    EXPECT_LE(*active, kMaxFetches);
  }
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

// One address announcing another collection every 10 ms, and then announcements with a's address: b
// fetches from either at most once per fetch interval and saves at most once per save interval.
TEST_F(ProvisioningAttackTest, DigestStormIsFetchedAndSavedAtMostOncePerInterval) {
  constexpr double kFetchIntervalSeconds = 1;
  constexpr double kSaveIntervalSeconds = 1;
  Computer& a = Add("a");
  Computer& b = Add("b", {{"provisioning-fetch-interval", "1000"}, {"database-save-interval", "1000"}});
  AddStranger("c");
  const std::map<std::string, std::string> apps = PutApps(a, 10);
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe("app9." + a.Domain(), "r9", true));

  const struct {
    const char* name;
    std::string peer;
    std::string command;
    double seconds;
    bool served;  // by the attacker, which counts the requests
  } cases[] = {
      {"from its own address", "fe80::c",
       "storm --address fe80::c --interval 0.01 --collection" + Names(apps), 10, true},
      // Written to the link as whole frames: a's server answers the requests.
      {"with a's address", "fe80::a", "spoof --source fe80::a --interval 0.01", 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string requesting = "Requesting remote collection from " + c.peer + " ";
    const std::size_t loggedBefore = b.Daemon().LogLines(requesting).size();
    const auto fetchesBefore = Metric(b, "plenar_provisioning_fetches_total");
    const auto savesBefore = Metric(b, "plenar_database_saves_total");
    const auto start = std::chrono::steady_clock::now();
    Attacker storm(network_, "c", c.seconds, c.command, apps);
    EXPECT_EQ(storm.Wait(), 0) << storm.Output();
    ASSERT_FALSE(storm.Lines("END ").empty()) << storm.Output();
    // The last fetch the storm started has ended.
    plenar_it::WaitUntil([&] {
      return provisioning_it::MetricValue(b.Metrics(), "plenar_provisioning_fetches_active").value_or(0) == 0;
    });
    const auto fetchesAfter = Metric(b, "plenar_provisioning_fetches_total");
    const auto savesAfter = Metric(b, "plenar_database_saves_total");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double fetchBound = 2 * std::ceil(elapsed / kFetchIntervalSeconds) + 2;
    const double saveBound = 2 * std::ceil(elapsed / kSaveIntervalSeconds) + 2;

    const double logged = static_cast<double>(b.Daemon().LogLines(requesting).size() - loggedBefore);
    if (fetchesBefore && fetchesAfter && savesBefore && savesAfter) {
      std::cout << "digest storm from " << c.peer << ": " << (*fetchesAfter - *fetchesBefore)
                << " fetches and " << (*savesAfter - *savesBefore) << " database saves in " << elapsed << " s"
                << std::endl;
    }
    EXPECT_LE(logged, fetchBound) << "fetches from " << c.peer << " logged in " << elapsed << " s";
    if (c.served) {
      const double served = Reported(storm, "END storm", "fe80::b");
      EXPECT_GE(served, 1) << storm.Output();
      EXPECT_LE(served, fetchBound) << "requests of b the storm received in " << elapsed << " s";
    }
    if (fetchesBefore && fetchesAfter) {
      EXPECT_GE(*fetchesAfter - *fetchesBefore, 1) << "the storm was never heard";
      EXPECT_LE(*fetchesAfter - *fetchesBefore, fetchBound) << "fetches in " << elapsed << " s";
    }
    if (savesBefore && savesAfter) {
      EXPECT_LE(*savesAfter - *savesBefore, saveBound) << "database saves in " << elapsed << " s";
    }
    EXPECT_TRUE(b.MaySubscribe("app0." + a.Domain(), "r0"));
  }
  // The real a is still heard.
  a.Root().PutManifest("app0.mose", Manifest("app0", a.Domain(), "after", "2024-06-01T10:00:00"));
  ASSERT_EQ(a.Reload(), 1);
  EXPECT_TRUE(b.WaitUntilSubscribe("app0." + a.Domain(), "after", true, kPropagation)) << b.AdminStatus();
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

// Saves are spaced by the save interval, which bounds what a storm can cost; an orderly stop must still store
// what came in since the last save, or the restart rolls the computer back to it.
TEST_F(ProvisioningAttackTest, ChangeTakenWithinTheSaveIntervalSurvivesAnOrderlyStop) {
  Computer& a = Add("a");
  Computer& b = Add("b", {{"database-save-interval", "60000"}});
  const std::string navi = "navi." + a.Domain();
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "eu"));
  StartAll();
  ASSERT_TRUE(b.WaitUntilSubscribe(navi, "eu", true));
  a.Root().PutManifest("navi.mose", Manifest("navi", a.Domain(), "asia", "2024-06-01T10:00:00"));
  ASSERT_EQ(a.Reload(), 1);
  ASSERT_TRUE(b.WaitUntilSubscribe(navi, "asia", true, kPropagation));

  ASSERT_EQ(b.Stop(), 0);
  ASSERT_TRUE(network_.Isolate("b", true)) << network_.Error();
  ASSERT_TRUE(b.Start());
  EXPECT_TRUE(b.MaySubscribe(navi, "asia"));
  EXPECT_FALSE(b.MaySubscribe(navi, "eu"));
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

// A daemon with a list of trusted peers fetches from them alone: a stranger's genuine manifest of its own
// domain, which a computer without the list takes, never reaches it.
TEST_F(ProvisioningAttackTest, UntrustedAnnouncerIsNeverFetched) {
  const struct {
    const char* name;
    std::string trusted;
    std::string honest;
    std::string guarded;
    std::string stranger;
  } cases[] = {
      {"an address", R"(["fe80::a"])", "a", "b", "d"},
      {"a prefix", R"(["fe80::a0/124"])", "a5", "b5", "c5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Computer& honest = Add(c.honest);
    Computer& guarded = Add(c.guarded, {{"network-config", R"([{"network-interface":"eth0","tcp-address":")" +
                                                               VehicleNetwork::Address(c.guarded) +
                                                               R"(","trusted-peers":)" + c.trusted + "}]"}});
    AddStranger(c.stranger);
    const std::string navi = "navi." + honest.Domain();
    honest.Root().PutManifest("navi.mose", Manifest("navi", honest.Domain(), "eu"));
    ASSERT_TRUE(honest.Start()) << honest.Log();
    ASSERT_TRUE(guarded.Start()) << guarded.Log();
    ASSERT_TRUE(guarded.WaitUntilSubscribe(navi, "eu", true)) << guarded.AdminStatus();

    const std::string domain = c.stranger + ".vehicle.example";
    const std::string stranger = VehicleNetwork::Address(c.stranger);
    Attacker attacker(network_, c.stranger, 60, "serve --address " + stranger + " --collection probe",
                      {{"probe", Manifest("probe", domain, "rogue")}});
    // The stranger is heard: the computer without a list takes its manifest.
    ASSERT_TRUE(honest.WaitUntilSubscribe("probe." + domain, "rogue", true)) << attacker.Output();
    const std::string request = "REQUEST " + guarded.Address() + " ";
    plenar_it::WaitUntil(
        [&] {
          return !attacker.Lines(request).empty() ||
                 provisioning_it::MetricValue(
                     guarded.Metrics(),
                     "plenar_provisioning_announcements_ignored_total{reason=\"untrusted\"}")
                         .value_or(0) > 0;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(attacker.Lines(request).size(), 0u) << attacker.Output();
    EXPECT_FALSE(guarded.MaySubscribe("probe." + domain, "rogue"));
    const std::string status = guarded.AdminStatus();
    EXPECT_FALSE(HoldsCollection(status, stranger)) << status;
    const auto ignored =
        Metric(guarded, "plenar_provisioning_announcements_ignored_total{reason=\"untrusted\"}");
    if (ignored) {
      EXPECT_GE(*ignored, 1);
    }

    // A trusted peer's changes still arrive.
    honest.Root().PutManifest("navi.mose", Manifest("navi", honest.Domain(), "asia", "2024-06-01T10:00:00"));
    ASSERT_EQ(honest.Reload(), 1);
    EXPECT_TRUE(guarded.WaitUntilSubscribe(navi, "asia", true, kPropagation)) << guarded.AdminStatus();
    attacker.Stop();
    EXPECT_EQ(honest.Stop(), 0);
    EXPECT_EQ(guarded.Stop(), 0);
  }
}

}  // namespace
