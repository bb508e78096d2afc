// The collection store: schema, collection versions, manifest rows and tombstones, domains.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ManifestCacheTestSupport.h"
#include "PlenarConstants.h"

namespace manifest_cache_test {
namespace {

using plenar::EMPTY_COLLECTION_DIGEST;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using ManifestCacheStore = ManifestCacheTest;

// The stored table definitions are compared text for text with sqlite_master, in rowid order, so
// any change of spacing, column order or constraint wording in the schema fails here.
TEST_F(ManifestCacheStore, SchemaIsStoredExactlyAsTheImagesExpect) {
  EXPECT_THAT(
      Rows(*cache_, "SELECT name, sql FROM sqlite_master WHERE type='table' ORDER BY rowid;"),
      ElementsAre(
          "Collections|CREATE TABLE Collections(Name             TEXT       PRIMARY KEY,"
          "Version          TEXT       NOT NULL)",
          "Manifests|CREATE TABLE Manifests(Fqn             TEXT       NOT NULL,Collection      TEXT       "
          "NOT NULL,Content         TEXT       NOT NULL,Digest          TEXT       NOT NULL,TimeStamp       "
          "TEXT       NOT NULL,IsNative        INTEGER    NOT NULL,FOREIGN KEY (Collection) REFERENCES "
          "Collections(Name)UNIQUE(Fqn, Collection) ON CONFLICT IGNORE)",
          "DatabaseSync|CREATE TABLE DatabaseSync( CombinedDigest  TEXT       NOT NULL)"));
  // A fresh database holds exactly one DatabaseSync row, and its CombinedDigest is the empty text.
  EXPECT_THAT(Rows(*cache_, "SELECT CombinedDigest FROM DatabaseSync;"), ElementsAre(""));
  EXPECT_THAT(Rows(*cache_, "PRAGMA user_version;"), ElementsAre("5"));
}

// With no collection at all, the combined digest already equals EMPTY_COLLECTION_DIGEST, while a
// missing collection's digest is "". Callers must tell absent from empty by the empty string, not
// by that constant.
TEST_F(ManifestCacheStore, NewCollectionHasTheEmptyVersionAndTheCombinedDigestIsThatVersion) {
  EXPECT_EQ(cache_->GetCombinedCollectionDigest(), EMPTY_COLLECTION_DIGEST);  // no collection at all
  EXPECT_FALSE(Store().IsCollectionPresent("local"));
  EXPECT_EQ(cache_->GetCollectionDigest("local"), "");

  Store().CreateCollection("local");
  EXPECT_TRUE(Store().IsCollectionPresent("local"));
  EXPECT_EQ(cache_->GetCollectionDigest("local"), EMPTY_COLLECTION_DIGEST);
  EXPECT_EQ(cache_->GetCombinedCollectionDigest(), EMPTY_COLLECTION_DIGEST);
  EXPECT_EQ(cache_->GetLocalCollectionDigest(), EMPTY_COLLECTION_DIGEST);
}

TEST_F(ManifestCacheStore, VersionsAreTheXorOfStoredDigestsAndTheCombinedDigestTheXorOfVersions) {
  const std::string a = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string b = SignedManifest("radio", kLocalDomain, kTs, "tune");
  // The peer collection's manifest uses domain "ab12", the final group of kPeer.
  const std::string c = SignedManifest("seat", "ab12", kTs, "heat");
  ASSERT_TRUE(Store().AddManifestToCollection("navi.car.example", Digest(a), kTs, a, "local", true));
  ASSERT_TRUE(Store().AddManifestToCollection("radio.car.example", Digest(b), kTs, b, "local", true));
  ASSERT_TRUE(Store().AddManifestToCollection("seat.ab12", Digest(c), kTs, c, kPeer, true));

  // The local version is computed from the two stored digests alone. For the peer, the extra
  // digests passed in are folded in with the stored one, so its version also counts digests that
  // have no row.
  const std::string local = Store().UpdateCollectionDigest("local", {}, {});
  EXPECT_EQ(local, CollectionDigest({a, b}));
  const std::string unparsed = Digest("unparsed");
  const std::string rejected = Digest("rejected");
  const std::string remote = Store().UpdateCollectionDigest(kPeer, {unparsed}, {rejected});
  EXPECT_EQ(remote, plenar::CalculateCollectionDigest({Digest(c), unparsed, rejected}, 16));
  EXPECT_EQ(cache_->GetCollectionDigest(kPeer), remote);
  Store().CreateCollection(kOtherPeer);  // at the empty version, which the combination skips

  // Only the local and peer versions go into the combined digest. GetAllRemoteCollectionDigests
  // still lists kOtherPeer at the empty version and leaves out "local".
  EXPECT_EQ(cache_->GetCombinedCollectionDigest(), plenar::CalculateCollectionDigest({local, remote}, 16));
  EXPECT_THAT(cache_->GetAllRemoteCollectionDigests(),
              UnorderedElementsAre(Pair(kPeer, remote), Pair(kOtherPeer, EMPTY_COLLECTION_DIGEST)));
}

TEST_F(ManifestCacheStore, CombinedDigestIsEmptyWhenAVersionIsEmpty) {
  Store().CreateCollection("local");
  // The local version is blanked directly in SQL, and the UPDATE returns no rows. The combined
  // digest then comes back as "" and logs the error instead of combining the other versions.
  ASSERT_THAT(Rows(*cache_, "UPDATE Collections SET Version='' WHERE Name='local';"), ElementsAre());
  Store().CreateCollection(kPeer);
  StartCapture();
  EXPECT_EQ(cache_->GetCombinedCollectionDigest(), "");
  EXPECT_THAT(EndCapture(), HasSubstr("ManifestCache: Empty collection digest in the Collections table"));
}

// Removal leaves the row with empty Content and Digest but keeps the original TimeStamp. Readers
// of content (local text, app lists, containing collections, local manifests) treat it as absent,
// while the timestamp, state and native-collection lookups still find it.
TEST_F(ManifestCacheStore, RemovedManifestBecomesATombstoneThatKeepsItsTimeStamp) {
  const std::string a = SignedManifest("navi", kLocalDomain, kTs, "route");
  ASSERT_TRUE(Store().AddManifestToCollection("navi.car.example", Digest(a), kTs, a, "local", true));
  EXPECT_EQ(Store().GetManifestFromLocalCollection("navi.car.example"), a);
  EXPECT_EQ(Store().GetManifestState("navi.car.example", "local").digest, Digest(a));
  EXPECT_EQ(Store().GetManifestState("navi.car.example", kPeer).timeStamp, "");
  EXPECT_THAT(cache_->GetLocalManifests().size(), 1u);
  EXPECT_EQ(cache_->GetLocalManifests().front().fqn, "navi.car.example");
  EXPECT_EQ(cache_->GetLocalManifests().front().content, a);

  ASSERT_TRUE(Store().RemoveManifestFromCollection("navi.car.example", "local"));
  EXPECT_EQ(Store().GetManifestTimeStampFromCollection("navi.car.example", "local"), kTs);
  EXPECT_EQ(Store().GetManifestDigestFromCollection("navi.car.example", "local"), "");
  const plenar::ManifestState state = Store().GetManifestState("navi.car.example", "local");
  EXPECT_EQ(state.digest, "");
  EXPECT_EQ(state.timeStamp, kTs);
  EXPECT_EQ(Store().GetManifestFromLocalCollection("navi.car.example"), "");
  EXPECT_THAT(Store().GetCollectionApps("local"), ElementsAre());
  EXPECT_THAT(Store().FindCollectionsContainingManifest("navi.car.example"), ElementsAre());
  EXPECT_TRUE(cache_->GetLocalManifests().empty());
  // A native tombstone still names its collection.
  EXPECT_EQ(Store().GetNativeCollectionForManifest("navi.car.example"), "local");
  // Removing what is not there is a success that writes nothing.
  EXPECT_TRUE(Store().RemoveManifestFromCollection("other.car.example", "local"));
  // Only the navi tombstone is left; removing the unknown FQN added no row.
  EXPECT_THAT(Rows(*cache_, "SELECT Fqn, Content, Digest, TimeStamp FROM Manifests;"),
              ElementsAre("navi.car.example|||" + kTs));
}

// A non-native row in a peer collection keeps its full text and appears in the copies and in
// FindCollectionsContainingManifest. It is reported neither as the local manifest nor as a native
// collection.
TEST_F(ManifestCacheStore, RemoteRowsKeepTheirTextOutsideTheLocalCollection) {
  const std::string a = SignedManifest("navi", kLocalDomain, kTs, "route");
  ASSERT_TRUE(Store().AddManifestToCollection("navi.car.example", Digest(a), kTs, a, kPeer, false));
  EXPECT_THAT(Rows(*cache_, "SELECT Collection, Content, Digest, IsNative FROM Manifests;"),
              ElementsAre(kPeer + "|" + a + "|" + Digest(a) + "|0"));
  // GetManifestCopies reports success through `ok`, separately from whether the list is empty.
  bool ok = false;
  const std::vector<plenar::ManifestCopy> copies = Store().GetManifestCopies("navi.car.example", ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].collection, kPeer);
  EXPECT_EQ(copies[0].content, a);
  EXPECT_EQ(copies[0].timeStamp, kTs);
  EXPECT_EQ(Store().GetManifestFromLocalCollection("navi.car.example"), "");
  EXPECT_THAT(Store().FindCollectionsContainingManifest("navi.car.example"), ElementsAre(kPeer));
  EXPECT_EQ(Store().GetNativeCollectionForManifest("navi.car.example"), "");
}

// Because of UNIQUE(Fqn, Collection) ON CONFLICT IGNORE, the second add returns true yet leaves
// d1, c1 and the native flag in place.
TEST_F(ManifestCacheStore, SecondAddKeepsTheFirstRowAndUpdateReplacesIt) {
  ASSERT_TRUE(Store().AddManifestToCollection("navi.car.example", "d1", kTs, "c1", "local", true));
  EXPECT_TRUE(Store().AddManifestToCollection("navi.car.example", "d2", kNewer, "c2", "local", false));
  EXPECT_THAT(Rows(*cache_, "SELECT Digest, TimeStamp, Content, IsNative FROM Manifests;"),
              ElementsAre("d1|" + kTs + "|c1|1"));
  // Only UpdateManifestInCollection overwrites digest, timestamp, content and native flag
  // together.
  EXPECT_TRUE(Store().UpdateManifestInCollection("navi.car.example", "d2", kNewer, "c2", "local", false));
  EXPECT_THAT(Rows(*cache_, "SELECT Digest, TimeStamp, Content, IsNative FROM Manifests;"),
              ElementsAre("d2|" + kNewer + "|c2|0"));
  // Clearing deletes the row outright, unlike removal, which leaves a tombstone.
  EXPECT_TRUE(Store().ClearManifestFromCollection("navi.car.example", "local"));
  EXPECT_THAT(Rows(*cache_, "SELECT * FROM Manifests;"), ElementsAre());
}

TEST_F(ManifestCacheStore, ReadsWithAnInvalidFqnReturnNothing) {
  ASSERT_TRUE(Store().AddManifestToCollection("navi.car.example", "d1", kTs, "c1", "local", true));
  // The FQNs are empty, contain quotes, or contain a space. Every read gives its empty result, so
  // the quoted text cannot widen a lookup to the stored row.
  for (const std::string fqn : {"", "navi.car.example' OR '1'='1", "navi car"}) {
    SCOPED_TRACE(fqn);
    EXPECT_EQ(Store().GetManifestDigestFromCollection(fqn, "local"), "");
    EXPECT_EQ(Store().GetManifestTimeStampFromCollection(fqn, "local"), "");
    EXPECT_EQ(Store().GetManifestFromLocalCollection(fqn), "");
    EXPECT_EQ(Store().GetNativeCollectionForManifest(fqn), "");
    EXPECT_THAT(Store().FindCollectionsContainingManifest(fqn), ElementsAre());
  }
}

// The hostile name is treated only as a value. The collection is created, filled, read back and
// versioned, and the Manifests table survives with its single row.
TEST_F(ManifestCacheStore, CollectionNamesFromTheNetworkAreDataNeverSql) {
  const std::string hostile = "x'); DROP TABLE Manifests; --";
  Store().CreateCollection(hostile);
  ASSERT_TRUE(Store().AddManifestToCollection("navi.car.example", Digest("a"), kTs, "", hostile, false));
  EXPECT_TRUE(Store().IsCollectionPresent(hostile));
  EXPECT_THAT(Store().GetCollectionApps(hostile), ElementsAre("navi.car.example"));
  EXPECT_EQ(Store().GetManifestDigestFromCollection("navi.car.example", hostile), Digest("a"));
  // With one stored digest and no extra digests, the version equals that digest.
  EXPECT_EQ(Store().UpdateCollectionDigest(hostile, {}, {}), Digest("a"));
  EXPECT_THAT(cache_->GetAllRemoteCollectionDigests().count(hostile), 1u);
  EXPECT_THAT(Rows(*cache_, "SELECT COUNT(*) FROM Manifests;"), ElementsAre("1"));
}

TEST_F(ManifestCacheStore, DomainOfACollectionName) {
  const struct {
    std::string collection;
    std::string domain;
  } cases[] = {{"local", kLocalDomain}, {"fd00::ab12", "ab12"}, {"ab12", "ab12"}, {"::1", ""}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collection);
    StartCapture();
    EXPECT_EQ(Store().GetDomainFromCollectionName(c.collection), c.domain);
    const std::string log = EndCapture();
    // Only the cases that yield no domain are expected to log the too-short error.
    if (c.domain.empty()) {
      EXPECT_THAT(log, HasSubstr("ManifestCache: Domain cannot be extracted, collection name is too short: " +
                                 c.collection));
    }
  }
}

TEST_F(ManifestCacheStore, ListOfCollectionsTellsWhetherTheLocalCollectionIsStillEmpty) {
  StartCapture();
  // An empty list returns true and is logged as empty. A list with only a peer returns false
  // because there is no local collection.
  EXPECT_TRUE(cache_->CheckLocalCollectionAndPrintAllCollectionsList());
  EXPECT_THAT(EndCapture(), HasSubstr("ManifestCache: List of Manifest collections is empty."));

  Store().CreateCollection(kPeer);
  EXPECT_FALSE(cache_->CheckLocalCollectionAndPrintAllCollectionsList());  // no local collection

  Store().CreateCollection("local");
  StartCapture();
  // Once "local" exists at the empty version, the check returns true again and prints each
  // collection with its version.
  EXPECT_TRUE(cache_->CheckLocalCollectionAndPrintAllCollectionsList());
  const std::string log = EndCapture();
  EXPECT_THAT(log, HasSubstr("ManifestCache: List of Manifest collections:"));
  EXPECT_THAT(log, HasSubstr("ManifestCache: [" + kPeer + "]: " + EMPTY_COLLECTION_DIGEST));
  // Collections are printed in name order, so the peer address comes before "local".
  EXPECT_LT(log.find("[" + kPeer + "]"), log.find("[local]"));  // name order

  ASSERT_TRUE(Store().AddManifestToCollection("navi.car.example", Digest("a"), kTs, "a", "local", true));
  Store().UpdateCollectionDigest("local", {}, {});
  // After a manifest is stored and the local version is recomputed, the local collection is no
  // longer at the empty version, so the check returns false.
  EXPECT_FALSE(cache_->CheckLocalCollectionAndPrintAllCollectionsList());
}

}  // namespace
}  // namespace manifest_cache_test
