// What a log record costs the thread that logs it, with standard error redirected to a file: an info record
// through the logging facade, written by the caller (the default) and queued for the back end's thread (as
// the daemons do), against a bare write(2) of a line of the same size; and a debug record skipped behind
// DOZLogging::IsEnabled at info level. The ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "DOZLogging.h"

namespace {

using doz_logging::DOZLogging;

constexpr int kIterations = 200000;
// About the query daemon's decision line.
const std::string kMessage = "CapabilityQueryHandler: IsActionAllowed: 1 domain=zone7.vehicle service=svc3";
// The line the back end makes of it: time, application and context identifier, severity, message.
const std::string kLine = "2024-01-01T00:00:00.000Z DOZ BNCH info " + kMessage + "\n";

void BM_BareWrite(benchmark::State& state) {
  for (auto _ : state) {
    if (write(STDERR_FILENO, kLine.data(), kLine.size()) != static_cast<ssize_t>(kLine.size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_BareWrite)->Iterations(kIterations);

// Runs before BM_QueuedInfoRecord, which turns the queue on for the rest of the program.
void BM_DirectInfoRecord(benchmark::State& state) {
  for (auto _ : state) DOZLogging::LogInfo(kMessage);
}
BENCHMARK(BM_DirectInfoRecord)->Iterations(kIterations);

void BM_QueuedInfoRecord(benchmark::State& state) {
  DOZLogging::EnableBackgroundWriting();
  for (auto _ : state) DOZLogging::LogInfo(kMessage);
  DOZLogging::FlushLogs();  // untimed: the next run starts with an empty queue
}
BENCHMARK(BM_QueuedInfoRecord)->Iterations(kIterations);

void BM_SkippedDebugRecord(benchmark::State& state) {
  int allowed = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(allowed);
    if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
      DOZLogging::LogDebug(doz_logging::DOZLogEntry("CapabilityQueryHandler: IsActionAllowed: ") << allowed);
    }
  }
}
BENCHMARK(BM_SkippedDebugRecord)->Iterations(kIterations);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred) nanoseconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }

  void PrintRatios() const {
    const double bare = Find("BM_BareWrite");
    const double direct = Find("BM_DirectInfoRecord");
    const double queued = Find("BM_QueuedInfoRecord");
    const double skipped = Find("BM_SkippedDebugRecord");
    if (bare <= 0) return;
    std::printf(
        "\nCaller's CPU time per record (%zu-byte line to a file), against a bare write in this run:\n",
        kLine.size());
    if (direct > 0) {
      std::printf("  info record written by the caller %.0f ns, bare write %.0f ns, record/write = %.3f\n",
                  direct, bare, direct / bare);
    }
    if (queued > 0) {
      std::printf("  info record queued %.0f ns, bare write %.0f ns, record/write = %.3f\n", queued, bare,
                  queued / bare);
    }
    if (skipped > 0) {
      std::printf("  skipped debug record %.1f ns, skipped/write = %.4f\n", skipped, skipped / bare);
    }
  }

 private:
  double Find(const std::string& prefix) const {
    for (const auto& entry : nanoseconds_) {
      if (entry.first.rfind(prefix, 0) == 0) return entry.second;
    }
    return -1;
  }

  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  char path[] = "/tmp/log-bench-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) {
    std::perror("log bench file");
    return 1;
  }
  unlink(path);
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  close(file);
  unsetenv("BRIMOR_LOG_LEVEL");
  DOZLogging::InitLogging("BNCH", doz_logging::kInfo);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();

  DOZLogging::FlushLogs();
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  return 0;
}
