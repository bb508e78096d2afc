// The descriptor of one UDP multicast socket over IPv6, and what the sender and the receiver do alike with
// it: the set-up steps, their error lines, and closing while another thread may still use it.
//
// Each set-up step logs its own failure and returns false; the owner stops at the first one and closes,
// so that no socket is left half set up.
//
// Threads: the set-up on the owner's thread before anyone uses the socket; Close on any thread; the owner's
// sends or receives hold Mutex() shared around every use of Get(), so that none reaches a descriptor
// number the system has meanwhile reused.
#ifndef BRIMOR_SOCKET_MULTICAST_HANDLE_H
#define BRIMOR_SOCKET_MULTICAST_HANDLE_H

#include <atomic>
#include <netinet/in.h>
#include <shared_mutex>
#include <string>

#include "DOZSubLogger.h"

namespace brimor_socket {

class SocketCloseHelper;

class MulticastHandle {
 public:
  // `name` starts every log line ("<name>: ").
  explicit MulticastHandle(const std::string& name);
  // Closes.
  ~MulticastHandle();
  MulticastHandle(const MulticastHandle&) = delete;
  MulticastHandle& operator=(const MulticastHandle&) = delete;

  // A new datagram socket with SO_REUSEADDR; `reuseErrorText` starts the line of that option's failure.
  bool Open(const std::string& reuseErrorText);
  // One integer socket option.
  bool SetOption(int level, int option, int value, const std::string& errorText);
  // `port` on interface `index`, at `address` (the unspecified address when empty). False (logged as a bind
  // error) when `address` is no IPv6 address.
  bool MakeAddress(unsigned short port, const std::string& address, unsigned int index, sockaddr_in6* result);
  bool Bind(const sockaddr_in6& address);
  // Joins `group` on interface `index`; `membership` receives the request.
  bool Join(const std::string& group, unsigned int index, ipv6_mreq* membership);

  // Shuts the socket down and closes it, once; `wakeFirst` (may be null) is told first, so that a waiter
  // sees the close and does not take the shut-down for a datagram.
  void Close(SocketCloseHelper* wakeFirst = nullptr);
  // -1 when none or once closed.
  int Get() const { return handle_.load(); }
  std::shared_mutex& Mutex() const { return mutex_; }
  const doz_logging::DOZSubLogger& Logger() const { return logger_; }
  // Logs the prefix, `text` and the current errno's number and description, as error.
  void LogSystemError(const std::string& text) const;

 private:
  std::atomic<int> handle_{-1};
  const doz_logging::DOZSubLogger logger_;
  mutable std::shared_mutex mutex_;
};

}  // namespace brimor_socket

#endif
