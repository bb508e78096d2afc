#include "ComponentClient.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "AraLog.h"

namespace ara {
namespace stm {
namespace {

constexpr unsigned char kStopByte = 0;

log::Logger& Logger() {
  static log::Logger& logger = log::CreateLogger("SM", "state management");
  return logger;
}

// The signal action only writes the signal number into this pipe; the client's thread does the rest. The
// pipe lives as long as the process (a signal that arrives while a client goes away must never write to a
// closed or reused descriptor) and is made anew in a forked child.
struct SignalPipe {
  std::mutex mutex;
  pid_t owner = 0;             // guarded by mutex: the process that created the pipe
  int read_fd = -1;            // guarded by mutex
  bool client_exists = false;  // guarded by mutex: one client per process
  struct sigaction old_usr1;   // guarded by mutex: actions to restore when the client goes
  struct sigaction old_usr2;   // guarded by mutex
};

std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal action needs a lock-free descriptor");

SignalPipe& Pipe() {
  static SignalPipe* pipe = new SignalPipe();  // never destroyed: the signal action may outlive statics
  return *pipe;
}

extern "C" void OnStateSignal(int signal) {
  const int saved_errno = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe drops the request; there is nothing else an async-signal context may do.
    if (write(fd, &byte, 1) < 0) {
    }
  }
  errno = saved_errno;
}

const char* StateOfSignal(unsigned char byte) {
  if (byte == SIGUSR1) return "kPrepSD";
  if (byte == SIGUSR2) return "kOn";
  return nullptr;
}

void Log(log::LogLevel level, const std::string& text) { Logger().WithLevel(level) << text.c_str(); }

// Makes the process's signal pipe if this process has none yet. REQUIRES: pipe.mutex held.
void EnsurePipe(SignalPipe& pipe) {
  if (pipe.owner == getpid() && pipe.read_fd >= 0) return;
  if (pipe.read_fd >= 0) {
    // Inherited from the parent process: a new client here must not share the parent's pipe.
    close(pipe.read_fd);
    close(g_write_fd.exchange(-1));
    pipe.read_fd = -1;
    pipe.client_exists = false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("state request pipe: ") + std::strerror(errno));
  }
  pipe.read_fd = fds[0];
  g_write_fd.store(fds[1]);
  pipe.owner = getpid();
}

}  // namespace

std::unique_ptr<ComponentClient> createComponentClient(const std::string& component,
                                                       StateRequestHandler onStateRequest) {
  if (component.empty()) throw std::runtime_error("component name is empty");
  if (!onStateRequest) throw std::runtime_error("state request handler is empty");
  std::unique_ptr<ComponentClient> client(new ComponentClient(component, std::move(onStateRequest)));
  client->Start();
  return client;
}

ComponentClient::ComponentClient(std::string component, StateRequestHandler handler)
    : component_(std::move(component)), handler_(std::move(handler)) {}

void ComponentClient::Start() {
  SignalPipe& pipe = Pipe();
  std::lock_guard<std::mutex> lock(pipe.mutex);
  EnsurePipe(pipe);
  if (pipe.client_exists) {
    throw std::runtime_error("a component client already exists in this process");
  }
  // Requests signalled while no client existed are not this client's.
  unsigned char stale;
  while (read(pipe.read_fd, &stale, 1) == 1) {
  }

  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnStateSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGUSR1, &action, &pipe.old_usr1) != 0) {
    throw std::runtime_error(std::string("SIGUSR1 action: ") + std::strerror(errno));
  }
  if (sigaction(SIGUSR2, &action, &pipe.old_usr2) != 0) {
    const int error = errno;
    sigaction(SIGUSR1, &pipe.old_usr1, nullptr);
    throw std::runtime_error(std::string("SIGUSR2 action: ") + std::strerror(error));
  }
  read_fd_ = pipe.read_fd;
  try {
    thread_ = std::thread(&ComponentClient::DeliverRequests, this);
  } catch (const std::system_error& error) {
    sigaction(SIGUSR1, &pipe.old_usr1, nullptr);
    sigaction(SIGUSR2, &pipe.old_usr2, nullptr);
    throw std::runtime_error(std::string("state request thread: ") + error.what());
  }
  pipe.client_exists = true;
  Log(log::LogLevel::kDebug, "ComponentClient: component " + component_ + " registered");
}

ComponentClient::~ComponentClient() {
  if (!thread_.joinable()) return;
  const unsigned char stop = kStopByte;
  const int fd = g_write_fd.load();
  for (;;) {
    if (write(fd, &stop, 1) == 1) break;
    if (errno == EAGAIN) {
      // The pipe is full of requests; the thread is draining it.
      pollfd entry{fd, POLLOUT, 0};
      poll(&entry, 1, -1);
    } else if (errno != EINTR) {
      break;
    }
  }
  thread_.join();

  SignalPipe& pipe = Pipe();
  std::lock_guard<std::mutex> lock(pipe.mutex);
  sigaction(SIGUSR1, &pipe.old_usr1, nullptr);
  sigaction(SIGUSR2, &pipe.old_usr2, nullptr);
  pipe.client_exists = false;
  Log(log::LogLevel::kDebug, "ComponentClient: component " + component_ + " unregistered");
}

void ComponentClient::DeliverRequests() {
  for (;;) {
    pollfd entry{read_fd_, POLLIN, 0};
    if (poll(&entry, 1, -1) < 0) {
      if (errno == EINTR) continue;
      Log(log::LogLevel::kError,
          std::string("ComponentClient: waiting for requests failed: ") + std::strerror(errno));
      return;
    }
    unsigned char byte;
    const ssize_t n = read(read_fd_, &byte, 1);
    if (n != 1) continue;  // EAGAIN or EINTR: wait again
    if (byte == kStopByte) return;
    const char* state = StateOfSignal(byte);
    if (state == nullptr) continue;
    const unsigned int sequence = next_sequence_++;
    Log(log::LogLevel::kInfo, "ComponentClient: component " + component_ + " requested to enter " + state +
                                  ", sequence " + std::to_string(sequence));
    handler_(*this, sequence, state);
  }
}

void ComponentClient::ConfirmComponentState(unsigned int sequence, const std::string& state,
                                            int result) const {
  const std::string request = ", sequence " + std::to_string(sequence);
  if (state != "kOn" && state != "kPrepSD") {
    Log(log::LogLevel::kError,
        "ComponentClient: component " + component_ + " confirmed unknown state \"" + state + "\"" + request);
  } else if (result != 0) {
    Log(log::LogLevel::kWarn, "ComponentClient: component " + component_ + " failed to enter state " + state +
                                  request + ", result " + std::to_string(result));
  } else {
    Log(log::LogLevel::kInfo,
        "ComponentClient: component " + component_ + " confirmed state " + state + request);
  }
}

}  // namespace stm
}  // namespace ara
