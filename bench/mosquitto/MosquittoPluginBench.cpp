// The broker with the plenar plugin against the same broker with an allow-all plugin, in one run:
//  - throughput: publishers and one subscriber (libmosquitto, all at ::1) move 64-byte messages on one
//    topic through each broker; the brokers of a run (allow-all, plenar plugin with its answer cache, and
//    in the QoS 0 runs with one publisher also the plenar plugin without it) run side by side and take
//    turns in rounds, each round starting with another of them, so that all see the same load of the
//    machine. The brokers and the clients share one CPU (OneCpu), plenar has the others. The runs:
//      window 1, QoS 0, one publisher: a message is sent only once the previous one has arrived (each
//        message's full trip is on the clock, as for a signal published now and then);
//      window 64, QoS 0, one publisher: 64 messages in flight, the CPU never idle (the extra work per
//        message is all that counts);
//      window 64, QoS 1, one publisher (the subscription at QoS 1 too): acknowledgements both ways;
//      window 64, QoS 0, eight publishers taking turns: eight clients' checks in the plugin's cache.
//    Each message costs the plenar plugin two checks: the publish and the delivery to the subscriber. One
//    real plenar answers, logging at info level to a file (every decision costs it a log line); its one
//    application ("bench", address ::1) may connect, publish and subscribe.
//  - check latency: the plugin's check (PlenarAuthority::IsAllowed for a delivery) in this process against
//    the same plenar, every call timed: p50 and p99, without the cache (a question each time) and with it;
//    and the cost of a miss: a topic of eight levels that no grant names, so that the literal question and
//    every filter that could cover it are asked.
// The summary after Google Benchmark's table gives messages per second, the broker's CPU time per message
// (what the plugin adds to the broker's work, whatever else the machine does meanwhile) and the ratio of
// each plugin variant's messages per second to the allow-all baseline of the same run: the median of the
// rounds' ratios (each round's brokers ran within a fraction of a second of each other, so a burst of other
// load on the machine moves one round, not the figure), with the lowest and highest round beside it.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mosquitto.h>
#include <sched.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BrokerRun.h"
#include "Manifests.h"
#include "PlenarAuthority.h"
#include "PlenarProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using BrokerOptions = std::vector<std::pair<std::string, std::string>>;
using mosquitto_bench::BrokerRun;

constexpr int kRounds = 15;
constexpr int kLatencySamples = 20000;

// The brokers of a throughput run, in the order of their figures.
enum Variant { kAllowAll, kCacheOn, kCacheOff, kVariants };
const char* const kVariantNames[kVariants] = {"allow-all plugin", "plenar plugin, cache on",
                                              "plenar plugin, cache off"};

struct Run {
  int window;
  int qos;
  int publishers;
};
const Run kRuns[] = {{1, 0, 1}, {64, 0, 1}, {64, 1, 1}, {64, 0, 8}};

// Messages per round for each broker: the broker without the cache asks plenar twice per message and
// moves far fewer, so it gets fewer to keep the run short.
int MessagesPerRound(const Run& run, Variant variant) {
  if (variant == kCacheOff) return run.window == 1 ? 300 : 500;
  return run.window == 1 ? 1000 : 4000;
}

// The broker without the cache takes part in the QoS 0 runs with one publisher only: it asks plenar for
// every check whatever the run, and it is slow enough to dominate the time of a run.
bool MeasuresCacheOff(const Run& run) { return run.qos == 0 && run.publishers == 1; }

struct Throughput {
  double messagesPerSecond[kVariants] = {-1, -1, -1};  // over all rounds
  double cpuMicros[kVariants] = {-1, -1, -1};          // the broker's CPU time per message
  double ratio[kVariants] = {-1, -1, -1};              // median of the rounds' ratios to allow-all
  double lowest[kVariants] = {-1, -1, -1};
  double highest[kVariants] = {-1, -1, -1};
};

struct Figures {
  std::map<int, Throughput> throughput;  // by index into kRuns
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

// Keeps the calling thread, and the processes and threads it starts, to the last CPU it may use, while it
// lives (nothing when only one CPU may be used). The brokers and their clients are kept to one CPU: the
// messages per second are then set by the CPU time each message costs, which is what a plugin adds to.
// Spread over several CPUs they are set by the wake-ups from one CPU to another, which vary several times
// over from one round to the next on a busy or virtual machine, and would bury the plugin's share.
class OneCpu {
 public:
  OneCpu() {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0 || CPU_COUNT(&saved_) < 2) return;
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) last = cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
    if (!pinned_) std::fprintf(stderr, "cannot keep the throughput runs to CPU %d\n", last);
  }
  ~OneCpu() {
    if (pinned_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_BrokerThroughput(benchmark::State& state) {
  const std::size_t index = static_cast<std::size_t>(state.range(0));
  const Run& run = kRuns[index];
  for (auto _ : state) {
    Plenar& plenar = TheDaemon();
    if (!plenar.error.empty()) {
      state.SkipWithError(plenar.error.c_str());
      break;
    }
    const std::string directory = plenar.root.Path();
    // plenar, started before, stays free to run on any CPU.
    const OneCpu oneCpu;
    std::unique_ptr<BrokerRun> brokers[kVariants];
    brokers[kAllowAll] = std::make_unique<BrokerRun>(directory, MOSQUITTO_ALLOW_ALL_PLUGIN, BrokerOptions{},
                                                     run.publishers, run.qos);
    brokers[kCacheOn] = std::make_unique<BrokerRun>(directory, MOSQUITTO_PLUGIN,
                                                    BrokerOptions{{"service", "bench"}, {"cache", "true"}},
                                                    run.publishers, run.qos);
    if (MeasuresCacheOff(run)) {
      brokers[kCacheOff] = std::make_unique<BrokerRun>(
          directory, MOSQUITTO_PLUGIN, BrokerOptions{{"service", "bench"}, {"cache", "false"}},
          run.publishers, run.qos);
    }
    std::vector<Variant> variants;
    for (const Variant variant : {kAllowAll, kCacheOn, kCacheOff}) {
      if (brokers[variant]) variants.push_back(variant);
    }
    std::string error;
    for (const Variant variant : variants) {
      BrokerRun& broker = *brokers[variant];
      if (broker.Error().empty())
        broker.Transfer(MessagesPerRound(run, variant) / 10, run.window);  // warm-up
      if (!broker.Error().empty()) error = broker.Error();
    }
    double seconds[kVariants] = {0, 0, 0};
    double cpuSeconds[kVariants] = {0, 0, 0};
    std::vector<double> ratios[kVariants];
    for (int round = 0; round < kRounds && error.empty(); ++round) {
      // Each round starts with another broker, so that none is always measured right after the same one.
      double rate[kVariants] = {0, 0, 0};
      for (std::size_t turn = 0; turn < variants.size() && error.empty(); ++turn) {
        const Variant variant = variants[(static_cast<std::size_t>(round) + turn) % variants.size()];
        const double cpuBefore = brokers[variant]->CpuSeconds();
        const double taken = brokers[variant]->Transfer(MessagesPerRound(run, variant), run.window);
        if (taken < 0) error = brokers[variant]->Error();
        seconds[variant] += taken;
        cpuSeconds[variant] += brokers[variant]->CpuSeconds() - cpuBefore;
        rate[variant] = MessagesPerRound(run, variant) / taken;
      }
      for (const Variant variant : variants) ratios[variant].push_back(rate[variant] / rate[kAllowAll]);
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    Throughput& figure = figures.throughput[static_cast<int>(index)];
    double total = 0;
    for (const Variant variant : variants) {
      const double messages = kRounds * MessagesPerRound(run, variant);
      figure.messagesPerSecond[variant] = messages / seconds[variant];
      figure.cpuMicros[variant] = cpuSeconds[variant] * 1e6 / messages;
      figure.ratio[variant] = Median(ratios[variant]);
      figure.lowest[variant] = *std::min_element(ratios[variant].begin(), ratios[variant].end());
      figure.highest[variant] = *std::max_element(ratios[variant].begin(), ratios[variant].end());
      total += seconds[variant];
    }
    state.SetIterationTime(total);
    state.counters["allow_all_msg_per_s"] = figure.messagesPerSecond[kAllowAll];
    state.counters["cache_on_msg_per_s"] = figure.messagesPerSecond[kCacheOn];
    state.counters["cache_on_ratio"] = figure.ratio[kCacheOn];
    if (MeasuresCacheOff(run)) {
      state.counters["cache_off_msg_per_s"] = figure.messagesPerSecond[kCacheOff];
      state.counters["cache_off_ratio"] = figure.ratio[kCacheOff];
    }
  }
}
BENCHMARK(BM_BrokerThroughput)
    ->ArgName("run")
    ->DenseRange(0, static_cast<int>(std::size(kRuns)) - 1)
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
  for (std::size_t index = 0; index < std::size(kRuns); ++index) {
    const Run& run = kRuns[index];
    const Throughput& figure = figures.throughput[static_cast<int>(index)];
    if (figure.messagesPerSecond[kAllowAll] < 0) continue;  // not run (--benchmark_filter)
    std::printf(
        "\nMessages per second through the broker, run %zu: window %d, QoS %d, %d publisher%s (%d rounds of "
        "64-byte messages):\n",
        index, run.window, run.qos, run.publishers, run.publishers == 1 ? "" : "s", kRounds);
    for (const Variant variant : {kAllowAll, kCacheOn, kCacheOff}) {
      if (variant == kCacheOff && !MeasuresCacheOff(run)) continue;
      std::printf("  %-25s %8.0f msg/s   broker CPU %5.2f us/msg", kVariantNames[variant],
                  figure.messagesPerSecond[variant], figure.cpuMicros[variant]);
      if (variant != kAllowAll) {
        std::printf("   ratio to allow-all %.2f (rounds %.2f to %.2f)", figure.ratio[variant],
                    figure.lowest[variant], figure.highest[variant]);
      }
      std::printf("\n");
    }
  }
  std::printf("\nPlugin check latency (delivery check, %d calls each):\n", kLatencySamples);
  std::printf("  cache off (asks plenar)     p50 %7.2f us   p99 %7.2f us\n", figures.p50[0], figures.p99[0]);
  std::printf("  cache on (answer kept)      p50 %7.2f us   p99 %7.2f us\n", figures.p50[1], figures.p99[1]);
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
