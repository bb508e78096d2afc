// The policy questions in process, answered by the decision index and by the SQL statements, on capability
// caches of 100, 1000 and 10 000 applications (ten applications per domain, each with one address, one
// offered service and eight client capabilities), and the time to build the index. After the table it
// prints, per question, statements/index and how the index's cost grows from 100 to 10 000 applications,
// then the index's heap footprint and its build time from the tables read.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapabilityCache.h"
#include "DecisionIndex.h"
#include "DecisionTables.h"

namespace {

using capability_query_if::ClientCapability;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::ServerCapability;

// Ten applications share each domain, and each application stores eight client capabilities.
constexpr int PER_DOMAIN = 10;
constexpr int CLIENTS = 8;
// Used both to register the arguments and to print the footprints. PrintRatios reads sizes 100 and
// 10000 by value for the growth figure.
const int kSizes[] = {100, 1000, 10000};

// The suffix every FQN shares: a domain that selects the whole fleet.
const char* const WIDE_DOMAIN = "vehicle";

// For i = 503, the domain is "zone50.vehicle" and the FQN is "app503.zone50.vehicle".
std::string Domain(int i) { return "zone" + std::to_string(i / PER_DOMAIN) + "." + WIDE_DOMAIN; }
std::string Fqn(int i) { return "app" + std::to_string(i) + "." + Domain(i); }
// Hex of i + 1, so i = 503 gives "fd00::1f8". 24 bytes leave room for "fd00::" plus eight hex
// digits.
std::string Address(int i) {
  char text[24];
  std::snprintf(text, sizeof(text), "fd00::%x", i + 1);
  return text;
}

// k from 0 to 6 gives TCP capabilities "svc0" to "svc6", with a resource "resk" only for odd k; k
// = 7 is the MQTT broker on the application's own topic.
plenar::ClientCapability Client(const std::string& fqn, int k) {
  if (k == CLIENTS - 1) return {fqn, "mqtt", "broker", "topic/" + fqn, "connect,publish,subscribe"};
  return {fqn, "tcp", "svc" + std::to_string(k), k % 2 ? "res" + std::to_string(k) : "", "read,write"};
}

// The cache with its database in reach, so that the index can also be built from tables read here.
class BenchCache : public plenar::CapabilityCache {
 public:
  using CapabilityCache::CapabilityCache;
  using CapabilityCache::GetDatabase;
};

// One cache for each size, built on first use and kept for the whole process. The map holds
// unique_ptrs, so the returned reference stays valid while other sizes are added. Service names
// repeat every 50 applications, with security level i%50%3, and the ports 1000 + i are distinct.
// The && chain stops inserting after the first failure, which is reported once.
BenchCache& Cache(int applications) {
  static std::map<int, std::unique_ptr<BenchCache>> caches;
  std::unique_ptr<BenchCache>& cache = caches[applications];
  if (!cache) {
    cache = std::make_unique<BenchCache>(nullptr);  // never saved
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
  // Caches are shared between benchmarks, so each run sets the index state it measures instead of
  // depending on the order in which runs happen.
  plenar::CapabilityCache& cache = Cache(static_cast<int>(state.range(0)));
  if (state.range(1) != 0) {
    cache.RefreshDecisionIndex();
  } else {
    cache.DropDecisionIndex();
  }
  // The run is marked as failed when the index could not be built or dropped as asked, so neither
  // answerer is reported under the other's label.
  if (cache.HasDecisionIndex() != (state.range(1) != 0)) state.SkipWithError("index state not as asked");
  state.SetLabel(state.range(1) != 0 ? "index" : "sql");
  return cache;
}

// An application in the middle of the fleet.
int Middle(benchmark::State& state) { return static_cast<int>(state.range(0)) / 2 + 3; }

template <typename Ask>
void Run(benchmark::State& state, Ask ask) {
  // Each result goes through DoNotOptimize, so the call cannot be dropped; items processed equals
  // iterations, so the report shows queries per second.
  for (auto _ : state) benchmark::DoNotOptimize(ask());
  state.SetItemsProcessed(state.iterations());
}

void ActionByDomain(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  // At size 1000, Middle is 503. Client k = 1 of zone50's applications is "svc1" with "res1" and
  // "read,write", so "write" must be allowed. Each benchmark checks its answer once before timing.
  const QueryAction query{Domain(Middle(state)), "tcp", "svc1", "res1", "write"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void ActionByFqn(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  // Expects "allowed" although svc0 was stored with an empty resource and the query names "x".
  const QueryAction query{Fqn(Middle(state)), "tcp", "svc0", "x", "read"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void ActionByAddress(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  // The query is by address alone, so the answer has to come through that application's domain
  // entry; svc2 was stored with an empty resource.
  const QueryAction query{Address(Middle(state)), "tcp", "svc2", "any", "read"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void ActionDenied(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  // "erase" is not among the stored actions "read,write".
  const QueryAction query{Domain(Middle(state)), "tcp", "svc1", "res1", "erase"};
  if (cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

// A domain that selects every application: the answer must not depend on how many it selects.
void ActionByWideDomain(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  // Matches every FQN by the shared "vehicle" suffix, so 10000 applications are selected at the
  // largest size.
  const QueryAction query{WIDE_DOMAIN, "tcp", "svc3", "res3", "read"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void ActionDeniedWideDomain(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  // The stored topics are "topic/" followed by an FQN, so "topic/none" matches no row, and every
  // selected application has to be ruled out.
  const QueryAction query{WIDE_DOMAIN, "mqtt", "broker", "topic/none", "publish"};
  if (cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

void MqttConnect(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const QueryAction query{Domain(Middle(state)), "mqtt", "", "", "connect"};
  if (!cache.IsActionAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsActionAllowed(query); });
}

// For i = 503, the query asks for service "srv3" on port 1503 in zone50.vehicle.
void ServiceOffering(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const int i = Middle(state);
  const QueryService query{Domain(i), "tcp", "srv" + std::to_string(i % 50), static_cast<uint16_t>(1000 + i)};
  if (!cache.IsServiceOfferingAllowed(query)) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.IsServiceOfferingAllowed(query); });
}

void SecurityLevelByService(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  // Applications with i%50 == 7 offer "srv7" at level 7%3 = 1.
  const QueryService query{"", "", "srv7", 0};
  if (cache.GetSecurityLevel(query) != 1) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.GetSecurityLevel(query); });
}

void SecurityLevelByAddress(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const int i = Middle(state);
  const QueryService query{Address(i), "", "", static_cast<uint16_t>(1000 + i)};
  // For i = 503, the expected level is 503%50%3 = 0.
  if (cache.GetSecurityLevel(query) != i % 50 % 3) state.SkipWithError("unexpected answer");
  Run(state, [&] { return cache.GetSecurityLevel(query); });
}

void ClientListing(benchmark::State& state) {
  plenar::CapabilityCache& cache = Prepared(state);
  const ClientCapability filter{Domain(Middle(state)), "tcp", "", "", "read"};
  // A new vector is made in each iteration, so its allocation is part of the measured time; only
  // the row count is kept.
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

// Each iteration drops the index and builds it again, so the time covers reading the tables as
// well. The cache is left with an index afterwards.
void IndexBuild(benchmark::State& state) {
  plenar::CapabilityCache& cache = Cache(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cache.DropDecisionIndex();
    cache.RefreshDecisionIndex();
  }
  if (!cache.HasDecisionIndex()) state.SkipWithError("no index built");
}

// Bytes malloc has handed out and not taken back, mmapped blocks included (large vectors get their own).
std::size_t HeapBytes() {
  // mallinfo2 is glibc's; uordblks counts bytes in use in the arenas, and hblkhd counts bytes in
  // mmapped blocks.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The index's heap footprint (heap in use after the build, the consumed tables freed, less the heap in
// use before the tables were read), the tables' own footprint, and the build's time from the tables
// (median of five builds), per size.
void PrintIndexFootprint() {
  std::printf("\nDecision index from its tables (heap counted by mallinfo2, build time median of 5):\n");
  for (const int size : kSizes) {
    BenchCache& cache = Cache(size);
    cache.DropDecisionIndex();
    std::vector<double> times;
    std::size_t tableBytes = 0;
    std::size_t indexBytes = 0;
    std::size_t clientRows = 0;
    // The tables and the index are destroyed at the end of each round, so every round's baseline
    // starts from the same heap. The byte counts printed are those of the last round.
    for (int round = 0; round < 5; ++round) {
      const std::size_t before = HeapBytes();
      plenar::DecisionTables tables;
      std::string error;
      if (!tables.Read(cache.GetDatabase(), error)) {
        std::printf("  reading the tables failed: %s\n", error.c_str());
        return;
      }
      clientRows = tables.clients.size();
      // Heap taken by the rows just read, before the build consumes them.
      tableBytes = HeapBytes() - before;
      const auto started = std::chrono::steady_clock::now();
      auto index = std::make_unique<const plenar::DecisionIndex>(std::move(tables));
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      indexBytes = HeapBytes() - before;
      benchmark::DoNotOptimize(index->ApplicationCount());
    }
    // With five times, index 2 of the sorted list is the median.
    std::sort(times.begin(), times.end());
    std::printf(
        "  %5d applications, %6zu client rows: tables %7.2f MiB, index %6.2f MiB (%5.1f bytes per client "
        "row), build %7.2f ms\n",
        size, clientRows, tableBytes / 1048576.0, indexBytes / 1048576.0,
        clientRows ? static_cast<double>(indexBytes) / clientRows : 0.0, times[times.size() / 2]);
  }
}

// Each size is registered with the index (1) and then with the statements (0). These arguments
// form the "size/answerer" parts of the name that RatioReporter parses.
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
BENCHMARK(ActionByWideDomain)->Apply(Sizes);
BENCHMARK(ActionDeniedWideDomain)->Apply(Sizes);
BENCHMARK(MqttConnect)->Apply(Sizes);
BENCHMARK(ServiceOffering)->Apply(Sizes);
BENCHMARK(SecurityLevelByService)->Apply(Sizes);
BENCHMARK(SecurityLevelByAddress)->Apply(Sizes);
BENCHMARK(ClientListing)->Apply(Sizes);
BENCHMARK(ServerListing)->Apply(Sizes);
// Only sizes 1000 and 10000 are measured, and they are reported in milliseconds.
BENCHMARK(IndexBuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Collects the times per question, size and answerer and prints the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The console table is printed first, then errored runs and aggregates are skipped.
  // "ActionByDomain/1000/1" gives question "ActionByDomain", size 1000 and the index. Only the one
  // character after the second slash is compared, and names without two slashes are skipped.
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

  // Rows come from the questions measured with the index. A ratio above 1 means the index answered
  // faster; the time is divided by 1000 to print microseconds from the default nanosecond unit.
  // Growth is the index time at 10000 divided by the time at 100.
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
  // Returns -1 when no time is stored, which the callers' "> 0" checks then skip.
  static double Find(const Times& times, const std::string& question, int size) {
    const auto q = times.find(question);
    if (q == times.end()) return -1;
    const auto s = q->second.find(size);
    return s == q->second.end() ? -1 : s->second;
  }
  // Question, then size, then adjusted real time per iteration.
  Times byIndex_;
  Times bySql_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // The custom reporter collects the times while it prints, so PrintRatios has to come after all
  // runs are done.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  // Runs after the benchmarks, on the caches they built, and drops each cache's index before
  // reading its tables.
  PrintIndexFootprint();
  benchmark::Shutdown();
  return 0;
}
