// A capability cache on a real in-memory database with real persistent storage under a private
// BRIMOR_ROOT, logging at verbose level, and helpers that fill it the way the updater does and look at its
// tables directly.
#ifndef PLENAR_CAPABILITY_CACHE_TEST_CAPABILITY_CACHE_FIXTURE_H
#define PLENAR_CAPABILITY_CACHE_TEST_CAPABILITY_CACHE_FIXTURE_H

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <vector>

#include "CapabilityCache.h"
#include "DOZLogging.h"
#include "PersistentFileStorage.h"
#include "SqliteUtils.h"
#include "TempDir.h"

namespace capability_cache_test {

// The cache with a look at its tables.
class InspectableCache : public plenar::CapabilityCache {
 public:
  using CapabilityCache::CapabilityCache;

  int Count(const std::string& sql) const { return sqlite_utils::GetSqlRowCount(GetDatabase(), sql); }
  std::vector<std::string> Rows(const std::string& sql) const {
    std::vector<std::string> rows;
    sqlite_utils::GetSqlRowStrings(GetDatabase(), sql, rows);
    return rows;
  }
  bool Execute(const std::string& sql) const {
    return sqlite_utils::ExecuteSqlStatement(GetDatabase(), sql, nullptr, nullptr);
  }
  bool IsOpen() const { return GetDatabase() != nullptr; }
};

struct Client {
  std::string protocol;
  std::string service;
  std::string resource;
  std::string actions;
};

struct Server {
  std::string protocol;
  std::string service;
  uint16_t port;
  int8_t level;
};

// One application as a manifest describes it.
struct Application {
  std::string name;
  std::string domain;
  std::vector<std::string> addresses;
  std::vector<Server> servers;
  std::vector<Client> clients;

  std::string Fqn() const { return name + "." + domain; }
};

class CapabilityCacheTest : public ::testing::Test {
 protected:
  CapabilityCacheTest() {
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    unsetenv("BRIMOR_LOG_LEVEL");
    doz_logging::DOZLogging::InitLogging("PLTS", doz_logging::kVerbose);
    storage_ = std::make_shared<plenar::PersistentFileStorage>();
    cache_ = std::make_shared<InspectableCache>(storage_);
  }
  ~CapabilityCacheTest() override { unsetenv("BRIMOR_ROOT"); }

  void SetUp() override { ASSERT_TRUE(cache_->InitializeInMemoryDb()); }

  // Inserts the application, its addresses and capabilities; fails the test on any failed insert.
  void Add(const Application& app) const {
    const std::string fqn = app.Fqn();
    ASSERT_TRUE(cache_->InsertApplication(fqn)) << fqn;
    for (const std::string& address : app.addresses)
      ASSERT_TRUE(cache_->InsertDomainName(address, app.domain));
    for (const Server& s : app.servers)
      ASSERT_TRUE(cache_->InsertServerCapability({fqn, s.protocol, s.service, s.port, s.level}));
    for (const Client& c : app.clients)
      ASSERT_TRUE(cache_->InsertClientCapability({fqn, c.protocol, c.service, c.resource, c.actions}));
  }

  int Rows(const std::string& table) const { return cache_->Count("SELECT COUNT(*) FROM " + table + ";"); }

  // After the writes of a test: with useIndex_ the decision index answers from here on, else the
  // statements do.
  void Ready() const {
    if (useIndex_) {
      cache_->RefreshDecisionIndex();
    } else {
      cache_->DropDecisionIndex();
    }
  }

  // Standard error written while `body` runs.
  static std::string Logged(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
  }

  test_support::TempDir root_;
  std::shared_ptr<plenar::PersistentFileStorage> storage_;
  std::shared_ptr<InspectableCache> cache_;
  bool useIndex_ = false;
};

// The same questions answered by the statements and by the decision index.
class AnsweredBothWaysTest : public CapabilityCacheTest, public ::testing::WithParamInterface<bool> {
 protected:
  AnsweredBothWaysTest() { useIndex_ = GetParam(); }
};

inline std::string AnswererName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "DecisionIndex" : "Statements";
}

}  // namespace capability_cache_test

#endif
