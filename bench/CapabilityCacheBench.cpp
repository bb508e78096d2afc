// Cost of the policy questions and of applying one manifest, on a capability cache the size of a full
// vehicle: 1000 applications in 100 domains, each with one address, one offered service and five client
// capabilities.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>

#include "CapabilityCache.h"
#include "CapabilityCacheUpdater.h"
#include "ManifestInfo.h"
#include "ManifestParser.h"

namespace {

using capability_query_if::QueryAction;

constexpr int APPLICATIONS = 1000;
constexpr int APPLICATIONS_PER_DOMAIN = 10;
constexpr int CLIENT_CAPABILITIES = 5;

std::string Name(int i) { return "app" + std::to_string(i); }
std::string Domain(int i) { return "zone" + std::to_string(i / APPLICATIONS_PER_DOMAIN) + ".vehicle"; }
std::string Address(int i) {
  char text[16];
  std::snprintf(text, sizeof(text), "fd00::%x", i + 1);
  return text;
}

// Capability k of every application: four TCP services (every second one limited to a resource) and one
// MQTT broker.
plenar::ClientCapability Client(const std::string& fqn, int k) {
  if (k == CLIENT_CAPABILITIES - 1)
    return {fqn, "mqtt", "broker", "topic/" + fqn, "connect,publish,subscribe"};
  return {fqn, "tcp", "svc" + std::to_string(k), k % 2 ? "res" + std::to_string(k) : "", "read,write"};
}

std::shared_ptr<plenar::CapabilityCache> FilledCache() {
  static const std::shared_ptr<plenar::CapabilityCache> cache = [] {
    auto filled = std::make_shared<plenar::CapabilityCache>(nullptr);  // never saved
    bool ok = filled->InitializeInMemoryDb();
    for (int i = 0; i < APPLICATIONS; ++i) {
      const std::string fqn = Name(i) + "." + Domain(i);
      ok = ok && filled->InsertApplication(fqn) && filled->InsertDomainName(Address(i), Domain(i)) &&
           filled->InsertServerCapability({fqn, "tcp", "srv" + std::to_string(i),
                                           static_cast<uint16_t>(1000 + i), static_cast<int8_t>(i % 3)});
      for (int k = 0; k < CLIENT_CAPABILITIES; ++k) ok = ok && filled->InsertClientCapability(Client(fqn, k));
    }
    if (!ok) std::fprintf(stderr, "filling the capability cache failed\n");
    return filled;
  }();
  return cache;
}

void IsActionAllowed(benchmark::State& state, QueryAction query, bool expected) {
  const std::shared_ptr<plenar::CapabilityCache> cache = FilledCache();
  if (cache->IsActionAllowed(query) != expected) {
    state.SkipWithError("unexpected answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cache->IsActionAllowed(query));
}

BENCHMARK_CAPTURE(IsActionAllowed, by_domain_allowed,
                  QueryAction{"zone50.vehicle", "tcp", "svc1", "res1", "write"}, true);
BENCHMARK_CAPTURE(IsActionAllowed, by_fqn_allowed,
                  QueryAction{"app500.zone50.vehicle", "tcp", "svc0", "x", "read"}, true);
BENCHMARK_CAPTURE(IsActionAllowed, by_ipv6_allowed, QueryAction{"fd00::1f5", "tcp", "svc2", "any", "read"},
                  true);
BENCHMARK_CAPTURE(IsActionAllowed, by_domain_denied,
                  QueryAction{"zone50.vehicle", "tcp", "svc1", "res1", "erase"}, false);
BENCHMARK_CAPTURE(IsActionAllowed, unknown_ipv6, QueryAction{"fd00::ffff", "tcp", "svc1", "res1", "read"},
                  false);
BENCHMARK_CAPTURE(IsActionAllowed, mqtt_connect, QueryAction{"zone50.vehicle", "mqtt", "", "", "connect"},
                  true);

// The manifest of app500 with the same shape as the stored ones, but other services.
std::string Payload() {
  std::string payload =
      R"({"Name":"app500","DomainName":"zone50.vehicle","IPv6":["fd00::1f5","fd00::2f5"],)"
      R"("ServerCapabilities":[{"Name":"srv500","Protocol":"tcp","Port":1500,"Security":"none"}],)"
      R"("ClientCapabilities":[)";
  for (int k = 0; k < CLIENT_CAPABILITIES; ++k) {
    if (k > 0) payload += ",";
    payload += R"({"tcp#new)" + std::to_string(k) + R"(#r":["read","write"]})";
  }
  return payload + "]}";
}

// One manifest replacing its application's rows, as the collection processing applies a changed manifest;
// the payload is parsed outside the measurement.
void ApplyManifest(benchmark::State& state) {
  const std::shared_ptr<plenar::CapabilityCache> cache = FilledCache();
  const std::string payload = Payload();
  for (auto _ : state) {
    state.PauseTiming();
    const plenar::ManifestInfo manifest{"app500.zone50.vehicle", "",
                                        std::make_shared<plenar::ManifestParser>(payload)};
    state.ResumeTiming();
    if (plenar::CapabilityCacheUpdater(cache).UpdateApplicationCapabilities(manifest) != 0) {
      state.SkipWithError("update failed");
      break;
    }
  }
}
BENCHMARK(ApplyManifest);

// The same with the parsing of the payload included.
void ParseAndApplyManifest(benchmark::State& state) {
  const std::shared_ptr<plenar::CapabilityCache> cache = FilledCache();
  const std::string payload = Payload();
  for (auto _ : state) {
    const plenar::ManifestInfo manifest{"app500.zone50.vehicle", "",
                                        std::make_shared<plenar::ManifestParser>(payload)};
    if (plenar::CapabilityCacheUpdater(cache).UpdateApplicationCapabilities(manifest) != 0) {
      state.SkipWithError("update failed");
      break;
    }
  }
}
BENCHMARK(ParseAndApplyManifest);

}  // namespace
