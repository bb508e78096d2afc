// One broker of the benchmark: the real mosquitto with a plugin, listening on a free port, with one or more
// publishers and one subscriber (libmosquitto) connected to it from ::1. The broker and the clients' threads
// run on the CPUs the creating thread may use.
#ifndef BENCH_MOSQUITTO_BROKER_RUN_H
#define BENCH_MOSQUITTO_BROKER_RUN_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "BrokerProcess.h"

struct mosquitto;

namespace mosquitto_bench {

// What a client's callbacks report, shared with the thread that waits for it.
struct ClientEvents {
  std::mutex mutex;
  std::condition_variable changed;
  int connectResult = -1;
  int granted = -1;
  long received = 0;
};

class BrokerRun {
 public:
  // Starts the broker with `plugin` and its options, connects `publishers` publishers and the subscriber,
  // which subscribes at `qos`; check Error().
  BrokerRun(const std::string& directory, const std::string& plugin,
            const std::vector<std::pair<std::string, std::string>>& options, int publishers, int qos);
  ~BrokerRun();
  BrokerRun(const BrokerRun&) = delete;
  BrokerRun& operator=(const BrokerRun&) = delete;

  const std::string& Error() const { return error_; }
  // Publishes `count` messages at the QoS given, taking the publishers in turn, with at most `window` of
  // them sent but not yet received; the seconds from the first publish to the last receipt, or -1 (and
  // Error()) when they did not all arrive.
  double Transfer(int count, int window);
  // Seconds the broker has spent on a CPU so far, or -1 when it cannot be read.
  double CpuSeconds() const;

 private:
  bool Connect(mosquitto*& client, ClientEvents& events, const std::string& id);

  int port_ = 0;
  int qos_ = 0;
  std::unique_ptr<mosquitto_it::BrokerProcess> broker_;
  std::vector<mosquitto*> publishers_;
  mosquitto* subscriber_ = nullptr;
  std::vector<std::unique_ptr<ClientEvents>> publisherEvents_;
  ClientEvents subscriberEvents_;
  std::string error_;
};

}  // namespace mosquitto_bench

#endif
