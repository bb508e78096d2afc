// Stand-ins for the query server's collaborators that have no socket of their own: a daemon core whose
// answers a test scripts and whose calls it records, and a configuration held in memory.
#ifndef PLENAR_CAPABILITY_QUERY_HANDLER_TEST_QUERY_HANDLER_TEST_SUPPORT_H
#define PLENAR_CAPABILITY_QUERY_HANDLER_TEST_QUERY_HANDLER_TEST_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PlenarConfiguratorIf.h"
#include "PlenarIf.h"

namespace plenar_test {

// Each override records its argument under mutex_ and answers with the scripted value. Until
// scripted, actions and services are denied, no capabilities are returned and the security level
// is kSecurityLevelUnknown.
class ScriptedCore : public plenar::PlenarIf {
 public:
  // The path is recorded and waiters are woken before the hold is checked, so WaitForReloads sees
  // a reload as begun even while it is held here. The wait releases mutex_, so other calls and the
  // getters keep working meanwhile, and HoldReloads(false) lets it return.
  void ProcessLocalCollection(const std::string& path) override {
    std::unique_lock<std::mutex> lock(mutex_);
    reloads_.push_back(path);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdReload_; });
  }
  // Recording from a const override is why the record vectors are mutable.
  bool IsActionAllowed(const capability_query_if::QueryAction& action) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.push_back(action);
    return allowAction_;
  }
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    services_.push_back(service);
    return allowService_;
  }
  // The scripted capabilities are appended without clearing `result`, and the status reflects all
  // of `result`. A caller passing a non-empty vector gets kCapabilitiesFound even when nothing is
  // scripted.
  capability_query_if::ECapabilityQueryStatus GetClientCapabilities(
      const capability_query_if::ClientCapability& filter,
      std::vector<capability_query_if::ClientCapability>& result) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    clientFilters_.push_back(filter);
    result.insert(result.end(), clientCapabilities_.begin(), clientCapabilities_.end());
    return result.empty() ? capability_query_if::kNoCapabilitiesFound
                          : capability_query_if::kCapabilitiesFound;
  }
  capability_query_if::ECapabilityQueryStatus GetServerCapabilities(
      const capability_query_if::ServerCapability& filter,
      std::vector<capability_query_if::ServerCapability>& result) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    serverFilters_.push_back(filter);
    result.insert(result.end(), serverCapabilities_.begin(), serverCapabilities_.end());
    return result.empty() ? capability_query_if::kNoCapabilitiesFound
                          : capability_query_if::kCapabilitiesFound;
  }
  // This appends to the same services_ record as IsServiceOfferingAllowed, so Services() lists the
  // arguments of both calls in call order.
  capability_query_if::SecurityLevel GetSecurityLevel(
      const capability_query_if::QueryService& service) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    services_.push_back(service);
    return level_;
  }
  // There are no caches, the last reload is a default record, and Start always reports success.
  std::shared_ptr<plenar::ManifestCacheIf> GetManifestCacheIf() override { return nullptr; }
  std::shared_ptr<const plenar::CapabilityCacheIf> GetCapabilityCacheIf() const override { return nullptr; }
  plenar::ReloadRecord LastReload() const override { return {}; }
  bool Start() override { return true; }
  // Stop only counts calls, readable through Stops().
  void Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stops_;
  }

  // --- Script. ---
  void AllowActions(bool allow) {
    // The lambda captures by reference and runs at once inside Set while the lock is held, so the
    // reference never outlives the call.
    Set([&] { allowAction_ = allow; });
  }
  void AllowServices(bool allow) {
    Set([&] { allowService_ = allow; });
  }
  void SetLevel(capability_query_if::SecurityLevel level) {
    Set([&] { level_ = level; });
  }
  void SetClientCapabilities(std::vector<capability_query_if::ClientCapability> caps) {
    Set([&] { clientCapabilities_ = std::move(caps); });
  }
  void SetServerCapabilities(std::vector<capability_query_if::ServerCapability> caps) {
    Set([&] { serverCapabilities_ = std::move(caps); });
  }
  // While held, a reload stays inside ProcessLocalCollection.
  void HoldReloads(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdReload_ = hold;
    changed_.notify_all();
  }
  // Waits until `count` reloads have begun.
  bool WaitForReloads(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return reloads_.size() >= count; });
  }

  // --- Record. ---
  std::vector<std::string> Reloads() const { return Get(reloads_); }
  std::vector<capability_query_if::QueryAction> Actions() const { return Get(actions_); }
  std::vector<capability_query_if::QueryService> Services() const { return Get(services_); }
  std::vector<capability_query_if::ClientCapability> ClientFilters() const { return Get(clientFilters_); }
  std::vector<capability_query_if::ServerCapability> ServerFilters() const { return Get(serverFilters_); }
  int Stops() const { return Get(stops_); }

 private:
  template <typename F>
  void Set(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
  }
  // The return value is constructed before the lock_guard is destroyed, so the copy is made while
  // mutex_ is held.
  template <typename T>
  T Get(const T& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }

  // It is mutable so that const overrides and getters can lock it.
  mutable std::mutex mutex_;  // guards everything below
  // A single condition variable signals both new reloads and changes of the hold flag. Each waiter
  // re-checks its own predicate.
  std::condition_variable changed_;
  bool allowAction_ = false;
  bool allowService_ = false;
  bool holdReload_ = false;
  capability_query_if::SecurityLevel level_ = capability_query_if::kSecurityLevelUnknown;
  std::vector<capability_query_if::ClientCapability> clientCapabilities_;
  std::vector<capability_query_if::ServerCapability> serverCapabilities_;
  std::vector<std::string> reloads_;
  // These are mutable because the const query overrides append to them.
  mutable std::vector<capability_query_if::QueryAction> actions_;
  mutable std::vector<capability_query_if::QueryService> services_;
  mutable std::vector<capability_query_if::ClientCapability> clientFilters_;
  mutable std::vector<capability_query_if::ServerCapability> serverFilters_;
  int stops_ = 0;
};

// Configuration values by key; absent keys behave as in a loaded file without them.
class MapConfigurator : public plenar::PlenarConfiguratorIf {
 public:
  explicit MapConfigurator(std::map<std::string, std::string> values) : values_(std::move(values)) {}

  std::vector<std::pair<std::string, std::string>> GetNetworkIfConfig() override { return {}; }
  std::string GetStringConfig(const std::string& key) override {
    const auto found = values_.find(key);
    // Every lookup overwrites last_, so WasLastGetSuccessful describes only the most recent lookup
    // of any kind.
    last_ = found != values_.end();
    return last_ ? found->second : "";
  }
  unsigned int GetUIntConfig(const std::string& key, ParamType) override {
    const auto found = values_.find(key);
    last_ = found != values_.end();
    return last_ ? static_cast<unsigned int>(std::stoul(found->second)) : 0;
  }
  int GetIntConfig(const std::string& key) override {
    // The int lookup reuses the unsigned one and casts the result back, so it shares its parsing
    // and its effect on last_.
    return static_cast<int>(GetUIntConfig(key, kMandatory));
  }
  bool WasLastGetSuccessful() const override { return last_; }

 private:
  std::map<std::string, std::string> values_;
  // It starts true, so before any lookup the configurator reports itself as loaded.
  bool last_ = true;
};

}  // namespace plenar_test

#endif
