/*
 * Measures round trips of query frames over UNIX stream sockets. RunQueryLoad opens one connection
 * per client and runs RunClient on a thread for each. Each client first sends untimed warm-up
 * questions, then waits at a StartGate so all timed phases begin together, then times every
 * write-and-read pair. Their latencies and the earliest begin and latest end go into QueryTimes,
 * from which PercentileMicroseconds and QueriesPerSecond derive their figures. FrameServer forks a
 * child running ServeFrames, which answers every frame with one fixed reply on a thread per
 * connection until the parent closes the write end of a pipe.
 */
#include "QueryLoad.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "CapabilityQueryProtocol.h"

namespace plenar_bench {

namespace {

using Clock = std::chrono::steady_clock;

// Untimed questions per client first: the daemon starts a worker per connection and touches its data.
constexpr int kWarmUpQueries = 200;

// Loops because read may return fewer bytes than asked. A return of 0 (end of stream) or -1
// (error) makes the whole read fail, so a frame cut short counts as a failure.
bool ReadAll(int fd, uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Lets the clients go together once the last one has arrived.
class StartGate {
 public:
  // The gate opens once only: waiting_ counts down and is never reset.
  explicit StartGate(int parties) : waiting_(parties) {}

  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The last arrival wakes the others and returns at once; earlier ones wait on the predicate,
    // which also absorbs spurious wakeups. With 3 parties the count goes 3→2 (wait), 2→1 (wait),
    // 1→0 (notify).
    if (--waiting_ == 0) {
      opened_.notify_all();
      return;
    }
    opened_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_;  // guarded by mutex_
};

// Written by one client thread only, and read by RunQueryLoad only after that thread is joined.
struct ClientRun {
  std::vector<int64_t> latenciesNs;
  Clock::time_point begin;
  Clock::time_point end;
  bool failed = false;
};

// Puts `count` questions on `fd`, starting at queries[first] and cycling; false at the first wrong or
// missing answer. Each round trip is appended to `latenciesNs` when given.
bool Ask(int fd, const std::vector<Frame>& queries, const Frame& answer, std::size_t first, int count,
         std::vector<int64_t>* latenciesNs) {
  Frame received;
  std::size_t next = first;
  for (int i = 0; i < count; ++i) {
    const Clock::time_point sent = Clock::now();
    // The comparison covers the whole frame, header included. Notification frames skipped by
    // ReadAnswer still fall inside the timed round trip.
    if (!WriteAll(fd, queries[next]) || !ReadAnswer(fd, received) || received != answer) return false;
    if (latenciesNs != nullptr) {
      latenciesNs->push_back(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent).count());
    }
    // Cycles through the list: with 4 queries and first 3, the order is 3, 0, 1, 2, 3, and so on.
    next = (next + 1) % queries.size();
  }
  return true;
}

void RunClient(int fd, const std::vector<Frame>& queries, const Frame& answer, std::size_t first, int count,
               StartGate& gate, ClientRun& run) {
  const bool warm = Ask(fd, queries, answer, first, kWarmUpQueries, nullptr);
  // The client arrives at the gate even after a failed warm-up, otherwise the other clients would
  // wait forever.
  gate.ArriveAndWait();
  if (!warm) {
    run.failed = true;
    return;
  }
  run.latenciesNs.reserve(static_cast<std::size_t>(count));
  // Taken after the gate, so connecting and warming up stay outside the measured wall time.
  run.begin = Clock::now();
  run.failed = !Ask(fd, queries, answer, first, count, &run.latenciesNs);
  run.end = Clock::now();
}

// The frame server's process: accepts until `stop` reaches end of file, then ends its connections, joins
// their threads and exits.
[[noreturn]] void ServeFrames(int listener, int stop, const Frame& answer) {
  std::vector<UniqueFd> connections;
  std::vector<std::thread> workers;
  pollfd watched[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    // A timeout of -1 blocks until an event. EINTR is retried; any other poll error ends the loop
    // just as a stop does.
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the pipe counts as the stop: end of file or a hang-up once every write end is
    // closed.
    if (watched[1].revents != 0) break;
    if ((watched[0].revents & POLLIN) == 0) continue;
    UniqueFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.Valid()) continue;
    const int fd = connection.Get();
    connections.push_back(std::move(connection));
    // The thread captures the descriptor number only; the UniqueFd stays in `connections`, so the
    // descriptor stays open while the worker uses it. The loop ends when the peer closes or a read
    // or write fails.
    workers.emplace_back([fd, &answer] {
      Frame frame;
      while (ReadFrame(fd, frame) && WriteAll(fd, answer)) {
      }
    });
  }
  // Shutting each socket down makes a worker blocked in read see end of file, so the joins below
  // can finish.
  for (const UniqueFd& connection : connections) shutdown(connection.Get(), SHUT_RDWR);
  for (std::thread& worker : workers) worker.join();
  // _exit leaves the forked child without running the exit handlers and static destructors copied
  // from the parent.
  _exit(0);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

// The source is left at -1, so only one object ever closes the descriptor.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A longer path is cut to fit sun_path. The zeroed address keeps the copy NUL-terminated.
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // On failure an invalid UniqueFd comes back, and the socket made so far is closed when `fd` is
  // destroyed.
  if (!fd.Valid() || connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return UniqueFd();
  }
  return fd;
}

bool WriteAll(int fd, const Frame& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // As in ReadAll, 0 or -1 from write fails the whole frame.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadFrame(int fd, Frame& frame) {
  frame.resize(4);
  if (!ReadAll(fd, frame.data(), 4)) return false;
  // The payload length is big-endian in header bytes 2 and 3, at most 65535. For example, bytes
  // 0x01 0x02 give 258, and the frame becomes 262 bytes.
  const std::size_t length = (frame[2] << 8) | frame[3];
  frame.resize(4 + length);
  return ReadAll(fd, frame.data() + 4, length);
}

bool ReadAnswer(int fd, Frame& frame) {
  while (ReadFrame(fd, frame)) {
    // Byte 0 tells the frame's kind; notifications are skipped until some other frame arrives.
    if (frame[0] != capability_query_if::CapabilityQueryProtocol::kFrameNotification) return true;
  }
  return false;
}

// If bind, listen or pipe2 fails, the constructor returns with pid_ still -1: no child runs, and
// the destructor waits for nothing.
FrameServer::FrameServer(const Frame& answer) {
  path_ = root_.Path() + "/frame.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
  // Listening before the fork, so that clients can connect as soon as the constructor returns.
  const UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener.Get(), 64) != 0) {
    return;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const UniqueFd stopRead(ends[0]);
  stop_ = UniqueFd(ends[1]);
  // After the fork the parent closes its copies of `listener` and `stopRead` as the constructor
  // ends, leaving the child as the only reader of the pipe. ServeFrames never returns, so the
  // child does not reach those destructors.
  pid_ = fork();
  if (pid_ == 0) {
    stop_ = UniqueFd();  // else the pipe would never reach end of file
    ServeFrames(listener.Get(), stopRead.Get(), answer);
  }
}

FrameServer::~FrameServer() {
  // Closing the write end gives the child end of file; waitpid then reaps it.
  stop_ = UniqueFd();
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

double PercentileMicroseconds(const QueryTimes& times, double fraction) {
  if (times.latenciesNs.empty()) return -1;
  std::vector<int64_t> values = times.latenciesNs;
  // Nearest rank is ceil(fraction·n), at least 1. With n=10, 0.5 gives rank 5 (the 5th smallest)
  // and 0.99 gives ceil(9.9)=10 (the largest). The copy is needed because nth_element reorders the
  // values.
  const double rank = std::max(1.0, std::ceil(fraction * static_cast<double>(values.size())));
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(rank) - 1;
  std::nth_element(values.begin(), at, values.end());
  return static_cast<double>(*at) / 1000.0;
}

double QueriesPerSecond(const QueryTimes& times) {
  // Returns -1 when there are no latencies or no positive time, which also avoids dividing by
  // zero.
  if (times.latenciesNs.empty() || times.seconds <= 0) return -1;
  return static_cast<double>(times.latenciesNs.size()) / times.seconds;
}

std::string RunQueryLoad(const std::string& path, const std::vector<Frame>& queries, const Frame& answer,
                         int clients, int queriesPerClient, QueryTimes& times) {
  // All connections are made before any thread starts. If one fails, the function returns and
  // those already made are closed by their UniqueFds.
  std::vector<UniqueFd> connections;
  for (int i = 0; i < clients; ++i) {
    connections.push_back(ConnectTo(path));
    if (!connections.back().Valid()) return "cannot connect to " + path;
  }
  std::vector<ClientRun> runs(static_cast<std::size_t>(clients));
  StartGate gate(clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // Each client starts elsewhere in the list, so that at any moment they ask about different applications.
    const std::size_t first =
        queries.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(clients);
    threads.emplace_back(RunClient, connections[i].Get(), std::cref(queries), std::cref(answer), first,
                         queriesPerClient, std::ref(gate), std::ref(runs[i]));
  }
  for (std::thread& thread : threads) thread.join();

  Clock::time_point begin = runs.front().begin;
  Clock::time_point end = runs.front().end;
  for (const ClientRun& run : runs) {
    // Checked before any latency is merged, so `times` stays unchanged when a client failed.
    if (run.failed) return "a client got a wrong answer or none from " + path;
    begin = std::min(begin, run.begin);
    end = std::max(end, run.end);
  }
  for (const ClientRun& run : runs) {
    times.latenciesNs.insert(times.latenciesNs.end(), run.latenciesNs.begin(), run.latenciesNs.end());
  }
  // Added rather than assigned, so over repeated runs QueriesPerSecond divides the total count by
  // the total time.
  times.seconds += std::chrono::duration<double>(end - begin).count();
  return "";
}

}  // namespace plenar_bench
