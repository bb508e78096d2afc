// Collection processing: signatures, the freshness and tombstone rules, removed manifests, conflicts between
// collections, remote versions, publication and the sync mark.
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CapabilityCache.h"
#include "ManifestCacheTestSupport.h"
#include "PlenarConstants.h"
#include "UnixStreamClientConnector.h"
#include "UpdateNotifier.h"

namespace manifest_cache_test {
namespace {

using plenar::EMPTY_COLLECTION_DIGEST;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// FQN of the "navi" manifests built with kLocalDomain. The freshness and conflict tests read its
// rows and offers under this name; the other tests spell it out.
const std::string kNavi = "navi.car.example";

// The container `text` with the payload of `other`: the signature no longer matches.
std::string WithPayloadOf(const std::string& text, const std::string& other) {
  // A container is three dot-separated parts. The result keeps text's first part and its dot, puts
  // other's middle part in, and keeps text from its second dot on. For example, "H.P.S" with other
  // "h.q.s" gives "H.q.S".
  const std::size_t first = text.find('.');
  const std::size_t second = text.find('.', first + 1);
  const std::size_t otherFirst = other.find('.');
  const std::size_t otherSecond = other.find('.', otherFirst + 1);
  // The length otherSecond - otherFirst - 1 takes only the characters between other's two dots, so
  // no extra dot enters the result.
  return text.substr(0, first + 1) + other.substr(otherFirst + 1, otherSecond - otherFirst - 1) +
         text.substr(second);
}

using ManifestCacheFreshness = ManifestCacheTest;

// Each case starts from fresh in-memory databases. It stores the `before` texts, may turn the row
// into a tombstone, and then processes one incoming copy while the log is captured. The stored
// digest, the stored time stamp, the one service offered and a log line are all compared
// afterwards.
TEST_F(ManifestCacheFreshness, NewChangedStaleAndRemovedManifests) {
  const std::string current = SignedManifest("navi", kLocalDomain, kTs, "route-t");
  const std::string newer = SignedManifest("navi", kLocalDomain, kNewer, "route-n");
  const std::string older = SignedManifest("navi", kLocalDomain, kOlder, "route-o");
  const std::string sameTime = SignedManifest("navi", kLocalDomain, kTs, "route-s");
  const std::string noTime = SignedManifest("navi", kLocalDomain, "", "route-x");
  const std::string badTime = SignedManifest("navi", kLocalDomain, "garbage", "route-g");
  // The header and signature are newer's, but the payload comes from another newer manifest
  // offering "route-z". The signature therefore does not cover what it wraps.
  const std::string tampered = WithPayloadOf(newer, SignedManifest("navi", kLocalDomain, kNewer, "route-z"));
  // A key identifier that has no verification key, so the check fails before any signature is
  // tried.
  const std::string unknownKid = SignedManifest("navi", kLocalDomain, kNewer, "route-k", "plenar.dev.k9");
  // The kid names the manifest key, but the signature was made with the web application key. A
  // known kid with a signature that does not verify is therefore still rejected.
  const std::string otherKeysKid = SignedManifest("navi", kLocalDomain, kNewer, "route-w", kKid, kWebappKey);
  // The same web application key with its own kid is accepted, as the "web application key" case
  // expects with result 1.
  const std::string webapp = SignedManifest("navi", kLocalDomain, kNewer, "route-w", kWebappKid, kWebappKey);

  // Only prefixes of the log lines. The cases that append more text check a longer part of the
  // same message.
  const std::string stale = "Manifest is not fresh enough. Collection '";
  const std::string invalid = "Manifest with invalid signature in collection '";
  // Cases worth noting: an unreadable time stamp replaces the stored copy, while a missing one is
  // stale. A tombstone keeps its time stamp, so an older copy after removal is still stale. A
  // stale copy in a remote collection stores only its digest: the time stamp and offered service
  // stay those of the current copy.
  const struct {
    const char* name;
    std::string collection;
    std::vector<std::string> before;  // processed first, in the same collection
    bool removeBefore;                // the stored row becomes a tombstone first
    std::string incoming;
    // ProcessManifest's return. In this table, 1 goes with something stored, 0 with a copy
    // ignored, and 2 with a copy rejected by its signature or with a remote stale copy that has no
    // row.
    int result;
    std::string digest;  // stored afterwards
    std::string timeStamp;
    std::string offered;  // service of navi in the capability cache afterwards ("" for none)
    // The substring expected after "ManifestCache: " in the captured log. Empty means only that
    // some ManifestCache line was written.
    std::string log;
  } cases[] = {
      {"new", "local", {}, false, current, 1, Digest(current), kTs, "route-t", ""},
      {"same digest",
       "local",
       {current},
       false,
       current,
       0,
       Digest(current),
       kTs,
       "route-t",
       "Manifest is already present in collection: 'local', FQN: '" + kNavi + "'"},
      {"newer", "local", {current}, false, newer, 1, Digest(newer), kNewer, "route-n", ""},
      {"older",
       "local",
       {current},
       false,
       older,
       0,
       Digest(current),
       kTs,
       "route-t",
       stale + "local', FQN: " + kNavi + ", TimeStamp: " + kOlder + ". TimeStamp in ManifestCache: " + kTs +
           ". Ignoring manifest"},
      {"other text, same time stamp",
       "local",
       {current},
       false,
       sameTime,
       0,
       Digest(current),
       kTs,
       "route-t",
       stale + "local'"},
      {"without time stamp", "local", {current}, false, noTime, 0, Digest(current), kTs, "route-t", stale},
      {"unreadable time stamp",
       "local",
       {current},
       false,
       badTime,
       1,
       Digest(badTime),
       "garbage",
       "route-g",
       ""},
      {"back after removal, same time stamp",
       "local",
       {current},
       true,
       current,
       1,
       Digest(current),
       kTs,
       "route-t",
       ""},
      {"back after removal, older", "local", {current}, true, older, 0, "", kTs, "", stale},
      {"tampered",
       "local",
       {current},
       false,
       tampered,
       2,
       Digest(current),
       kTs,
       "route-t",
       invalid + "local', FQN: " + kNavi},
      {"unknown key identifier",
       "local",
       {current},
       false,
       unknownKid,
       2,
       Digest(current),
       kTs,
       "route-t",
       invalid + "local'"},
      {"kid of another key",
       "local",
       {current},
       false,
       otherKeysKid,
       2,
       Digest(current),
       kTs,
       "route-t",
       invalid},
      {"web application key", "local", {current}, false, webapp, 1, Digest(webapp), kNewer, "route-w", ""},
      {"remote new", kPeer, {}, false, current, 1, Digest(current), kTs, "route-t", ""},
      {"remote older keeps only the digest",
       kPeer,
       {current},
       false,
       older,
       1,
       Digest(older),
       kTs,
       "route-t",
       "Saving digest for integrity and ignoring manifest content."},
      {"remote same time stamp keeps only the digest",
       kPeer,
       {current},
       false,
       sameTime,
       1,
       Digest(sameTime),
       kTs,
       "route-t",
       stale + kPeer},
      {"remote without time stamp and without row", kPeer, {}, false, noTime, 2, "", "", "", stale},
      {"remote tampered",
       kPeer,
       {current},
       false,
       tampered,
       2,
       Digest(current),
       kTs,
       "route-t",
       invalid + kPeer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both databases are made again for every case, so no row or offer from an earlier case can
    // decide a later one.
    ASSERT_TRUE(capabilities_->InitializeInMemoryDb());
    ASSERT_TRUE(cache_->InitializeInMemoryDb());
    // Each earlier copy must be stored (1); otherwise the case would not start from the state its
    // name describes.
    for (const std::string& text : c.before) ASSERT_EQ(cache_->ProcessManifest(c.collection, Info(text)), 1);
    if (c.removeBefore) {
      // The application's capabilities are deleted first, so only the incoming copy can make any
      // service offered again.
      ASSERT_TRUE(capabilities_->DeleteApplicationData(kNavi));
      // The removed row stays behind with an empty digest and its time stamp, as the removal test
      // below shows. The "back after removal" cases compare against that time stamp.
      ASSERT_TRUE(Store().RemoveManifestFromCollection(kNavi, c.collection));
    }
    StartCapture();
    // The log is captured only around this call, so `before` and the removal add nothing to what
    // is matched.
    EXPECT_EQ(cache_->ProcessManifest(c.collection, Info(c.incoming)), c.result);
    const std::string log = EndCapture();
    capabilities_->RefreshDecisionIndex();  // one manifest alone is published by nobody
    EXPECT_EQ(Store().GetManifestDigestFromCollection(kNavi, c.collection), c.digest);
    EXPECT_EQ(Store().GetManifestTimeStampFromCollection(kNavi, c.collection), c.timeStamp);
    // Every service any case can grant is checked, so a case fails both when the expected service
    // is missing and when another one is offered. "" expects none.
    for (const std::string service : {"route-t", "route-n", "route-o", "route-s", "route-g", "route-w"}) {
      EXPECT_EQ(Offers(kNavi, service), service == c.offered) << service;
    }
    EXPECT_THAT(log, HasSubstr("ManifestCache: " + c.log));
  }
}

// Two copies of one application in a single collection must end as one row holding the newer copy,
// whatever the order.
TEST_F(ManifestCacheFreshness, DuplicateManifestsInOneCollectionLeaveTheNewestOnce) {
  const std::string current = SignedManifest("navi", kLocalDomain, kTs, "route-t");
  const std::string newer = SignedManifest("navi", kLocalDomain, kNewer, "route-n");
  const std::vector<std::vector<std::string>> orders = {{current, newer}, {newer, current}, {newer, newer}};
  for (const auto& order : orders) {
    // The label follows from the order: current first is "older first", current last is "newer
    // first", and anything else is newer given twice.
    SCOPED_TRACE(order.front() == current  ? "older first"
                 : order.back() == current ? "newer first"
                                           : "twice");
    // No save may run while the databases are replaced.
    ASSERT_TRUE(WaitForSavesToEnd());
    ASSERT_TRUE(capabilities_->InitializeInMemoryDb());
    ASSERT_TRUE(cache_->InitializeInMemoryDb());
    cache_->HandleLocalManifestCollection(order);
    // Exactly one row: the older copy neither adds a second row nor replaces the newer one.
    EXPECT_THAT(Rows(*cache_, "SELECT Fqn, Digest FROM Manifests;"),
                ElementsAre(kNavi + "|" + Digest(newer)));
    // With one manifest, the collection digest equals that manifest's digest, as in the other
    // one-manifest checks here.
    EXPECT_EQ(cache_->GetLocalCollectionDigest(), Digest(newer));
    EXPECT_TRUE(Offers(kNavi, "route-n"));
    EXPECT_FALSE(Offers(kNavi, "route-t"));
    // The file named in listings is the newer copy's, whichever came last ("#n": the n-th text given).
    const auto listing = cache_->ListManifests();
    ASSERT_EQ(listing.size(), 1u);
    // With newer given twice, either source could be named, so only the mixed orders are checked.
    // Newer first gives "#1" and newer second gives "#2".
    if (order.front() != order.back()) {
      EXPECT_EQ(listing[0].source, order.front() == newer ? "#1" : "#2");
    }
  }
}

using ManifestCacheLocalCollection = ManifestCacheTest;

TEST_F(ManifestCacheLocalCollection, ProcessingPublishesMarksAndSavesBothDatabases) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string radio = SignedManifest("radio", kLocalDomain, kTs, "tune");
  // Whoever hears of the change first already gets the new answers from the decision index.
  bool answeredByIndex = false;
  // Runs when the update is announced. It records whether the decision index already exists and
  // already offers radio's service at that moment.
  notifier_->onUpdate = [this, &answeredByIndex] {
    answeredByIndex = realCapabilities_->HasDecisionIndex() && Offers("radio.car.example", "tune");
  };
  cache_->HandleLocalManifestCollection({navi, radio});
  EXPECT_TRUE(answeredByIndex);

  // The local version is the collection digest over both manifest texts.
  const std::string version = CollectionDigest({navi, radio});
  EXPECT_EQ(cache_->GetLocalCollectionDigest(), version);
  EXPECT_EQ(cache_->GetCollectionDigest("local"), version);
  const std::string combined = cache_->GetCombinedCollectionDigest();
  // The combined digest is computed over the list of collection versions; here that list holds
  // only the local one.
  EXPECT_EQ(combined, plenar::CalculateCollectionDigest({version}, 16));
  // Exactly one update and one notification, both with the combined digest, for the one collection
  // processed.
  EXPECT_THAT(notifier_->Updates(), ElementsAre(combined));
  EXPECT_THAT(notifier_->Notified(), ElementsAre(combined));
  // The sync mark in the manifest cache database holds the combined digest that was published.
  EXPECT_THAT(Rows(*cache_, "SELECT CombinedDigest FROM DatabaseSync;"), ElementsAre(combined));
  EXPECT_TRUE(Offers("navi.car.example", "route"));
  EXPECT_TRUE(Offers("radio.car.example", "tune"));

  // Both saves go to storage off the calling thread, so the test waits for two records before
  // reading them.
  ASSERT_TRUE(storage_->WaitForRecords(2));
  ASSERT_TRUE(WaitForSavesToEnd());
  const auto records = storage_->Records();
  ASSERT_EQ(records.size(), 2u);
  // The capability cache's image is recorded before the manifest cache's. The indexes below depend
  // on that order.
  EXPECT_EQ(records[0].key, "capability-cache");
  EXPECT_EQ(records[1].key, "manifest-cache");
  EXPECT_EQ(records[0].result, plenar::STORAGE_SUCCESS);
  EXPECT_EQ(records[1].result, plenar::STORAGE_SUCCESS);
  // Both saved images carry the same sync mark, so after a restart both databases name the same
  // combined digest.
  EXPECT_THAT(ImageRows(records[0].image, "SELECT CombinedDigest FROM DatabaseSync;"), ElementsAre(combined));
  EXPECT_THAT(ImageRows(records[1].image, "SELECT CombinedDigest FROM DatabaseSync;"), ElementsAre(combined));
  EXPECT_THAT(ImageRows(records[1].image, "SELECT Name, Version FROM Collections;"),
              ElementsAre("local|" + version));
  // The capability image holds both applications, sorted by the query.
  EXPECT_THAT(ImageRows(records[0].image, "SELECT Fqn FROM Applications ORDER BY Fqn;"),
              ElementsAre("navi.car.example", "radio.car.example"));
}

TEST_F(ManifestCacheLocalCollection, QuestionsGetThePolicyBeforeTheChangeUntilItIsPublished) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string radio = SignedManifest("radio", kLocalDomain, kTs, "tune");
  const std::string naviNewer = SignedManifest("navi", kLocalDomain, kNewer, "route-2");
  const std::string radioNewer = SignedManifest("radio", kLocalDomain, kNewer, "tune-2");
  cache_->HandleLocalManifestCollection({navi, radio});
  ASSERT_TRUE(WaitForSavesToEnd());

  // Whoever hears of the new digest gets all of the new policy and none of the old.
  std::vector<bool> heard;
  // Records, at the moment of the update, which of the old and new services are offered. Order:
  // navi old, navi new, radio old, radio new.
  notifier_->onUpdate = [&] {
    heard = {Offers("navi.car.example", "route"), Offers("navi.car.example", "route-2"),
             Offers("radio.car.example", "tune"), Offers("radio.car.example", "tune-2")};
  };
  // Radio's capabilities are held back at the insert gate, so processing stops between navi's
  // stored manifest and radio's.
  capabilities_->Hold("radio.car.example");
  // Processing runs on its own thread because it blocks at the gate; the test thread inspects the
  // half-way state meanwhile.
  std::thread processing([&] { cache_->HandleLocalManifestCollection({naviNewer, radioNewer}); });
  // Reaching the gate shows that navi's manifest has been handled; the digest check below confirms
  // it is stored.
  ASSERT_TRUE(capabilities_->insertGate.WaitUntilReached());
  // Half-way: navi's new manifest is stored, radio's is not yet; the questions still get the old policy.
  EXPECT_EQ(Store().GetManifestDigestFromCollection("navi.car.example", "local"), Digest(naviNewer));
  EXPECT_TRUE(Offers("navi.car.example", "route"));
  EXPECT_FALSE(Offers("navi.car.example", "route-2"));
  EXPECT_TRUE(Offers("radio.car.example", "tune"));
  EXPECT_FALSE(Offers("radio.car.example", "tune-2"));
  // Nothing has been announced yet, so the callback has not run.
  EXPECT_TRUE(heard.empty());

  // Lets radio's insert go on. Join waits for the whole processing, including its publication.
  capabilities_->insertGate.Open();
  processing.join();
  // At the moment of the update, both new services are offered and neither old one is: the change
  // becomes visible all at once.
  EXPECT_EQ(heard, (std::vector<bool>{false, true, false, true}));
  EXPECT_FALSE(Offers("navi.car.example", "route"));
  EXPECT_TRUE(Offers("radio.car.example", "tune-2"));
}

// Processing an unchanged collection must not write storage, announce an update or notify again.
TEST_F(ManifestCacheLocalCollection, SameCollectionAgainChangesNothingAndSavesNothing) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  cache_->HandleLocalManifestCollection({navi});
  // The first processing's two records must exist before the count below is compared with 2.
  ASSERT_TRUE(storage_->WaitForRecords(2));
  ASSERT_TRUE(WaitForSavesToEnd());

  StartCapture();
  cache_->HandleLocalManifestCollection({navi});
  const std::string log = EndCapture();
  EXPECT_THAT(log, HasSubstr("ManifestCache: No modifications to manifest collection: 'local', digest: '" +
                             Digest(navi) + "'"));
  ASSERT_TRUE(WaitForSavesToEnd());
  // Still the two records of the first processing: no save ran for the unchanged collection.
  EXPECT_EQ(storage_->RecordCount(), 2u);
  EXPECT_EQ(notifier_->Updates().size(), 1u);
  EXPECT_EQ(notifier_->Notified().size(), 1u);
}

// A manifest missing from a later collection loses its offers and leaves a tombstone row, and may
// come back with the same copy.
TEST_F(ManifestCacheLocalCollection, RemovedManifestLosesItsCapabilitiesAndMayComeBack) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string radio = SignedManifest("radio", kLocalDomain, kTs, "tune");
  cache_->HandleLocalManifestCollection({navi, radio});
  // Radio is left out, so it counts as removed from the local collection.
  cache_->HandleLocalManifestCollection({navi});

  EXPECT_FALSE(Offers("radio.car.example", "tune"));
  EXPECT_TRUE(Offers("navi.car.example", "route"));
  // The version now covers only navi, so it equals navi's own digest.
  EXPECT_EQ(cache_->GetLocalCollectionDigest(), Digest(navi));
  // The tombstone has an empty digest but keeps its time stamp, which decides the freshness of any
  // later copy.
  EXPECT_THAT(Rows(*cache_, "SELECT Fqn, Digest, TimeStamp FROM Manifests WHERE Fqn='radio.car.example';"),
              ElementsAre("radio.car.example||" + kTs));

  // The same copy, with the same time stamp as the tombstone, is stored again.
  cache_->HandleLocalManifestCollection({navi, radio});
  EXPECT_TRUE(Offers("radio.car.example", "tune"));
  EXPECT_EQ(cache_->GetLocalCollectionDigest(), CollectionDigest({navi, radio}));

  // An empty collection removes every manifest.
  cache_->HandleLocalManifestCollection({});
  EXPECT_FALSE(Offers("navi.car.example", "route"));
  EXPECT_FALSE(Offers("radio.car.example", "tune"));
  EXPECT_EQ(cache_->GetLocalCollectionDigest(), EMPTY_COLLECTION_DIGEST);  // every manifest removed
  EXPECT_TRUE(cache_->GetLocalManifests().empty());
}

TEST_F(ManifestCacheLocalCollection, InvalidManifestIsLeftOutAndItsOlderCopyRemoved) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string radio = SignedManifest("radio", kLocalDomain, kTs, "tune");
  const std::string radioUnknownKid = SignedManifest("radio", kLocalDomain, kNewer, "tune2", "plenar.dev.k9");
  // Signed with the manifest key under its own kid, so the signature holds, but the payload has no
  // Name to build an FQN from.
  const std::string noName =
      mose_signer::SignPayload(R"({"DomainName":"car.example"})", kManifestKey, kKid, kTs);
  // Radio's valid copy is stored first, so the test shows that it is removed when only an invalid
  // copy of radio comes later.
  cache_->HandleLocalManifestCollection({navi, radio});

  StartCapture();
  // The second text fails its signature check and the third has no FQN. Only navi remains valid,
  // so radio's stored copy counts as removed.
  cache_->HandleLocalManifestCollection({navi, radioUnknownKid, noName});
  const std::string log = EndCapture();
  EXPECT_THAT(log,
              HasSubstr("ManifestCache: Valid FQN cannot be extracted from manifest in local collection. "
                        "Skipping this manifest."));
  // The file is named; what its unchecked payload says is not read.
  EXPECT_THAT(log, HasSubstr("ManifestCache: No verification key for the key identifier 'plenar.dev.k9'\n"));
  // "#2" is the second text of the list, the copy with the unknown kid. The file is named by its
  // position because its payload is not read.
  EXPECT_THAT(log,
              HasSubstr("ManifestCache: Manifest with invalid signature in collection 'local', file: #2\n"));
  // Radio's name is in the unchecked payload only, so it must not appear anywhere in the log.
  EXPECT_THAT(log, Not(HasSubstr("radio.car.example")));
  EXPECT_FALSE(Offers("radio.car.example", "tune"));
  EXPECT_FALSE(Offers("radio.car.example", "tune2"));
  // Only navi is counted, so the local version is navi's own digest.
  EXPECT_EQ(cache_->GetLocalCollectionDigest(), Digest(navi));  // invalid local manifests do not count
}

// A capability cache whose database can be broken from outside, as a full or damaged one would be.
class BreakableCapabilityCache : public plenar::CapabilityCache {
 public:
  using CapabilityCache::CapabilityCache;
  // Runs any SQL on the capability cache's database. The test uses it to add and remove a failing
  // trigger.
  bool Execute(const std::string& sql) const {
    return sqlite_utils::ExecuteSqlStatement(GetDatabase(), sql, nullptr, nullptr);
  }
  // FQNs of the Applications table, sorted, so that rows left by a failed manifest would show up.
  std::vector<std::string> Applications() const {
    std::vector<std::string> fqns;
    sqlite_utils::GetSqlRowStrings(GetDatabase(), "SELECT Fqn FROM Applications ORDER BY Fqn;", fqns);
    return fqns;
  }
};

TEST_F(ManifestCacheLocalCollection, DatabaseFailureInAManifestLeavesNoneOfItsRows) {
  // The real cache, without the gates of the other tests: its writes are one step each.
  auto capabilities = std::make_shared<BreakableCapabilityCache>(storage_);
  ASSERT_TRUE(capabilities->InitializeInMemoryDb());
  auto cache =
      std::make_shared<plenar::ManifestCache>(capabilities, configurator_, storage_, notifier_, threads_);
  ASSERT_TRUE(cache->InitializeInMemoryDb());
  // Asks the capability cache directly, with protocol "someip" and 0 as the last field, for one
  // service of one application.
  const auto offers = [&](const std::string& fqn, const std::string& service) {
    return capabilities->IsServiceOfferingAllowed({fqn, "someip", service, 0});
  };
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string radio = SignedManifest("radio", kLocalDomain, kTs, "tune");
  const std::string naviNewer = SignedManifest("navi", kLocalDomain, kNewer, "route2");
  const std::string seat = SignedManifest("seat", kLocalDomain, kTs, "heat");
  cache->HandleLocalManifestCollection({navi, radio});
  ASSERT_TRUE(offers("navi.car.example", "route"));

  // Every manifest has a client capability, whose row is written last.
  ASSERT_TRUE(
      capabilities->Execute("CREATE TRIGGER broken BEFORE INSERT ON ClientCapabilities BEGIN SELECT "
                            "RAISE(ABORT, 'disk full'); END;"));
  StartCapture();
  // navi changed, radio is unchanged and seat is new. Only navi and seat write capabilities, so
  // only those two fail.
  cache->HandleLocalManifestCollection({naviNewer, radio, seat});
  const std::string log = EndCapture();
  for (const std::string fqn : {"navi.car.example", "seat.car.example"}) {
    EXPECT_THAT(log, HasSubstr("ManifestCache: Storing the capabilities of " + fqn +
                               " from collection 'local' failed; its previous state is kept"));
  }
  // Seat's application row is gone again and navi has no second row: a failed manifest leaves none
  // of its rows.
  EXPECT_THAT(capabilities->Applications(), ElementsAre("navi.car.example", "radio.car.example"));
  EXPECT_TRUE(offers("navi.car.example", "route"));
  EXPECT_FALSE(offers("navi.car.example", "route2"));
  EXPECT_FALSE(offers("seat.car.example", "heat"));
  // Navi's stored manifest stays the older copy, and seat has no manifest row at all.
  EXPECT_EQ(cache->Collections().GetManifestDigestFromCollection("navi.car.example", "local"), Digest(navi));
  EXPECT_EQ(cache->Collections().GetManifestDigestFromCollection("seat.car.example", "local"), "");
  // The version stays that of the last collection stored in full, so the same collection can be
  // offered again as a change.
  EXPECT_EQ(cache->GetLocalCollectionDigest(), CollectionDigest({navi, radio}));

  // Once the database works again, the same collection is stored in full.
  ASSERT_TRUE(capabilities->Execute("DROP TRIGGER broken;"));
  // Same collection as before. Because the failed manifests were not recorded, it still counts as
  // a change and is stored in full.
  cache->HandleLocalManifestCollection({naviNewer, radio, seat});
  EXPECT_TRUE(offers("navi.car.example", "route2"));
  EXPECT_FALSE(offers("navi.car.example", "route"));
  EXPECT_TRUE(offers("seat.car.example", "heat"));
  EXPECT_EQ(cache->GetLocalCollectionDigest(), CollectionDigest({naviNewer, radio, seat}));
  // Waits until the saves of this test's own cache have ended before the test returns.
  ASSERT_TRUE(WaitForSavesToEnd());
}

using ManifestCacheRemoteCollection = ManifestCacheTest;

// An announced version that does not match the received manifests drops the whole collection
// before anything is stored or published.
TEST_F(ManifestCacheRemoteCollection, CollectionWhoseDigestsDoNotAddUpIsDropped) {
  const std::string seat = SignedManifest("seat", "ab12", kTs, "heat");
  const std::string wrong = Digest("something else");
  StartCapture();
  cache_->HandleRemoteManifestCollection(kPeer, wrong, AsReceived({seat}));
  // The calculated value is seat's digest alone, since seat is the only manifest received.
  EXPECT_THAT(EndCapture(), HasSubstr("ManifestCache: Received version digest '" + wrong +
                                      "' does not match with the calculated value, which is " + Digest(seat) +
                                      ". Received collection is dropped.'"));
  EXPECT_FALSE(Store().IsCollectionPresent(kPeer));
  EXPECT_FALSE(Offers("seat.ab12", "heat"));
  EXPECT_THAT(notifier_->Updates(), IsEmpty());
}

// The four texts are: one valid; one signed but without a name; one with an unknown kid; and one
// without a time stamp and without a stored row. Only the first is stored, yet all four count
// toward the version.
TEST_F(ManifestCacheRemoteCollection, VersionEqualsTheAnnouncedOneAlsoWithManifestsThatAreNotStored) {
  const std::string seat = SignedManifest("seat", "ab12", kTs, "heat");
  const std::string noName = mose_signer::SignPayload(R"({"DomainName":"ab12"})", kManifestKey, kKid, kTs);
  const std::string unknownKid = SignedManifest("door", "ab12", kTs, "lock", "plenar.dev.k9");
  const std::string noTime = SignedManifest("mirror", "ab12", "", "fold");
  const std::vector<std::string> texts = {seat, noName, unknownKid, noTime};

  StartCapture();
  HandleRemote(kPeer, texts);
  const std::string log = EndCapture();
  // The announced digest is logged with the collection's name before any manifest is handled.
  EXPECT_THAT(log, HasSubstr("ManifestCache: Handling remote manifest collection '" + kPeer +
                             "', received digest: " + CollectionDigest(texts)));
  // A manifest whose signature holds but that yields no FQN keeps its digest, so the remote
  // version can still be compared.
  EXPECT_THAT(log, HasSubstr("ManifestCache: FQN cannot be extracted from manifest in remote collection " +
                             kPeer + " Digest '" + Digest(noName) + "' is saved for integrity."));
  EXPECT_THAT(log,
              HasSubstr("ManifestCache: Manifest with invalid signature in collection '" + kPeer + "'\n"));
  // The unknown-kid copy's payload is never read, so its FQN does not reach the log.
  EXPECT_THAT(log, Not(HasSubstr("door.ab12")));
  // The version is the announced one over all four texts, not only over the stored manifest.
  EXPECT_EQ(cache_->GetCollectionDigest(kPeer), CollectionDigest(texts));
  EXPECT_THAT(Store().GetCollectionApps(kPeer), ElementsAre("seat.ab12"));
  EXPECT_TRUE(Offers("seat.ab12", "heat"));
  EXPECT_FALSE(Offers("door.ab12", "lock"));
  EXPECT_FALSE(Offers("mirror.ab12", "fold"));
  // Remote manifests do not count toward the local collection.
  EXPECT_EQ(cache_->GetLocalCollectionDigest(), EMPTY_COLLECTION_DIGEST);

  // Processed again, the rejected manifests still count and the version stays.
  HandleRemote(kPeer, texts);
  EXPECT_EQ(cache_->GetCollectionDigest(kPeer), CollectionDigest(texts));
  EXPECT_THAT(Store().GetCollectionApps(kPeer), ElementsAre("seat.ab12"));
}

TEST_F(ManifestCacheRemoteCollection, ManifestsWhoseSignatureFailsAreRejectedUnread) {
  const std::string seat = SignedManifest("seat", "ab12", kTs, "heat");
  const std::string door = SignedManifest("door", "ab12", kTs, "lock");
  // A payload that asks for an open server capability on port 1. It is only ever wrapped in a
  // signature that does not cover it.
  const std::string intruder =
      R"({"Name":"intruder","DomainName":"ab12","IPv6":["fd00::66"],"ServerCapabilities":[)"
      R"({"Name":"open","Protocol":"someip","Port":1,"Security":"none"}],)";
  // door's header and signature around another payload.
  const std::size_t firstDot = door.find('.');
  const std::size_t secondDot = door.find('.', firstDot + 1);
  // Door's first part and signature around an encoded copy of the intruder payload, so the
  // signature check fails.
  const std::string swapped =
      door.substr(0, firstDot + 1) +
      mose_signer::EncodePart(intruder + "\"ClientCapabilities\":[]}", mose_signer::Alphabet::kUrlSafe) +
      door.substr(secondDot);
  // A megabyte of deeply nested JSON that nobody signed.
  const std::string header = R"({"alg":"ES256","kid":")" + kKid + R"(","ts":")" + kTs + R"("})";
  // 500000 opening and 500000 closing brackets inside the ClientCapabilities value: a payload that
  // only a parser would have to walk.
  const std::string huge =
      intruder + R"("ClientCapabilities":)" + std::string(500000, '[') + std::string(500000, ']') + "}";
  // A header with the known kid and time stamp, the huge payload, and a signature part of 64 fixed
  // filler bytes.
  const std::string unsigned_ =
      mose_signer::EncodePart(header, mose_signer::Alphabet::kUrlSafe) + "." +
      mose_signer::EncodePart(huge, mose_signer::Alphabet::kUrlSafe) + "." +
      mose_signer::EncodePart(std::string(64, '\x01'), mose_signer::Alphabet::kUrlSafe);
  const std::vector<std::string> texts = {swapped, seat, unsigned_};
  // Each received manifest carries the FQN announced for it; only that name is logged when its
  // check fails.
  std::vector<plenar::ManifestCacheIf::Manifest> received = {
      {"door.ab12", swapped}, {"seat.ab12", seat}, {"big.ab12", unsigned_}};

  StartCapture();
  // The announced version is computed over the texts as sent, so the collection is kept although
  // two of its manifests fail.
  cache_->HandleRemoteManifestCollection(kPeer, CollectionDigest(texts), received);
  const std::string log = EndCapture();
  // The failed copies are named by their announced FQN, followed by a line end, which shows
  // nothing was read from their payloads.
  for (const std::string fqn : {"door.ab12", "big.ab12"}) {
    EXPECT_THAT(log, HasSubstr("ManifestCache: Manifest with invalid signature in collection '" + kPeer +
                               "', announced FQN: " + fqn + "\n"));
  }
  // At debug level every FQN that a parser read shows up in the log.
  EXPECT_THAT(log, Not(HasSubstr("intruder")));
  EXPECT_EQ(cache_->GetCollectionDigest(kPeer), CollectionDigest(texts));
  EXPECT_THAT(Store().GetCollectionApps(kPeer), ElementsAre("seat.ab12"));
  EXPECT_TRUE(Offers("seat.ab12", "heat"));
  // The payload swapped under door's signature grants nothing.
  EXPECT_FALSE(Offers("intruder.ab12", "open"));
}

TEST_F(ManifestCacheRemoteCollection, ChecksOnSeveralThreadsKeepTheCollectionsOrderAndVerdicts) {
  // Enough manifests for the checks to be shared out; every seventh one's payload was swapped.
  std::vector<std::string> texts;
  std::vector<std::string> expected;
  // 120 manifests, of which 17 (i = 3, 10, ..., 115) get a swapped payload. 103 are expected to be
  // stored. In SignatureChecks, 120 pending checks over 16 per thread gives 7, so up to 6 helper
  // threads join the caller, as far as MaxVerificationThreads allows.
  for (int i = 0; i < 120; ++i) {
    const std::string name = "app" + std::to_string(i);
    std::string text = SignedManifest(name, "ab12", kTs, "s" + std::to_string(i));
    if (i % 7 == 3) {
      const std::size_t first = text.find('.');
      const std::size_t second = text.find('.', first + 1);
      const std::string other = SignedManifest(name, "ab12", kTs, "stolen");
      // Keeps text's first part, inserts other's middle part together with its leading dot, and
      // then takes text from its second dot on. The result equals WithPayloadOf(text, other).
      text = text.substr(0, first) +
             other.substr(other.find('.'), other.find('.', other.find('.') + 1) - other.find('.')) +
             text.substr(second);
    } else {
      expected.push_back(name + ".ab12");
    }
    texts.push_back(text);
  }
  HandleRemote(kPeer, texts);
  // The version covers all 120 texts, including the 17 that fail their checks.
  EXPECT_EQ(cache_->GetCollectionDigest(kPeer), CollectionDigest(texts));
  std::vector<std::string> apps = Store().GetCollectionApps(kPeer);
  // Both lists are sorted, so the test checks which applications are stored, not in what order
  // they are listed.
  std::sort(apps.begin(), apps.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(apps, expected);
  EXPECT_TRUE(Offers("app0.ab12", "s0"));
  EXPECT_FALSE(Offers("app3.ab12", "stolen"));
  // A swapped manifest grants neither the service of the payload it carries nor that of the one it
  // was signed for.
  EXPECT_FALSE(Offers("app3.ab12", "s3"));
}

TEST_F(ManifestCacheRemoteCollection, StaleManifestKeepsOnlyTheDigestSoTheVersionMatches) {
  const std::string seat = SignedManifest("seat", "ab12", kTs, "heat");
  const std::string seatOlder = SignedManifest("seat", "ab12", kOlder, "cool");
  HandleRemote(kPeer, {seat});
  // The older copy arrives in the same remote collection that holds the current one.
  HandleRemote(kPeer, {seatOlder});
  // The row takes the stale copy's digest, so the version matches what the peer announced.
  EXPECT_EQ(cache_->GetCollectionDigest(kPeer), Digest(seatOlder));
  EXPECT_TRUE(Offers("seat.ab12", "heat"));
  EXPECT_FALSE(Offers("seat.ab12", "cool"));
  // The time stamp and offer stay those of the current copy; only the digest moved.
  EXPECT_EQ(Store().GetManifestTimeStampFromCollection("seat.ab12", kPeer), kTs);
}

TEST_F(ManifestCacheRemoteCollection, CombinedDigestCoversAllCollections) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string seat = SignedManifest("seat", "ab12", kTs, "heat");
  const std::string door = SignedManifest("door", "cd34", kTs, "lock");
  cache_->HandleLocalManifestCollection({navi});
  HandleRemote(kPeer, {seat});
  HandleRemote(kOtherPeer, {door});

  // Three collection versions, each a one-manifest digest, in the order local, kPeer, kOtherPeer.
  const std::string combined =
      plenar::CalculateCollectionDigest({Digest(navi), Digest(seat), Digest(door)}, 16);
  EXPECT_EQ(cache_->GetCombinedCollectionDigest(), combined);
  // The last update and the last notification both carry the combined digest over all three
  // collections.
  EXPECT_EQ(notifier_->Updates().back(), combined);
  EXPECT_EQ(notifier_->Notified().back(), combined);
  // Only the remote collections are listed, each with its own version.
  EXPECT_THAT(cache_->GetAllRemoteCollectionDigests(),
              ::testing::UnorderedElementsAre(::testing::Pair(kPeer, Digest(seat)),
                                              ::testing::Pair(kOtherPeer, Digest(door))));
  EXPECT_EQ(cache_->GetLocalCollectionDigest(), Digest(navi));
  EXPECT_THAT(cache_->GetLocalManifests().size(), 1u);
}

using ManifestCacheConflicts = ManifestCacheTest;

// Across collections, the newest copy of an application governs, even from a collection in which
// it is not native.
TEST_F(ManifestCacheConflicts, NewestCopyGovernsWhicheverCollectionHoldsIt) {
  const std::string local = SignedManifest("navi", kLocalDomain, kTs, "route-l");
  const std::string remote = SignedManifest("navi", kLocalDomain, kNewer, "route-r");
  const std::string other = SignedManifest("seat", "ab12", kTs, "heat");
  cache_->HandleLocalManifestCollection({local});
  HandleRemote(kPeer, {remote, other});
  // Not native in the peer's collection, but newer: it governs.
  EXPECT_TRUE(Offers(kNavi, "route-r"));
  EXPECT_FALSE(Offers(kNavi, "route-l"));

  // Withdrawn there, the local copy takes over at once.
  HandleRemote(kPeer, {other});
  EXPECT_TRUE(Offers(kNavi, "route-l"));
  EXPECT_FALSE(Offers(kNavi, "route-r"));
  // The peer's row for navi is a tombstone with an empty digest.
  EXPECT_EQ(Store().GetManifestDigestFromCollection(kNavi, kPeer), "");
  EXPECT_EQ(cache_->GetCollectionDigest(kPeer), Digest(other));
}

// Equal time stamps: the native copy, then the local collection's, then the smaller digest.
TEST_F(ManifestCacheConflicts, EqualTimeStampsAreSettledByNativeThenLocalThenDigest) {
  const std::string nativeHere = SignedManifest("navi", kLocalDomain, kTs, "route-l");
  const std::string elsewhere = SignedManifest("navi", kLocalDomain, kTs, "route-r");
  // With only the peer's copy present, that copy governs.
  HandleRemote(kPeer, {elsewhere});
  EXPECT_TRUE(Offers(kNavi, "route-r"));  // the only copy governs, native or not
  // At the same time stamp, the local copy, native to the local domain, wins over the peer's copy.
  cache_->HandleLocalManifestCollection({nativeHere});
  EXPECT_TRUE(Offers(kNavi, "route-l"));
  EXPECT_FALSE(Offers(kNavi, "route-r"));

  // seat.ab12 is native in "fd00::ab12", in no other collection here.
  const std::string native = SignedManifest("seat", "ab12", kTs, "heat-native");
  const std::string local = SignedManifest("seat", "ab12", kTs, "heat-local");
  // The local collection also holds a seat copy. With no other copy around, it governs.
  cache_->HandleLocalManifestCollection({nativeHere, local});
  EXPECT_TRUE(Offers("seat.ab12", "heat-local"));
  // The peer's seat copy is native there and carries the same time stamp, so it beats the local
  // copy.
  HandleRemote(kPeer, {elsewhere, native});
  EXPECT_TRUE(Offers("seat.ab12", "heat-native"));
  EXPECT_FALSE(Offers("seat.ab12", "heat-local"));

  // Two non-native copies of one time stamp: the smaller digest, whichever arrives first.
  const std::string first = SignedManifest("door", kLocalDomain, kTs, "lock-a");
  const std::string second = SignedManifest("door", kLocalDomain, kTs, "lock-c");
  // Which copy wins depends only on how the two digests compare, so the expected outcome is
  // computed rather than assumed.
  const bool firstSmaller = Digest(first) < Digest(second);
  // The copy with "lock-c" arrives first, in a different collection; arrival order must not
  // matter.
  HandleRemote(kOtherPeer, {second});
  HandleRemote(kPeer, {elsewhere, native, first});
  EXPECT_EQ(Offers("door." + kLocalDomain, "lock-a"), firstSmaller);
  EXPECT_EQ(Offers("door." + kLocalDomain, "lock-c"), !firstSmaller);
}

// A peer that replays genuinely signed manifests gets nothing older in and keeps nothing newer out, and
// when it withdraws what it replayed the owner's copy governs at once; no other collection's version moves.
TEST_F(ManifestCacheConflicts, ReplayedCopiesNeitherRollBackNorPinNorRemove) {
  // The replayer's address is chosen to sort after the owner's address and to look native for
  // "ab12" as well.
  const std::string replayer = "fd01::ab12";  // sorts after the owner and looks native as well
  const std::string v1 = SignedManifest("seat", "ab12", kOlder, "heat-v1");
  const std::string v2 = SignedManifest("seat", "ab12", kTs, "heat-v2");
  const std::string v3 = SignedManifest("seat", "ab12", kNewer, "heat-v3");
  const std::string door = SignedManifest("door", "ab12", kTs, "lock");
  const struct {
    const char* step;
    std::string collection;
    std::vector<std::string> texts;
    const char* granted;
  } steps[] = {
      {"owner publishes v2", kPeer, {v2, door}, "heat-v2"},
      {"rollback: v1 from a native-looking address", replayer, {v1}, "heat-v2"},
      {"replay of the current v2", replayer, {v2}, "heat-v2"},
      {"owner publishes v3 past the pinned copy", kPeer, {v3, door}, "heat-v3"},
      {"the replayer withdraws", replayer, {}, "heat-v3"},
      {"the replayer serves v2 again", replayer, {v2}, "heat-v3"},
      {"the owner withdraws: the replayed v2 is all that is left", kPeer, {door}, "heat-v2"},
  };
  // Each step processes one remote collection. The step's version must equal the announced one,
  // and exactly the granted service must be offered.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    HandleRemote(step.collection, step.texts);
    EXPECT_EQ(cache_->GetCollectionDigest(step.collection), CollectionDigest(step.texts));
    // Only the granted heat service is offered, so a rollback or a pinned copy would show as a
    // second service or the wrong one.
    for (const char* heat : {"heat-v1", "heat-v2", "heat-v3"}) {
      EXPECT_EQ(Offers("seat.ab12", heat), std::string(heat) == step.granted) << heat;
    }
  }
}

TEST_F(ManifestCacheConflicts, DroppedCollectionHandsOverToTheNextCopyAndIsForgotten) {
  const std::string local = SignedManifest("navi", kLocalDomain, kTs, "route-l");
  const std::string remote = SignedManifest("navi", kLocalDomain, kNewer, "route-r");
  const std::string seat = SignedManifest("seat", "ab12", kTs, "heat");
  cache_->HandleLocalManifestCollection({local});
  HandleRemote(kPeer, {remote, seat});
  const std::string before = cache_->GetCombinedCollectionDigest();
  ASSERT_TRUE(Offers(kNavi, "route-r"));
  // Local first, each with its version and the manifests it holds.
  const auto listed = [this] {
    std::vector<std::string> lines;
    for (const auto& c : cache_->ListCollections()) {
      lines.push_back(c.name + " " + c.version + " " + std::to_string(c.manifests));
    }
    return lines;
  };
  // The local collection comes first, then the peer with its two manifests.
  EXPECT_THAT(listed(), ElementsAre("local " + CollectionDigest({local}) + " 1",
                                    kPeer + " " + CollectionDigest({remote, seat}) + " 2"));

  // Dropping the peer removes its rows, so the local navi copy governs again and seat loses its
  // service.
  EXPECT_TRUE(cache_->DropRemoteCollection(kPeer));
  EXPECT_THAT(listed(), ElementsAre("local " + CollectionDigest({local}) + " 1"));
  EXPECT_TRUE(Offers(kNavi, "route-l"));
  EXPECT_FALSE(Offers(kNavi, "route-r"));
  EXPECT_FALSE(Offers("seat.ab12", "heat"));
  // A dropped collection has no version; an empty string is returned.
  EXPECT_EQ(cache_->GetCollectionDigest(kPeer), "");
  EXPECT_THAT(Rows(*cache_, "SELECT Fqn FROM Manifests WHERE Collection='" + kPeer + "';"), IsEmpty());
  // The combined digest changes and is notified again, because one collection fewer now counts.
  EXPECT_NE(cache_->GetCombinedCollectionDigest(), before);
  EXPECT_EQ(notifier_->Notified().back(), cache_->GetCombinedCollectionDigest());

  // A second drop finds nothing and returns false.
  EXPECT_FALSE(cache_->DropRemoteCollection(kPeer));
  // The local collection cannot be dropped, and the attempt leaves its offers unchanged.
  EXPECT_FALSE(cache_->DropRemoteCollection("local"));
  EXPECT_TRUE(Offers(kNavi, "route-l"));
}

// Random sequences of copies, withdrawals and dropped collections over four collections that all hold one
// application: whatever happened, the newest copy held anywhere governs, and each remote collection's
// version is the one its peer announced.
TEST_F(ManifestCacheConflicts, NewestHeldCopyAlwaysGovernsOverRandomSequences) {
  // The time stamps are in increasing order, so a larger index is always a newer copy.
  const std::vector<std::string> stamps = {"2024-01-01T10:00:00", "2024-02-01T10:00:00",
                                           "2024-03-01T10:00:00", "2024-04-01T10:00:00"};
  std::vector<std::string> versions;
  for (std::size_t v = 0; v < stamps.size(); ++v) {
    versions.push_back(SignedManifest("seat", "ab12", stamps[v], "heat-" + std::to_string(v)));
  }
  const std::vector<std::string> collections = {"local", kPeer, kOtherPeer, "fd01::ab12"};
  // What each collection holds of the application, by the freshness rule within one collection.
  struct Held {
    bool present = false;
    int version = -1;
    bool live = false;
  };
  std::map<std::string, Held> model;
  // A fixed seed, so every run replays the same sequence and a failing step can be reproduced.
  std::mt19937 random(20261214);
  for (int step = 0; step < 160; ++step) {
    // One of the four collections is picked at random; the local collection is handled through its
    // own entry point below.
    const std::string& collection = collections[random() % collections.size()];
    // Choices 0 to 5 bring a copy, 6 to 8 withdraw it, and 9 drops the collection, except for the
    // local collection, where 9 also withdraws.
    const int choice = static_cast<int>(random() % 10);
    Held& held = model[collection];
    std::string what;
    if (choice < 6) {
      const int version = static_cast<int>(random() % versions.size());
      what = "copy of v" + std::to_string(version);
      // The freshness rule within one collection: a live row needs a strictly newer copy, while a
      // tombstone also takes the same version back. For example, with {present, v2, not live}, a
      // copy of v2 becomes live again and a copy of v1 leaves the tombstone unchanged.
      if (!held.present || (held.live && version > held.version) || (!held.live && version >= held.version)) {
        held = {true, version, true};
      }
      if (collection == "local") {
        cache_->HandleLocalManifestCollection({versions[version]});
      } else {
        HandleRemote(collection, {versions[version]});
        // Even when the copy is stale and only its digest is kept, the remote version is the
        // announced one.
        ASSERT_EQ(cache_->GetCollectionDigest(collection), CollectionDigest({versions[version]}));
      }
    } else if (choice < 9 || collection == "local") {
      what = "withdrawal";
      // A withdrawal leaves a tombstone that keeps its version for later freshness checks.
      held.live = false;
      if (collection == "local") {
        cache_->HandleLocalManifestCollection({});
      } else {
        HandleRemote(collection, {});
      }
    } else {
      what = "drop";
      // A dropped collection is forgotten entirely, so any later copy in it is accepted as new.
      held = {};
      cache_->DropRemoteCollection(collection);
    }
    // The newest version held live in any collection; -1 when none is live.
    int newest = -1;
    for (const auto& entry : model) {
      if (entry.second.live) newest = std::max(newest, entry.second.version);
    }
    for (std::size_t v = 0; v < versions.size(); ++v) {
      // Exactly the newest live version is offered, and none at all when newest stays -1.
      ASSERT_EQ(Offers("seat.ab12", "heat-" + std::to_string(v)), static_cast<int>(v) == newest)
          << "step " << step << ": " << what << " in " << collection << ", v" << v;
    }
  }
}

using ManifestCachePublication = ManifestCacheTest;

TEST_F(ManifestCachePublication, SubscribersOfTheRealNotifierGetTheCombinedDigest) {
  // Counts calls to Notify from the real notifier; atomic because the calls may come from another
  // thread.
  struct CountingCallback : plenar::UpdateNotifierCallbackIf {
    void Notify() override { ++calls; }
    std::atomic<int> calls{0};
  } callback;
  root_.MakeDir("var/run/adaptive/doz/vorsk-qelt/plenar");
  // The real UpdateNotifier, started before the cache is built on it, replaces the fixture's test
  // notifier for this test.
  auto notifier = std::make_shared<plenar::UpdateNotifier>(&callback);
  notifier->Start();
  auto cache =
      std::make_shared<plenar::ManifestCache>(capabilities_, configurator_, storage_, notifier, threads_);
  ASSERT_TRUE(cache->InitializeInMemoryDb());

  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  cache->HandleLocalManifestCollection({navi});
  // One processed collection leads to exactly one callback.
  EXPECT_EQ(callback.calls, 1);

  brimor_socket::UnixStreamClientConnector connector(plenar::UpdateNotifierIf::MANIFEST_NOTIFICATION_SOCKET,
                                                     10000, "Subscriber");
  std::shared_ptr<brimor_socket::StreamCommunicatorIf> subscriber;
  // Retries until the subscriber's connection is established.
  ASSERT_TRUE(WaitUntil([&] { return (subscriber = connector.EstablishConnection()) != nullptr; }));
  // The subscriber receives the combined digest as 32 raw bytes, compared byte for byte with the
  // cache's string.
  const std::vector<unsigned char> digest = subscriber->ReadNBytes(32);
  EXPECT_EQ(std::string(digest.begin(), digest.end()), cache->GetCombinedCollectionDigest());
  subscriber->Disconnect();
  // Saves end before the notifier stops, so no processing work is still running when the notifier
  // is stopped.
  ASSERT_TRUE(WaitForSavesToEnd());
  notifier->Stop();
}

}  // namespace
}  // namespace manifest_cache_test
