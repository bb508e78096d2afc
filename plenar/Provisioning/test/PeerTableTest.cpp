// The peer table's bounds with a clock of the test's own: records per interface and in all, fetch slots,
// one fetch per peer an interval with the newest digest, and the collection to drop; and who may be a peer.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "PeerAddresses.h"
#include "PeerTable.h"

namespace {

using plenar::PeerFetch;
using plenar::PeerTable;
using Clock = PeerTable::Clock;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

std::string Digest(char c) { return std::string(32, c); }

class PeerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plenar::ProvisioningLimits limits;
    limits.peersPerInterface = 3;
    limits.remoteCollections = 4;
    limits.fetchesPerInterface = 2;
    limits.fetchInterval = milliseconds(1000);
    table_.SetLimits(limits);
  }
  // An announcement of `digest` by `peer` on eth0 `ms` after the start, nothing stored for it.
  PeerTable::Fetch Heard(const std::string& peer, char digest, int ms,
                         const std::string& interfaceName = "eth0", const std::string& stored = "") {
    return table_.Heard(peer, interfaceName, Digest(digest), stored, true, kStart + milliseconds(ms));
  }
  PeerTable::Fetch Finished(const std::string& peer, int ms, const std::string& interfaceName = "eth0",
                            const std::string& stored = "") {
    return table_.Finished(
        {peer, interfaceName, "", std::chrono::system_clock::now(), "stored"},
        [&stored](const std::string&) { return stored; }, kStart + milliseconds(ms));
  }
  std::vector<std::string> Peers() const {
    std::vector<std::string> peers;
    for (const PeerFetch& fetch : table_.LastFetches()) peers.push_back(fetch.peer);
    return peers;
  }

  PeerTable table_;
};

TEST_F(PeerTableTest, NewcomersReplaceTheLeastRecentlyHeardButNeverOneBeingFetched) {
  EXPECT_EQ(Heard("fe80::1", 'a', 0).digest, Digest('a'));  // fetching from here on
  EXPECT_EQ(Heard("fe80::2", 'a', 10).digest, Digest('a'));
  Finished("fe80::2", 20);
  EXPECT_EQ(Heard("fe80::3", 'a', 30).digest, Digest('a'));
  Finished("fe80::3", 40);
  // Three on eth0: the fourth takes the place of fe80::2, heard before fe80::3; fe80::1 is being fetched.
  Heard("fe80::4", 'a', 50);
  EXPECT_EQ(table_.Statistics().peers, 3u);
  EXPECT_EQ(table_.Statistics().peersDropped, 1u);
  Finished("fe80::1", 60);
  Finished("fe80::4", 70);
  EXPECT_EQ(Peers(), (std::vector<std::string>{"fe80::1", "fe80::3", "fe80::4"}));

  // Four in all over both interfaces: a newcomer on eth1 replaces the least recently heard anywhere.
  Heard("fe80::5", 'a', 80, "eth1", Digest('a'));
  EXPECT_EQ(table_.Statistics().peers, 4u);
  Heard("fe80::6", 'a', 90, "eth1", Digest('a'));
  EXPECT_EQ(table_.Statistics().peers, 4u);
  EXPECT_EQ(table_.Statistics().peersDropped, 2u);
  EXPECT_EQ(Peers(), (std::vector<std::string>{"fe80::3", "fe80::4"}));
}

TEST_F(PeerTableTest, FetchesBeyondTheSlotsWaitAndAreTakenUpByTheFetchesThatEnd) {
  EXPECT_FALSE(Heard("fe80::1", 'a', 0).digest.empty());
  EXPECT_FALSE(Heard("fe80::2", 'a', 0).digest.empty());
  EXPECT_TRUE(Heard("fe80::3", 'b', 5).digest.empty());           // both slots of eth0 taken
  EXPECT_FALSE(Heard("fe80::9", 'a', 5, "eth1").digest.empty());  // another interface has its own
  EXPECT_EQ(table_.Statistics().fetchesActive, 3u);

  // The third waits in its record; the next announcement would bring its newest digest there.
  EXPECT_TRUE(Heard("fe80::3", 'c', 8).digest.empty());
  const PeerTable::Fetch next = Finished("fe80::1", 10);
  EXPECT_EQ(next.peer, "fe80::3");
  EXPECT_EQ(next.digest, Digest('c'));
  EXPECT_EQ(next.notBefore, kStart + milliseconds(10));
  EXPECT_EQ(table_.Statistics().fetchesActive, 3u);
  EXPECT_EQ(table_.Statistics().fetchesPeak, 3u);
  EXPECT_EQ(table_.Statistics().fetchesStarted, 4u);
  // Nothing else waits; the cache holding what was announced ends the wait too.
  EXPECT_TRUE(Heard("fe80::2", 'd', 12).digest.empty());
  EXPECT_TRUE(Finished("fe80::2", 20, "eth0", Digest('d')).digest.empty());
  EXPECT_EQ(table_.Statistics().fetchesActive, 2u);
}

TEST_F(PeerTableTest, APeerIsFetchedOnceAnIntervalAndAlwaysForItsNewestDigest) {
  EXPECT_EQ(Heard("fe80::1", 'a', 0).digest, Digest('a'));
  // A stream of new digests while the fetch runs: none starts a fetch.
  for (char c = 'b'; c <= 'f'; ++c) EXPECT_TRUE(Heard("fe80::1", c, 10 * (c - 'a')).digest.empty());
  PeerTable::Fetch next = Finished("fe80::1", 100);
  EXPECT_EQ(next.peer, "fe80::1");
  EXPECT_EQ(next.notBefore, kStart + milliseconds(1000));
  // What comes while the next fetch waits for its interval replaces its digest.
  EXPECT_TRUE(Heard("fe80::1", 'g', 500).digest.empty());
  table_.Latest(next);
  EXPECT_EQ(next.digest, Digest('g'));
  Finished("fe80::1", 1100);
  // Announced after the interval: at once again.
  const PeerTable::Fetch later = Heard("fe80::1", 'h', 2500);
  EXPECT_EQ(later.digest, Digest('h'));
  EXPECT_EQ(later.notBefore, kStart + milliseconds(2500));
  // Up to date: nothing to fetch, nothing waiting.
  Finished("fe80::1", 2600);
  EXPECT_TRUE(Heard("fe80::1", 'h', 2700, "eth0", Digest('h')).digest.empty());
  // Before the own server announced, the digest only waits.
  EXPECT_TRUE(table_.Heard("fe80::5", "eth0", Digest('x'), "", false, kStart).digest.empty());
  EXPECT_EQ(Heard("fe80::5", 'x', 2800).digest, Digest('x'));
}

// Strangers that announce often and hold their fetches long must not push out, nor keep waiting, a peer
// whose collection is stored here.
TEST_F(PeerTableTest, PeersWithAStoredCollectionGoLastAndAreFetchedFirst) {
  plenar::ProvisioningLimits limits = table_.Limits();
  limits.peersPerInterface = 4;
  table_.SetLimits(limits);
  Heard("fe80::a", 'a', 0, "eth0", Digest('a'));  // stored here, heard first
  EXPECT_FALSE(Heard("fe80::1", 'x', 10).digest.empty());
  EXPECT_FALSE(Heard("fe80::2", 'x', 20).digest.empty());
  // Both slots are held; newcomers replace each other, never fe80::a.
  for (int i = 3; i < 9; ++i) Heard("fe80::" + std::to_string(i), 'x', 10 * i);
  EXPECT_EQ(table_.Statistics().peers, 4u);
  EXPECT_EQ(table_.Statistics().peersDropped, 5u);
  // fe80::a announces a change while the strangers wait too: it is fetched first.
  EXPECT_TRUE(Heard("fe80::a", 'b', 100, "eth0", Digest('a')).digest.empty());
  Heard("fe80::9", 'x', 110);
  const PeerTable::Fetch next = Finished("fe80::1", 120);
  EXPECT_EQ(next.peer, "fe80::a");
  EXPECT_EQ(next.digest, Digest('b'));
}

TEST_F(PeerTableTest, CollectionToDropIsTheLeastRecentlyHeardOnceTheBoundIsReached) {
  const std::vector<std::string> three = {"fe80::1", "fe80::2", "fe80::3"};
  EXPECT_EQ(table_.CollectionToDrop(three), "");
  const std::vector<std::string> four = {"fe80::1", "fe80::2", "fe80::3", "fe80::4"};
  Heard("fe80::1", 'a', 0, "eth0", Digest('a'));
  Heard("fe80::2", 'a', 10, "eth0", Digest('a'));
  Heard("fe80::3", 'a', 20, "eth1", Digest('a'));
  // fe80::4 was never heard (kept from an earlier run): it goes first.
  EXPECT_EQ(table_.CollectionToDrop(four), "fe80::4");
  Heard("fe80::4", 'a', 30, "eth1", Digest('a'));
  EXPECT_EQ(table_.CollectionToDrop(four), "fe80::1");
  // One being fetched is about to be renewed, never dropped.
  EXPECT_FALSE(Heard("fe80::1", 'b', 40).digest.empty());
  EXPECT_EQ(table_.CollectionToDrop(four), "fe80::2");
}

TEST(PeerAddresses, TrustListAllowsItsAddressesAndPrefixesOnly) {
  std::vector<std::string> rejected;
  const plenar::TrustList trust({"fe80::a", "fd00::100/120", "fe80::/8x", "not-an-address", "fd01::/129"},
                                rejected);
  EXPECT_EQ(rejected, (std::vector<std::string>{"fe80::/8x", "not-an-address", "fd01::/129"}));
  const struct {
    const char* address;
    bool allowed;
  } cases[] = {
      {"fe80::a", true},    {"fe80:0:0::a", true}, {"fe80::b", false}, {"fd00::1ff", true},
      {"fd00::200", false}, {"fd00::100", true},   {"garbage", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trust.Allows(c.address), c.allowed) << c.address;
  EXPECT_TRUE(plenar::TrustList().Allows("fe80::b"));  // an empty list allows any

  const std::string networkConfig =
      R"([{"network-interface":"eth0","tcp-address":"fe80::1","trusted-peers":["fe80::a","fd00::/64"]},)"
      R"({"network-interface":"eth1","tcp-address":"fd01::1"}])";
  EXPECT_EQ(plenar::TrustList::EntriesFromNetworkConfig(networkConfig, "eth0"),
            (std::vector<std::string>{"fe80::a", "fd00::/64"}));
  EXPECT_TRUE(plenar::TrustList::EntriesFromNetworkConfig(networkConfig, "eth1").empty());
  EXPECT_TRUE(plenar::TrustList::EntriesFromNetworkConfig(networkConfig, "eth2").empty());
}

TEST(PeerAddresses, OwnAreTheInterfacesAddressesAndTheServersAddresses) {
  plenar::LocalAddresses loopback("lo");
  loopback.SetServerAddresses({"fd00::77"});
  EXPECT_TRUE(loopback.IsOwn("::1"));
  EXPECT_TRUE(loopback.IsOwn("0:0::1"));
  EXPECT_TRUE(loopback.IsOwn("fd00::77"));
  EXPECT_FALSE(loopback.IsOwn("fe80::1234"));
  EXPECT_FALSE(loopback.IsOwn("not an address"));
  // ::1 lives on lo, not on an interface that does not exist.
  EXPECT_FALSE(plenar::LocalAddresses("nosuchif0").IsOwn("::1"));
}

}  // namespace
