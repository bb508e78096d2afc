// Scripted caches and a recording notifier for the daemon core's start-up decisions, which depend on
// what the stored images hold and on failures that real databases cannot be made to produce.
#ifndef PLENAR_PLENAR_TEST_CORE_TEST_SUPPORT_H
#define PLENAR_PLENAR_TEST_CORE_TEST_SUPPORT_H

#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CapabilityCacheIf.h"
#include "ManifestCacheIf.h"
#include "UpdateNotifierIf.h"

namespace plenar_test {

// Pops the front of `results`; `fallback` when it is empty.
template <typename T>
T Next(std::deque<T>& results, T fallback) {
  // Falling back instead of reading an empty deque lets a case script only the calls it cares
  // about. For example, initResults {false} makes the first init fail and every later init
  // succeed.
  if (results.empty()) return fallback;
  T value = results.front();
  results.pop_front();
  return value;
}

// Answers the core's start-up calls from public fields set by a test and counts them. When calls
// is set, it appends a label to the shared log, so its order against the manifest cache can be
// checked. The query methods return fixed answers keyed on one input field, so a test can tell
// whether the core passed its argument through.
class ScriptedCapabilityCache : public plenar::CapabilityCacheIf {
 public:
  std::string mark;              // what ImportDatabase returns
  std::deque<bool> initResults;  // one per InitializeInMemoryDb; true when exhausted
  // Count every ImportDatabase and InitializeInMemoryDb call, including ones whose scripted result
  // is a failure.
  int imports = 0;
  int inits = 0;
  std::vector<std::string>* calls = nullptr;  // shared call log, if set

  // Counts and logs before consulting the script, so a failing init still appears in the call log.
  bool InitializeInMemoryDb() override {
    ++inits;
    Record("capability init");
    return Next(initResults, true);
  }
  std::string ImportDatabase() override {
    ++imports;
    Record("capability import");
    return mark;
  }
  bool SaveDatabase() override { return true; }
  bool Vacuum() override { return true; }
  void SaveSyncMark(const std::string&) const override {}
  bool InsertApplication(std::string) override { return true; }
  bool InsertDomainName(std::string, std::string) override { return true; }
  // Runs the write directly, so the transaction's result is the write's result and there is
  // nothing to roll back.
  bool WriteAtomically(const std::function<bool()>& write) override { return write(); }
  bool InsertServerCapability(plenar::ServerCapability) override { return true; }
  bool InsertClientCapability(plenar::ClientCapability) override { return true; }
  // Only the action string "allowed" is permitted, and only port 443 below.
  bool IsActionAllowed(const capability_query_if::QueryAction& action) const override {
    return action.action == "allowed";
  }
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const override {
    return service.port == 443;
  }
  // Appends the filter to the caller's vector and returns a fixed error status. A test can then
  // check that the core appends rather than replaces, and returns the status as it is.
  capability_query_if::ECapabilityQueryStatus GetClientCapabilities(
      const capability_query_if::ClientCapability& filter,
      std::vector<capability_query_if::ClientCapability>& result) const override {
    result.push_back(filter);
    return capability_query_if::kTooManyCapabilities;
  }
  capability_query_if::ECapabilityQueryStatus GetServerCapabilities(
      const capability_query_if::ServerCapability& filter,
      std::vector<capability_query_if::ServerCapability>& result) const override {
    result.push_back(filter);
    return capability_query_if::kInvalidCapabilityRequest;
  }
  capability_query_if::SecurityLevel GetSecurityLevel(
      const capability_query_if::QueryService& service) const override {
    return service.service == "secure" ? capability_query_if::kSecurityLevelConfidential
                                       : capability_query_if::kSecurityLevelUnknown;
  }
  bool DeleteApplicationData(std::string) override { return true; }
  // Maps a domain to itself only.
  std::vector<std::string> DomainsOf(const std::string& domain) const override { return {domain}; }
  void RefreshDecisionIndex() override {}

 private:
  // With calls left null (the default), recording does nothing, so the cache can be used without a
  // log.
  void Record(const std::string& call) {
    if (calls) calls->push_back(call);
  }
};

// Mirrors the scripted capability cache for the manifest side. It additionally scripts successive
// combined digests, counts Stop and listing calls, and keeps the manifest texts it is handed. Most
// other members are no-ops returning empty or fixed values.
class ScriptedManifestCache : public plenar::ManifestCacheIf {
 public:
  std::string mark;                          // what ImportDatabase returns
  std::deque<bool> initResults;              // one per InitializeInMemoryDb; true when exhausted
  // Mutable because the const digest getter pops from it.
  mutable std::deque<std::string> combined;  // one per GetCombinedCollectionDigest; "" when exhausted
  int imports = 0;
  int inits = 0;
  int stops = 0;
  // Mutable because the const listing check below increments it.
  mutable int listings = 0;
  std::vector<std::vector<std::string>> handed;  // the texts of every local collection handed over
  std::vector<std::string>* calls = nullptr;

  void Stop() override { ++stops; }
  bool PrepareForShutdown(std::function<void()>) override { return true; }
  void Resume() override {}
  std::string ImportDatabase() override {
    ++imports;
    Record("manifest import");
    return mark;
  }
  bool InitializeInMemoryDb() override {
    ++inits;
    Record("manifest init");
    return Next(initResults, true);
  }
  std::string GetLocalCollectionDigest() const override { return ""; }
  // Each call consumes one scripted digest, so a case that expects a rebuild scripts one digest
  // per check.
  std::string GetCombinedCollectionDigest() const override { return Next(combined, std::string()); }
  std::string GetCollectionDigest(const std::string&) const override { return ""; }
  std::vector<Manifest> GetLocalManifests() const override { return {}; }
  void HandleRemoteManifestCollection(const std::string&, const std::string&,
                                      const std::vector<Manifest>&) override {}
  bool DropRemoteCollection(const std::string&) override { return false; }
  uint64_t DatabaseSaves() const override { return 0; }
  void HandleLocalManifestCollection(const std::vector<std::string>& manifests) override {
    handed.push_back(manifests);
  }
  // Keeps only the contents and drops the names, so both hand-over paths record the same shape and
  // tests compare plain text lists.
  void HandleLocalManifestFiles(std::vector<ManifestFile> files) override {
    std::vector<std::string> texts;
    for (const ManifestFile& file : files) texts.push_back(file.content);
    handed.push_back(texts);
  }
  void SetLocalCollectionListener(std::function<void()>) override {}
  std::unordered_map<std::string, std::string> GetAllRemoteCollectionDigests() const override { return {}; }
  std::vector<ManifestListing> ListManifests() const override { return {}; }
  std::vector<CollectionListing> ListCollections() const override { return {}; }
  bool CheckLocalCollectionAndPrintAllCollectionsList() const override {
    ++listings;
    return true;
  }

 private:
  void Record(const std::string& call) {
    if (calls) calls->push_back(call);
  }
};

// Keeps every published text in order and counts Notify calls. Start, Stop and callback
// registration are no-ops.
class RecordingNotifier : public plenar::UpdateNotifierIf {
 public:
  std::vector<std::string> texts;  // every UpdateNotification
  int notifies = 0;

  void Start() override {}
  void Stop() override {}
  void UpdateNotification(const std::string& text) override { texts.push_back(text); }
  void Notify() override { ++notifies; }
  bool AddCallback(plenar::UpdateNotifierCallbackIf*) override { return true; }
};

}  // namespace plenar_test

#endif
