// Construction, the database as a whole, and collection processing: signature and freshness checks per
// manifest, removed manifests and conflicts between collections, then the collection's version,
// publication, sync marks and the save decision.
#include "ManifestCache.h"

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <memory>
#include <unordered_set>
#include <utility>

#include "CapabilityCacheIf.h"
#include "CapabilityCacheUpdater.h"
#include "CapabilityCacheUpdaterIf.h"
#include "CopyPrecedence.h"
#include "DOZLogging.h"
#include "ManifestDigest.h"
#include "ManifestHelpers.h"
#include "ManifestIntake.h"
#include "MoseParser.h"
#include "PlenarConfiguratorIf.h"
#include "PlenarConstants.h"
#include "ProcessingScope.h"
#include "SignatureChecks.h"
#include "UpdateNotifierIf.h"

namespace plenar {

using doz_logging::DOZLogging;
using mose_parser::MoseParser;

namespace {

// The file name in an intake's source (", file: <name>"), or "" for another source.
std::string FileOf(const ManifestIntake& intake) {
  // The rest of the source is taken only when it starts with the prefix. ", file: a.json" gives
  // "a.json", while ", announced FQN: x" or an empty source gives "". The prefix string is built
  // once and shared by all calls.
  static const std::string kPrefix = ", file: ";
  return intake.source.compare(0, kPrefix.size(), kPrefix) == 0 ? intake.source.substr(kPrefix.size()) : "";
}

// "database-save-interval": the least time between two saves, in milliseconds.
std::chrono::milliseconds SaveInterval(PlenarConfiguratorIf& configurator) {
  // The optional lookup leaves a missing key to WasLastGetSuccessful, which is asked right after
  // this read. When it reports failure, the value read is ignored and DEFAULT_SAVE_INTERVAL_MS is
  // used.
  const unsigned int interval =
      configurator.GetUIntConfig("database-save-interval", PlenarConfiguratorIf::kOptional);
  return std::chrono::milliseconds(
      configurator.WasLastGetSuccessful() ? interval : ManifestCache::DEFAULT_SAVE_INTERVAL_MS);
}

}  // namespace

// Delegates to the full constructor with the built-in MANIFEST_VERIFICATION_KEY_MAP as the
// verification keys.
ManifestCache::ManifestCache(std::shared_ptr<CapabilityCacheIf> capabilityCache,
                             std::shared_ptr<PlenarConfiguratorIf> configurator,
                             std::shared_ptr<PersistentFileStorageIf> storage,
                             std::shared_ptr<UpdateNotifierIf> notifier,
                             std::shared_ptr<thread_handler::ThreadHandler> threadHandler)
    : ManifestCache(std::move(capabilityCache), std::move(configurator), std::move(storage),
                    std::move(notifier), std::move(threadHandler), MANIFEST_VERIFICATION_KEY_MAP) {}

// The keys are parsed here once. collections_ reaches the database through a callback and takes
// the configured "domain". The local digest starts as EMPTY_COLLECTION_DIGEST until ImportDatabase
// or a local processing sets it.
ManifestCache::ManifestCache(std::shared_ptr<CapabilityCacheIf> capabilityCache,
                             std::shared_ptr<PlenarConfiguratorIf> configurator,
                             std::shared_ptr<PersistentFileStorageIf> storage,
                             std::shared_ptr<UpdateNotifierIf> notifier,
                             std::shared_ptr<thread_handler::ThreadHandler> threadHandler,
                             const std::map<std::string, std::vector<uint8_t>>& keys)
    : Cache("ManifestCache", std::move(storage), DB_VERSION),
      capabilityCache_(std::move(capabilityCache)),
      notifier_(std::move(notifier)),
      verificationKeys_(ParseVerificationKeys(keys)),
      collections_([this] { return GetDatabase(); }, configurator->GetStringConfig("domain")),
      saver_(capabilityCache_, *this, STORAGE_KEY, std::move(threadHandler), SaveInterval(*configurator)),
      localCollectionDigest_(EMPTY_COLLECTION_DIGEST) {}

bool ManifestCache::CreateTables() const { return collections_.CreateTables(); }

bool ManifestCache::InitializeInMemoryDb() { return Cache::InitializeInMemoryDb(); }

// An empty mark means nothing usable was imported. Each early return of "" reports the import as
// yielding no mark. Only when both checks pass is the local digest taken from the imported rows,
// so GetLocalCollectionDigest then matches them.
std::string ManifestCache::ImportDatabase() {
  const std::string mark = Cache::ImportDatabase(STORAGE_KEY);
  if (mark.empty()) return mark;
  if (collections_.CountRemoteCopiesWithoutContent() != 0) {
    // Without their texts the peers' copies could not take over from one another; rebuilt, the local
    // collection is read again and every peer's collection is fetched at its next announcement.
    DOZLogging::LogWarning(GetLogger().SubLog(
        "ImportDatabase: the stored image keeps no text of the peers' manifests; the databases are rebuilt"));
    return "";
  }
  // The local digest is swapped under localDigestMutex_, the same lock a local processing uses to
  // compare and store it.
  thread_safety::MutexLock lock(localDigestMutex_);
  const std::string digest = collections_.GetCollectionDigest(LOCAL_COLLECTION);
  // No digest means the image holds no local collection row; the remembered local digest is then
  // left as it was.
  if (digest.empty()) {
    DOZLogging::LogWarning(
        GetLogger().SubLog("ImportDatabase: Local collection digest is empty or doesn't exist"));
    return "";
  }
  localCollectionDigest_ = digest;
  DOZLogging::LogInfo(GetLogger().SubLog("Local collection digest = " + digest));
  return mark;
}

std::string ManifestCache::GetLocalCollectionDigest() const {
  thread_safety::MutexLock lock(localDigestMutex_);
  return localCollectionDigest_;
}

std::string ManifestCache::GetCollectionDigest(const std::string& collection) const {
  return collections_.GetCollectionDigest(collection);
}

std::string ManifestCache::GetCombinedCollectionDigest() const {
  return collections_.GetCombinedCollectionDigest();
}

std::unordered_map<std::string, std::string> ManifestCache::GetAllRemoteCollectionDigests() const {
  return collections_.GetAllRemoteCollectionDigests();
}

std::vector<ManifestCacheIf::Manifest> ManifestCache::GetLocalManifests() const {
  return collections_.GetLocalManifests();
}

// Remote rows get their collection's name as source. Local rows get the file name the last local
// processing recorded, and a local row with no recorded file keeps the source the store gave it.
// localFiles_ is read after the store query, under its own mutex.
std::vector<ManifestCacheIf::ManifestListing> ManifestCache::ListManifests() const {
  std::vector<ManifestListing> listing = collections_.ListManifests();
  thread_safety::MutexLock lock(localFilesMutex_);
  for (ManifestListing& manifest : listing) {
    if (manifest.collection != LOCAL_COLLECTION) {
      manifest.source = manifest.collection;
      continue;
    }
    const auto file = localFiles_.find(manifest.fqn);
    if (file != localFiles_.end()) manifest.source = file->second;
  }
  return listing;
}

std::vector<ManifestCacheIf::CollectionListing> ManifestCache::ListCollections() const {
  return collections_.ListCollections();
}

bool ManifestCache::CheckLocalCollectionAndPrintAllCollectionsList() const {
  return collections_.CheckLocalCollectionAndPrintAllCollectionsList();
}

bool ManifestCache::PrepareForShutdown(std::function<void()> done) {
  return saver_.PrepareForShutdown(std::move(done));
}

// The saver is given only a weak reference, which is empty unless this cache is owned by a
// std::shared_ptr.
void ManifestCache::Resume() { saver_.Resume(weak_from_this()); }

void ManifestCache::Stop() { saver_.Stop(); }

void ManifestCache::SaveAllDatabases() { saver_.Save(weak_from_this()); }

bool ManifestCache::IsManifestNative(const std::string& collection, const ManifestInfo& manifest) const {
  // A collection without a domain has no native manifests.
  const std::string domain = collections_.GetDomainFromCollectionName(collection);
  // This is exact string equality. Any difference in the domain text makes the copy non-native,
  // which ranks it below a native copy with the same time stamp in Precedes.
  const bool native = !domain.empty() && manifest.parser->GetDomainName() == domain;
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubEntry() << "IsManifestNative: " << (native ? 1 : 0));
  }
  return native;
}

std::shared_ptr<CapabilityCacheUpdaterIf> ManifestCache::GetCapabilityUpdater() {
  return std::make_shared<CapabilityCacheUpdater>(capabilityCache_);
}

// Unnamed texts are labelled by their 1-based position, so the third text gets the source ", file:
// #3" and FileOf reports "#3" for it.
void ManifestCache::HandleLocalManifestCollection(const std::vector<std::string>& manifests) {
  std::vector<ManifestFile> files;
  files.reserve(manifests.size());
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    files.push_back({"#" + std::to_string(i + 1), manifests[i]});
  }
  HandleLocalManifestFiles(std::move(files));
}

// Contents are moved out and the names turned into sources before the files are cleared, so each
// text lives only in its intake. After processing, the local digest is compared with the
// remembered one under localDigestMutex_. The listener runs only when the digest differed, and it
// runs while localListenerMutex_ is held.
void ManifestCache::HandleLocalManifestFiles(std::vector<ManifestFile> files) {
  std::vector<std::string> texts;
  std::vector<std::string> sources;
  texts.reserve(files.size());
  sources.reserve(files.size());
  for (ManifestFile& file : files) {
    texts.push_back(std::move(file.content));
    sources.push_back(", file: " + file.name);
  }
  files.clear();
  ProcessManifestCollection(LOCAL_COLLECTION, ReadIntakes(std::move(texts), std::move(sources)), {});
  bool changed = false;
  {
    thread_safety::MutexLock lock(localDigestMutex_);
    const std::string digest = GetCollectionDigest(LOCAL_COLLECTION);
    changed = digest != localCollectionDigest_;
    localCollectionDigest_ = digest;
  }
  if (changed) {
    thread_safety::MutexLock lock(localListenerMutex_);
    if (localListener_) localListener_();
  }
}

void ManifestCache::SetLocalCollectionListener(std::function<void()> listener) {
  thread_safety::MutexLock lock(localListenerMutex_);
  localListener_ = std::move(listener);
}

// The text digests come from ReadIntakes in the order received, and the collection digest built
// from them must equal the peer's. A mismatch drops the whole collection before any processing
// scope opens or the database changes. An empty announced FQN gives an empty source.
void ManifestCache::HandleRemoteManifestCollection(const std::string& collection,
                                                   const std::string& receivedDigest,
                                                   const std::vector<Manifest>& manifests) {
  DOZLogging::LogInfo(GetLogger().SubLog("Handling remote manifest collection '" + collection +
                                         "', received digest: " + receivedDigest));
  std::vector<std::string> texts;
  std::vector<std::string> sources;
  for (const Manifest& manifest : manifests) {
    texts.push_back(manifest.content);
    sources.push_back(manifest.fqn.empty() ? "" : ", announced FQN: " + manifest.fqn);
  }
  std::vector<ManifestIntake> intakes = ReadIntakes(std::move(texts), std::move(sources));
  std::vector<std::string> digests;
  for (const ManifestIntake& intake : intakes) {
    digests.push_back(intake.digest);
    if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
      DOZLogging::LogDebug(
          GetLogger().SubLog("HandleRemoteManifestCollection manifest digest calculated: " + digests.back()));
    }
  }
  const std::string calculated = CalculateCollectionDigest(digests, DIGEST_LENGTH);
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        GetLogger().SubLog("HandleRemoteManifestCollection collection digest calculated: " + calculated));
  }
  if (calculated != receivedDigest) {
    DOZLogging::LogError(GetLogger().SubLog("Received version digest '" + receivedDigest +
                                            "' does not match with the calculated value, which is " +
                                            calculated + ". Received collection is dropped.'"));
    return;
  }
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("HandleRemoteManifestCollection creating manifest list"));
  }
  ProcessManifestCollection(collection, std::move(intakes), {});
}

// Reads only the verified flag set by the earlier signature check and checks nothing itself. An
// unverified manifest yields "", which ProcessManifest treats as an invalid signature.
std::string ManifestCache::ValidateManifest(const ManifestInfo& manifest) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("ValidateManifest:" + manifest.fqn));
  }
  if (!manifest.verified) return "";
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("ValidateManifest completed"));
  }
  return manifest.fqn;
}

// Returns kManifestUnchanged, kManifestChanged or kManifestInvalid for one parsed manifest.
// Identical text is skipped. A stale copy is either left out (local) or kept as a digest only
// (remote). A fresh copy may take over the application's capabilities before its row is written.
// leftOutAsStale may be null.
int ManifestCache::ProcessManifest(const std::string& collection, const ManifestInfo& manifest,
                                   bool* leftOutAsStale) {
  const std::string& fqn = manifest.fqn;
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("ProcessManifest name: " + fqn));
  }
  const ManifestState state = collections_.GetManifestState(fqn, collection);
  const std::string& oldDigest = state.digest;
  const std::string& newDigest = manifest.digest;
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        GetLogger().SubLog("ProcessManifest Old digest: " + oldDigest + ", New digest: " + newDigest));
  }
  // The same digest means the same text is already stored in this collection, so neither the row
  // nor the capability cache is touched.
  if (newDigest == oldDigest) {
    if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
      DOZLogging::LogDebug(GetLogger().SubLog("Manifest is already present in collection: '" + collection +
                                              "', FQN: '" + fqn + "'"));
    }
    return kManifestUnchanged;
  }

  const std::string& incoming = manifest.timeStamp;
  const std::string& saved = state.timeStamp;
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("Comparing manifest TimeStamps: saved TimeStamp = " + saved +
                                            ", incoming TimeStamp: " + incoming));
  }
  const int comparison = TimeStampCompare(incoming, saved);
  // An equal time stamp is fresh only against a tombstone: a removed manifest may come back.
  const bool stale = comparison == kSecondIsNewer || (comparison == kTimeStampsEqual && !oldDigest.empty());
  if (stale) {
    DOZLogging::LogWarning(GetLogger().SubLog(
        "Manifest is not fresh enough. Collection '" + collection + "', FQN: " + fqn +
        ", TimeStamp: " + incoming + ". TimeStamp in ManifestCache: " + saved + ". Ignoring manifest"));
    // A stale local copy changes nothing and is reported back, so the listing does not name its
    // file. A stale remote copy goes on to the signature check and is kept as a digest only.
    if (collection == LOCAL_COLLECTION) {
      if (leftOutAsStale != nullptr) *leftOutAsStale = true;
      return kManifestUnchanged;
    }
  }

  // Both fresh copies and stale remote ones reach this check, so an unverified stale remote copy
  // also counts as invalid and its digest goes to the rejected list.
  if (ValidateManifest(manifest).empty()) {
    DOZLogging::LogError(GetLogger().SubLog("Manifest with invalid signature in collection '" + collection +
                                            "', FQN: " + fqn));
    return kManifestInvalid;
  }

  const bool native = IsManifestNative(collection, manifest);

  if (stale) {
    // Rows are stored with a time stamp only, so none here means the manifest has no time stamp and
    // nothing to keep its digest in: it counts like a rejected manifest, whose digest enters the version.
    // So does a copy older than one this collection withdrew: a tombstone keeps no text to stand for it.
    if (saved.empty() || oldDigest.empty()) return kManifestInvalid;
    DOZLogging::LogWarning(GetLogger().SubLog("Saving digest for integrity and ignoring manifest content."));
    // Only the digest is stored, so the row keeps the text and time stamp it had. A failed store
    // reports unchanged.
    if (!collections_.UpdateManifestDigest(fqn, collection, newDigest)) return kManifestUnchanged;
    if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
      DOZLogging::LogDebug(GetLogger().SubLog("ProcessManifest manifest updated"));
    }
    return kManifestChanged;
  }

  // The newest copy in any collection governs; this one replaces its collection's copy among them.
  OtherCopies others;
  // If the copies cannot be read, nothing is written, neither capabilities nor row, and the
  // manifest counts as unchanged.
  if (!ReadOtherCopies(fqn, collection, others)) return kManifestUnchanged;
  // The candidate joins the other collections' copies in place of this collection's own. The
  // vector is therefore never empty, and GoverningCopy cannot return null here.
  others.copies.push_back({collection, newDigest, incoming, manifest.content, native});
  const ManifestCopy& after = *GoverningCopy(others.copies);
  // The capability cache is touched only when nothing governed before or the governing text
  // changes. For example, when another collection holds a newer copy, that copy still governs with
  // its old text. Nothing is applied then, and only this collection's row is written below.
  if (!others.governed || after.content != others.governingText) {
    // When the candidate itself governs, its already parsed manifest is passed on; otherwise
    // ApplyCopy parses the governing copy from its stored text.
    const bool candidate = after.collection == collection;
    if (ApplyCopy(fqn, after, others.governed, candidate ? &manifest : nullptr) ==
        CAPABILITIES_DATABASE_ERROR) {
      // The capability cache holds what it held before, and so does the collection: the next processing
      // of this collection tries again.
      DOZLogging::LogError(GetLogger().SubLog("Storing the capabilities of " + fqn + " from collection '" +
                                              collection + "' failed; its previous state is kept"));
      return kManifestChanged;
    }
  }

  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("ProcessManifest Updating manifest"));
  }
  // The row is written after the capabilities, so a failed capability store leaves it unchanged
  // and the next processing meets the same old digest.
  if (!collections_.UpdateManifestInCollection(fqn, newDigest, incoming, manifest.content, collection,
                                               native)) {
    DOZLogging::LogError(GetLogger().SubLog("Error while updating manifest in collection " + collection));
    return kManifestUnchanged;
  }
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("ProcessManifest manifest updated"));
  }
  return kManifestChanged;
}

bool ManifestCache::ProcessRemovedManifests(const std::string& collection,
                                            const std::vector<std::string>& existing,
                                            const std::vector<std::string>& processed) {
  // Every FQN in `existing` that was not processed this time is withdrawn. The result is true when
  // any was missing, even if its withdrawal failed and its row stayed. An empty `processed` list
  // withdraws the whole collection.
  const std::unordered_set<std::string> kept(processed.begin(), processed.end());
  bool missing = false;
  for (const std::string& fqn : existing) {
    if (kept.count(fqn) != 0) continue;
    missing = true;
    WithdrawCopy(collection, fqn);
  }
  return missing;
}

// The governing copy is chosen before this collection's copies are removed. governed and
// governingText therefore describe what the capability cache holds now, while copies keeps only
// the other collections' copies. When the store cannot be read, false is returned and `others`
// must not be used.
bool ManifestCache::ReadOtherCopies(const std::string& fqn, const std::string& collection,
                                    OtherCopies& others) const {
  bool readable = false;
  others.copies = collections_.GetManifestCopies(fqn, readable);
  if (!readable) return false;
  const ManifestCopy* governing = GoverningCopy(others.copies);
  others.governed = governing != nullptr;
  others.governingText = others.governed ? governing->content : "";
  others.copies.erase(std::remove_if(others.copies.begin(), others.copies.end(),
                                     [&](const ManifestCopy& copy) { return copy.collection == collection; }),
                      others.copies.end());
  return true;
}

// A ManifestInfo is built from the copy's text only when no parsed one is given; otherwise
// `stored` stays empty and unused. `replace` selects an update over an add. The updater's result
// is returned as is, and an invalid manifest is only logged.
int ManifestCache::ApplyCopy(const std::string& fqn, const ManifestCopy& copy, bool replace,
                             const ManifestInfo* parsed) {
  const ManifestInfo stored =
      parsed != nullptr
          ? ManifestInfo{}
          : ManifestInfo{fqn, copy.content,
                         std::make_shared<ManifestParser>(MoseParser::GetPayload(copy.content))};
  const ManifestInfo& manifest = parsed != nullptr ? *parsed : stored;
  std::shared_ptr<CapabilityCacheUpdaterIf> updater = GetCapabilityUpdater();
  // Whatever another copy applied goes first: the capabilities must be this copy's alone.
  const int result = replace ? updater->UpdateApplicationCapabilities(manifest)
                             : updater->AddApplicationCapabilities(manifest, false);
  if (result == CAPABILITIES_INVALID_MANIFEST) {
    DOZLogging::LogError(GetLogger().SubLog(
        (parsed != nullptr ? "Parsing manifest for " : "Parsing replacement manifest for ") + fqn +
        " failed due to invalid data. Manifest content has been ignored."));
  }
  if (parsed == nullptr && DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        GetLogger().SubLog("The copy of " + fqn + " in collection '" + copy.collection + "' governs now"));
  }
  return result;
}

// There are three cases. With no other copy, the application's capabilities are removed. Another
// copy whose text differs from what governs now is applied in its place. Otherwise, for example
// when the withdrawn copy was not the governing one, the capability cache stays as it is. The row
// is removed only after the capability step succeeded.
bool ManifestCache::WithdrawCopy(const std::string& collection, const std::string& fqn) {
  OtherCopies others;
  if (!ReadOtherCopies(fqn, collection, others)) return false;
  // The newest copy left, wherever it is stored, takes over at once; without one the application goes.
  const ManifestCopy* after = GoverningCopy(others.copies);
  if (after == nullptr) {
    if (!GetCapabilityUpdater()->RemoveApplicationCapabilities(fqn)) return false;  // the row stays
  } else if (!others.governed || after->content != others.governingText) {
    if (ApplyCopy(fqn, *after, true, nullptr) == CAPABILITIES_DATABASE_ERROR) {
      DOZLogging::LogError(GetLogger().SubLog("Storing the capabilities of the replacement manifest for " +
                                              fqn + " failed; its previous state is kept"));
      return false;
    }
  }
  return collections_.RemoveManifestFromCollection(fqn, collection);
}

bool ManifestCache::DropRemoteCollection(const std::string& collection) {
  if (collection == LOCAL_COLLECTION) return false;
  // The lock is taken and the processing counted in in the same order as
  // ProcessManifestCollection, so a save never sees a half-dropped collection.
  thread_safety::ReaderLock snapshot(saver_.SnapshotMutex());
  ProcessingScope processing(processings_);
  if (!collections_.IsCollectionPresent(collection)) {
    // Finishing as unchanged still lets this processing, if it is the last, start a save that
    // another one deferred.
    FinishCollectionProcessing(collection, kUnchanged, {}, {}, processing);
    return false;
  }
  bool withdrawn = true;
  for (const std::string& fqn : collections_.GetCollectionApps(collection)) {
    // The call comes first in the conjunction, so each application is withdrawn even after an
    // earlier failure; one failure is enough to keep the collection.
    withdrawn = WithdrawCopy(collection, fqn) && withdrawn;
  }
  // A copy that could not be withdrawn keeps its collection, so that what it granted still has a source.
  const bool dropped = withdrawn && collections_.DeleteCollection(collection);
  if (dropped) {
    DOZLogging::LogInfo(GetLogger().SubLog("Remote collection '" + collection + "' dropped"));
  }
  // kVersionKept publishes, and may save, without writing a new collection version, even when
  // nothing was dropped.
  FinishCollectionProcessing(collection, kVersionKept, {}, {}, processing);
  return dropped;
}

void ManifestCache::ProcessManifestCollection(const std::string& collection,
                                              std::vector<ManifestIntake> intakes,
                                              std::vector<std::string> unparsedDigests) {
  // Held while the databases change, so that a save never stores half of this processing.
  thread_safety::ReaderLock snapshot(saver_.SnapshotMutex());
  // Counted out on every way out, so that the last processing to finish is always known.
  ProcessingScope processing(processings_);
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("ProcessManifestCollection collection: " + collection));
  }

  std::vector<std::string> existing;
  if (collections_.IsCollectionPresent(collection)) {
    existing = collections_.GetCollectionApps(collection);
    if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
      DOZLogging::LogDebug(GetLogger().SubLog("ProcessManifestCollection existing applications checked"));
    }
  } else {
    // A new collection starts empty, so nothing is withdrawn from it at the end.
    collections_.CreateCollection(collection);
  }

  // A text the collection holds already was checked when it was stored: only new texts are checked.
  const std::unordered_map<std::string, std::string> stored =
      collections_.GetCollectionFqnsByDigest(collection);
  for (ManifestIntake& intake : intakes) {
    const auto found = stored.find(intake.digest);
    // Only decoded texts can be known. knownFqn is set before SignatureChecks starts, so known
    // texts skip the check. An undecodable text whose digest matches a stored row is still
    // rejected below.
    if (intake.container && found != stored.end()) intake.knownFqn = found->second;
  }
  // Checked ahead on a few threads while the manifests are processed in order below.
  SignatureChecks checks(intakes, verificationKeys_);

  const bool local = collection == LOCAL_COLLECTION;
  std::unordered_map<std::string, std::string> files;  // of the local collection, for the listing
  std::vector<RejectedFile> rejections;                // of the local collection, for the reload's result
  std::vector<std::string> processed;
  std::vector<std::string> rejected;
  bool changed = false;
  for (std::size_t i = 0; i < intakes.size(); ++i) {
    // Returning here skips removals, the version update and publication, while the manifests
    // processed so far stay written; the scope still counts this processing out.
    if (!saver_.IsRunning()) {
      DOZLogging::LogWarning(GetLogger().SubLog("Abort manifest processing, plenar shutting down"));
      return;
    }
    // One manifest at a time is parsed, and its intake freed once it is processed.
    checks.WaitFor(i);
    // Moving the intake out frees its text at the end of this iteration rather than after the
    // loop.
    ManifestIntake current = std::move(intakes[i]);
    // A text is rejected when it did not decode, or when it is new and its signature did not hold.
    // A local rejection records its file and reason, and a remote one keeps its digest for the
    // collection version. Either way it adds nothing to `processed`, so it keeps no stored row
    // alive.
    if (!current.container || (current.knownFqn.empty() && !current.verified)) {
      // Its payload stays unread; the manifest counts as gone from the collection.
      DOZLogging::LogError(GetLogger().SubLog("Manifest with invalid signature in collection '" + collection +
                                              "'" + current.source));
      if (local) {
        rejections.push_back({FileOf(current), current.container
                                                   ? "signature not valid under the key its kid names"
                                                   : "not a signed container"});
      } else {
        DOZLogging::LogError(
            GetLogger().SubLog("Saving digest for integrity and ignoring manifest content."));
        rejected.push_back(current.digest);
      }
      continue;
    }
    // A text already stored is neither parsed nor processed. Its FQN is only recorded as kept and,
    // for the local collection, as coming from this file.
    if (!current.knownFqn.empty()) {
      if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
        DOZLogging::LogDebug(GetLogger().SubLog("Manifest is already present in collection: '" + collection +
                                                "', FQN: '" + current.knownFqn + "'"));
      }
      if (local) files[current.knownFqn] = FileOf(current);
      processed.push_back(std::move(current.knownFqn));
      continue;
    }
    // Uses the result a signature check already parsed when there is one, and otherwise parses
    // now; ParseIntake moves the intake's text into the manifest.
    const ManifestInfo manifest = current.parsed ? std::move(*current.parsed) : ParseIntake(current);
    // No FQN means no row can be kept. The digest is saved only for remote collections, and a
    // stored application not processed otherwise is withdrawn below.
    if (manifest.fqn.empty()) {
      ReportUnreadable(collection, current, unparsedDigests);
      if (local)
        rejections.push_back({FileOf(current), "no application name and domain can be read from it"});
      continue;
    }
    bool leftOutAsStale = false;
    const int result = ProcessManifest(collection, manifest, &leftOutAsStale);
    // Both unchanged and changed results keep the FQN from withdrawal; only a changed one marks
    // the collection as changed.
    if (result != kManifestInvalid) {
      // A stale copy beside a newer one is not what the listing names, whichever was read last.
      if (local && !leftOutAsStale) files[manifest.fqn] = FileOf(current);
      processed.push_back(manifest.fqn);
      changed = changed || result == kManifestChanged;
    } else if (local) {
      rejections.push_back({FileOf(current), "signature not valid"});
    } else {
      DOZLogging::LogError(GetLogger().SubLog("Saving digest for integrity and ignoring manifest content."));
      rejected.push_back(manifest.digest);
    }
  }
  intakes.clear();
  // The local file map and rejections are replaced wholesale, so both describe only this
  // processing. They are written before, and regardless of, the removals below.
  if (local) {
    thread_safety::MutexLock lock(localFilesMutex_);
    localFiles_ = std::move(files);
    localRejections_ = std::move(rejections);
  }
  const bool removed = ProcessRemovedManifests(collection, existing, processed);
  // Any unparsed or rejected digest counts as a change, so the version is recomputed with them
  // even when no row changed.
  changed = changed || removed || !unparsedDigests.empty() || !rejected.empty();
  FinishCollectionProcessing(collection, changed ? kChanged : kUnchanged, unparsedDigests, rejected,
                             processing);
  // The collection's texts and parsers are gone; without this glibc keeps their memory in holes below
  // live database pages.
  malloc_trim(0);
}

// Returns a copy taken under localFilesMutex_, so it matches one complete local processing.
std::vector<ManifestCacheIf::RejectedFile> ManifestCache::LocalRejections() const {
  thread_safety::MutexLock lock(localFilesMutex_);
  return localRejections_;
}

// Unreadable local texts are only logged. A remote text's digest is appended to unparsedDigests,
// which FinishCollectionProcessing hands to the version update.
void ManifestCache::ReportUnreadable(const std::string& collection, const ManifestIntake& intake,
                                     std::vector<std::string>& unparsedDigests) const {
  if (collection == LOCAL_COLLECTION) {
    DOZLogging::LogError(GetLogger().SubLog(
        "Valid FQN cannot be extracted from manifest in local collection. Skipping this manifest." +
        intake.source));
    return;
  }
  DOZLogging::LogError(GetLogger().SubLog("FQN cannot be extracted from manifest in remote collection " +
                                          collection + " Digest '" + intake.digest +
                                          "' is saved for integrity." + intake.source));
  unparsedDigests.push_back(intake.digest);
}

// kUnchanged writes nothing and may still save what another processing deferred. kChanged writes a
// new collection version first and publishes only if that succeeded. Any other change, such as
// kVersionKept, publishes without a version write. Finish reports false when another processing
// still runs and the save is left to it.
void ManifestCache::FinishCollectionProcessing(const std::string& collection, CollectionChange change,
                                               const std::vector<std::string>& unparsedDigests,
                                               const std::vector<std::string>& rejectedDigests,
                                               ProcessingScope& processing) {
  const auto publishAndSave = [this] { PublishAndSave(); };
  if (change == kUnchanged) {
    DOZLogging::LogInfo(GetLogger().SubLog("No modifications to manifest collection: '" + collection +
                                           "', digest: '" + GetCollectionDigest(collection) + "'"));
    // Saves what an earlier overlapping processing left to the last one.
    processing.Finish(false, publishAndSave);
  } else {
    bool publish = true;
    if (change == kChanged) {
      // The digests of texts that were not stored go into the version as well, so a peer's
      // rejected or unreadable texts still count in it.
      const std::string version =
          collections_.UpdateCollectionDigest(collection, unparsedDigests, rejectedDigests);
      // An empty version means the update failed, and nothing is then published.
      publish = !version.empty();
      if (!publish) {
        DOZLogging::LogInfo(
            GetLogger().SubLog("Manifest collection update failed. Collection: '" + collection));
      } else {
        DOZLogging::LogInfo(GetLogger().SubLog("Manifest collection updated. Collection: '" + collection +
                                               "', digest: '" + version + "'"));
      }
    }
    if (publish && !processing.Finish(true, publishAndSave)) {
      DOZLogging::LogInfo(
          GetLogger().SubLog("Other collection processing still in progress, skipping saving databases"));
    }
  }
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("ProcessManifestCollection completed"));
  }
}

void ManifestCache::PublishAndSave() {
  // Only the last processing running publishes, so that questions never see half of a change; and the
  // answers change before anyone hears of it, so that whoever asks after the digest gets the new ones.
  capabilityCache_->RefreshDecisionIndex();
  // The notifier is given the combined digest even when it is empty. Only the sync marks, the
  // notification and the save wait for a non-empty one.
  const std::string combined = GetCombinedCollectionDigest();
  notifier_->UpdateNotification(combined);
  if (combined.empty()) {
    DOZLogging::LogError(
        GetLogger().SubLog("Combined collection digest calculation failed. Database is not "
                           "saved. Future change notifications not guaranteed"));
    return;
  }
  // The capability cache's mark and this cache's mark are set to the same combined digest, and
  // only then are listeners notified and the save started.
  capabilityCache_->SaveSyncMark(combined);
  SaveSyncMark(combined);
  notifier_->Notify();
  SaveAllDatabases();
}

}  // namespace plenar
