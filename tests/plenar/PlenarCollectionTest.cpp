// What the daemon takes from its local collection directory: only signed, fresh ".mose" files of at most
// 1 MiB; everything else is left out without disturbing the rest.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DaemonTest.h"
#include "MoseSigner.h"

namespace plenar_it {
namespace {

using capability_query_if::QueryAction;

// An application that may subscribe to "probe" of its own name, so that its presence is one query.
App Probe(const std::string& name) {
  return {name, "test.vehicle.example", {"fd02::1"}, {}, {{"mqtt#probe#" + name, {"subscribe"}}}};
}

QueryAction ProbeQuery(const std::string& name) {
  return {name + ".test.vehicle.example", "mqtt", "probe", name, "subscribe"};
}

std::string Part(const std::string& bytes) {
  return mose_signer::EncodePart(bytes, mose_signer::Alphabet::kUrlSafe);
}

class PlenarCollectionTest : public DaemonTest {
 protected:
  void Expect(const std::vector<std::pair<std::string, bool>>& presence) {
    auto client = Connect();
    for (const auto& app : presence) {
      SCOPED_TRACE(app.first);
      EXPECT_EQ(client->IsActionAllowed(ProbeQuery(app.first)), app.second);
    }
  }
};

TEST_F(PlenarCollectionTest, OnlyReadableMoseFilesOfAtMostOneMebibyteAreTaken) {
  root_.PutManifest("plain.mose", SignedManifest(Probe("plain")));
  root_.PutManifest("wrongsuffix.txt", SignedManifest(Probe("wrongsuffix")));
  root_.PutManifest("upper.MOSE", SignedManifest(Probe("upper")));
  // A signed manifest over the size limit.
  App big = Probe("big");
  std::string payload = big.Json();
  payload.insert(payload.size() - 1, ",\"Padding\":\"" + std::string(1100000, 'p') + "\"");
  root_.PutManifest("big.mose", Sign(payload));
  // A sub-directory named like a manifest, with a manifest inside.
  const std::string sub = root_.Resolve(kManifestDir + "/nested.mose");
  std::filesystem::create_directories(sub);
  std::ofstream(sub + "/inner.mose") << SignedManifest(Probe("inner"));
  // Files that cannot be read as manifests: empty, a dangling link, a link loop, a pipe without writer.
  root_.PutManifest("empty.mose", "");
  std::filesystem::create_symlink("/nonexistent/target.mose", root_.Resolve(kManifestDir + "/dangling.mose"));
  std::filesystem::create_symlink("loop.mose", root_.Resolve(kManifestDir + "/loop.mose"));
  ASSERT_EQ(mkfifo(root_.Resolve(kManifestDir + "/pipe.mose").c_str(), 0644), 0);
  root_.PutManifest("last.mose", SignedManifest(Probe("last")));

  StartDaemon(false);
  Expect({{"plain", true},
          {"last", true},
          {"wrongsuffix", false},
          {"upper", false},
          {"big", false},
          {"inner", false}});
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(PlenarCollectionTest, ManifestsWithoutAValidSignatureAreLeftOut) {
  const std::string genuine = SignedManifest(Probe("genuine"));
  root_.PutManifest("genuine.mose", genuine);
  // No signature at all.
  root_.PutManifest("unsigned.mose",
                    Part("{\"alg\":\"ES256\",\"kid\":\"plenar.dev.k1\",\"ts\":\"2024-05-01T10:00:00\"}") +
                        "." + Part(Probe("unsigned").Json()) + ".");
  // The genuine signature over another payload.
  const std::size_t first = genuine.find('.');
  const std::size_t second = genuine.find('.', first + 1);
  root_.PutManifest("tampered.mose",
                    genuine.substr(0, first + 1) + Part(Probe("tampered").Json()) + genuine.substr(second));
  // Signed with the web-application key while naming the manifest key.
  root_.PutManifest("wrongkey.mose",
                    Sign(Probe("wrongkey").Json(), "2024-05-01T10:00:00", kManifestKid, WebappKeyPath()));
  // A key identifier the daemon does not know.
  root_.PutManifest("unknownkid.mose",
                    Sign(Probe("unknownkid").Json(), "2024-05-01T10:00:00", "plenar.dev.k9"));
  // The web-application key under its own identifier is a valid signature.
  root_.PutManifest("webapp.mose",
                    Sign(Probe("webapp").Json(), "2024-05-01T10:00:00", kWebappKid, WebappKeyPath()));

  StartDaemon(false);
  Expect({{"genuine", true},
          {"webapp", true},
          {"unsigned", false},
          {"tampered", false},
          {"wrongkey", false},
          {"unknownkid", false}});
  for (const std::string name : {"unsigned", "tampered", "wrongkey", "unknownkid"}) {
    // The file is named, not what its unchecked payload says.
    EXPECT_EQ(
        daemon_->LogLines("Manifest with invalid signature in collection 'local', file: " + name + ".mose")
            .size(),
        1u)
        << name;
  }
}

TEST_F(PlenarCollectionTest, SignedManifestWithInvalidContentGrantsNothing) {
  App badPort = Probe("badport");
  badPort.offers = {{"svc", "someip", 70000, "none"}};
  App badLevel = Probe("badlevel");
  badLevel.offers = {{"svc", "someip", 1000, "secret"}};
  PutApp(badPort);
  PutApp(badLevel);
  PutApp(Probe("fine"));
  StartDaemon(false);
  Expect({{"fine", true}, {"badport", false}, {"badlevel", false}});
  EXPECT_EQ(daemon_->LogLines("Parsing manifest for badport.test.vehicle.example failed due to invalid data")
                .size(),
            1u);
  EXPECT_EQ(daemon_->LogLines("Parsing manifest for badlevel.test.vehicle.example failed due to invalid data")
                .size(),
            1u);
}

TEST_F(PlenarCollectionTest, OlderManifestDoesNotReplaceANewerOne) {
  App v2 = Navi();
  v2.uses[0].actions.push_back("publish");
  PutApp(v2, "2024-06-01T08:00:00");
  StartDaemon(false);
  const QueryAction publish{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "publish"};
  auto admin = Connect();
  ASSERT_TRUE(admin->IsActionAllowed(publish));

  PutApp(Navi(), "2024-05-01T10:00:00");  // older and different
  EXPECT_EQ(admin->Reload(), 1);
  EXPECT_EQ(
      daemon_->LogLines("Manifest is not fresh enough. Collection 'local', FQN: navi.app.vehicle.example")
          .size(),
      1u);
  EXPECT_TRUE(admin->IsActionAllowed(publish));

  // A different manifest with the same time stamp is not fresh either.
  App v2b = v2;
  v2b.uses.push_back({"mqtt#extra", {"subscribe"}});
  PutApp(v2b, "2024-06-01T08:00:00");
  EXPECT_EQ(admin->Reload(), 1);
  EXPECT_FALSE(admin->IsActionAllowed({"navi.app.vehicle.example", "mqtt", "extra", "", "subscribe"}));
}

TEST_F(PlenarCollectionTest, OfTwoFilesWithTheSameApplicationTheNewerWins) {
  App newer = Navi();
  newer.uses[0].actions = {"publish"};
  root_.PutManifest("a.mose", SignedManifest(Navi(), "2024-05-01T10:00:00"));
  root_.PutManifest("b.mose", SignedManifest(newer, "2024-07-01T10:00:00"));
  root_.PutManifest("c.mose", SignedManifest(Navi(), "2024-06-01T10:00:00"));
  StartDaemon(false);
  auto client = Connect();
  EXPECT_TRUE(
      client->IsActionAllowed({"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "publish"}));
  EXPECT_FALSE(
      client->IsActionAllowed({"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"}));
  EXPECT_EQ(client->GetClientCapabilities({"navi.app.vehicle.example", "mqtt", "", "", ""}).entries.size(),
            2u);
}

}  // namespace
}  // namespace plenar_it
