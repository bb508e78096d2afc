/*
 * Lets one thread wake other threads blocked on a socket. A pipe's read end is polled alongside
 * the socket, and SocketClosed writes one kClosedMessage byte into the pipe. Poll returns -1 only
 * to the waiter that reads that byte; the others get poll's count.
 */
#include "SocketCloseHelper.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "DOZLogging.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

SocketCloseHelper::SocketCloseHelper(int socketHandle)
    : socketHandle_(socketHandle), pipeRead_(-1), pipeWrite_(-1) {
  int fds[2];
  // Non-blocking, so that a second waiter that lost the race for the byte does not hang in read().
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    pipeRead_ = fds[0];
    pipeWrite_ = fds[1];
  } else {
    DOZLogging::LogError(doz_logging::DOZLogEntry("Could not create the close pipe. errno: ") << errno);
  }
}

SocketCloseHelper::~SocketCloseHelper() {
  thread_safety::MutexLock lock(mutex_);
  if (pipeRead_ >= 0) close(pipeRead_);
  if (pipeWrite_ >= 0) close(pipeWrite_);
  pipeRead_ = -1;
  pipeWrite_ = -1;
}

void SocketCloseHelper::SocketClosed() {
  // Holds mutex_ so the write cannot race the destructor closing the pipe. Only EINTR is retried.
  thread_safety::MutexLock lock(mutex_);
  if (pipeWrite_ > 0) {
    const unsigned char message = kClosedMessage;
    ssize_t written;
    do {
      written = write(pipeWrite_, &message, 1);
    } while (written < 0 && errno == EINTR);
  }
}

int SocketCloseHelper::Poll(int timeoutMs) const {
  pollfd fds[2] = {{socketHandle_, POLLIN, 0}, {pipeRead_, POLLIN, 0}};
  // The fixed deadline makes a poll retried after EINTR wait only for the time left. A negative
  // timeout is passed on unchanged and waits without limit; 0 returns at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int result;
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    result = poll(fds, 2, wait);
    if (result >= 0 || errno != EINTR) break;
  }
  // 0 is a time-out and a negative value a poll error; both are passed on.
  if (result <= 0) {
    return result;
  }
  // The pipe is checked before the socket, so a close signal wins over pending data. A waiter that
  // finds the byte already taken gets EAGAIN from the non-blocking read and returns poll's count.
  if ((fds[1].revents & POLLIN) != 0) {
    unsigned char message = 0;
    if (read(pipeRead_, &message, 1) == 1 && message == kClosedMessage) {
      DOZLogging::LogVerbose("CLOSED_MSG in pipe => socket closed");
      return -1;
    }
    return result;
  }
  // A readable socket gives 1. Otherwise, for example on a hang-up or an error flag, poll's
  // positive count is returned.
  return (fds[0].revents & POLLIN) != 0 ? 1 : result;
}

}  // namespace brimor_socket
