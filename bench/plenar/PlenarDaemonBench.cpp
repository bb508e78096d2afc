// The manifest daemon as a process, measured against bare baselines in the same run:
//  - action queries over the real query socket against two daemons, one holding 1000 applications and one
//    holding 10 000, each started once on first use and measured only after it has stored its images and
//    answers "allowed" for the last application of its fleet. Both log at info level to a file (standard
//    error redirected into the temporary root), so every decision costs them one log line. 1 and 8 clients,
//    each on its own connection and thread, put questions one at a time, cycling over 100 applications
//    spread over the fleet (all allowed). The baseline is a bare UNIX-socket server in a process of its own,
//    one thread per connection, that reads the very same frames and answers each with the daemon's answer
//    frame. The daemon and the baseline take turns in 10 rounds of 2000 questions per client, so that both
//    see the same load of the machine. Every round trip is timed (steady clock, one vector per client,
//    merged): p50 and p99 latency, and queries per second as all questions over the summed wall time of the
//    rounds. For scale, the same questions to an in-process capability cache of 1000 applications, logging
//    at warn, without socket, codec or worker thread (Google Benchmark's averages).
// Ingest and memory are measured by bench_plenar_ingest.
// A table of the query runs and the ratios are printed after Google Benchmark's table: daemon p50 / bare
// p50 (target at most 1.3), daemon/bare queries/s, and daemon queries/s with 8 clients over 1 client
// (target at least 1.6), for 1000 and for 10 000 applications.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapabilityCache.h"
#include "CapabilityCacheUpdater.h"
#include "CapabilityQueryProtocol.h"
#include "DOZLogging.h"
#include "DaemonBenchSupport.h"
#include "ManifestParser.h"
#include "MoseParser.h"
#include "PlenarConstants.h"
#include "QueryLoad.h"

namespace {

using capability_query_if::CapabilityQueryProtocol;
using plenar_bench::BenchDaemon;
using plenar_bench::BenchRoot;
using plenar_bench::Frame;

constexpr int kSmallFleet = 1000;
constexpr int kLargeFleet = 10000;
constexpr int kQueriedApplications = 100;
constexpr int kRounds = 10;
constexpr int kQueriesPerClientPerRound = 2000;
// Signing and ingesting 10 000 manifests on a loaded 2-core machine can take minutes.
constexpr std::chrono::minutes kReadyTimeout(20);

// --- The questions, the same frames for the daemon and the baseline. ---

const uint32_t kRequestId = 4711;

// May application `index` publish on its own MQTT topic? Allowed by every manifest of the fleet.
capability_query_if::QueryAction OwnTopicPublish(int index) {
  const std::string fqn = plenar_bench::FleetFqn(index);
  return {fqn, "mqtt", "broker", "topic/" + fqn, "publish"};
}

// kQueriedApplications applications spread evenly over a fleet of `applications`, the last one first.
std::vector<capability_query_if::QueryAction> QueriedActions(int applications) {
  std::vector<capability_query_if::QueryAction> actions;
  for (int k = 0; k < kQueriedApplications; ++k) {
    actions.push_back(OwnTopicPublish(applications - 1 - k * (applications / kQueriedApplications)));
  }
  return actions;
}

std::vector<Frame> QueryFrames(int applications) {
  std::vector<Frame> frames;
  for (const capability_query_if::QueryAction& action : QueriedActions(applications)) {
    frames.push_back(CapabilityQueryProtocol::ConstructActionQueryMsg(action, kRequestId));
  }
  return frames;
}

// The daemon's answer to every one of the questions, and so the baseline's answer to every frame.
const Frame& AllowedFrame() {
  static const Frame frame = CapabilityQueryProtocol::ConstructServerResponseMsg(
      capability_query_if::kActionResponse, true, kRequestId);
  return frame;
}

// --- The daemons holding the query fleets, each started once, on first use. ---

class QueryDaemon {
 public:
  explicit QueryDaemon(int applications) : queries_(QueryFrames(applications)) {
    root_.WriteConfig();
    root_.WriteManifests(plenar_bench::FleetManifests(applications));
    daemon_ = std::make_unique<BenchDaemon>(root_, "info");
    socketPath_ = root_.Path() + plenar_bench::kQuerySocket;
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (!ready_ && daemon_->Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ready_ = Stored() && AllowsLastApplication();
    }
  }

  bool Ready() const { return ready_; }
  const std::string& SocketPath() const { return socketPath_; }
  const std::vector<Frame>& Queries() const { return queries_; }

 private:
  // Both images are saved once the manifest image is there (written last, by rename): no change
  // notification and no saving is still to come while queries are measured.
  bool Stored() const {
    return std::filesystem::exists(root_.Path() + "/var/lib/adaptive/per/FileStoragePort/manifest-cache");
  }

  bool AllowsLastApplication() const {
    const plenar_bench::UniqueFd fd = plenar_bench::ConnectTo(socketPath_);
    Frame answer;
    return fd.Valid() && plenar_bench::WriteAll(fd.Get(), queries_.front()) &&
           plenar_bench::ReadAnswer(fd.Get(), answer) && answer == AllowedFrame();
  }

  const std::vector<Frame> queries_;  // queries_.front() asks about the last application of the fleet
  BenchRoot root_;
  std::unique_ptr<BenchDaemon> daemon_;
  std::string socketPath_;
  bool ready_ = false;
};

QueryDaemon& TheQueryDaemon(int applications) {
  static std::map<int, std::unique_ptr<QueryDaemon>> daemons;
  std::unique_ptr<QueryDaemon>& daemon = daemons[applications];
  if (!daemon) daemon = std::make_unique<QueryDaemon>(applications);
  return *daemon;
}

plenar_bench::FrameServer& TheFrameServer() {
  static plenar_bench::FrameServer server(AllowedFrame());
  return server;
}

void SetCounters(benchmark::State& state, const std::string& server, const plenar_bench::QueryTimes& times) {
  state.counters[server + "_p50_us"] = plenar_bench::PercentileMicroseconds(times, 0.50);
  state.counters[server + "_p99_us"] = plenar_bench::PercentileMicroseconds(times, 0.99);
  state.counters[server + "_qps"] = plenar_bench::QueriesPerSecond(times);
}

// Arguments: applications in the daemon's fleet, clients. The daemon and the bare server take turns, round
// by round, so that both see the same load of this shared machine; the time is the daemon's wall time.
void BM_ActionQueries(benchmark::State& state) {
  const int applications = static_cast<int>(state.range(0));
  const int clients = static_cast<int>(state.range(1));
  const QueryDaemon& daemon = TheQueryDaemon(applications);
  if (!daemon.Ready()) {
    state.SkipWithError("the daemon did not answer for the last application of its fleet");
    return;
  }
  const std::string& barePath = TheFrameServer().Path();
  plenar_bench::QueryTimes daemonTimes;
  plenar_bench::QueryTimes bareTimes;
  for (auto _ : state) {
    std::string error;
    for (int round = 0; round < kRounds && error.empty(); ++round) {
      error = plenar_bench::RunQueryLoad(daemon.SocketPath(), daemon.Queries(), AllowedFrame(), clients,
                                         kQueriesPerClientPerRound, daemonTimes);
      if (error.empty()) {
        error = plenar_bench::RunQueryLoad(barePath, daemon.Queries(), AllowedFrame(), clients,
                                           kQueriesPerClientPerRound, bareTimes);
      }
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(daemonTimes.seconds);
  }
  SetCounters(state, "daemon", daemonTimes);
  SetCounters(state, "bare", bareTimes);
}

BENCHMARK(BM_ActionQueries)
    ->ArgNames({"apps", "clients"})
    ->Args({kSmallFleet, 1})
    ->Args({kSmallFleet, 8})
    ->Args({kLargeFleet, 1})
    ->Args({kLargeFleet, 8})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// For scale: the same questions put to a capability cache holding the same 1000 manifests, in process.
std::shared_ptr<plenar::CapabilityCache> InProcessCache() {
  static const std::shared_ptr<plenar::CapabilityCache> cache = [] {
    auto filled = std::make_shared<plenar::CapabilityCache>(nullptr);  // never saved
    filled->InitializeInMemoryDb();
    plenar::CapabilityCacheUpdater updater(filled);
    const std::vector<std::string>& fleet = plenar_bench::FleetManifests(kSmallFleet);
    for (int i = 0; i < kSmallFleet; ++i) {
      updater.AddApplicationCapabilities(
          {plenar_bench::FleetFqn(i), fleet[i],
           std::make_shared<plenar::ManifestParser>(mose_parser::MoseParser::GetPayload(fleet[i]))},
          false);
    }
    filled->Vacuum();                // as the daemon does before it saves
    filled->RefreshDecisionIndex();  // as the daemon does once a collection is processed
    return filled;
  }();
  return cache;
}

void BM_InProcessCacheQuery(benchmark::State& state) {
  const std::shared_ptr<plenar::CapabilityCache> cache = InProcessCache();
  const std::vector<capability_query_if::QueryAction> actions = QueriedActions(kSmallFleet);
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * actions.size() /
                     static_cast<std::size_t>(state.threads());
  for (auto _ : state) {
    if (!cache->IsActionAllowed(actions[next])) {
      state.SkipWithError("unexpected answer");
      break;
    }
    next = (next + 1) % actions.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_InProcessCacheQuery)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

// --- The summary of the query runs and the ratios, after the table. ---

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      for (const auto& counter : run.counters) counters_[name][counter.first] = counter.second.value;
    }
  }

  void PrintRatios() const {
    std::printf("\nAction queries, %d per client and server, daemon logging at info to a file:\n",
                kRounds * kQueriesPerClientPerRound);
    std::printf("  %-6s %-7s %-7s %9s %9s %12s\n", "apps", "clients", "server", "p50 us", "p99 us",
                "queries/s");
    for (const int fleet : {kSmallFleet, kLargeFleet}) {
      for (const int clients : {1, 8}) {
        for (const char* server : {"daemon", "bare"}) {
          const Query run = Find(server, fleet, clients);
          if (run.queriesPerSecond <= 0) continue;
          std::printf("  %-6d %-7d %-7s %9.1f %9.1f %12.0f\n", fleet, clients, server, run.p50, run.p99,
                      run.queriesPerSecond);
        }
      }
    }

    std::printf("\nRatios (daemon against its bare baseline in this run):\n");
    for (const int fleet : {kSmallFleet, kLargeFleet}) {
      const Query daemon1 = Find("daemon", fleet, 1);
      const Query daemon8 = Find("daemon", fleet, 8);
      for (const int clients : {1, 8}) {
        const Query daemon = clients == 1 ? daemon1 : daemon8;
        const Query bare = Find("bare", fleet, clients);
        if (daemon.p50 <= 0 || bare.p50 <= 0) continue;
        std::printf(
            "  %5d apps, %d client%s: daemon p50 / bare p50 = %.2f (target <= 1.3), "
            "daemon/bare queries/s = %.2f\n",
            fleet, clients, clients == 1 ? " " : "s", daemon.p50 / bare.p50,
            daemon.queriesPerSecond / bare.queriesPerSecond);
      }
      if (daemon1.queriesPerSecond > 0 && daemon8.queriesPerSecond > 0) {
        std::printf("  %5d apps: daemon 8-client queries/s / 1-client queries/s = %.2f (target >= 1.6)\n",
                    fleet, daemon8.queriesPerSecond / daemon1.queriesPerSecond);
      }
    }
    for (const int clients : {1, 8}) {
      const double daemon = Find("daemon", kSmallFleet, clients).queriesPerSecond;
      const double inProcess =
          Value("BM_InProcessCacheQuery", "threads:" + std::to_string(clients), "items_per_second");
      if (daemon > 0 && inProcess > 0) {
        std::printf("  %5d apps, %d client%s: in-process cache %.0f/s, daemon/in-process = %.3f\n",
                    kSmallFleet, clients, clients == 1 ? " " : "s", inProcess, daemon / inProcess);
      }
    }
  }

 private:
  struct Query {
    double p50 = -1;
    double p99 = -1;
    double queriesPerSecond = -1;
  };

  Query Find(const std::string& server, int fleet, int clients) const {
    const std::string part = "apps:" + std::to_string(fleet) + "/clients:" + std::to_string(clients) + "/";
    Query query;
    query.p50 = Value("BM_ActionQueries/", part, server + "_p50_us");
    query.p99 = Value("BM_ActionQueries/", part, server + "_p99_us");
    query.queriesPerSecond = Value("BM_ActionQueries/", part, server + "_qps");
    return query;
  }

  double Value(const std::string& prefix, const std::string& part, const std::string& counter) const {
    for (const auto& run : counters_) {
      if (run.first.rfind(prefix, 0) != 0 || run.first.find(part) == std::string::npos) continue;
      const auto value = run.second.find(counter);
      if (value != run.second.end()) return value->second;
    }
    return -1;
  }

  std::map<std::string, std::map<std::string, double>> counters_;  // run name -> counter -> value
};

}  // namespace

int main(int argc, char** argv) {
  // The in-process cache logs at warn: its decision lines would go to this program's own standard error.
  doz_logging::DOZLogging::InitLogging("BNCH", doz_logging::kWarning);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
