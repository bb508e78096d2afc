#include "SignalHandler.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <system_error>
#include <unistd.h>

#include "DOZLogging.h"

namespace signal_handler {
namespace {

using doz_logging::DOZLogging;

const doz_logging::DOZSubLogger& Logger() {
  static const doz_logging::DOZSubLogger logger("SignalHandler");
  return logger;
}

// Write end of the current handler's pipe, read by the signal action; -1 when there is none.
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal action needs a lock-free descriptor");

}  // namespace

SignalHandler::SignalHandler(std::function<void()> onTerminate, std::function<void()> onHangUp)
    : on_terminate_(std::move(onTerminate)), on_hang_up_(std::move(onHangUp)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    // Never block in the signal action: with nobody reading, a full pipe drops the signal.
    fcntl(write_fd_, F_SETFL, O_NONBLOCK);
    g_write_fd.store(write_fd_);
  }

  try {
    thread_ = std::thread(&SignalHandler::HandleMessages, this);
    pthread_setname_np(thread_.native_handle(), "signalHandler");
  } catch (const std::system_error& error) {
    DOZLogging::LogError(Logger().SubEntry() << "Failed to start the message thread: " << error.what());
  }

  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = &SignalHandler::HandleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGTERM, &action, nullptr) != 0) {
    DOZLogging::LogError(Logger().SubLog("Failed to set SIGTERM handler"));
  }
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    DOZLogging::LogError(Logger().SubLog("Failed to set SIGPIPE handler"));
  }
  // Without an action of its own, a hang-up would end the daemon silently and leave its sockets behind.
  if (sigaction(SIGHUP, &action, nullptr) != 0) {
    DOZLogging::LogError(Logger().SubLog("Failed to set SIGHUP handler"));
  }
}

SignalHandler::~SignalHandler() {
  if (write_fd_ >= 0) {
    const unsigned char stop = static_cast<unsigned char>(SIGRTMIN);
    for (;;) {
      if (write(write_fd_, &stop, 1) == 1) break;
      if (errno == EAGAIN) {
        // A full pipe is drained by a running thread; an ended thread needs no stop message.
        if (thread_ended_.load() || !thread_.joinable()) break;
        pollfd entry{write_fd_, POLLOUT, 0};
        poll(&entry, 1, 100);
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  if (thread_.joinable()) thread_.join();
}

void SignalHandler::HandleSignal(int signal) {
  const int saved_errno = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (write(fd, &byte, 1) < 0) {
      // Nothing an async-signal context could do about it.
    }
  }
  errno = saved_errno;
}

void SignalHandler::HandleMessages() {
  struct MarkEnded {
    std::atomic<bool>& ended;
    ~MarkEnded() { ended.store(true); }
  } mark{thread_ended_};
  for (;;) {
    if (read_fd_ < 0) {
      DOZLogging::LogError(Logger().SubLog("Invalid pipe descriptor"));
      return;
    }
    unsigned char byte = 0;
    ssize_t n;
    do {
      n = read(read_fd_, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
      DOZLogging::LogError(Logger().SubLog("Error reading pipe"));
      return;
    }
    DOZLogging::LogInfo(Logger().SubEntry() << "Signal " << static_cast<int>(byte) << " caught");
    if (byte == SIGRTMIN) {
      DOZLogging::LogInfo(Logger().SubLog("STOP message received."));
      return;
    }
    if (byte == SIGHUP) {
      if (on_hang_up_) {
        DOZLogging::LogInfo(Logger().SubLog("SIGHUP received."));
        on_hang_up_();
      } else {
        DOZLogging::LogInfo(Logger().SubLog("SIGHUP received; nothing to reload, ignored."));
      }
      continue;
    }
    if (byte == SIGTERM) {
      DOZLogging::LogInfo(Logger().SubLog("SIGTERM received."));
      if (on_terminate_) on_terminate_();
      return;
    }
  }
}

}  // namespace signal_handler
