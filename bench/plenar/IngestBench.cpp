// Ingest of signed manifests by the manifest daemon as a process, measured against the bare signature
// checks of the same containers in the same run:
//  - the bare checks: ECDSA verification of 1000 fleet containers, one thread, key parsed once, containers
//    decoded beforehand (only the checks are timed);
//  - the start-up ingest of a local collection of 1000 and of 10 000 manifests (from the daemon's own log
//    time stamps: the start of the local collection's processing to its end);
//  - a reload after one manifest file among 10 000 changed (one application leaves, another comes), next to
//    a bare read of the same directory, the floor of any reload;
//  - the daemon's peak (VmHWM) and steady (VmRSS, after its images are stored) memory at 10 000.
// The daemon logs at info to a file. Ratios and targets are printed after Google Benchmark's table.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CryptoUtils.h"
#include "DOZLogging.h"
#include "DaemonBenchSupport.h"
#include "MoseParser.h"
#include "PlenarConstants.h"
#include "PublicKey.h"

namespace {

using plenar_bench::BenchDaemon;
using plenar_bench::BenchRoot;

constexpr int kSmallFleet = 1000;
constexpr int kLargeFleet = 10000;
const char* const kProcessingStart = "Updating local manifest collection.";
const char* const kProcessingEnd = "Manifest collection updated. Collection: 'local'";

std::string StoredImage(const BenchRoot& root, const std::string& key) {
  return root.Path() + "/var/lib/adaptive/per/FileStoragePort/" + key;
}

// Waits until both images are stored (the manifest image is written last, by rename).
bool WaitForImages(const BenchRoot& root) {
  for (int i = 0; i < 60000; ++i) {
    if (std::filesystem::exists(StoredImage(root, "manifest-cache"))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Milliseconds between the `n`-th (from 1) processing start of the local collection in the log and the end
// that follows it; -1 when the log does not hold them yet.
double NthProcessingMilliseconds(const BenchDaemon& daemon, int n) {
  std::istringstream log(daemon.Log());
  std::string line;
  int starts = 0;
  double start = -1;
  while (std::getline(log, line)) {
    if (line.find(kProcessingStart) != std::string::npos && ++starts == n) {
      start = plenar_bench::LogLineMilliseconds(line);
    } else if (starts == n && start >= 0 && line.find(kProcessingEnd) != std::string::npos) {
      return plenar_bench::LogLineMilliseconds(line) - start;
    }
  }
  return -1;
}

double WaitForNthProcessing(const BenchDaemon& daemon, int n, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    const double milliseconds = NthProcessingMilliseconds(daemon, n);
    if (milliseconds >= 0) return milliseconds;
    if (!daemon.Running()) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// --- The bare checks. ---

struct Check {
  std::vector<uint8_t> signature;
  std::string message;
};

void BM_BareChecks1000(benchmark::State& state) {
  const std::shared_ptr<const crypto_utils::PublicKey> key =
      crypto_utils::PublicKey::FromDer(plenar::MANIFEST_VERIFICATION_PUBLIC_KEY);
  std::vector<Check> checks;
  for (const std::string& text : plenar_bench::FleetManifests(kSmallFleet)) {
    const auto container = mose_parser::MoseParser::Decode(text);
    if (!container || key == nullptr) {
      state.SkipWithError("a container did not decode");
      return;
    }
    checks.push_back({container->signature, container->text.substr(0, container->signedLength)});
  }
  for (auto _ : state) {
    for (const Check& check : checks) {
      if (!crypto_utils::VerifySignature(*key, check.signature, check.message)) {
        state.SkipWithError("a signature did not verify");
        return;
      }
    }
  }
  state.counters["manifests"] = kSmallFleet;
}

BENCHMARK(BM_BareChecks1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- Start-up ingest. ---

void BM_DaemonIngest(benchmark::State& state) {
  const int fleet = static_cast<int>(state.range(0));
  BenchRoot root;
  root.WriteConfig();
  root.WriteManifests(plenar_bench::FleetManifests(fleet));
  for (auto _ : state) {
    root.ForgetStoredState();
    BenchDaemon daemon(root, "info");
    const double milliseconds = WaitForNthProcessing(daemon, 1, 1200);
    if (milliseconds < 0 || !WaitForImages(root)) {
      state.SkipWithError("the daemon did not ingest and store its collection");
      break;
    }
    state.SetIterationTime(milliseconds / 1000.0);
    if (fleet == kLargeFleet) {
      // Steady: the collection is processed, both images are stored, freed memory is given back.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      state.counters["VmHWM_MiB"] = daemon.StatusKilobytes("VmHWM") / 1024.0;
      state.counters["VmRSS_MiB"] = daemon.StatusKilobytes("VmRSS") / 1024.0;
    }
  }
  state.counters["manifests"] = fleet;
}

BENCHMARK(BM_DaemonIngest)->Arg(kSmallFleet)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaemonIngest)->Arg(kLargeFleet)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- A reload that changes one manifest among 10 000. ---

void BM_DaemonReloadOneOf10000(benchmark::State& state) {
  BenchRoot root;
  root.WriteConfig();
  root.WriteManifests(plenar_bench::FleetManifests(kLargeFleet));
  BenchDaemon daemon(root, "info");
  if (WaitForNthProcessing(daemon, 1, 1200) < 0 || !WaitForImages(root)) {
    state.SkipWithError("the daemon did not ingest and store its collection");
    return;
  }
  const std::string plenarctl =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "plenarctl")
          .string();
  const std::string reload = "BRIMOR_ROOT=" + root.Path() + " " + plenarctl + " reload > /dev/null";
  const std::string file = root.Path() + "/data/manifests/m0.mose";
  const std::string replacement = plenar_bench::FleetManifest(kLargeFleet);
  int processings = 1;
  for (auto _ : state) {
    // The save that follows each processing holds the databases for a while; a reload is measured alone.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.ResumeTiming();
    // Application 0 and application 10 000 take turns in the same file.
    std::ofstream(file) << (processings % 2 == 1 ? replacement
                                                 : plenar_bench::FleetManifests(kLargeFleet).front());
    if (std::system(reload.c_str()) != 0) {
      state.SkipWithError("plenarctl reload failed");
      break;
    }
    const double milliseconds = WaitForNthProcessing(daemon, ++processings, 120);
    if (milliseconds < 0) {
      state.SkipWithError("the reload did not end with a changed collection");
      break;
    }
    state.SetIterationTime(milliseconds / 1000.0);
  }
}

BENCHMARK(BM_DaemonReloadOneOf10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- The floor of a reload: reading the collection directory. ---

void BM_BareDirectoryRead10000(benchmark::State& state) {
  BenchRoot root;
  root.WriteManifests(plenar_bench::FleetManifests(kLargeFleet));
  const std::string directory = root.Path() + "/data/manifests";
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      bytes += content.size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["files"] = kLargeFleet;
}

BENCHMARK(BM_BareDirectoryRead10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// --- Ratios and targets after the table. ---

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      timeMs_[name] = run.GetAdjustedRealTime();
      for (const auto& counter : run.counters) counters_[counter.first + "#" + name] = counter.second.value;
    }
  }

  void PrintRatios() const {
    const double bare = Get(timeMs_, "BM_BareChecks1000");
    const double ingest1000 = Get(timeMs_, "BM_DaemonIngest/1000/");
    const double ingest10000 = Get(timeMs_, "BM_DaemonIngest/10000/");
    const double reload = Get(timeMs_, "BM_DaemonReloadOneOf10000");
    std::printf("\nIngest against the bare signature checks of the same containers (one thread):\n");
    if (bare > 0) std::printf("  bare checks of 1000 containers: %.1f ms\n", bare);
    if (bare > 0 && ingest1000 > 0) {
      std::printf("  ingest of 1000 manifests: %.1f ms, ingest/checks = %.2f (target <= 1.2)\n", ingest1000,
                  ingest1000 / bare);
    }
    if (bare > 0 && ingest10000 > 0) {
      std::printf("  ingest of 10 000 manifests: %.1f ms, ingest/(10 x checks of 1000) = %.2f\n", ingest10000,
                  ingest10000 / (10 * bare));
    }
    const double read = Get(timeMs_, "BM_BareDirectoryRead10000");
    if (reload > 0) std::printf("  reload changing 1 of 10 000 manifests: %.1f ms (target <= 50)\n", reload);
    if (reload > 0 && read > 0) {
      std::printf("  bare read of the 10 000 files: %.1f ms, reload/read = %.2f\n", read, reload / read);
    }
    const double hwm = Get(counters_, "VmHWM_MiB#BM_DaemonIngest/10000/");
    const double rss = Get(counters_, "VmRSS_MiB#BM_DaemonIngest/10000/");
    if (hwm > 0 && rss > 0) {
      std::printf(
          "  memory at 10 000 manifests: VmHWM %.1f MiB (target <= 56), steady VmRSS %.1f MiB "
          "(target <= 40)\n",
          hwm, rss);
    }
  }

 private:
  static double Get(const std::map<std::string, double>& values, const std::string& prefix) {
    for (const auto& value : values) {
      if (value.first.rfind(prefix, 0) == 0) return value.second;
    }
    return -1;
  }

  std::map<std::string, double> timeMs_;
  std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  doz_logging::DOZLogging::InitLogging("BNCH", doz_logging::kWarning);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
