// Lets one thread wake another that waits for data on a socket: the waiter polls the socket together with
// the read end of a private pipe, and SocketClosed() puts a "closed" byte into that pipe.
#ifndef BRIMOR_SOCKET_SOCKET_CLOSE_HELPER_H
#define BRIMOR_SOCKET_SOCKET_CLOSE_HELPER_H

#include "Mutex.h"

namespace brimor_socket {

class SocketCloseHelper {
 public:
  // Creates the pipe; if that fails both ends stay -1 and Poll watches the socket alone.
  explicit SocketCloseHelper(int socketHandle);
  // Closes both pipe ends.
  ~SocketCloseHelper();
  SocketCloseHelper(const SocketCloseHelper&) = delete;
  SocketCloseHelper& operator=(const SocketCloseHelper&) = delete;

  // Wakes a thread waiting in Poll. Any thread.
  void SocketClosed() EXCLUDES(mutex_);
  // Waits up to `timeoutMs` (-1: no limit) for the socket. Returns a positive count when data, a hang-up or
  // an error is waiting on the socket, 0 on time-out, -1 when SocketClosed() was called or the wait failed.
  // A signal does not end the wait early.
  int Poll(int timeoutMs) const;

 private:
  static constexpr unsigned char kClosedMessage = 1;

  const int socketHandle_;
  // Set by the constructor, closed by the destructor: Poll reads it without the lock, which is sound only
  // because no thread may still poll while the object is destroyed.
  int pipeRead_;
  int pipeWrite_ GUARDED_BY(mutex_);  // SocketClosed may run while the destructor closes it
  thread_safety::Mutex mutex_;
};

}  // namespace brimor_socket

#endif
