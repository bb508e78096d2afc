/*
 * Builds an offline policy engine out of the daemon's own classes, with stub settings, storage and
 * notifier in place of configuration, persistence and change notification. Start reads the
 * manifest directory, hands its files to the manifest cache as a local collection, and works out
 * which files were left out and why. It then serves the query handler and the administration
 * answers on sockets in a fresh temporary directory. FindLeftOut repeats the intake steps (read,
 * verify, parse) for each file missing from the cache to name the first step it fails. The
 * destructor stops the servers and the thread handler and removes the directory.
 */
#include "OfflinePlenar.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>
#include <utility>

#include "AdminServer.h"
#include "CapabilityCache.h"
#include "CapabilityQueryHandler.h"
#include "FileUtils.h"
#include "ManifestCache.h"
#include "ManifestIntake.h"
#include "ManifestParser.h"
#include "MoseParser.h"
#include "PersistentFileStorageIf.h"
#include "PlenarAdministration.h"
#include "PlenarConfiguratorIf.h"
#include "PlenarConstants.h"
#include "PlenarImpl.h"
#include "ThreadHandler.h"
#include "UnixStreamServerConnector.h"
#include "UpdateNotifierIf.h"

namespace plenarctl {

namespace {

// The settings the components read: no computer domain, no local collection path (nothing reloads), the
// list limit, and no wait between saves (none happens: saving is disabled).
class OfflineSettings : public plenar::PlenarConfiguratorIf {
 public:
  std::vector<std::pair<std::string, std::string>> GetNetworkIfConfig() override { return {}; }
  std::string GetStringConfig(const std::string&) override {
    // Each string key is reported as not found through WasLastGetSuccessful.
    found_ = false;
    return "";
  }
  unsigned int GetUIntConfig(const std::string& key, ParamType) override {
    // Only these two keys count as found: the list limit answers kMaxCapabilities and the save
    // interval 0, and any other key reads 0 and is reported as not found.
    found_ = key == "max-size-of-get-capabilities-response" || key == "database-save-interval";
    return key == "max-size-of-get-capabilities-response" ? OfflinePlenar::kMaxCapabilities : 0;
  }
  int GetIntConfig(const std::string&) override {
    found_ = false;
    return 0;
  }
  bool WasLastGetSuccessful() const override { return found_; }

 private:
  bool found_ = false;
};

// Nothing is stored and nothing was stored before: both caches start empty.
class NoStorage : public plenar::PersistentFileStorageIf {
 public:
  int Store(const std::string&, const std::vector<unsigned char>&) const override {
    return plenar::STORAGE_SUCCESS;
  }
  int Load(const std::string&, std::vector<unsigned char>& data) const override {
    // The buffer is cleared so a caller never sees stale bytes along with the not-found status.
    data.clear();
    return plenar::STORAGE_NOT_FOUND;
  }
  int Unstore(const std::string&) const override { return plenar::STORAGE_SUCCESS; }
};

// No one subscribes to changes of a policy that lives as long as one command.
class NoNotifier : public plenar::UpdateNotifierIf {
 public:
  void Start() override {}
  void Stop() override {}
  void UpdateNotification(const std::string&) override {}
  void Notify() override {}
  bool AddCallback(plenar::UpdateNotifierCallbackIf*) override { return true; }
};

// A private directory for the sockets; short, as a socket path is at most 107 characters.
std::string MakeRunDirectory() {
  // mkdtemp replaces the X characters in the array itself and makes the directory with mode 0700;
  // the array is copied into the returned string, and an empty string tells Start it failed.
  char path[] = "/tmp/plenarctl-eval.XXXXXX";
  return mkdtemp(path) != nullptr ? path : "";
}

// Why the daemon leaves out `text` of file `name`, told by the steps it takes with it.
std::string WhyLeftOut(const std::string& name, std::string text, const plenar::VerificationKeys& keys,
                       const std::map<std::string, std::string>& storedFileOf) {
  // The header is read before `text` is moved into the intake, since it is needed again for the
  // key identifier.
  const std::string header = mose_parser::MoseParser::GetHeader(text);
  std::vector<plenar::ManifestIntake> intakes;
  intakes.push_back(plenar::ReadIntake(std::move(text), ", file: " + name));
  // The checks follow the order of the intake steps, so the reason names the first step the file
  // fails.
  if (!intakes[0].container) return "not a signed manifest container";
  plenar::VerifyIntake(intakes, keys);
  if (!intakes[0].verified) {
    // A failed verification is told apart by its header: no key identifier, an identifier without
    // a key, or a key the signature does not hold under.
    const std::string kid = plenar::ReadManifestKid(header);
    if (kid.empty()) return "its header names no key identifier (\"kid\")";
    if (keys.count(kid) == 0) return "no verification key for its key identifier \"" + kid + "\"";
    return "its signature does not hold under the key \"" + kid + "\"";
  }
  const plenar::ManifestInfo parsed = plenar::ParseIntake(intakes[0]);
  if (parsed.fqn.empty()) return "its payload names no valid application (FQN)";
  const auto stored = storedFileOf.find(parsed.fqn);
  // A valid manifest whose FQN is stored from another file lost to that file; otherwise only its
  // content can have been refused.
  if (stored != storedFileOf.end()) {
    return "the file " + stored->second + " holds a copy of " + parsed.fqn + " that takes precedence";
  }
  return "the content of " + parsed.fqn + " is invalid (mosetool check lists its faults)";
}

}  // namespace

OfflinePlenar::OfflinePlenar(std::string manifestDirectory, KeyMap keys)
    : manifestDirectory_(std::move(manifestDirectory)), keys_(std::move(keys)) {}

// The administration server stops first, as its handler reads the query handler's statistics; the
// query handler is stopped and joined before it is destroyed, the thread handler stops last, and
// the sockets' directory is removed once nothing listens in it.
OfflinePlenar::~OfflinePlenar() {
  if (adminServer_) adminServer_->Stop();
  if (queryHandler_) {
    queryHandler_->StopServer();
    queryHandler_->WaitUntilStopped();
  }
  queryHandler_.reset();
  if (threadHandler_) threadHandler_->Stop();
  if (!runDirectory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runDirectory_, ignored);
  }
}

bool OfflinePlenar::Start(std::string& error) {
  // The directory must pass the daemon's permission check and be listable and readable by this
  // process.
  if (file_utils::CheckDirectoryPermissions(manifestDirectory_) != 0 ||
      access(manifestDirectory_.c_str(), R_OK | X_OK) != 0) {
    error = "the manifest directory " + manifestDirectory_ + " cannot be read";
    return false;
  }
  std::vector<std::string> names;
  std::vector<std::string> texts;
  std::vector<plenar::ManifestCacheIf::ManifestFile> files;
  // Names and texts are copied before the move into `files`, as FindLeftOut needs them after the
  // cache has taken its own.
  for (file_utils::NamedFile& file : file_utils::ReadNamedFilesFromDirectory(
           manifestDirectory_, plenar::MAX_MANIFEST_SIZE, plenar::PlenarImpl::LOCAL_COLLECTION_SUFFIX)) {
    names.push_back(file.name);
    texts.push_back(file.content);
    files.push_back({std::move(file.name), std::move(file.content)});
  }

  auto settings = std::make_shared<OfflineSettings>();
  auto storage = std::make_shared<NoStorage>();
  auto notifier = std::make_shared<NoNotifier>();
  threadHandler_ = std::make_shared<thread_handler::ThreadHandler>();
  auto capabilityCache = std::make_shared<plenar::CapabilityCache>(storage);
  // With no --keys the cache is built without a key map and keeps its built-in keys.
  auto manifestCache = keys_.empty()
                           ? std::make_shared<plenar::ManifestCache>(capabilityCache, settings, storage,
                                                                     notifier, threadHandler_)
                           : std::make_shared<plenar::ManifestCache>(capabilityCache, settings, storage,
                                                                     notifier, threadHandler_, keys_);
  core_ = std::make_shared<plenar::PlenarImpl>(capabilityCache, manifestCache, storage, notifier);
  if (!core_->Start()) {
    error = "the in-memory databases cannot be set up";
    return false;
  }
  manifestCache->PrepareForShutdown([] {});  // nothing is ever saved
  manifestCache->HandleLocalManifestFiles(std::move(files));
  // Runs after HandleLocalManifestFiles, since it compares the directory's files with what the
  // cache then lists.
  FindLeftOut(names, texts);

  // The servers start only after the manifests are in, so no question is answered from a partial
  // collection.
  runDirectory_ = MakeRunDirectory();
  if (runDirectory_.empty()) {
    error = "cannot make a temporary directory in /tmp";
    return false;
  }
  auto listener =
      std::make_shared<brimor_socket::UnixStreamServerConnector>(QuerySocket(), -1, "OfflineQuery", false);
  queryHandler_ = std::make_unique<plenar::CapabilityQueryHandler>(core_, listener, settings, threadHandler_);
  if (!queryHandler_->StartServer()) {
    error = "cannot start the offline query server";
    return false;
  }
  administration_ = std::make_unique<plenar::PlenarAdministration>(plenar::PlenarAdministration::Sources{
      "offline", core_, &queryHandler_->Statistics(), nullptr, nullptr, nullptr});
  adminServer_ = std::make_unique<admin_socket::AdminServer>(
      AdminSocket(), "OfflineAdmin",
      [this](const admin_socket::AdminServer::Request& request) { return administration_->Handle(request); });
  if (!adminServer_->Start()) {
    error = "cannot make the sockets in " + runDirectory_;
    return false;
  }
  return true;
}

void OfflinePlenar::FindLeftOut(const std::vector<std::string>& names,
                                const std::vector<std::string>& texts) {
  std::map<std::string, std::string> storedFileOf;  // FQN -> file
  std::set<std::string> stored;
  // A file counts as stored when any listed manifest names it as its source; for an FQN listed
  // more than once, storedFileOf keeps the last source.
  for (const auto& manifest : core_->GetManifestCacheIf()->ListManifests()) {
    storedFileOf[manifest.fqn] = manifest.source;
    stored.insert(manifest.source);
  }
  // The same choice of keys as the cache made in Start, so a verification here fails exactly where
  // the cache's did.
  const plenar::VerificationKeys keys =
      plenar::ParseVerificationKeys(keys_.empty() ? plenar::MANIFEST_VERIFICATION_KEY_MAP : keys_);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only files the cache did not store get a reason; with no files, leftOut_ stays empty.
    if (stored.count(names[i]) == 0) {
      leftOut_.push_back({names[i], WhyLeftOut(names[i], texts[i], keys, storedFileOf)});
    }
  }
}

}  // namespace plenarctl
