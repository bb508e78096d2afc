// The background save with real threads: one save per burst of changes, a save after the last of
// overlapping processings, stored pairs that always belong together, prepare-for-shutdown, resume and stop,
// and the images read back by a new cache.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ManifestCacheTestSupport.h"
#include "PlenarConstants.h"

namespace manifest_cache_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using ManifestCacheSaving = ManifestCacheTest;

// The manifests of a stored manifest-cache image and the applications of the capability-cache image stored
// with it agree (in these tests every stored manifest has capabilities), and both carry the same sync mark.
void ExpectPairBelongsTogether(const RecordingStorage::Record& capabilities,
                               const RecordingStorage::Record& manifests) {
  // Each save stores the capability-cache image first and the manifest-cache image second, so a
  // pair always starts with the capability record; a different order fails here before any
  // contents are compared.
  ASSERT_EQ(capabilities.key, "capability-cache");
  ASSERT_EQ(manifests.key, "manifest-cache");
  // Rows with an empty Digest are left out because they are not stored manifests, and DISTINCT
  // folds one Fqn that appears in several collections into a single row, so that each name matches
  // a single Applications row.
  EXPECT_EQ(ImageRows(manifests.image, "SELECT DISTINCT Fqn FROM Manifests WHERE Digest<>'' ORDER BY Fqn;"),
            ImageRows(capabilities.image, "SELECT Fqn FROM Applications ORDER BY Fqn;"));
  EXPECT_EQ(ImageRows(manifests.image, "SELECT CombinedDigest FROM DatabaseSync;"),
            ImageRows(capabilities.image, "SELECT CombinedDigest FROM DatabaseSync;"));
}

// Three saves are expected: one after the first collection, one held at the vacuum gate while a
// second processing runs, and one after that processing ends. Every pair must show one consistent
// state, never navi's old manifest beside its new capabilities.
TEST_F(ManifestCacheSaving, StoredPairNeverMixesAProcessingThatRunsDuringTheSave) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string naviNewer = SignedManifest("navi", kLocalDomain, kNewer, "route-2");
  const std::string radio = SignedManifest("radio", kLocalDomain, kTs, "tune");
  const std::string seat = SignedManifest("seat", kLocalDomain, kTs, "heat");
  cache_->HandleLocalManifestCollection({navi, radio});
  ASSERT_TRUE(WaitForSavesToEnd());

  // A save starts and is held before it reads the databases.
  capabilities_->vacuumGate.Close();
  // The hold stops a later insert of navi's capabilities at insertGate. The processing on the next
  // line adds only seat, so it passes and starts a save.
  capabilities_->Hold("navi.car.example");
  cache_->HandleLocalManifestCollection({navi, radio, seat});
  ASSERT_TRUE(capabilities_->vacuumGate.WaitUntilReached());

  // Meanwhile another processing replaces navi's capabilities and is held half-way.
  std::thread processing([&] { cache_->HandleLocalManifestCollection({naviNewer, radio, seat}); });
  // The result is ignored on purpose: the replacing processing must stay blocked behind the held
  // save, so insertGate should not be reached during these two seconds. The expectation after the
  // vacuum gate opens is what checks that it then gets through.
  capabilities_->insertGate.WaitUntilReached(
      std::chrono::seconds(2));  // it must not get there before the save
  capabilities_->vacuumGate.Open();
  EXPECT_TRUE(capabilities_->insertGate.WaitUntilReached());
  capabilities_->insertGate.Open();
  processing.join();
  ASSERT_TRUE(WaitForSavesToEnd());

  const auto records = storage_->Records();
  // A single unpaired record would mean one image of a save was stored without the other.
  ASSERT_EQ(records.size() % 2, 0u);
  // Six records are three saves: the first collection, the held save and the save that follows the
  // replacing processing.
  ASSERT_GE(records.size(), 6u);
  for (std::size_t i = 0; i < records.size(); i += 2) {
    SCOPED_TRACE("save " + std::to_string(i / 2 + 1));
    ExpectPairBelongsTogether(records[i], records[i + 1]);
  }
  // records.back() is the manifest-cache image of the last save, so it must already hold the
  // replacing processing's navi.
  EXPECT_THAT(ImageRows(records.back().image, "SELECT Digest FROM Manifests WHERE Fqn='navi.car.example';"),
              ElementsAre(Digest(naviNewer)));
}

// While the local processing is held half-way, the remote one finishes, finds another processing
// running and starts no save. The single save after the local one ends must then cover both
// collections.
TEST_F(ManifestCacheSaving, OverlappingProcessingsSaveOnceWhenTheLastEnds) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string seat = SignedManifest("seat", "ab12", kTs, "heat");
  capabilities_->Hold("navi.car.example");
  std::thread local([&] { cache_->HandleLocalManifestCollection({navi}); });
  ASSERT_TRUE(capabilities_->insertGate.WaitUntilReached());

  StartCapture();
  HandleRemote(kPeer, {seat});
  EXPECT_THAT(
      EndCapture(),
      HasSubstr("ManifestCache: Other collection processing still in progress, skipping saving databases"));
  // No worker thread and no notification show that skipping the save also skips publishing the
  // combined digest.
  EXPECT_EQ(threads_->ThreadCount(), 0);
  EXPECT_THAT(notifier_->Notified(), IsEmpty());

  capabilities_->insertGate.Open();
  local.join();
  ASSERT_TRUE(WaitForSavesToEnd());
  // The expected mark is built from the two collection digests, local first, with the same call
  // and arguments the cache is expected to use.
  const std::string combined = plenar::CalculateCollectionDigest({Digest(navi), Digest(seat)}, 16);
  EXPECT_THAT(notifier_->Notified(), ElementsAre(combined));
  const auto records = storage_->Records();
  // Exactly one pair: the skipped save is not made up afterwards as a separate save.
  ASSERT_EQ(records.size(), 2u);
  ExpectPairBelongsTogether(records[0], records[1]);
  EXPECT_THAT(ImageRows(records[1].image, "SELECT CombinedDigest FROM DatabaseSync;"), ElementsAre(combined));
}

// Save requests are merged: one save runs, at most one more waits, and further requests end at
// once because a save is already queued.
TEST_F(ManifestCacheSaving, BurstOfSaveRequestsCostsOneRunningAndOneWaitingSave) {
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  ASSERT_TRUE(WaitForSavesToEnd());
  // The two records of the first save are the baseline for the count of six at the end.
  ASSERT_EQ(storage_->RecordCount(), 2u);

  storage_->CloseGate();
  cache_->SaveAllDatabases();
  // From here the first requested save is blocked inside a store, so every later request arrives
  // while a save is running.
  ASSERT_TRUE(storage_->WaitUntilStoreHeld());
  for (int i = 0; i < 3; ++i) cache_->SaveAllDatabases();
  // One worker waits; the others found the queue taken and ended.
  ASSERT_TRUE(WaitUntil([this] { return threads_->ThreadCount() == 2; }));
  storage_->OpenGate();
  ASSERT_TRUE(WaitForSavesToEnd());
  // Six records are three saves: the first collection, the held save, and one waiting save for all
  // three later requests.
  EXPECT_EQ(storage_->RecordCount(), 6u);
}

TEST_F(ManifestCacheSaving, FailedCapabilityStoreLeavesTheStoredManifestCacheAsItWas) {
  storage_->FailStoresOf("capability-cache");
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  ASSERT_TRUE(WaitForSavesToEnd());
  const auto records = storage_->Records();
  // The capability image is stored first, and its failure stops the save before the manifest-cache
  // image is written, so the stored manifest image keeps its earlier state. Here there was none.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "capability-cache");
  EXPECT_EQ(records[0].result, plenar::STORAGE_ERROR);
}

TEST_F(ManifestCacheSaving, NewCacheImportsTheStoredPairWithEqualMarks) {
  const std::string navi = SignedManifest("navi", kLocalDomain, kTs, "route");
  const std::string seat = SignedManifest("seat", "ab12", kTs, "heat");
  cache_->HandleLocalManifestCollection({navi});
  HandleRemote(kPeer, {seat});
  ASSERT_TRUE(WaitForSavesToEnd());
  const std::string combined = cache_->GetCombinedCollectionDigest();

  auto restarted = MakeCache();
  // The capability cache imports its own stored image first. Its mark must equal the combined
  // digest, which the manifest cache's import must then match.
  EXPECT_EQ(capabilities_->ImportDatabase(), combined);
  StartCapture();
  EXPECT_EQ(restarted->ImportDatabase(), combined);
  EXPECT_THAT(EndCapture(), HasSubstr("ManifestCache: Local collection digest = " + Digest(navi)));
  EXPECT_EQ(restarted->GetLocalCollectionDigest(), Digest(navi));
  EXPECT_EQ(restarted->GetCollectionDigest(kPeer), Digest(seat));
  EXPECT_EQ(restarted->GetCombinedCollectionDigest(), combined);
  EXPECT_TRUE(Offers("navi.car.example", "route"));
  EXPECT_TRUE(Offers("seat.ab12", "heat"));
  // After a clean import of an image saved by this cache, the check reports false.
  EXPECT_FALSE(restarted->CheckLocalCollectionAndPrintAllCollectionsList());

  // The stored records are plain SQLite files that another reader can open.
  sqlite3* file = nullptr;
  // The path comes from the recording storage, and the file is opened read-only so that the check
  // cannot change the stored image.
  ASSERT_EQ(sqlite3_open_v2(RecordPath("manifest-cache").c_str(), &file, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  std::string version;
  EXPECT_TRUE(sqlite_utils::GetOneBoundRowString(file, "SELECT Version FROM Collections WHERE Name=?;",
                                                 {"local"}, version));
  EXPECT_EQ(version, Digest(navi));
  sqlite3_close(file);
}

TEST_F(ManifestCacheSaving, ImageWithoutALocalCollectionIsNotUsable) {
  HandleRemote(kPeer, {SignedManifest("seat", "ab12", kTs, "heat")});
  ASSERT_TRUE(WaitForSavesToEnd());
  auto restarted = MakeCache();
  StartCapture();
  // An image without a local collection gives an empty mark, and the new cache falls back to the
  // empty local collection digest.
  EXPECT_EQ(restarted->ImportDatabase(), "");
  EXPECT_THAT(EndCapture(),
              HasSubstr("ManifestCache: ImportDatabase: Local collection digest is empty or doesn't exist"));
  EXPECT_EQ(restarted->GetLocalCollectionDigest(), plenar::EMPTY_COLLECTION_DIGEST);
}

// Written before remote texts were kept, an image's peer copies could never take over from one another.
TEST_F(ManifestCacheSaving, ImageWhosePeerCopiesHaveNoTextIsRebuilt) {
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  HandleRemote(kPeer, {SignedManifest("seat", "ab12", kTs, "heat")});
  ASSERT_TRUE(WaitForSavesToEnd());
  auto restarted = MakeCache();
  ASSERT_NE(restarted->ImportDatabase(), "");

  ASSERT_TRUE(sqlite_utils::ExecuteBoundStatement(restarted->Collections().Database(),
                                                  "UPDATE Manifests SET Content='' WHERE Collection<>?;",
                                                  {"local"}));
  // Only the manifest-cache image is stored again, so the next import reads the altered image.
  ASSERT_TRUE(restarted->SaveDatabase("manifest-cache"));
  auto again = MakeCache();
  StartCapture();
  EXPECT_EQ(again->ImportDatabase(), "");
  EXPECT_THAT(EndCapture(), HasSubstr("keeps no text of the peers' manifests; the databases are rebuilt"));
}

TEST_F(ManifestCacheSaving, StreamOfChangesIsSavedAtMostOnceAnInterval) {
  root_.WriteFile(
      "data/target/etc/adaptive/brimor/plenar/plenar.mose",
      mose_signer::SignPayload(R"({"domain":")" + kLocalDomain + R"(","database-save-interval":200})",
                               kManifestKey, kKid, kTs));
  // The configurator is rebuilt so that it reads the new configuration file with its 200 ms
  // interval. The cache is then remade and both in-memory databases are initialized again on top
  // of it.
  configurator_ = std::make_shared<plenar::PlenarConfigurator>();
  cache_ = MakeCache();
  ASSERT_TRUE(capabilities_->InitializeInMemoryDb());
  ASSERT_TRUE(cache_->InitializeInMemoryDb());

  const auto start = std::chrono::steady_clock::now();
  std::string last;
  for (int i = 0; i < 40; ++i) {
    char stamp[32];
    // Each change gets a different minute stamp, 10:00 through 10:39, so every manifest has its
    // own digest and each call is a real change.
    std::snprintf(stamp, sizeof(stamp), "2024-03-01T10:%02d:00", i);
    last = SignedManifest("navi", kLocalDomain, stamp, "route" + std::to_string(i));
    cache_->HandleLocalManifestCollection({last});
  }
  ASSERT_TRUE(WaitForSavesToEnd());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint64_t saves = cache_->DatabaseSaves();
  EXPECT_GE(saves, 1u);
  // The first save starts at once, each further one at least an interval after the one before (and one
  // may be waiting for its interval at any time).
  EXPECT_LE(saves, 2 + static_cast<uint64_t>(elapsed / std::chrono::milliseconds(200)));
  // DatabaseSaves counts saves whose pair has been stored here, since every save adds exactly two
  // records.
  EXPECT_EQ(storage_->RecordCount(), 2 * saves);

  // The last change is in the stored pair.
  auto restarted = MakeCache();
  ASSERT_NE(restarted->ImportDatabase(), "");
  EXPECT_EQ(restarted->GetLocalCollectionDigest(), Digest(last));
}

// A change whose save waits for the interval is still written when the daemon stops or prepares for
// shutdown meanwhile: the interval must not turn into lost data.
TEST_F(ManifestCacheSaving, SaveWaitingForItsIntervalIsWrittenAtStopAndPrepareForShutdown) {
  root_.WriteFile(
      "data/target/etc/adaptive/brimor/plenar/plenar.mose",
      mose_signer::SignPayload(R"({"domain":")" + kLocalDomain + R"(","database-save-interval":60000})",
                               kManifestKey, kKid, kTs));
  configurator_ = std::make_shared<plenar::PlenarConfigurator>();
  // Both ways of shutting down run on a fresh cache each, so the one-minute interval of the first
  // pass cannot hold up the second.
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "Stop" : "PrepareForShutdown");
    cache_ = MakeCache();
    ASSERT_TRUE(capabilities_->InitializeInMemoryDb());
    ASSERT_TRUE(cache_->InitializeInMemoryDb());
    cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
    // The first save of a cache does not wait for the interval, so the first pair is stored at
    // once.
    ASSERT_TRUE(WaitForSavesToEnd());
    ASSERT_EQ(storage_->RecordCount(), 2u);
    const std::string second = SignedManifest("navi", kLocalDomain, kNewer, "route2");
    cache_->HandleLocalManifestCollection({second});
    // The second save is counted but its records are not yet stored, so it is waiting out the 60 s
    // interval.
    ASSERT_TRUE(WaitUntil([&] { return cache_->DatabaseSaves() == 2; }));  // waiting for its interval
    EXPECT_EQ(storage_->RecordCount(), 2u);

    std::atomic<int> done{0};
    if (stop) {
      cache_->Stop();
    } else {
      // False means a save is still running or waiting. done is called later, once the waiting
      // save has been written.
      EXPECT_FALSE(cache_->PrepareForShutdown([&done] { ++done; }));
      ASSERT_TRUE(WaitUntil([&] { return done == 1; }));
    }
    // Right after Stop returns, or after done has run, the waiting save must already be stored,
    // long before its interval would have ended.
    EXPECT_EQ(storage_->RecordCount(), 4u);
    ASSERT_TRUE(WaitForSavesToEnd());
    auto restarted = MakeCache();
    ASSERT_NE(restarted->ImportDatabase(), "");
    EXPECT_EQ(restarted->GetLocalCollectionDigest(), Digest(second));
    // Stopping the cache of this pass keeps its save machinery from running while the next pass
    // replaces the cache.
    cache_->Stop();
  }
}

using ManifestCacheShutdown = ManifestCacheTest;

TEST_F(ManifestCacheShutdown, PrepareWithoutSaveIsReadyAtOnceAndResumeSavesWhatCameMeanwhile) {
  std::atomic<int> done{0};
  StartCapture();
  // With no save running or waiting, PrepareForShutdown returns true and never calls done, which
  // stays 0 at the end.
  EXPECT_TRUE(cache_->PrepareForShutdown([&] { ++done; }));
  EXPECT_THAT(EndCapture(), HasSubstr("ManifestCache: PrepareForShutdown event received"));

  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  // Changes made after preparing are kept but not saved until Resume runs the save they left
  // pending.
  EXPECT_EQ(threads_->ThreadCount(), 0);  // no save was started
  EXPECT_EQ(storage_->RecordCount(), 0u);

  StartCapture();
  cache_->Resume();
  const std::string log = EndCapture();
  EXPECT_THAT(log, HasSubstr("ManifestCache: Resume event received"));
  EXPECT_THAT(log, HasSubstr("ManifestCache: Database save was pending, execute"));
  ASSERT_TRUE(WaitForSavesToEnd());
  EXPECT_EQ(storage_->RecordCount(), 2u);
  EXPECT_EQ(done, 0);
}

TEST_F(ManifestCacheShutdown, PrepareDuringASaveCallsDoneOnceWhenTheSaveHasStoredBothImages) {
  storage_->CloseGate();
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  ASSERT_TRUE(storage_->WaitUntilStoreHeld());

  std::atomic<int> done{0};
  std::atomic<std::size_t> storedAtDone{0};
  StartCapture();
  // A save is held in the store, so preparing returns false and done is kept until that save has
  // stored both of its images.
  EXPECT_FALSE(cache_->PrepareForShutdown([&] {
    storedAtDone = storage_->RecordCount();
    ++done;
  }));
  EXPECT_THAT(EndCapture(),
              HasSubstr("ManifestCache: Database saving in progress, waiting save to complete"));
  EXPECT_EQ(done, 0);

  storage_->OpenGate();
  ASSERT_TRUE(WaitUntil([&] { return done == 1; }));
  // done runs only after both images of the held save are stored, never between them.
  EXPECT_EQ(storedAtDone, 2u);
  ASSERT_TRUE(WaitForSavesToEnd());
  EXPECT_EQ(done, 1);

  // Saving stays off until Resume.
  cache_->HandleLocalManifestCollection({SignedManifest("radio", kLocalDomain, kTs, "tune")});
  // After done, saving stays off: this change starts no worker until Resume, and that later save
  // does not call done again.
  EXPECT_EQ(threads_->ThreadCount(), 0);
  cache_->Resume();
  ASSERT_TRUE(storage_->WaitForRecords(4));
  ASSERT_TRUE(WaitForSavesToEnd());
  EXPECT_EQ(done, 1);
}

// Resume before the held save ends cancels the pending done, so it is never called even though the
// save completes.
TEST_F(ManifestCacheShutdown, ResumeBeforeTheSaveEndsDropsDone) {
  storage_->CloseGate();
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  ASSERT_TRUE(storage_->WaitUntilStoreHeld());
  std::atomic<int> done{0};
  ASSERT_FALSE(cache_->PrepareForShutdown([&] { ++done; }));
  cache_->Resume();
  storage_->OpenGate();
  ASSERT_TRUE(WaitForSavesToEnd());
  EXPECT_EQ(storage_->RecordCount(), 2u);
  EXPECT_EQ(done, 0);
}

// Only the callback of the latest PrepareForShutdown is called; the earlier one is dropped without
// a call.
TEST_F(ManifestCacheShutdown, SecondPrepareReplacesDone) {
  storage_->CloseGate();
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  ASSERT_TRUE(storage_->WaitUntilStoreHeld());
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  ASSERT_FALSE(cache_->PrepareForShutdown([&] { ++first; }));
  ASSERT_FALSE(cache_->PrepareForShutdown([&] { ++second; }));
  storage_->OpenGate();
  ASSERT_TRUE(WaitUntil([&] { return second == 1; }));
  ASSERT_TRUE(WaitForSavesToEnd());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(ManifestCacheShutdown, StopReturnsOnlyAfterARunningSaveStoredBothImages) {
  storage_->CloseGate();
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  ASSERT_TRUE(storage_->WaitUntilStoreHeld());

  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> storedAtStop{0};
  std::thread stopper([&] {
    cache_->Stop();
    storedAtStop = storage_->RecordCount();
    stopped = true;
  });
  // The result is ignored: Stop must still be blocked by the held store after two seconds.
  WaitUntil([&] { return stopped.load(); }, std::chrono::seconds(2));  // it must still be waiting
  storage_->OpenGate();
  stopper.join();
  EXPECT_EQ(storedAtStop, 2u);

  // Nothing is processed or saved any more.
  StartCapture();
  cache_->HandleLocalManifestCollection({SignedManifest("radio", kLocalDomain, kTs, "tune")});
  // After Stop, processing aborts before changing anything, so radio's capability is never
  // offered.
  EXPECT_THAT(EndCapture(), HasSubstr("ManifestCache: Abort manifest processing, plenar shutting down"));
  EXPECT_FALSE(Offers("radio.car.example", "tune"));
  // Resume does not undo Stop: no save follows, and only the first pair stays stored.
  cache_->Resume();
  ASSERT_TRUE(WaitForSavesToEnd());
  EXPECT_EQ(storage_->RecordCount(), 2u);
}

TEST_F(ManifestCacheShutdown, DoneMayTakeALockThatTheCallerOfStopHolds) {
  // The lifecycle manager's pattern: `done` takes the manager's lock, which the manager may hold while it
  // stops the cache. Stop must not wait for `done`.
  storage_->CloseGate();
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  ASSERT_TRUE(storage_->WaitUntilStoreHeld());
  std::timed_mutex managerLock;
  std::atomic<int> done{0};
  std::atomic<int> timedOut{0};
  ASSERT_FALSE(cache_->PrepareForShutdown([&] {
    // If Stop waited for done while the test holds managerLock, done would wait here until the 30
    // s timeout and count timedOut instead.
    if (managerLock.try_lock_for(std::chrono::seconds(30))) {
      ++done;
      managerLock.unlock();
    } else {
      ++timedOut;
    }
  }));

  // The lock is held around OpenGate and Stop just as the manager holds its own lock, so done can
  // only take it after Stop has returned.
  managerLock.lock();
  storage_->OpenGate();
  cache_->Stop();
  managerLock.unlock();
  // The 60 s limit is longer than done's own 30 s wait, so a timed-out done is still seen and
  // counted.
  ASSERT_TRUE(WaitUntil([&] { return done + timedOut == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(timedOut, 0);
}

TEST_F(ManifestCacheShutdown, ResumeWaitsForARunningDone) {
  storage_->CloseGate();
  cache_->HandleLocalManifestCollection({SignedManifest("navi", kLocalDomain, kTs, "route")});
  ASSERT_TRUE(storage_->WaitUntilStoreHeld());
  // The gate blocks done from inside while Resume runs, so the test can see whether Resume waits
  // for a done that is already running.
  Gate inDone;
  inDone.Close();
  std::atomic<bool> doneReturned{false};
  ASSERT_FALSE(cache_->PrepareForShutdown([&] {
    inDone.Pass();
    doneReturned = true;
  }));
  storage_->OpenGate();
  ASSERT_TRUE(inDone.WaitUntilReached());

  std::atomic<bool> resumed{false};
  std::atomic<bool> doneReturnedAtResume{false};
  std::thread resumer([&] {
    cache_->Resume();
    doneReturnedAtResume = doneReturned.load();
    resumed = true;
  });
  // The result is ignored: Resume must still be blocked by the running done after two seconds.
  WaitUntil([&] { return resumed.load(); }, std::chrono::seconds(2));  // it must still be waiting
  inDone.Open();
  resumer.join();
  // Resume returns only after done has returned.
  EXPECT_TRUE(doneReturnedAtResume);
}

}  // namespace
}  // namespace manifest_cache_test
