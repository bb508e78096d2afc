// Action queries over a UNIX stream socket as the daemon benchmarks put them: frames on a plain descriptor,
// a bare frame server as the baseline, and a load of concurrent clients that time every round trip.
#ifndef BENCH_PLENAR_QUERY_LOAD_H
#define BENCH_PLENAR_QUERY_LOAD_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "DaemonBenchSupport.h"

namespace plenar_bench {

using Frame = std::vector<uint8_t>;

// A descriptor, closed at destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A stream connection to the UNIX socket at `path`; invalid when nobody listens there.
UniqueFd ConnectTo(const std::string& path);
bool WriteAll(int fd, const Frame& bytes);
// One frame into `frame`; false when the stream ends.
bool ReadFrame(int fd, Frame& frame);
// The next frame that is not a change notification.
bool ReadAnswer(int fd, Frame& frame);

// A bare UNIX-socket server in a process of its own, as the daemon is, with one thread per connection like
// the daemon: it answers every frame it reads with `answer` and does nothing else. The process ends when
// this object is destroyed or this program ends.
class FrameServer {
 public:
  explicit FrameServer(const Frame& answer);
  // Tells the server process to end its connections and threads, and waits for it.
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  const std::string& Path() const { return path_; }

 private:
  BenchRoot root_;
  std::string path_;
  UniqueFd stop_;  // write end of a pipe; the server process ends when it reads end of file
  pid_t pid_ = -1;
};

// The round trips and wall time of one or more runs of a query load.
struct QueryTimes {
  std::vector<int64_t> latenciesNs;
  double seconds = 0;  // per run from the first timed question of any client to the last answer of all
};

// Nearest-rank percentile of the round trips in microseconds (fraction 0.5 for p50); -1 when there is none.
double PercentileMicroseconds(const QueryTimes& times, double fraction);
// All questions over the summed wall time; -1 when there is none.
double QueriesPerSecond(const QueryTimes& times);

// Opens `clients` connections to `path`, one thread each. After an untimed warm-up every client puts
// `queriesPerClient` questions, one at a time, cycling over `queries` from an offset of its own, and
// expects `answer` to each; all clients start together. Adds the run to `times`; returns "" or what failed.
// REQUIRES: clients >= 1, queriesPerClient >= 1, `queries` not empty.
std::string RunQueryLoad(const std::string& path, const std::vector<Frame>& queries, const Frame& answer,
                         int clients, int queriesPerClient, QueryTimes& times);

}  // namespace plenar_bench

#endif
