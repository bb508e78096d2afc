// What the manifest cache tests share: manifests signed at run time with the development keys, a private
// BRIMOR_ROOT with a signed configuration, the real storage, capability cache and thread handler, and three
// small seams over real parts: a storage that records (and can hold) every store, a capability cache that
// can hold an application insert, and a notifier that records what it is told. The tests reach the cache
// through its public operations and its collection store (Collections()).
#ifndef PLENAR_MANIFEST_CACHE_TEST_MANIFEST_CACHE_TEST_SUPPORT_H
#define PLENAR_MANIFEST_CACHE_TEST_MANIFEST_CACHE_TEST_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapabilityCache.h"
#include "CapabilityCacheIf.h"
#include "DOZLogging.h"
#include "ManifestCache.h"
#include "ManifestDigest.h"
#include "ManifestHelpers.h"
#include "ManifestIntake.h"
#include "MoseParser.h"
#include "MoseSigner.h"
#include "Mutex.h"
#include "PersistentFileStorage.h"
#include "PlenarConfigurator.h"
#include "PlenarConstants.h"
#include "SqliteUtils.h"
#include "TempDir.h"
#include "ThreadAnnotations.h"
#include "ThreadHandler.h"
#include "UpdateNotifierIf.h"

namespace manifest_cache_test {

using Bytes = std::vector<unsigned char>;

const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";
const std::string kManifestKey = kKeyDir + "manifest.key.pem";
const std::string kWebappKey = kKeyDir + "webapp.key.pem";
const std::string kKid = "plenar.dev.k1";
const std::string kWebappKid = "plenar.dev.webapp";
const std::string kLocalDomain = "car.example";
// A peer whose collection name ends in "ab12", so "ab12" is that collection's domain.
const std::string kPeer = "fd00::ab12";
const std::string kOtherPeer = "fd00::cd34";

const std::string kOlder = "2024-01-01T10:00:00";
const std::string kTs = "2024-03-01T10:00:00";
const std::string kNewer = "2024-06-01T10:00:00";

// Polls `condition` until it holds or a generous time has passed.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A manifest of application `name` in `domain` offering the someip service `service`, signed at run time.
inline std::string SignedManifest(const std::string& name, const std::string& domain, const std::string& ts,
                                  const std::string& service, const std::string& kid = kKid,
                                  const std::string& key = kManifestKey) {
  const std::string payload = R"({"Name":")" + name + R"(","DomainName":")" + domain +
                              R"(","IPv6":["fd00::10"],"ServerCapabilities":[{"Name":")" + service +
                              R"(","Protocol":"someip","Port":30501,"Security":"authentic"}],)"
                              R"("ClientCapabilities":[{"mqtt#traffic#eu":["subscribe"]}]})";
  const std::string container = mose_signer::SignPayload(payload, key, kid, ts);
  EXPECT_FALSE(container.empty());
  return container;
}

inline std::string Digest(const std::string& text) {
  return plenar::CalculateManifestDigest(text, plenar::DIGEST_LENGTH);
}

// The version a peer announces for these manifests.
inline std::string CollectionDigest(const std::vector<std::string>& texts) {
  std::vector<std::string> digests;
  for (const std::string& text : texts) digests.push_back(Digest(text));
  return plenar::CalculateCollectionDigest(digests, plenar::DIGEST_LENGTH);
}

// The manifest as collection processing sees it: decoded, checked, its payload parsed and FQN read from it.
// The payload is parsed also when the check fails, so that tests can hand such manifests on.
inline plenar::ManifestInfo Info(const std::string& text) {
  std::vector<plenar::ManifestIntake> intakes;
  intakes.push_back(plenar::ReadIntake(text, "test"));
  plenar::VerifyIntake(intakes, plenar::ParseVerificationKeys(plenar::MANIFEST_VERIFICATION_KEY_MAP));
  plenar::ManifestIntake& intake = intakes.front();
  if (!intake.container) return plenar::ManifestInfo{"", text, nullptr};
  if (intake.parsed) return std::move(*intake.parsed);
  return plenar::ParseIntake(intake);
}

inline std::vector<plenar::ManifestCacheIf::Manifest> AsReceived(const std::vector<std::string>& texts) {
  std::vector<plenar::ManifestCacheIf::Manifest> manifests;
  for (const std::string& text : texts) manifests.push_back({"", text});
  return manifests;
}

// Rows of a statement over the cache's database, columns joined by "|".
inline std::vector<std::string> Rows(const plenar::ManifestCache& cache, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite_utils::ExecuteBoundStatement(cache.Collections().Database(), sql, {},
                                      [&rows](const sqlite_utils::SqlRow& row) {
                                        std::string text;
                                        for (int i = 0; i < row.ColumnCount(); ++i)
                                          text += (i ? "|" : "") + row.Text(i);
                                        rows.push_back(text);
                                        return true;
                                      });
  return rows;
}

// Records what the cache publishes.
class RecordingNotifier : public plenar::UpdateNotifierIf {
 public:
  void Start() override {}
  void Stop() override {}
  void UpdateNotification(const std::string& text) override {
    if (onUpdate) onUpdate();
    thread_safety::MutexLock lock(mutex_);
    pending_ = text;
    updates_.push_back(text);
  }
  void Notify() override {
    thread_safety::MutexLock lock(mutex_);
    notified_.push_back(pending_);
  }
  bool AddCallback(plenar::UpdateNotifierCallbackIf*) override { return false; }

  // Runs when a new digest is published, as the first subscriber to hear of it would. Set before use.
  std::function<void()> onUpdate;

  std::vector<std::string> Updates() const {
    thread_safety::MutexLock lock(mutex_);
    return updates_;
  }
  // The pending text at each Notify.
  std::vector<std::string> Notified() const {
    thread_safety::MutexLock lock(mutex_);
    return notified_;
  }

 private:
  mutable thread_safety::Mutex mutex_;
  std::string pending_ GUARDED_BY(mutex_);
  std::vector<std::string> updates_ GUARDED_BY(mutex_);
  std::vector<std::string> notified_ GUARDED_BY(mutex_);
};

// The real storage, with a record of every store and a gate that can hold stores until opened.
class RecordingStorage : public plenar::PersistentFileStorageIf {
 public:
  struct Record {
    std::string key;
    Bytes image;
    int result;
  };

  explicit RecordingStorage(std::shared_ptr<plenar::PersistentFileStorageIf> real) : real_(std::move(real)) {}

  int Store(const std::string& key, const Bytes& data) const override {
    std::string failing;
    {
      thread_safety::MutexLock lock(mutex_);
      ++blocked_;
      changed_.notify_all();
      while (closed_) lock.Wait(changed_);
      --blocked_;
      failing = failing_key_;
    }
    const int result = failing == key ? plenar::STORAGE_ERROR : real_->Store(key, data);
    thread_safety::MutexLock lock(mutex_);
    records_.push_back({key, data, result});
    changed_.notify_all();
    return result;
  }
  int Load(const std::string& key, Bytes& data) const override { return real_->Load(key, data); }
  int Unstore(const std::string& key) const override { return real_->Unstore(key); }

  // Stores wait until OpenGate.
  void CloseGate() {
    thread_safety::MutexLock lock(mutex_);
    closed_ = true;
  }
  void OpenGate() {
    thread_safety::MutexLock lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }
  bool WaitUntilStoreHeld() {
    thread_safety::MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (blocked_ == 0) {
      if (!lock.WaitUntil(changed_, deadline)) return blocked_ > 0;
    }
    return true;
  }
  // Stores under `key` fail with a storage error (the real storage is not called).
  void FailStoresOf(const std::string& key) {
    thread_safety::MutexLock lock(mutex_);
    failing_key_ = key;
  }
  bool WaitForRecords(std::size_t count) {
    thread_safety::MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (records_.size() < count) {
      if (!lock.WaitUntil(changed_, deadline)) return records_.size() >= count;
    }
    return true;
  }
  std::vector<Record> Records() const {
    thread_safety::MutexLock lock(mutex_);
    return records_;
  }
  std::size_t RecordCount() const {
    thread_safety::MutexLock lock(mutex_);
    return records_.size();
  }

 private:
  std::shared_ptr<plenar::PersistentFileStorageIf> real_;
  mutable thread_safety::Mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<Record> records_ GUARDED_BY(mutex_);
  mutable int blocked_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::string failing_key_ GUARDED_BY(mutex_);
};

// A point where a thread can be held: Pass blocks while the gate is closed.
class Gate {
 public:
  void Close() {
    thread_safety::MutexLock lock(mutex_);
    closed_ = true;
    reached_ = false;
  }
  void Open() {
    thread_safety::MutexLock lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }
  void Pass() {
    thread_safety::MutexLock lock(mutex_);
    if (!closed_) return;
    reached_ = true;
    changed_.notify_all();
    while (closed_) lock.Wait(changed_);
  }
  // Whether a thread reached the closed gate within `timeout`.
  bool WaitUntilReached(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    thread_safety::MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reached_) {
      if (!lock.WaitUntil(changed_, deadline)) return reached_;
    }
    return true;
  }

 private:
  thread_safety::Mutex mutex_;
  std::condition_variable changed_;
  bool closed_ GUARDED_BY(mutex_) = false;
  bool reached_ GUARDED_BY(mutex_) = false;
};

// The real capability cache; compaction, and the application insert of one FQN, can be held at gates.
class GatedCapabilityCache : public plenar::CapabilityCacheIf {
 public:
  explicit GatedCapabilityCache(std::shared_ptr<plenar::CapabilityCacheIf> real) : real_(std::move(real)) {}

  bool InitializeInMemoryDb() override { return real_->InitializeInMemoryDb(); }
  std::string ImportDatabase() override { return real_->ImportDatabase(); }
  bool SaveDatabase() override { return real_->SaveDatabase(); }
  bool Vacuum() override {
    vacuumGate.Pass();
    return real_->Vacuum();
  }
  void SaveSyncMark(const std::string& mark) const override { real_->SaveSyncMark(mark); }
  bool InsertApplication(std::string fqn) override {
    if (fqn == HeldFqn()) insertGate.Pass();
    return real_->InsertApplication(fqn);
  }
  // Not one step here: an insert held at its gate must not hold the database connection, which the other
  // processing of these tests needs meanwhile.
  bool WriteAtomically(const std::function<bool()>& write) override { return write(); }
  bool InsertDomainName(std::string address, std::string domain) override {
    return real_->InsertDomainName(address, domain);
  }
  bool InsertServerCapability(plenar::ServerCapability capability) override {
    return real_->InsertServerCapability(capability);
  }
  bool InsertClientCapability(plenar::ClientCapability capability) override {
    return real_->InsertClientCapability(capability);
  }
  bool IsActionAllowed(const capability_query_if::QueryAction& action) const override {
    return real_->IsActionAllowed(action);
  }
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const override {
    return real_->IsServiceOfferingAllowed(service);
  }
  capability_query_if::ECapabilityQueryStatus GetClientCapabilities(
      const capability_query_if::ClientCapability& filter,
      std::vector<capability_query_if::ClientCapability>& result) const override {
    return real_->GetClientCapabilities(filter, result);
  }
  capability_query_if::ECapabilityQueryStatus GetServerCapabilities(
      const capability_query_if::ServerCapability& filter,
      std::vector<capability_query_if::ServerCapability>& result) const override {
    return real_->GetServerCapabilities(filter, result);
  }
  std::vector<std::string> DomainsOf(const std::string& domain) const override {
    return real_->DomainsOf(domain);
  }
  capability_query_if::SecurityLevel GetSecurityLevel(
      const capability_query_if::QueryService& service) const override {
    return real_->GetSecurityLevel(service);
  }
  bool DeleteApplicationData(std::string fqn) override { return real_->DeleteApplicationData(fqn); }
  void RefreshDecisionIndex() override { real_->RefreshDecisionIndex(); }

  // Holds the inserts of application `fqn` at insertGate until it opens.
  void Hold(const std::string& fqn) {
    {
      thread_safety::MutexLock lock(mutex_);
      held_fqn_ = fqn;
    }
    insertGate.Close();
  }

  Gate insertGate;
  Gate vacuumGate;

 private:
  std::string HeldFqn() {
    thread_safety::MutexLock lock(mutex_);
    return held_fqn_;
  }

  std::shared_ptr<plenar::CapabilityCacheIf> real_;
  thread_safety::Mutex mutex_;
  std::string held_fqn_ GUARDED_BY(mutex_);
};

// Rows of a stored database image, columns joined by "|".
inline std::vector<std::string> ImageRows(const Bytes& image, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = sqlite_utils::ImportDatabase(image, ":memory:", "test image");
  EXPECT_NE(db, nullptr);
  if (db == nullptr) return rows;
  sqlite_utils::ExecuteBoundStatement(db, sql, {}, [&rows](const sqlite_utils::SqlRow& row) {
    std::string text;
    for (int i = 0; i < row.ColumnCount(); ++i) text += (i ? "|" : "") + row.Text(i);
    rows.push_back(text);
    return true;
  });
  sqlite_utils::CloseConnectionToDatabase(db);
  return rows;
}

// A private root with a signed configuration naming the local domain, and the cache over real parts.
class ManifestCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    unsetenv("BRIMOR_LOG_LEVEL");
    doz_logging::DOZLogging::InitLogging("PLMC", doz_logging::kDebug);
    root_.WriteFile(
        "data/target/etc/adaptive/brimor/plenar/plenar.mose",
        mose_signer::SignPayload(R"({"domain":")" + kLocalDomain + R"(","database-save-interval":0})",
                                 kManifestKey, kKid, kTs));
    configurator_ = std::make_shared<plenar::PlenarConfigurator>();
    ASSERT_TRUE(configurator_->WasLastGetSuccessful());
    threads_ = std::make_shared<thread_handler::ThreadHandler>();
    cache_ = MakeCache();
    ASSERT_TRUE(capabilities_->InitializeInMemoryDb());
    ASSERT_TRUE(cache_->InitializeInMemoryDb());
  }

  void TearDown() override {
    // Save workers end before the caches go.
    threads_->Stop();
    cache_.reset();
    unsetenv("BRIMOR_ROOT");
  }

  // A new cache over new storage and capability cache objects (the stored records stay).
  std::shared_ptr<plenar::ManifestCache> MakeCache() {
    storage_ = std::make_shared<RecordingStorage>(std::make_shared<plenar::PersistentFileStorage>());
    realCapabilities_ = std::make_shared<plenar::CapabilityCache>(storage_);
    capabilities_ = std::make_shared<GatedCapabilityCache>(realCapabilities_);
    notifier_ = std::make_shared<RecordingNotifier>();
    return std::make_shared<plenar::ManifestCache>(capabilities_, configurator_, storage_, notifier_,
                                                   threads_);
  }

  // The collection store of the cache under test, on the same database.
  const plenar::ManifestCollectionStore& Store() const { return cache_->Collections(); }

  bool Offers(const std::string& fqn, const std::string& service) const {
    capability_query_if::QueryService query;
    query.domain = fqn;
    query.protocol = "someip";
    query.service = service;
    query.port = 0;
    return capabilities_->IsServiceOfferingAllowed(query);
  }

  void HandleRemote(const std::string& peer, const std::vector<std::string>& texts) {
    cache_->HandleRemoteManifestCollection(peer, CollectionDigest(texts), AsReceived(texts));
  }

  // Waits until no save worker is left, so that every save that was started has ended.
  bool WaitForSavesToEnd() {
    return WaitUntil([this] { return threads_->ThreadCount() == 0; });
  }

  std::string RecordPath(const std::string& key) const {
    return root_.Path() + "/var/lib/adaptive/per/FileStoragePort/" + key;
  }

  static void StartCapture() { ::testing::internal::CaptureStderr(); }
  static std::string EndCapture() { return ::testing::internal::GetCapturedStderr(); }

  test_support::TempDir root_;
  std::shared_ptr<plenar::PlenarConfigurator> configurator_;
  std::shared_ptr<thread_handler::ThreadHandler> threads_;
  std::shared_ptr<RecordingStorage> storage_;
  std::shared_ptr<plenar::CapabilityCache> realCapabilities_;
  std::shared_ptr<GatedCapabilityCache> capabilities_;
  std::shared_ptr<RecordingNotifier> notifier_;
  std::shared_ptr<plenar::ManifestCache> cache_;
};

}  // namespace manifest_cache_test

#endif
