// The core over the real storage stack under a private root: first start, processing a signed local
// collection, and a second core that finds both databases again in the persistent storage.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "CoreTestSupport.h"
#include "MoseSigner.h"
#include "Plenar.h"
#include "TempDir.h"

namespace plenar {
namespace {

using capability_query_if::QueryAction;

// The same 32 'X' value as EMPTY_COLLECTION_DIGEST, which a first start with no stored databases
// is expected to publish.
const std::string kEmpty(32, 'X');
// Matches the client capability of the manifest signed in SetUp. The domain field joins its Name
// and DomainName, followed by protocol, service, resource and the subscribe action.
const QueryAction kNaviSubscribes{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"};

// Answers only the "domain" key. Every other get yields an empty or zero value and still reports
// success.
class DomainOnlyConfigurator : public PlenarConfiguratorIf {
 public:
  std::vector<std::pair<std::string, std::string>> GetNetworkIfConfig() override { return {}; }
  std::string GetStringConfig(const std::string& key) override {
    return key == "domain" ? "vehicle.example" : "";
  }
  unsigned int GetUIntConfig(const std::string&, ParamType) override { return 0; }
  int GetIntConfig(const std::string&) override { return 0; }
  bool WasLastGetSuccessful() const override { return true; }
};

class PlenarTest : public ::testing::Test {
 protected:
  // Writes one manifest, signed with the development key from the source tree, under the private
  // root. The core then reads it from /data/manifests without touching system paths.
  void SetUp() override {
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    const std::string payload =
        R"({"Name":"navi","DomainName":"app.vehicle.example","IPv6":["fd00::10"],"ServerCapabilities":[],)"
        R"("ClientCapabilities":[{"mqtt#position#gps/fix":["subscribe"]}]})";
    root_.WriteFile(
        "data/manifests/navi.mose",
        mose_signer::SignPayload(payload, std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/manifest.key.pem",
                                 "plenar.dev.k1", "2024-05-01T10:00:00"));
  }
  void TearDown() override { unsetenv("BRIMOR_ROOT"); }

  // Polls every 10 ms for up to 30 s and returns false on timeout, because the image is saved
  // asynchronously.
  bool WaitForFile(const std::string& relative) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(root_.Path() + "/" + relative)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  test_support::TempDir root_;
};

// The first core starts empty, so kEmpty is published and the query is denied. After processing
// the collection, the query is allowed and a new digest is published.
TEST_F(PlenarTest, FirstStartProcessesTheCollectionAndASecondStartFindsItStored) {
  std::string published;
  {
    auto notifier = std::make_shared<plenar_test::RecordingNotifier>();
    auto threads = std::make_shared<thread_handler::ThreadHandler>();
    Plenar core(notifier, std::make_shared<DomainOnlyConfigurator>(), threads);
    ASSERT_TRUE(core.Start());
    EXPECT_EQ(notifier->texts, std::vector<std::string>{kEmpty});
    EXPECT_EQ(notifier->notifies, 1);
    EXPECT_FALSE(core.IsActionAllowed(kNaviSubscribes));
    ASSERT_NE(core.GetManifestCacheIf(), nullptr);

    core.ProcessLocalCollection("/data/manifests");
    EXPECT_TRUE(core.IsActionAllowed(kNaviSubscribes));
    ASSERT_EQ(notifier->texts.size(), 2u);
    published = notifier->texts.back();
    EXPECT_NE(published, kEmpty);
    // The manifest image is stored after the capability image.
    ASSERT_TRUE(WaitForFile("var/lib/adaptive/per/FileStoragePort/manifest-cache"));
    core.Stop();
    threads->Stop();
  }
  // The local files are removed, so the second core can know navi only from the stored databases.
  std::filesystem::remove_all(root_.Path() + "/data/manifests");
  auto notifier = std::make_shared<plenar_test::RecordingNotifier>();
  auto threads = std::make_shared<thread_handler::ThreadHandler>();
  Plenar core(notifier, std::make_shared<DomainOnlyConfigurator>(), threads);
  ASSERT_TRUE(core.Start());
  // Only the stored digest is expected, with no kEmpty first, showing that the second start did
  // not rebuild the databases.
  EXPECT_EQ(notifier->texts, std::vector<std::string>{published});
  EXPECT_TRUE(core.IsActionAllowed(kNaviSubscribes)) << "the stored databases were not used";
  EXPECT_EQ(core.GetManifestCacheIf()->GetLocalManifests().size(), 1u);
  core.Stop();
  threads->Stop();
}

}  // namespace
}  // namespace plenar
