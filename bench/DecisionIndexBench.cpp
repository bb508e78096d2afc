// The policy questions in process, answered by the decision index and by the SQL statements, on capability
// caches of 100, 1000 and 10 000 applications (ten applications per domain, each with one address, one
// offered service and five client capabilities), and the time to build the index. After the table it
// prints, per question, statements/index and how the index's cost grows from 100 to 10 000 applications.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapabilityCache.h"

namespace {

using capability_query_if::ClientCapability;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::ServerCapability;

constexpr int PER_DOMAIN = 10;
constexpr int CLIENTS = 5;
const int kSizes[] = {100, 1000, 10000};

std::string Domain(int i) { return "zone" + std::to_string(i / PER_DOMAIN) + ".vehicle"; }
std::string Fqn(int i) { return "app" + std::to_string(i) + "." + Domain(i); }
std::string Address(int i) {
  char text[24];
  std::snprintf(text, sizeof(text), "fd00::%x", i + 1);
  return text;
}

plenar::ClientCapability Client(const std::string& fqn, int k) {
  if (k == CLIENTS - 1) return {fqn, "mqtt", "broker", "topic/" + fqn, "connect,publish,subscribe"};
  return {fqn, "tcp", "svc" + std::to_string(k), k % 2 ? "res" + std::to_string(k) : "", "read,write"};
}

plenar::CapabilityCache& Cache(int applications) {
  static std::map<int, std::unique_ptr<plenar::CapabilityCache>> caches;
  std::unique_ptr<plenar::CapabilityCache>& cache = caches[applications];
  if (!cache) {
    cache = std::make_unique<plenar::CapabilityCache>(nullptr);  // never saved
    bool ok = cache->InitializeInMemoryDb();
    for (int i = 0; i < applications; ++i) {
      const std::string fqn = Fqn(i);
      ok = ok && cache->InsertApplication(fqn) && cache->InsertDomainName(Address(i), Domain(i)) &&
           cache->InsertServerCapability({fqn, "tcp", "srv" + std::to_string(i % 50),
                                          static_cast<uint16_t>(1000 + i), static_cast<int8_t>(i % 50 % 3)});
      for (int k = 0; k < CLIENTS; ++k) ok = ok && cache->InsertClientCapability(Client(fqn, k));
    }
    if (!ok) std::fprintf(stderr, "filling the capability cache failed\n");
  }
  return *cache;
}

// Arguments: applications, 1 for the index or 0 for the statements.
plenar::CapabilityCache& Prepared(benchmark::State& state) {
  plenar::CapabilityCache& cache = Cache(static_cast<int>(state.range(0)));
  if (state.range(1) != 0) {
    cache.RefreshDecisionIndex();
  } else {
    cache.DropDecisionIndex();
  }
  if (cache.HasDecisionIndex() != (state.range(1) != 0)) state.SkipWithError("index state not as asked");
  state.SetLabel(state.range(1) != 0 ? "index" : "sql");
  return cache;
}

// An application in the middle of the fleet.
int Middle(benchmark::State& state) { return static_cast<int>(state.range(0)) / 2 + 3; }

template <typename Ask>
void Run(benchmark::State& state, Ask ask) {
  for (auto _ : state) benchmark::DoNotOptimize(ask());
  state.SetItemsProcessed(state.iterations());
}

void ActionByDomain(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const QueryAction query{Domain(Middle(state)), "tcp", "svc1", "res1", "write"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void ActionByFqn(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const QueryAction query{Fqn(Middle(state)), "tcp", "svc0", "x", "read"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void ActionByAddress(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const QueryAction query{Address(Middle(state)), "tcp", "svc2", "any", "read"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void ActionDenied(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const QueryAction query{Domain(Middle(state)), "tcp", "svc1", "res1", "erase"};
  if (cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void MqttConnect(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const QueryAction query{Domain(Middle(state)), "mqtt", "", "", "connect"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void ServiceOffering(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const int i = Middle(state);
  const QueryService query{Domain(i), "tcp", "srv" + std::to_string(i % 50), static_cast<uint16_t>(1000 + i)};
  if (!cache.IsServiceOfferingAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsServiceOfferingAllowed(query); });
}

void SecurityLevelByService(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const QueryService query{"", "", "srv7", 0};
  if (cache.GetSecurityLevel(query) != 1) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.GetSecurityLevel(query); });
}

void SecurityLevelByAddress(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const int i = Middle(state);
  const QueryService query{Address(i), "", "", static_cast<uint16_t>(1000 + i)};
  if (cache.GetSecurityLevel(query) != i % 50 % 3) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.GetSecurityLevel(query); });
}

void ClientListing(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const ClientCapability filter{Domain(Middle(state)), "tcp", "", "", "read"};
  Run(state, [&] {
    std::vector<ClientCapability> rows;
    cache.GetClientCapabilities(filter, rows);
    return rows.size();
  });
}

void ServerListing(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const ServerCapability filter{Domain(Middle(state)), "tcp", "", 0xFFFF,
                                capability_query_if::kSecurityLevelAny};
  Run(state, [&] {
    std::vector<ServerCapability> rows;
    cache.GetServerCapabilities(filter, rows);
    return rows.size();
  });
}

// VmRSS of this process in kB; -1 when unreadable.
long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void IndexBuild(benchmark::State& state) {
  plenar::CapabilityCache& cache = Cache(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cache.DropDecisionIndex();
    cache.RefreshDecisionIndex();
  }
  if (!cache.HasDecisionIndex()) state.SkipWithError("no index built");
  // What the index holds in memory: resident size with it, against without it.
  cache.DropDecisionIndex();
  malloc_trim(0);
  const long without = ResidentKilobytes();
  cache.RefreshDecisionIndex();
  state.counters["index_MiB"] = (ResidentKilobytes() - without) / 1024.0;
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (const int size : kSizes) {
    benchmark->Args({size, 1});
    benchmark->Args({size, 0});
  }
  benchmark->MinTime(0.2);
}

BENCHMARK(ActionByDomain)->Apply(Sizes);
BENCHMARK(ActionByFqn)->Apply(Sizes);
BENCHMARK(ActionByAddress)->Apply(Sizes);
BENCHMARK(ActionDenied)->Apply(Sizes);
BENCHMARK(MqttConnect)->Apply(Sizes);
BENCHMARK(ServiceOffering)->Apply(Sizes);
BENCHMARK(SecurityLevelByService)->Apply(Sizes);
BENCHMARK(SecurityLevelByAddress)->Apply(Sizes);
BENCHMARK(ClientListing)->Apply(Sizes);
BENCHMARK(ServerListing)->Apply(Sizes);
BENCHMARK(IndexBuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Collects the times per question, size and answerer and prints the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // "Question/size/answerer"
      const std::string name = run.benchmark_name();
      const std::size_t first = name.find('/');
      const std::size_t second = name.find('/', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string question = name.substr(0, first);
      const int size = std::stoi(name.substr(first + 1, second - first - 1));
      const bool index = name.compare(second + 1, 1, "1") == 0;
      (index ? byIndex_ : bySql_)[question][size] = run.GetAdjustedRealTime();
    }
  }

  void PrintRatios() const {
    std::printf(
        "\nStatements/index per question (same run), and index cost at 10000 / at 100 applications:\n");
    for (const auto& question : byIndex_) {
      std::printf("  %-24s", question.first.c_str());
      for (const int size : kSizes) {
        const double index = Find(byIndex_, question.first, size);
        const double sql = Find(bySql_, question.first, size);
        if (index > 0 && sql > 0) std::printf("  %5d: %9.1fx (%.3f us)", size, sql / index, index / 1000.0);
      }
      const double small = Find(byIndex_, question.first, 100);
      const double large = Find(byIndex_, question.first, 10000);
      if (small > 0 && large > 0) std::printf("  growth %.2f", large / small);
      std::printf("\n");
    }
  }

 private:
  using Times = std::map<std::string, std::map<int, double>>;
  static double Find(const Times& times, const std::string& question, int size) {
    const auto q = times.find(question);
    if (q == times.end()) return -1;
    const auto s = q->second.find(size);
    return s == q->second.end() ? -1 : s->second;
  }
  Times byIndex_;
  Times bySql_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
