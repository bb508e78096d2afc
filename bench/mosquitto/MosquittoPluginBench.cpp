// The broker with the plenar plugin against the same broker with an allow-all plugin, in one run:
//  - throughput: one publisher and one subscriber (libmosquitto, both at ::1) move 64-byte QoS 0 messages on
//    one topic through each broker; three brokers run side by side (allow-all, plenar plugin with its answer
//    cache, plenar plugin without it) and take turns in 10 rounds, each round starting with another of them,
//    so that all see the same load of the machine. Two publishers: one that sends a message only once the
//    previous one has arrived (window 1, each message's full trip is on the clock, as for a signal published
//    now and then), and one that keeps 64 messages in flight (window 64, the broker saturated: the extra work
//    per message is all that counts). Each message costs the plenar plugin two checks: the publish and the
//    delivery to the subscriber. One real plenar answers, logging at info level to a file (every decision
//    costs it a log line); its one application ("bench", address ::1) may connect, publish and subscribe.
//  - check latency: the plugin's check (PlenarAuthority::IsAllowed for a delivery) in this process against
//    the same plenar, every call timed: p50 and p99, without the cache (a question each time) and with it;
//    and the cost of a miss: a topic of eight levels that no grant names, so that the literal question and
//    every filter that could cover it are asked.
// The summary after Google Benchmark's table gives messages per second and the ratio of each plugin
// variant to the allow-all baseline (target for the cache off: at least 0.7).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mosquitto.h>
#include <string>
#include <thread>
#include <vector>

#include "BrokerRun.h"
#include "Manifests.h"
#include "PlenarAuthority.h"
#include "PlenarProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using mosquitto_bench::BrokerRun;

constexpr int kRounds = 10;
constexpr int kWindows[] = {1, 64};
constexpr int kLatencySamples = 20000;

int MessagesPerRound(int window) { return window == 1 ? 1500 : 5000; }

struct Throughput {
  double allowAll = -1;  // messages per second
  double cacheOn = -1;
  double cacheOff = -1;
};

struct Figures {
  std::map<int, Throughput> throughput;  // by window
  double p50[2] = {-1, -1};              // microseconds; [0] cache off, [1] cache on
  double p99[2] = {-1, -1};
  double missMicros = -1;  // a denied check of a topic of many levels, cache off: literal and every filter
  std::size_t missQuestions = 0;
};
Figures figures;

// One plenar for the whole program.
struct Plenar {
  plenar_it::DaemonRoot root;
  std::unique_ptr<plenar_it::PlenarProcess> daemon;
  std::string error;

  Plenar() {
    root.WriteConfig(plenar_it::ConfigJson());
    const plenar_it::App bench{
        "bench",
        "bench.vehicle.example",
        {"::1"},
        {},
        {{"mqtt#bench", {"connect"}}, {"mqtt#bench#bench/data", {"publish", "subscribe"}}}};
    root.PutManifest("bench.mose", plenar_it::SignedManifest(bench));
    daemon = std::make_unique<plenar_it::PlenarProcess>(
        root, std::map<std::string, std::string>{{"BRIMOR_LOG_LEVEL", "info"}});
    // Ready once it answers the question the brokers will ask first.
    mosquitto_plenar::AuthorityOptions options;
    options.socketPath = plenar_it::kQuerySocket;
    options.service = "bench";
    options.cache = false;
    mosquitto_plenar::PlenarAuthority probe(options, nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!probe.IsAllowed(mosquitto_plenar::BrokerCheck::kConnect, "::1", "probe", nullptr)) {
      if (Clock::now() > deadline) {
        error = "plenar did not start: " + daemon->Log();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

Plenar& TheDaemon() {
  static Plenar plenar;
  return plenar;
}

void BM_BrokerThroughput(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  const int perRound = MessagesPerRound(window);
  for (auto _ : state) {
    Plenar& plenar = TheDaemon();
    if (!plenar.error.empty()) {
      state.SkipWithError(plenar.error.c_str());
      break;
    }
    const std::string directory = plenar.root.Path();
    BrokerRun allowAll(directory, MOSQUITTO_ALLOW_ALL_PLUGIN, {});
    BrokerRun cacheOn(directory, MOSQUITTO_PLUGIN, {{"service", "bench"}, {"cache", "true"}});
    BrokerRun cacheOff(directory, MOSQUITTO_PLUGIN, {{"service", "bench"}, {"cache", "false"}});
    BrokerRun* runs[] = {&allowAll, &cacheOn, &cacheOff};
    double seconds[3] = {0, 0, 0};
    std::string error;
    for (BrokerRun* run : runs) {
      if (run->Error().empty()) run->Transfer(perRound / 10, window);  // warm-up
      if (!run->Error().empty()) error = run->Error();
    }
    for (int round = 0; round < kRounds && error.empty(); ++round) {
      // Each round starts with another broker, so that none is always measured right after the same one.
      for (int turn = 0; turn < 3 && error.empty(); ++turn) {
        const int i = (round + turn) % 3;
        const double taken = runs[i]->Transfer(perRound, window);
        if (taken < 0) error = runs[i]->Error();
        seconds[i] += taken;
      }
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    const double messages = static_cast<double>(kRounds) * perRound;
    Throughput& figure = figures.throughput[window];
    figure.allowAll = messages / seconds[0];
    figure.cacheOn = messages / seconds[1];
    figure.cacheOff = messages / seconds[2];
    state.SetIterationTime(seconds[0] + seconds[1] + seconds[2]);
    state.counters["allow_all_msg_per_s"] = figure.allowAll;
    state.counters["cache_on_msg_per_s"] = figure.cacheOn;
    state.counters["cache_off_msg_per_s"] = figure.cacheOff;
    state.counters["cache_on_ratio"] = figure.cacheOn / figure.allowAll;
    state.counters["cache_off_ratio"] = figure.cacheOff / figure.allowAll;
  }
}
BENCHMARK(BM_BrokerThroughput)
    ->ArgName("window")
    ->Arg(kWindows[0])
    ->Arg(kWindows[1])
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double>& values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_CheckLatency(benchmark::State& state) {
  Plenar& plenar = TheDaemon();
  if (!plenar.error.empty()) {
    state.SkipWithError(plenar.error.c_str());
    return;
  }
  const bool cache = state.range(0) != 0;
  mosquitto_plenar::AuthorityOptions options;
  options.socketPath = plenar_it::kQuerySocket;
  options.service = "bench";
  options.cache = cache;
  mosquitto_plenar::PlenarAuthority authority(options, nullptr);
  std::vector<double> micros;
  micros.reserve(kLatencySamples);
  bool allAllowed = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    allAllowed &=
        authority.IsAllowed(mosquitto_plenar::BrokerCheck::kDeliver, "::1", "bench-subscriber", "bench/data");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (!allAllowed) {
    state.SkipWithError("plenar denied a check that its manifest allows");
    return;
  }
  figures.p50[cache] = Percentile(micros, 0.50);
  figures.p99[cache] = Percentile(micros, 0.99);
  state.counters["p50_us"] = figures.p50[cache];
  state.counters["p99_us"] = figures.p99[cache];
}
BENCHMARK(BM_CheckLatency)->ArgName("cache")->Arg(0)->Arg(1)->Iterations(kLatencySamples);

// The cost of a miss: a topic no grant names, so that the literal question and every filter that could
// cover it are asked (cache off, each check asks again).
void BM_MissCost(benchmark::State& state) {
  Plenar& plenar = TheDaemon();
  if (!plenar.error.empty()) {
    state.SkipWithError(plenar.error.c_str());
    return;
  }
  mosquitto_plenar::AuthorityOptions options;
  options.socketPath = plenar_it::kQuerySocket;
  options.service = "bench";
  options.cache = false;
  mosquitto_plenar::PlenarAuthority authority(options, nullptr);
  const char* const topic = "bench/a/b/c/d/e/f/g";
  std::vector<double> micros;
  bool allDenied = true;
  uint64_t questions = 0;
  for (auto _ : state) {
    const uint64_t before = authority.Questions();
    const auto start = Clock::now();
    allDenied &=
        !authority.IsAllowed(mosquitto_plenar::BrokerCheck::kDeliver, "::1", "bench-subscriber", topic);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    questions = authority.Questions() - before;
  }
  if (!allDenied) {
    state.SkipWithError("plenar allowed a topic its manifest does not name");
    return;
  }
  figures.missMicros = Percentile(micros, 0.50);
  figures.missQuestions = static_cast<std::size_t>(questions);
  state.counters["p50_us"] = figures.missMicros;
  state.counters["questions"] = static_cast<double>(questions);
}
BENCHMARK(BM_MissCost)->Iterations(200);

void PrintSummary() {
  for (const int window : kWindows) {
    const Throughput& figure = figures.throughput[window];
    std::printf(
        "\nMessages per second through the broker, window %d (%d x %d messages of 64 bytes, QoS 0):\n",
        window, kRounds, MessagesPerRound(window));
    std::printf("  allow-all plugin            %10.0f\n", figure.allowAll);
    std::printf("  plenar plugin, cache on     %10.0f   ratio to allow-all %.2f\n", figure.cacheOn,
                figure.cacheOn / figure.allowAll);
    std::printf("  plenar plugin, cache off    %10.0f   ratio to allow-all %.2f (target >= 0.7)\n",
                figure.cacheOff, figure.cacheOff / figure.allowAll);
  }
  std::printf("Plugin check latency (delivery check, %d calls each):\n", kLatencySamples);
  std::printf("  cache off (asks plenar)     p50 %7.1f us   p99 %7.1f us\n", figures.p50[0], figures.p99[0]);
  std::printf("  cache on (answer kept)      p50 %7.1f us   p99 %7.1f us\n", figures.p50[1], figures.p99[1]);
  std::printf("  a miss, cache off           p50 %7.1f us   %zu questions, %.1f x one question\n",
              figures.missMicros, figures.missQuestions, figures.missMicros / figures.p50[0]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mosquitto_lib_init();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mosquitto_lib_cleanup();
  PrintSummary();
  return 0;
}
