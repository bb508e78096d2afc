// The core's start-up decisions over scripted caches, and the reading of the local collection directory.
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "CoreTestSupport.h"
#include "PlenarImpl.h"
#include "SocketTestSupport.h"
#include "TempDir.h"

namespace plenar {
namespace {

using plenar_test::RecordingNotifier;
using plenar_test::ScriptedCapabilityCache;
using plenar_test::ScriptedManifestCache;
using socket_test::LogCapture;

// The same value as EMPTY_COLLECTION_DIGEST. The start-up cases script it as the combined digest
// of freshly initialised caches and expect it to be published.
const std::string kEmpty(32, 'X');
const std::string kNotInSync =
    "warn Plenar: Manifest Cache and Capability Cache databases are not in sync. Reinitializing databases.";

// Each test gets its own scripted caches and notifier, which MakeCore hands to the core.
class PlenarImplTest : public ::testing::Test {
 protected:
  // Cleared so that a value inherited from the environment cannot move the paths these tests pass.
  // Only LocalCollectionPathIsTakenBelowTheRoot sets it.
  void SetUp() override { unsetenv("BRIMOR_ROOT"); }

  // The log pointers are set here rather than at construction, because the start-up test replaces
  // the caches for each case. The third constructor argument is passed as null.
  std::unique_ptr<PlenarImpl> MakeCore() {
    capability_->calls = &calls_;
    manifest_->calls = &calls_;
    return std::make_unique<PlenarImpl>(capability_, manifest_, nullptr, notifier_);
  }

  std::shared_ptr<ScriptedCapabilityCache> capability_ = std::make_shared<ScriptedCapabilityCache>();
  std::shared_ptr<ScriptedManifestCache> manifest_ = std::make_shared<ScriptedManifestCache>();
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::vector<std::string> calls_;
};

// Each case scripts the two stored marks, the init results and the combined digests. It then lists
// the expected order of cache calls, the published texts, the Notify count and one log line.
// Example: with marks m1 and m2, both imports run, then both caches are reinitialised (capability
// first), and kEmpty is published once.
TEST_F(PlenarImplTest, StartBringsBothDatabasesIntoAgreement) {
  struct Case {
    const char* name;
    std::string capabilityMark;
    std::string manifestMark;
    std::deque<bool> capabilityInits;
    std::deque<bool> manifestInits;
    std::deque<std::string> combined;
    bool started;
    std::vector<std::string> calls;
    std::vector<std::string> published;  // UpdateNotification texts
    int notifies;
    std::string message;  // a log line the case must produce ("" for none)
  };
  // The call orders differ between cases. With nothing stored, the manifest cache is never
  // imported. With an unusable manifest image, manifest init comes before capability init, the
  // reverse of the differing-marks case. The rebuilt-digest case publishes its second scripted
  // digest but expects no Notify call.
  const Case cases[] = {
      {"nothing stored",
       "",
       "",
       {},
       {},
       {kEmpty},
       true,
       {"capability import", "capability init", "manifest init"},
       {kEmpty},
       1,
       ""},
      {"both stored with equal marks",
       "m1",
       "m1",
       {},
       {},
       {"d1"},
       true,
       {"capability import", "manifest import"},
       {"d1"},
       1,
       ""},
      {"marks differ",
       "m1",
       "m2",
       {},
       {},
       {kEmpty},
       true,
       {"capability import", "manifest import", "capability init", "manifest init"},
       {kEmpty},
       1,
       kNotInSync},
      {"manifest image unusable",
       "m1",
       "",
       {},
       {},
       {kEmpty},
       true,
       {"capability import", "manifest import", "manifest init", "capability init"},
       {kEmpty},
       1,
       ""},
      {"empty capability cache cannot be set up",
       "",
       "",
       {false},
       {},
       {},
       false,
       {"capability import", "capability init"},
       {},
       0,
       "error Plenar: Initializing empty Capability Cache failed"},
      {"empty manifest cache cannot be set up",
       "",
       "",
       {},
       {false},
       {},
       false,
       {"capability import", "capability init", "manifest init"},
       {},
       0,
       "error Plenar: Initializing empty Manifest Cache failed"},
      {"capability cache cannot be reset",
       "m1",
       "",
       {false},
       {},
       {},
       false,
       {"capability import", "manifest import", "manifest init", "capability init"},
       {},
       0,
       "error Plenar: Reseting Capability Cache failed"},
      {"capability cache cannot be rebuilt",
       "m1",
       "m2",
       {false},
       {},
       {},
       false,
       {"capability import", "manifest import", "capability init"},
       {},
       0,
       "error Plenar: Reinitializing Capability Cache failed"},
      {"manifest cache cannot be rebuilt",
       "m1",
       "m2",
       {},
       {false},
       {},
       false,
       {"capability import", "manifest import", "capability init", "manifest init"},
       {},
       0,
       "error Plenar: Reinitializing Manifest Cache failed"},
      {"combined digest corrupt, rebuilt",
       "m1",
       "m1",
       {},
       {},
       {"", kEmpty},
       true,
       {"capability import", "manifest import", "manifest init", "capability init"},
       {kEmpty},
       0,
       "warn Plenar: Corrupted collection digest. Reinitializing databases."},
      {"combined digest still corrupt",
       "m1",
       "m1",
       {},
       {},
       {"", ""},
       false,
       {"capability import", "manifest import", "manifest init", "capability init"},
       {},
       0,
       "error Plenar: Corrupted collection digest"},
  };
  // Fresh objects for each case, because counters, init queues and digest queues are consumed by
  // the previous run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capability_ = std::make_shared<ScriptedCapabilityCache>();
    manifest_ = std::make_shared<ScriptedManifestCache>();
    notifier_ = std::make_shared<RecordingNotifier>();
    calls_.clear();
    capability_->mark = c.capabilityMark;
    capability_->initResults = c.capabilityInits;
    manifest_->mark = c.manifestMark;
    manifest_->initResults = c.manifestInits;
    manifest_->combined = c.combined;
    LogCapture log;
    auto core = MakeCore();
    EXPECT_EQ(core->Start(), c.started);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(notifier_->texts, c.published);
    EXPECT_EQ(notifier_->notifies, c.notifies);
    // An empty message means the case has no line of its own to check.
    if (!c.message.empty()) {
      EXPECT_EQ(log.Count(c.message), 1u) << log.Text();
    }
    // The not-in-sync warning is derived rather than listed. It is expected only when the manifest
    // mark is non-empty and differs. So m1 with "" expects none, because an unusable manifest
    // image takes the other path.
    const bool differ = !c.manifestMark.empty() && c.manifestMark != c.capabilityMark;
    EXPECT_EQ(log.Count(kNotInSync), differ ? 1u : 0u);
  }
}

// Stop before Start must make Start return false with the shutdown warning. It must publish
// nothing, stop the manifest cache once and never list the collections.
TEST_F(PlenarImplTest, StopBeforeStartEndsStartWithoutPublishing) {
  auto core = MakeCore();
  core->Stop();
  LogCapture log;
  EXPECT_FALSE(core->Start());
  EXPECT_TRUE(log.Contains("warn Plenar: Shutting down plenar"));
  EXPECT_TRUE(notifier_->texts.empty());
  EXPECT_EQ(manifest_->stops, 1);
  EXPECT_EQ(manifest_->listings, 0);
}

// The collections are expected to be listed once. A use_count of 1 means that after Start only the
// fixture still owns the notifier.
TEST_F(PlenarImplTest, StartListsTheCollectionsAndLetsGoOfTheNotifier) {
  // One digest for the single check after both caches are initialised from nothing stored.
  manifest_->combined = {kEmpty};
  auto core = MakeCore();
  ASSERT_TRUE(core->Start());
  EXPECT_EQ(manifest_->listings, 1);
  EXPECT_EQ(notifier_.use_count(), 1) << "the core still holds the notifier after its start";
}

// Only x.mose is expected to be handed over. y.txt has the wrong extension, z.mose is 2 MiB (twice
// MAX_MANIFEST_SIZE), w.mose is a directory and empty.mose has no content.
TEST_F(PlenarImplTest, LocalCollectionDirectoryYieldsOnlyManifestFilesWithinTheLimit) {
  test_support::TempDir dir;
  dir.WriteFile("x.mose", "x-text");
  dir.WriteFile("y.txt", "y-text");
  dir.WriteFile("z.mose", std::string(2 * 1024 * 1024, 'z'));
  dir.WriteFile("w.mose/inner.mose", "inner-text");
  dir.WriteFile("empty.mose", "");
  auto core = MakeCore();
  {
    LogCapture log;
    core->ProcessLocalCollection(dir.Path());
    EXPECT_TRUE(log.Contains("info Plenar: Updating local manifest collection."));
    EXPECT_TRUE(log.Contains("debug Plenar: Path to local manifest collection: " + dir.Path()));
  }
  ASSERT_EQ(manifest_->handed.size(), 1u);
  EXPECT_EQ(manifest_->handed[0], std::vector<std::string>{"x-text"});

  // An empty directory still hands over its (empty) collection.
  test_support::TempDir none;
  core->ProcessLocalCollection(none.Path());
  ASSERT_EQ(manifest_->handed.size(), 2u);
  EXPECT_TRUE(manifest_->handed[1].empty());
}

// With BRIMOR_ROOT set, the system path /data/manifests is expected to resolve to data/manifests
// under the temporary root.
TEST_F(PlenarImplTest, LocalCollectionPathIsTakenBelowTheRoot) {
  test_support::TempDir root;
  root.WriteFile("data/manifests/a.mose", "a-text");
  setenv("BRIMOR_ROOT", root.Path().c_str(), 1);
  auto core = MakeCore();
  core->ProcessLocalCollection("/data/manifests");
  // Unset before the assertions, so an ASSERT that returns early cannot leave the variable set for
  // the rest of the test.
  unsetenv("BRIMOR_ROOT");
  ASSERT_EQ(manifest_->handed.size(), 1u);
  EXPECT_EQ(manifest_->handed[0], std::vector<std::string>{"a-text"});
}

// Each unusable path must log its error exactly once, and none of them may hand anything to the
// manifest cache.
TEST_F(PlenarImplTest, UnusableCollectionPathsHandNothingOver) {
  test_support::TempDir dir;
  const std::string file = dir.WriteFile("file.mose", "text");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"", "error Plenar: Path to local manifest collection is empty"},
      {file, "error Plenar: Directory '" + file + "' cannot be opened for reading."},
      {dir.Path() + "/missing",
       "error Plenar: Directory '" + dir.Path() + "/missing' cannot be opened for reading."},
  };
  auto core = MakeCore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    core->ProcessLocalCollection(c.path);
    EXPECT_EQ(log.Count(c.message), 1u) << log.Text();
  }
  EXPECT_TRUE(manifest_->handed.empty());
}

// The expected answers are exactly the scripted cache's answers: each query is forwarded to the
// capability cache. The "kept" entry grows to two, which shows the core appends to the caller's
// vector. The manifest cache pointer must be the very one given to the core.
TEST_F(PlenarImplTest, QueriesAreTheCapabilityCacheAnswers) {
  auto core = MakeCore();
  EXPECT_TRUE(core->IsActionAllowed({"d", "p", "s", "r", "allowed"}));
  EXPECT_FALSE(core->IsActionAllowed({"d", "p", "s", "r", "other"}));
  EXPECT_TRUE(core->IsServiceOfferingAllowed({"d", "p", "s", 443}));
  EXPECT_FALSE(core->IsServiceOfferingAllowed({"d", "p", "s", 80}));
  EXPECT_EQ(core->GetSecurityLevel({"d", "p", "secure", 1}), capability_query_if::kSecurityLevelConfidential);
  std::vector<capability_query_if::ClientCapability> clients{{"kept", "", "", "", ""}};
  EXPECT_EQ(core->GetClientCapabilities({"f", "p", "s", "r", "a"}, clients),
            capability_query_if::kTooManyCapabilities);
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[1].domain, "f");
  std::vector<capability_query_if::ServerCapability> servers;
  EXPECT_EQ(core->GetServerCapabilities({"g", "p", "s", 7, capability_query_if::kSecurityLevelAny}, servers),
            capability_query_if::kInvalidCapabilityRequest);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].port, 7);
  EXPECT_EQ(core->GetManifestCacheIf(), manifest_);
}

// Stop after a successful Start must stop the manifest cache exactly once.
TEST_F(PlenarImplTest, StopClearsRunningAndStopsTheManifestCache) {
  manifest_->combined = {kEmpty};
  auto core = MakeCore();
  ASSERT_TRUE(core->Start());
  core->Stop();
  EXPECT_EQ(manifest_->stops, 1);
}

}  // namespace
}  // namespace plenar
