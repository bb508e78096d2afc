/*
 * Provides the helpers that set up and watch a plenar daemon for benchmarks. BenchRoot makes a
 * temporary root directory and writes a signed config and manifests into it, and these must be in
 * place before a BenchDaemon starts on that root. BenchDaemon forks the daemon program with only
 * BRIMOR_ROOT and BRIMOR_LOG_LEVEL in its environment and sends its stderr to a log file. Callers
 * wait on that log with WaitForLine and turn a line's timestamp into milliseconds with
 * LogLineMilliseconds. DigestSubscriber connects to the daemon's notification socket under the
 * root and reads fixed-size digests from it.
 */
#include "DaemonBenchSupport.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "MoseSigner.h"

namespace plenar_bench {

const char* const kQuerySocket = "/var/run/adaptive/doz/vorsk-qelt/plenar/PlnrCapabilityQueryIf";
const char* const kNotificationSocket = "/var/run/adaptive/doz/vorsk-qelt/plenar/manifestnotificationsocket";

namespace {

const std::string kKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/manifest.key.pem";

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// build/bin/plenar next to this program's build/bench/.
std::string DaemonProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "plenar")
      .string();
}

}  // namespace

std::string FleetFqn(int index) {
  // Ten applications share a zone: index 23 gives "app23.zone2.vehicle".
  return "app" + std::to_string(index) + ".zone" + std::to_string(index / 10) + ".vehicle";
}

std::string FleetManifest(int index) {
  char address[24];
  // The address is the index plus one in hex: index 23 gives fd00::18, and its server port is 1000
  // + 23 = 1023.
  std::snprintf(address, sizeof(address), "fd00::%x", index + 1);
  const std::string fqn = FleetFqn(index);
  std::ostringstream json;
  json << "{\"Name\":\"app" << index << "\",\"DomainName\":\"zone" << index / 10 << ".vehicle\",\"IPv6\":[\""
       << address << "\"],\"ServerCapabilities\":[{\"Name\":\"srv" << index
       << "\",\"Protocol\":\"tcp\",\"Port\":" << 1000 + index % 60000 << ",\"Security\":\"authentic\"}],"
       << "\"ClientCapabilities\":[{\"tcp#svc0\":[\"read\",\"write\"]},{\"tcp#svc1#res1\":[\"read\","
          "\"write\"]},"
       << "{\"tcp#svc2\":[\"read\",\"write\"]},{\"tcp#svc3#res3\":[\"read\",\"write\"]},"
       << "{\"mqtt#broker#topic/" << fqn << "\":[\"connect\",\"publish\",\"subscribe\"]}]}";
  return mose_signer::SignPayload(json.str(), kKey, "plenar.dev.k1", "2024-05-01T10:00:00");
}

const std::vector<std::string>& FleetManifests(int applications) {
  // Manifests are built and signed once per fleet size. The returned reference stays valid because
  // std::map never moves its elements.
  static std::map<int, std::vector<std::string>> fleets;
  std::vector<std::string>& fleet = fleets[applications];
  if (fleet.empty()) {
    for (int i = 0; i < applications; ++i) fleet.push_back(FleetManifest(i));
  }
  return fleet;
}

BenchRoot::BenchRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plenar-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created directory's path.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  std::filesystem::create_directories(path_ + "/data/manifests");
}

BenchRoot::~BenchRoot() {
  std::error_code ignored;
  // Errors are ignored so that destruction never throws.
  std::filesystem::remove_all(path_, ignored);
}

void BenchRoot::WriteConfig() const {
  // local-collection-path names the same data/manifests directory that the constructor creates
  // under the root.
  const std::string config =
      R"({"domain":"vehicle","local-collection-path":"/data/manifests",)"
      R"("max-size-of-get-capabilities-response":50,"max-collection-message-size":1048576,"udp-port":48001,)"
      R"("tcp-port":48002,"udp-multicast-sender-address":"fd00::1","udp-multicast-group":"ff15::1:4",)"
      R"("provisioning-retry-interval":200})";
  const std::string dir = path_ + "/data/target/etc/adaptive/brimor/plenar";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/plenar.mose")
      << mose_signer::SignPayload(config, kKey, "plenar.dev.k1", "2024-05-01T10:00:00");
}

void BenchRoot::WriteManifests(const std::vector<std::string>& manifests) const {
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    // Files are named by index (m0.mose, m1.mose, ...), so a shorter list leaves higher-numbered
    // files from an earlier call in place.
    std::ofstream(path_ + "/data/manifests/m" + std::to_string(i) + ".mose") << manifests[i];
  }
}

void BenchRoot::ForgetStoredState() const {
  std::error_code ignored;
  std::filesystem::remove_all(path_ + "/var/lib", ignored);
}

BenchDaemon::BenchDaemon(const BenchRoot& root, const std::string& logLevel) {
  static int counter = 0;
  // The static counter gives each daemon started in this process its own log file.
  logPath_ = root.Path() + "/plenar-" + std::to_string(++counter) + ".log";
  const std::string program = DaemonProgram();
  const std::string rootVariable = "BRIMOR_ROOT=" + root.Path();
  const std::string levelVariable = "BRIMOR_LOG_LEVEL=" + logLevel;
  std::vector<char*> environment;
  environment.push_back(const_cast<char*>(rootVariable.c_str()));
  environment.push_back(const_cast<char*>(levelVariable.c_str()));
  // Only these two variables reach the child, and it inherits nothing else from this process's
  // environment.
  environment.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  started_ = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ == 0) {
    // The child is killed if the benchmark process dies, so no daemon outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(log, STDERR_FILENO);
    execve(program.c_str(), argv, environment.data());
    // This line is reached only when execve fails.
    _exit(127);
  }
  // The parent closes its copy of the log descriptor, and the child keeps the one dup2 gave it.
  close(log);
}

BenchDaemon::~BenchDaemon() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // The daemon gets up to 3000 × 10 ms = 30 s to exit after SIGTERM before it is killed.
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool BenchDaemon::Running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves an exited child unreaped, so the destructor's waitpid can still collect it.
  return !(waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
}

std::string BenchDaemon::Log() const { return ReadWhole(logPath_); }

std::string BenchDaemon::WaitForLine(const std::string& text, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string log = Log();
    const std::size_t at = log.find(text);
    if (at != std::string::npos) {
      const std::size_t start = log.rfind('\n', at);
      const std::size_t begin = start == std::string::npos ? 0 : start + 1;
      // Returns the whole line without its newline. For the log "a\nfoo bar\n" and the text "bar",
      // at is 6, begin is 2, and the result is "foo bar".
      return log.substr(begin, log.find('\n', at) - begin);
    }
    // The empty string means the daemon exited or the time ran out before the text appeared.
    if (!Running() || std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

long BenchDaemon::StatusKilobytes(const std::string& field) const {
  std::istringstream status(ReadWhole("/proc/" + std::to_string(pid_) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    // The match requires the colon, so a field is never matched by a longer name that starts with
    // it. strtol skips the padding and stops at the unit.
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

DigestSubscriber::DigestSubscriber(const BenchRoot& root, const BenchDaemon& daemon, int seconds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = root.Path() + kNotificationSocket;
  // A path that does not fit in sun_path leaves the subscriber unconnected.
  if (path.size() >= sizeof(address.sun_path)) return;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The socket appears early in the daemon's start, long before any collection is processed; a short
  // retry interval keeps the subscriber's lateness well below the times measured.
  while (daemon.Running() && std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      fd_ = fd;
      return;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

DigestSubscriber::~DigestSubscriber() {
  if (fd_ >= 0) close(fd_);
}

std::string DigestSubscriber::NextDigestOtherThan(const std::string& skip, int seconds) {
  if (fd_ < 0) return "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string text;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd wanted{fd_, POLLIN, 0};
    // A timeout or an interrupted poll loops back to the deadline check.
    if (poll(&wanted, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    // Reading at most the bytes still missing keeps each digest to exactly 32 bytes, so bytes of
    // the next digest are never merged into this one.
    const ssize_t got = read(fd_, buffer, sizeof(buffer) - text.size());
    // A closed connection or a read error ends the wait with the empty string.
    if (got <= 0) return "";
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() < sizeof(buffer)) continue;
    if (text != skip) return text;
    text.clear();
  }
}

double LogLineMilliseconds(const std::string& line) {
  std::tm time{};
  int milliseconds = 0;
  if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &time.tm_year, &time.tm_mon, &time.tm_mday,
                  &time.tm_hour, &time.tm_min, &time.tm_sec, &milliseconds) != 7) {
    return -1;
  }
  time.tm_year -= 1900;
  time.tm_mon -= 1;
  // Gives milliseconds since the epoch in UTC: a timestamp ending in .250Z adds 250 to its whole
  // seconds × 1000.
  return static_cast<double>(timegm(&time)) * 1000.0 + milliseconds;
}

}  // namespace plenar_bench
