/*
 * Runs one mosquitto broker as a child process on a free port and drives it through libmosquitto
 * clients on ::1, for timing message transfers and reading the broker's CPU time. The constructor
 * starts the broker, connects the subscriber, then each publisher, then subscribes, and it stops
 * at the first failure with the reason in error_. Each client's callbacks run on that client's
 * network thread and report into its own ClientEvents. The constructing thread waits on that
 * record's condition variable with a bound of kWait for each wait. Transfer and CpuSeconds are
 * only meaningful when Error() is empty.
 */
#include "BrokerRun.h"

#include <chrono>
#include <fstream>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mosquitto_bench {

namespace {

const char* const kTopic = "bench/data";
// Bounds each single wait, not a whole transfer.
constexpr std::chrono::seconds kWait{60};

// A TCP port that nothing listens on at the moment.
int FreePort() {
  // Binding port 0 lets the kernel pick an unused port, which getsockname then reads back; 0 is
  // returned when any step fails.
  const int handle = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof(address);
  int port = 0;
  if (handle >= 0 && bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin6_port);
  }
  // The socket is closed before the broker binds the port.
  if (handle >= 0) close(handle);
  return port;
}

void OnConnect(mosquitto*, void* object, int result) {
  auto* events = static_cast<ClientEvents*>(object);
  std::lock_guard<std::mutex> lock(events->mutex);
  events->connectResult = result;
  events->changed.notify_all();
}

void OnSubscribe(mosquitto*, void* object, int, int count, const int* granted) {
  auto* events = static_cast<ClientEvents*>(object);
  std::lock_guard<std::mutex> lock(events->mutex);
  // A subscription with no granted entries is stored as -1.
  events->granted = count > 0 ? granted[0] : -1;
  events->changed.notify_all();
}

void OnMessage(mosquitto*, void* object, const mosquitto_message*) {
  auto* events = static_cast<ClientEvents*>(object);
  std::lock_guard<std::mutex> lock(events->mutex);
  ++events->received;
  events->changed.notify_all();
}

}  // namespace

BrokerRun::BrokerRun(const std::string& directory, const std::string& plugin,
                     const std::vector<std::pair<std::string, std::string>>& options, int publishers, int qos)
    : qos_(qos) {
  port_ = FreePort();
  mosquitto_it::BrokerSettings settings;
  settings.program = MOSQUITTO_BROKER;
  settings.plugin = plugin;
  settings.options = options;
  settings.directory = directory;
  settings.port = port_;
  settings.quiet = true;
  broker_ = std::make_unique<mosquitto_it::BrokerProcess>(settings);
  if (!broker_->WaitUntilReady()) {
    error_ = "the broker did not start: " + broker_->Log();
    return;
  }
  if (!Connect(subscriber_, subscriberEvents_, "bench-subscriber")) {
    return;
  }
  // Each ClientEvents is heap-allocated so its address, handed to libmosquitto as the callback
  // object, stays fixed as publisherEvents_ grows.
  for (int i = 0; i < publishers; ++i) {
    publisherEvents_.push_back(std::make_unique<ClientEvents>());
    // The slot is added before Connect fills it through the reference, so the destructor also
    // destroys a client whose connection failed.
    publishers_.push_back(nullptr);
    if (!Connect(publishers_.back(), *publisherEvents_.back(), "bench-publisher-" + std::to_string(i + 1))) {
      return;
    }
  }
  mosquitto_subscribe(subscriber_, nullptr, kTopic, qos_);
  std::unique_lock<std::mutex> lock(subscriberEvents_.mutex);
  // A grant that differs from qos_, such as a refusal, is reported as an error just like a
  // timeout.
  if (!subscriberEvents_.changed.wait_for(lock, kWait, [this] { return subscriberEvents_.granted != -1; }) ||
      subscriberEvents_.granted != qos_) {
    error_ = "the subscription was not granted";
  }
}

BrokerRun::~BrokerRun() {
  std::vector<mosquitto*> clients = publishers_;
  clients.push_back(subscriber_);
  for (mosquitto* client : clients) {
    if (client == nullptr) continue;
    mosquitto_disconnect(client);
    // Passing false waits for the network thread to finish after the disconnect.
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
  }
  // The broker is stopped only after every client is gone.
  if (broker_) broker_->Stop();
}

bool BrokerRun::Connect(mosquitto*& client, ClientEvents& events, const std::string& id) {
  // The clean-session flag is true, and the events record becomes the object each callback casts
  // back.
  client = mosquitto_new(id.c_str(), true, &events);
  if (client == nullptr) {
    error_ = "cannot make an MQTT client";
    return false;
  }
  mosquitto_connect_callback_set(client, OnConnect);
  mosquitto_subscribe_callback_set(client, OnSubscribe);
  mosquitto_message_callback_set(client, OnMessage);
  // The keepalive is 60 seconds, and the local end is bound to ::1 as well.
  const int result = mosquitto_connect_bind(client, "::1", port_, 60, "::1");
  if (result != MOSQ_ERR_SUCCESS || mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
    error_ = std::string("cannot connect to the broker at [::1]:") + std::to_string(port_) + ": " +
             mosquitto_strerror(result);
    return false;
  }
  std::unique_lock<std::mutex> lock(events.mutex);
  // The connect callback sets connectResult to the broker's reply, and only 0 counts as accepted.
  if (!events.changed.wait_for(lock, kWait, [&events] { return events.connectResult != -1; }) ||
      events.connectResult != 0) {
    error_ = "the broker refused " + id + " (" + std::to_string(events.connectResult) + ")";
    return false;
  }
  return true;
}

double BrokerRun::CpuSeconds() const {
  // The first field of schedstat: nanoseconds on a CPU, whatever else the machine was busy with.
  std::ifstream in("/proc/" + std::to_string(broker_->Pid()) + "/schedstat");
  double nanoseconds = -1;
  // Returns -1 when the file cannot be read, for example once the broker has exited.
  if (!(in >> nanoseconds)) return -1;
  return nanoseconds / 1e9;
}

double BrokerRun::Transfer(int count, int window) {
  const std::string payload(64, 'p');
  long base;
  {
    std::lock_guard<std::mutex> lock(subscriberEvents_.mutex);
    base = subscriberEvents_.received;
  }
  const auto start = std::chrono::steady_clock::now();
  for (int sent = 0; sent < count; ++sent) {
    {
      std::unique_lock<std::mutex> lock(subscriberEvents_.mutex);
      if (!subscriberEvents_.changed.wait_for(
              lock, kWait, [&] { return sent - (subscriberEvents_.received - base) < window; })) {
        error_ = "messages stopped arriving";
        return -1;
      }
    }
    // Publishers are taken in turn by the message count: with 8 publishers, message 9 goes to
    // publishers_[1].
    mosquitto_publish(publishers_[static_cast<std::size_t>(sent) % publishers_.size()], nullptr, kTopic,
                      static_cast<int>(payload.size()), payload.data(), qos_, false);
  }
  std::unique_lock<std::mutex> lock(subscriberEvents_.mutex);
  if (!subscriberEvents_.changed.wait_for(lock, kWait,
                                          [&] { return subscriberEvents_.received - base >= count; })) {
    error_ = "not every message arrived";
    return -1;
  }
  // The clock runs from before the first wait and publish to the last receipt.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace mosquitto_bench
