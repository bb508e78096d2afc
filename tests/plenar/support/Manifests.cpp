/*
 * Produces the signed fixtures that the daemon tests install. App::Json writes an application's
 * manifest JSON by hand. Sign wraps any payload in a signed container through mose_signer with the
 * development keys. ConfigJson merges override members into a full set of default configuration
 * members. Strings are quoted without escaping, so names and values must not contain quotes or
 * backslashes.
 */
#include "Manifests.h"

#include <gtest/gtest.h>
#include <sstream>

#include "MoseSigner.h"

namespace plenar_it {

const std::string kManifestKid = "plenar.dev.k1";
const std::string kWebappKid = "plenar.dev.webapp";

// BRIMOR_SOURCE_DIR is a build-time macro, so the development keys are read from the source tree.
std::string ManifestKeyPath() { return std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/manifest.key.pem"; }
std::string WebappKeyPath() { return std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/webapp.key.pem"; }

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string App::Json() const {
  std::ostringstream json;
  json << "{\"Name\":" << Quoted(name) << ",\"DomainName\":" << Quoted(domain) << ",\"IPv6\":[";
  // (i ? "," : "") puts a comma before every element except the first, so no trailing comma
  // appears.
  for (std::size_t i = 0; i < addresses.size(); ++i) json << (i ? "," : "") << Quoted(addresses[i]);
  json << "],\"ServerCapabilities\":[";
  for (std::size_t i = 0; i < offers.size(); ++i) {
    json << (i ? "," : "") << "{\"Name\":" << Quoted(offers[i].name)
         << ",\"Protocol\":" << Quoted(offers[i].protocol) << ",\"Port\":" << offers[i].port
         << ",\"Security\":" << Quoted(offers[i].security) << "}";
  }
  json << "],\"ClientCapabilities\":[";
  for (std::size_t i = 0; i < uses.size(); ++i) {
    // Each use becomes a one-member object mapping its key to its action array, e.g. Navi's broker
    // use gives {"mqtt#broker":["connect"]}.
    json << (i ? "," : "") << "{" << Quoted(uses[i].key) << ":[";
    for (std::size_t a = 0; a < uses[i].actions.size(); ++a)
      json << (a ? "," : "") << Quoted(uses[i].actions[a]);
    json << "]}";
  }
  json << "]}";
  return json.str();
}

std::string Sign(const std::string& payload, const std::string& ts, const std::string& kid,
                 const std::string& keyPath) {
  const std::string container = mose_signer::SignPayload(payload, keyPath, kid, ts);
  // EXPECT rather than ASSERT marks the test failed but lets it go on, and the empty container is
  // then installed as it is.
  EXPECT_FALSE(container.empty()) << "signing with " << keyPath << " failed";
  return container;
}

std::string SignedManifest(const App& app, const std::string& ts) { return Sign(app.Json(), ts); }

std::string ConfigJson(const std::map<std::string, std::string>& overrides,
                       const std::vector<std::string>& omit) {
  std::map<std::string, std::string> members = {
      {"domain", "\"vehicle.example\""},
      {"capability-query-socket-name", "\"PlnrCapabilityQueryIf\""},
      {"local-collection-path", "\"/data/manifests\""},
      {"max-size-of-get-capabilities-response", "50"},
      {"max-collection-message-size", "1048576"},
      {"udp-port", "48001"},
      {"tcp-port", "48002"},
      {"udp-multicast-sender-address", "\"fd00::1\""},
      {"udp-multicast-receiver-address", "\"::\""},
      {"udp-multicast-group", "\"ff15::1:4\""},
      {"provisioning-retry-interval", "200"},
      {"provisioning-client-priority", "0"},
  };
  // Overrides replace values by key or add new keys; omit runs afterwards, so a key that is both
  // overridden and omitted is left out.
  for (const auto& member : overrides) members[member.first] = member.second;
  for (const std::string& key : omit) members.erase(key);
  std::ostringstream json;
  json << "{";
  bool first = true;
  // std::map iteration writes the members in key order, not in the order they are listed above.
  for (const auto& member : members) {
    json << (first ? "" : ",") << Quoted(member.first) << ":" << member.second;
    first = false;
  }
  json << "}";
  return json.str();
}

}  // namespace plenar_it
