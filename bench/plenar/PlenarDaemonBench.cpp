// The manifest daemon as a process, measured against bare baselines in the same run:
//  - action queries per second over the real query socket, against a daemon holding 1000 applications,
//    with 1 and 8 concurrent clients, next to a bare UNIX-socket server that answers frames of the same
//    sizes with a fixed frame (and, for scale, the same question to an in-process capability cache);
//  - the start-up ingest of a local collection of 1000 manifests, next to the bare signature checks of
//    the same 1000 containers;
//  - the peak resident memory (VmHWM) of the daemon holding 10 000 manifests.
// The ratios are printed after the table. The daemon logs at warn level while queries are measured (as in
// production: an info line per query would measure the log file), at info level for the ingest runs,
// whose times come from the daemon's own log time stamps.
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CapabilityCache.h"
#include "CapabilityCacheUpdater.h"
#include "CapabilityQueryProtocol.h"
#include "DOZLogging.h"
#include "DaemonBenchSupport.h"
#include "ManifestParser.h"
#include "MoseParser.h"
#include "PlenarConstants.h"

namespace {

using capability_query_if::CapabilityQueryProtocol;
using plenar_bench::BenchDaemon;
using plenar_bench::BenchRoot;

constexpr int kQueryFleet = 1000;
constexpr int kIngestFleet = 1000;
constexpr int kMemoryFleet = 10000;

// --- Frames on a plain descriptor, the same code for the daemon and the baseline. ---

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One frame into `frame`; false when the stream ends.
bool ReadFrame(int fd, std::vector<uint8_t>& frame) {
  frame.resize(4);
  if (!ReadAll(fd, frame.data(), 4)) return false;
  const std::size_t length = (frame[2] << 8) | frame[3];
  frame.resize(4 + length);
  return ReadAll(fd, frame.data() + 4, length);
}

// The next frame that is not a change notification.
bool ReadAnswer(int fd, std::vector<uint8_t>& frame) {
  while (ReadFrame(fd, frame)) {
    if (frame[0] != CapabilityQueryProtocol::kFrameNotification) return true;
  }
  return false;
}

int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

const uint32_t kRequestId = 4711;
const capability_query_if::QueryAction kQuery{plenar_bench::FleetFqn(kQueryFleet / 2), "mqtt", "broker",
                                              "topic/" + plenar_bench::FleetFqn(kQueryFleet / 2), "publish"};

const std::vector<uint8_t>& QueryFrame() {
  static const std::vector<uint8_t> frame =
      CapabilityQueryProtocol::ConstructActionQueryMsg(kQuery, kRequestId);
  return frame;
}

const std::vector<uint8_t>& AllowedFrame() {
  static const std::vector<uint8_t> frame = CapabilityQueryProtocol::ConstructServerResponseMsg(
      capability_query_if::kActionResponse, true, kRequestId);
  return frame;
}

// --- The daemon holding the query fleet, started once. ---

struct QueryDaemon {
  QueryDaemon() {
    root.WriteConfig();
    std::vector<std::string> manifests;
    for (int i = 0; i < kQueryFleet; ++i) manifests.push_back(plenar_bench::FleetManifest(i));
    root.WriteManifests(manifests);
    daemon = std::make_unique<BenchDaemon>(root, "warn");
    // At warn level the daemon logs nothing on the way; it is ready once the processing of its collection
    // has been saved (the manifest image is written last), so that no change notification is still to come.
    const std::string stored = root.Path() + "/var/lib/adaptive/per/FileStoragePort/manifest-cache";
    const std::string socket = root.Path() + plenar_bench::kQuerySocket;
    for (int attempt = 0; attempt < 60000 && !(std::filesystem::exists(stored) && Ready(socket)); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    socketPath = socket;
  }
  static bool Ready(const std::string& socket) {
    const int fd = ConnectTo(socket);
    if (fd < 0) return false;
    std::vector<uint8_t> answer;
    const bool allowed = WriteAll(fd, QueryFrame()) && ReadAnswer(fd, answer) && answer == AllowedFrame();
    close(fd);
    return allowed;
  }
  BenchRoot root;
  std::unique_ptr<BenchDaemon> daemon;
  std::string socketPath;
};

QueryDaemon& TheQueryDaemon() {
  static QueryDaemon daemon;
  return daemon;
}

// --- The baseline: a bare UNIX-socket server answering every frame with the daemon's answer frame. ---

class FrameServer {
 public:
  FrameServer() {
    path_ = root_.Path() + "/frame.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 16);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~FrameServer() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int fd : connections_) shutdown(fd, SHUT_RDWR);
    for (std::thread& worker : workers_) worker.join();
    for (const int fd : connections_) close(fd);
  }
  const std::string& Path() const { return path_; }

 private:
  void Accept() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(fd);
      workers_.emplace_back([fd] {
        std::vector<uint8_t> frame;
        while (ReadFrame(fd, frame) && WriteAll(fd, AllowedFrame())) {
        }
      });
    }
  }

  BenchRoot root_;
  std::string path_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;      // guarded by mutex_
  std::vector<std::thread> workers_;  // guarded by mutex_
};

FrameServer& TheFrameServer() {
  static FrameServer server;
  return server;
}

void AskRepeatedly(benchmark::State& state, const std::string& socketPath) {
  const int fd = ConnectTo(socketPath);
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<uint8_t> answer;
  for (auto _ : state) {
    if (!WriteAll(fd, QueryFrame()) || !ReadAnswer(fd, answer) || answer != AllowedFrame()) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_DaemonActionQuery(benchmark::State& state) { AskRepeatedly(state, TheQueryDaemon().socketPath); }
void BM_BareSocketFrame(benchmark::State& state) { AskRepeatedly(state, TheFrameServer().Path()); }

// For scale: the same question put to a capability cache holding the same 1000 manifests, in process,
// without socket, codec or worker thread.
std::shared_ptr<plenar::CapabilityCache> InProcessCache() {
  static const std::shared_ptr<plenar::CapabilityCache> cache = [] {
    auto filled = std::make_shared<plenar::CapabilityCache>(nullptr);  // never saved
    filled->InitializeInMemoryDb();
    plenar::CapabilityCacheUpdater updater(filled);
    for (int i = 0; i < kQueryFleet; ++i) {
      const std::string container = plenar_bench::FleetManifest(i);
      updater.AddApplicationCapabilities(
          {plenar_bench::FleetFqn(i), container,
           std::make_shared<plenar::ManifestParser>(mose_parser::MoseParser::GetPayload(container))},
          false);
    }
    filled->Vacuum();  // as the daemon does before it saves
    return filled;
  }();
  return cache;
}

void BM_InProcessCacheQuery(benchmark::State& state) {
  const std::shared_ptr<plenar::CapabilityCache> cache = InProcessCache();
  for (auto _ : state) {
    if (!cache->IsActionAllowed(kQuery)) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DaemonActionQuery)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareSocketFrame)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InProcessCacheQuery)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// --- Ingest of the local collection at start-up, and the bare signature checks. ---

const std::vector<std::string>& IngestFleet() {
  static const std::vector<std::string> manifests = [] {
    std::vector<std::string> all;
    for (int i = 0; i < kIngestFleet; ++i) all.push_back(plenar_bench::FleetManifest(i));
    return all;
  }();
  return manifests;
}

// Starts a daemon on `root` without stored databases and returns the milliseconds from the start of its
// local collection processing to its end, and from its first log line to that end; -1 on failure.
std::pair<double, double> IngestOnce(const BenchRoot& root) {
  root.ForgetStoredState();
  BenchDaemon daemon(root, "info");
  const std::string done = daemon.WaitForLine("Manifest collection updated. Collection: 'local'", 600);
  const std::string began = daemon.WaitForLine("Updating local manifest collection.", 1);
  const std::string started = daemon.WaitForLine("Plenar starting", 1);
  if (done.empty() || began.empty() || started.empty()) return {-1, -1};
  const double end = plenar_bench::LogLineMilliseconds(done);
  return {end - plenar_bench::LogLineMilliseconds(began), end - plenar_bench::LogLineMilliseconds(started)};
}

void BM_DaemonIngest1000(benchmark::State& state) {
  BenchRoot root;
  root.WriteConfig();
  root.WriteManifests(IngestFleet());
  double startup = 0;
  for (auto _ : state) {
    const std::pair<double, double> times = IngestOnce(root);
    if (times.first < 0) {
      state.SkipWithError("the daemon did not ingest its collection");
      break;
    }
    state.SetIterationTime(times.first / 1000.0);
    startup += times.second;
  }
  state.counters["start_to_ready_ms"] = benchmark::Counter(startup, benchmark::Counter::kAvgIterations);
  state.counters["manifests"] = kIngestFleet;
}

void BM_VerifyContainers1000(benchmark::State& state) {
  const std::vector<std::string>& manifests = IngestFleet();
  for (auto _ : state) {
    for (const std::string& manifest : manifests) {
      if (!mose_parser::MoseParser::ValidateHeaderAndSignature(plenar::MANIFEST_VERIFICATION_PUBLIC_KEY,
                                                               manifest)) {
        state.SkipWithError("a container did not verify");
        return;
      }
    }
  }
  state.counters["manifests"] = kIngestFleet;
}

BENCHMARK(BM_DaemonIngest1000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyContainers1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- Peak memory with 10 000 manifests. ---

void BM_DaemonPeakMemory10000(benchmark::State& state) {
  BenchRoot root;
  root.WriteConfig();
  std::vector<std::string> manifests;
  for (int i = 0; i < kMemoryFleet; ++i) manifests.push_back(plenar_bench::FleetManifest(i));
  root.WriteManifests(manifests);
  manifests.clear();
  for (auto _ : state) {
    BenchDaemon daemon(root, "info");
    const std::string done = daemon.WaitForLine("Manifest collection updated. Collection: 'local'", 1200);
    const std::string began = daemon.WaitForLine("Updating local manifest collection.", 1);
    // Both images are stored once the manifest image is there (written last, by rename).
    const std::string stored = root.Path() + "/var/lib/adaptive/per/FileStoragePort/manifest-cache";
    for (int i = 0; i < 60000 && !std::filesystem::exists(stored); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done.empty() || began.empty() || !std::filesystem::exists(stored)) {
      state.SkipWithError("the daemon did not ingest and store its collection");
      break;
    }
    state.SetIterationTime(
        (plenar_bench::LogLineMilliseconds(done) - plenar_bench::LogLineMilliseconds(began)) / 1000.0);
    state.counters["VmHWM_MiB"] = daemon.StatusKilobytes("VmHWM") / 1024.0;
    state.counters["VmRSS_MiB"] = daemon.StatusKilobytes("VmRSS") / 1024.0;
    state.counters["stored_images_KiB"] =
        (std::filesystem::file_size(stored) +
         std::filesystem::file_size(root.Path() + "/var/lib/adaptive/per/FileStoragePort/capability-cache")) /
        1024.0;
  }
  state.counters["manifests"] = kMemoryFleet;
}

BENCHMARK(BM_DaemonPeakMemory10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- The ratios, after the table. ---

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) perSecond_[name] = items->second.value;
      timeMs_[name] = run.GetAdjustedRealTime();  // in the run's unit (milliseconds for the ingest pair)
    }
  }

  void PrintRatios() const {
    std::printf("\nRatios (daemon against its bare baseline in this run):\n");
    for (const char* threads : {"threads:1", "threads:8"}) {
      const double daemon = Find(perSecond_, "BM_DaemonActionQuery", threads);
      const double bare = Find(perSecond_, "BM_BareSocketFrame", threads);
      if (daemon > 0 && bare > 0) {
        std::printf("  action queries, %s: daemon %.0f/s, bare socket %.0f/s, daemon/bare = %.3f\n", threads,
                    daemon, bare, daemon / bare);
      }
      const double inProcess = Find(perSecond_, "BM_InProcessCacheQuery", threads);
      if (daemon > 0 && inProcess > 0) {
        std::printf("  action queries, %s: in-process cache %.0f/s, daemon/in-process = %.3f\n", threads,
                    inProcess, daemon / inProcess);
      }
    }
    const double ingest = Find(timeMs_, "BM_DaemonIngest1000", "");
    const double verify = Find(timeMs_, "BM_VerifyContainers1000", "");
    if (ingest > 0 && verify > 0) {
      std::printf("  ingest of 1000 manifests %.1f ms, bare signature checks %.1f ms, ingest/checks = %.2f\n",
                  ingest, verify, ingest / verify);
    }
  }

 private:
  static double Find(const std::map<std::string, double>& values, const std::string& prefix,
                     const std::string& part) {
    for (const auto& value : values) {
      if (value.first.rfind(prefix, 0) == 0 && value.first.find(part) != std::string::npos)
        return value.second;
    }
    return -1;
  }

  std::map<std::string, double> perSecond_;
  std::map<std::string, double> timeMs_;
};

}  // namespace

int main(int argc, char** argv) {
  // The in-process cache logs at the daemon's level in the query runs.
  doz_logging::DOZLogging::InitLogging("BNCH", doz_logging::kWarning);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
