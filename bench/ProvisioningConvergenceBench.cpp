// Convergence of manifest provisioning between two real daemons in network namespaces: the time from a
// reload request on computer a (after a manifest changed there) until computer b answers with the new
// permission. Measured in two phases of a's regular announcement schedule: right after start (every
// 200 ms) and once it has settled (every 1600 ms, 70 s after start); a announces a change at once in both,
// so the two should be alike. Ten runs each, each after a pause of random length (not measured); minimum,
// median and maximum are reported. Beside each run, its baseline: "reload_ms", the reload answer alone (a
// has processed the change by then), and "after_reload_ms", the rest (announcement, fetch and merge on b).
// Needs root (network namespaces) and build/bin/plenar.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "VehicleNetwork.h"

namespace {

using Clock = std::chrono::steady_clock;
using provisioning_it::Computer;

// Two computers, started once for the whole program.
struct Setup {
  provisioning_it::VehicleNetwork network;
  std::unique_ptr<Computer> a;
  std::unique_ptr<Computer> b;
  Clock::time_point started;
  std::string error;
  int round = 0;

  Setup() {
    if (!network.Error().empty() || !network.AddComputer("a") || !network.Connect("a") ||
        !network.AddComputer("b") || !network.Connect("b")) {
      error = "no network namespaces (root needed): " + network.Error();
      return;
    }
    a = std::make_unique<Computer>(network, "a");
    b = std::make_unique<Computer>(network, "b");
    a->Root().PutManifest("navi.mose", provisioning_it::Manifest("navi", a->Domain(), "start"));
    started = Clock::now();
    if (!a->Start() || !b->Start()) {
      error = "the daemons did not start";
      return;
    }
    if (!b->WaitUntilSubscribe(Fqn(), "start", true)) error = "b never received a's collection";
  }
  ~Setup() {
    if (b) b->Stop();
    if (a) a->Stop();
  }
  std::string Fqn() const { return "navi." + a->Domain(); }
};

Setup& Network() {
  static Setup setup;
  return setup;
}

void BM_ConvergenceAfterReload(benchmark::State& state) {
  Setup& setup = Network();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  const auto settled = setup.started + std::chrono::seconds(75);
  if (state.range(0) == 1600 && Clock::now() < settled) {
    std::this_thread::sleep_until(settled);
  }
  // Back to back, every run would start just after an announcement and wait one whole period; a pause of
  // random length puts the reload at a random point of the schedule, as in a vehicle.
  static std::mt19937 random(12);
  std::uniform_int_distribution<int> pause(0, static_cast<int>(state.range(0)) - 1);
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    const std::string resource = "run" + std::to_string(++setup.round);
    // A time stamp per run, newer each time, so that every change is fresh.
    const int second = setup.round % 60;
    const int minute = setup.round / 60;
    char timeStamp[32];
    std::snprintf(timeStamp, sizeof(timeStamp), "2025-01-01T10:%02d:%02d", minute, second);
    setup.a->Root().PutManifest("navi.mose",
                                provisioning_it::Manifest("navi", setup.a->Domain(), resource, timeStamp));
    const auto begin = Clock::now();
    if (setup.a->Reload() != 1) {
      state.SkipWithError("reload on a failed");
      return;
    }
    const auto reloaded = Clock::now();
    while (!setup.b->MaySubscribe(setup.Fqn(), resource)) {
      if (Clock::now() - begin > std::chrono::seconds(30)) {
        state.SkipWithError("b did not converge within 30 s");
        return;
      }
    }
    const auto converged = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(converged - begin).count());
    state.counters["reload_ms"] = std::chrono::duration<double, std::milli>(reloaded - begin).count();
    state.counters["after_reload_ms"] =
        std::chrono::duration<double, std::milli>(converged - reloaded).count();
  }
  state.counters["announcement_period_ms"] = static_cast<double>(state.range(0));
}

double Minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double Maximum(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Arg: the announcement period in force while measuring (200 right after start, 1600 once settled).
BENCHMARK(BM_ConvergenceAfterReload)
    ->Arg(200)
    ->Arg(1600)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum)
    ->ComputeStatistics("max", Maximum);

}  // namespace
