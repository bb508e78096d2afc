// Start-up, reload and memory of the manifest daemon as a process, each measured against a bare baseline in
// the same run:
//  - the bare checks: ECDSA verification of 1000 and of 10 000 fleet containers, one thread, key parsed
//    once, containers decoded beforehand (only the checks are timed);
//  - start-up with a local collection of 1000 and of 10 000 manifests: from just before the fork that
//    executes the daemon to the first combined digest on the notification socket that is not the empty
//    one (the daemon publishes that one before it reads its collection). Beside it the old figure, the
//    processing span from the daemon's own log (start of the local collection's processing to its end);
//  - a reload after one manifest file among 10 000 changed (one application leaves, another comes): from
//    the SIGHUP, which runs the same reload as a request on the query socket, to the new digest on the
//    notification socket; beside it the processing span from the log. Its baseline is a bare read of the
//    same directory (open, read, close, one thread), the floor of any reload;
//  - the daemon's memory at 10 000: VmRSS 3 s after the first digest, and VmHWM at that moment.
// The daemon logs at info to a file. Ratios and targets are printed after Google Benchmark's table.
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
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
using plenar_bench::DigestSubscriber;
using Clock = std::chrono::steady_clock;

constexpr int kSmallFleet = 1000;
constexpr int kLargeFleet = 10000;
const char* const kProcessingStart = "Updating local manifest collection.";
const char* const kProcessingEnd = "Manifest collection updated. Collection: 'local'";

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

void BM_BareChecks(benchmark::State& state) {
  const int fleet = static_cast<int>(state.range(0));
  const std::shared_ptr<const crypto_utils::PublicKey> key =
      crypto_utils::PublicKey::FromDer(plenar::MANIFEST_VERIFICATION_PUBLIC_KEY);
  std::vector<Check> checks;
  for (const std::string& text : plenar_bench::FleetManifests(fleet)) {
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
  state.counters["manifests"] = fleet;
}

BENCHMARK(BM_BareChecks)->Arg(kSmallFleet)->Arg(kLargeFleet)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- Start-up: exec to the first digest of the collection. ---

void BM_DaemonStartup(benchmark::State& state) {
  const int fleet = static_cast<int>(state.range(0));
  BenchRoot root;
  root.WriteConfig();
  root.WriteManifests(plenar_bench::FleetManifests(fleet));
  double spans = 0;
  for (auto _ : state) {
    root.ForgetStoredState();
    BenchDaemon daemon(root, "info");
    DigestSubscriber subscriber(root, daemon, 60);
    const std::string digest = subscriber.NextDigestOtherThan(plenar::EMPTY_COLLECTION_DIGEST, 1200);
    const Clock::time_point published = Clock::now();
    if (digest.empty()) {
      state.SkipWithError("no digest of the collection was published");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(published - daemon.Started()).count());
    const double span = WaitForNthProcessing(daemon, 1, 60);
    if (span < 0) {
      state.SkipWithError("the log holds no processing of the collection");
      break;
    }
    spans += span;
    if (fleet == kLargeFleet) {
      // Steady: the save that follows the publication should have ended and given its memory back; whether
      // it has is counted beside the figure.
      std::this_thread::sleep_until(published + std::chrono::seconds(3));
      state.counters["VmRSS_MiB"] = daemon.StatusKilobytes("VmRSS") / 1024.0;
      state.counters["stored_at_RSS"] = std::filesystem::exists(StoredImage(root, "manifest-cache")) ? 1 : 0;
    }
    if (!WaitForImages(root)) {
      state.SkipWithError("the daemon did not store its images");
      break;
    }
    // The peak of a save that outlasted the 3 s counts too.
    if (fleet == kLargeFleet) state.counters["VmHWM_MiB"] = daemon.StatusKilobytes("VmHWM") / 1024.0;
  }
  state.counters["span_ms"] = benchmark::Counter(spans, benchmark::Counter::kAvgIterations);
  state.counters["manifests"] = fleet;
}

BENCHMARK(BM_DaemonStartup)->Arg(kSmallFleet)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaemonStartup)->Arg(kLargeFleet)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- A reload that changes one manifest among 10 000. ---

void BM_DaemonReloadOneOf10000(benchmark::State& state) {
  BenchRoot root;
  root.WriteConfig();
  root.WriteManifests(plenar_bench::FleetManifests(kLargeFleet));
  BenchDaemon daemon(root, "info");
  DigestSubscriber subscriber(root, daemon, 60);
  std::string digest = subscriber.NextDigestOtherThan(plenar::EMPTY_COLLECTION_DIGEST, 1200);
  if (digest.empty() || !WaitForImages(root)) {
    state.SkipWithError("the daemon did not ingest and store its collection");
    return;
  }
  const std::string file = root.Path() + "/data/manifests/m0.mose";
  const std::string replacement = plenar_bench::FleetManifest(kLargeFleet);
  int processings = 1;
  double spans = 0;
  for (auto _ : state) {
    // The save that follows each publication holds the databases for a while; a reload is measured alone.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Application 0 and application 10 000 take turns in the same file.
    std::ofstream(file) << (processings % 2 == 1 ? replacement
                                                 : plenar_bench::FleetManifests(kLargeFleet).front());
    const Clock::time_point sent = Clock::now();
    kill(daemon.Pid(), SIGHUP);
    digest = subscriber.NextDigestOtherThan(digest, 120);
    state.SetIterationTime(MillisecondsSince(sent) / 1000.0);
    const double span = WaitForNthProcessing(daemon, ++processings, 120);
    if (digest.empty() || span < 0) {
      state.SkipWithError("the reload did not end with a changed collection");
      break;
    }
    spans += span;
  }
  state.counters["span_ms"] = benchmark::Counter(spans, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DaemonReloadOneOf10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- The floor of a reload: reading the collection directory. ---

void BM_BareDirectoryRead10000(benchmark::State& state) {
  BenchRoot root;
  root.WriteManifests(plenar_bench::FleetManifests(kLargeFleet));
  const std::string directory = root.Path() + "/data/manifests";
  std::size_t bytes = 0;
  char buffer[16384];
  for (auto _ : state) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) {
      state.SkipWithError("the directory cannot be opened");
      return;
    }
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = openat(dirfd(listing), entry->d_name, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) bytes += static_cast<std::size_t>(got);
      close(fd);
    }
    closedir(listing);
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
    const double checks1000 = Get(timeMs_, "BM_BareChecks/1000/");
    const double checks10000 = Get(timeMs_, "BM_BareChecks/10000/");
    std::printf("\nAgainst bare baselines of the same run (targets are ratios unless a unit is given):\n");
    if (checks1000 > 0) std::printf("  bare checks of 1000 containers: %.1f ms\n", checks1000);
    if (checks10000 > 0) {
      std::printf("  bare checks of 10 000 containers: %.1f ms (measured, not 10 x 1000)\n", checks10000);
    }
    PrintStartup(kSmallFleet, "1000", checks1000);
    PrintStartup(kLargeFleet, "10 000", checks10000);
    const double reload = Get(timeMs_, "BM_DaemonReloadOneOf10000");
    const double reloadSpan = Get(counters_, "span_ms#BM_DaemonReloadOneOf10000");
    const double read = Get(timeMs_, "BM_BareDirectoryRead10000");
    if (read > 0) std::printf("  bare read of the 10 000 files: %.1f ms\n", read);
    if (reload > 0 && read > 0) {
      std::printf(
          "  reload changing 1 of 10 000 (SIGHUP to digest): %.1f ms, reload/read = %.2f (target <= 1.3)%s\n",
          reload, reload / read, Verdict(reload / read, 1.3));
      std::printf("    processing span from the log: %.1f ms, span/read = %.2f\n", reloadSpan,
                  reloadSpan / read);
    }
    const double rss = Get(counters_, "VmRSS_MiB#BM_DaemonStartup/10000/");
    const double hwm = Get(counters_, "VmHWM_MiB#BM_DaemonStartup/10000/");
    if (rss > 0) {
      std::printf("  VmRSS at 10 000, 3 s after the first digest: %.1f MiB, /36 MiB = %.2f (target <= 1)%s\n",
                  rss, rss / 36, Verdict(rss, 36));
    }
    if (hwm > 0) {
      std::printf("  VmHWM at 10 000: %.1f MiB, /48 MiB = %.2f (target <= 1)%s\n", hwm, hwm / 48,
                  Verdict(hwm, 48));
    }
  }

 private:
  static const char* Verdict(double value, double limit) { return value <= limit ? "" : "  OVER"; }

  void PrintStartup(int fleet, const char* count, double checks) const {
    const std::string name = "BM_DaemonStartup/" + std::to_string(fleet) + "/";
    const double startup = Get(timeMs_, name);
    const double span = Get(counters_, "span_ms#" + name);
    if (startup <= 0 || checks <= 0) return;
    std::printf("  start-up with %s manifests (exec to digest): %.1f ms, /checks = %.2f (target <= 1.3)%s\n",
                count, startup, startup / checks, Verdict(startup / checks, 1.3));
    std::printf("    processing span from the log: %.1f ms, span/checks = %.2f\n", span, span / checks);
  }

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
