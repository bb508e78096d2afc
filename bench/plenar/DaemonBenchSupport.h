// What the daemon benchmarks share: a private root with a signed configuration and a generated fleet of
// signed manifests, the real daemon started on it, its log read back, and its memory use.
#ifndef BENCH_PLENAR_DAEMON_BENCH_SUPPORT_H
#define BENCH_PLENAR_DAEMON_BENCH_SUPPORT_H

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plenar_bench {

// The signed container of application `index` of a generated fleet: app<i>.zone<i/10>.vehicle at
// fd00::<i+1>, one offered service, five client capabilities (four TCP services, one MQTT broker).
std::string FleetManifest(int index);
// The containers of applications 0 .. applications - 1, made once per size and kept for the process.
// One thread at a time.
const std::vector<std::string>& FleetManifests(int applications);
// The FQN of application `index`.
std::string FleetFqn(int index);

// A temporary directory removed with its contents at destruction.
class BenchRoot {
 public:
  BenchRoot();
  ~BenchRoot();
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;

  const std::string& Path() const { return path_; }
  // Installs the signed configuration (local collection "/data/manifests", up to 50 capabilities).
  void WriteConfig() const;
  // Writes `manifests` into the local collection directory, one file each.
  void WriteManifests(const std::vector<std::string>& manifests) const;
  // Removes the persisted databases, so that the next start ingests everything anew.
  void ForgetStoredState() const;

 private:
  std::string path_;
};

class BenchDaemon {
 public:
  // Starts build/bin/plenar under `root` with BRIMOR_LOG_LEVEL `logLevel`; its standard error goes to a
  // log file in the root.
  BenchDaemon(const BenchRoot& root, const std::string& logLevel);
  // SIGTERM, then SIGKILL if it has not ended within 30 s; reaps it.
  ~BenchDaemon();
  BenchDaemon(const BenchDaemon&) = delete;
  BenchDaemon& operator=(const BenchDaemon&) = delete;

  pid_t Pid() const { return pid_; }
  // The moment just before the fork that executes the daemon.
  std::chrono::steady_clock::time_point Started() const { return started_; }
  // False once the daemon has ended (it is reaped only at destruction).
  bool Running() const;
  std::string Log() const;
  // Waits up to `seconds` until a log line contains `text`; returns that line ("" on time-out or exit).
  std::string WaitForLine(const std::string& text, int seconds) const;
  // A value of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when unreadable.
  long StatusKilobytes(const std::string& field) const;

 private:
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::string logPath_;
};

// A subscriber of the daemon's notification socket, which sends each published combined digest as 32
// characters without framing (the current one right after connecting, if there is one yet).
class DigestSubscriber {
 public:
  // Connects to the socket below `root`, retrying while it is not there yet, for as long as `daemon` runs
  // and at most `seconds`; Connected() tells whether it succeeded.
  DigestSubscriber(const BenchRoot& root, const BenchDaemon& daemon, int seconds);
  ~DigestSubscriber();
  DigestSubscriber(const DigestSubscriber&) = delete;
  DigestSubscriber& operator=(const DigestSubscriber&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // The next digest that differs from `skip`, read within `seconds`; "" on time-out or a closed stream.
  std::string NextDigestOtherThan(const std::string& skip, int seconds);

 private:
  int fd_ = -1;
};

// Milliseconds since the epoch of a log line's time stamp ("2024-05-01T10:00:00.123Z ..."); -1 if none.
double LogLineMilliseconds(const std::string& line);

// The system paths of the daemon's query socket and notification socket.
extern const char* const kQuerySocket;
extern const char* const kNotificationSocket;

}  // namespace plenar_bench

#endif
