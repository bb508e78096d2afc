// Bounds the connections of one server, so that no local user or remote computer can use up the daemon's
// threads and descriptors: a total, a share per peer and a reserve of the total that only privileged peers
// may use, so that nobody else can lock them out.
//
// A peer is, on a UNIX-domain socket, the user the kernel reports for the connecting process
// (SO_PEERCRED); privileged are root and the user the daemon runs as. On a TCP socket a peer is the remote
// address; no TCP peer is privileged. A connection whose peer cannot be told counts as one unknown
// unprivileged peer.
//
// A refusal is logged at most once per kReportIntervalS seconds; the next report says how many more were
// refused meanwhile.
//
// Threads: any; one mutex guards the counts. Slots may outlive the limiter.
#ifndef BRIMOR_SOCKET_CONNECTION_LIMITER_H
#define BRIMOR_SOCKET_CONNECTION_LIMITER_H

#include <cstddef>
#include <memory>
#include <string>

#include "StreamCommunicatorIf.h"

namespace brimor_socket {

class ConnectionLimiter {
 public:
  static constexpr int kReportIntervalS = 10;

  struct Limits {
    std::size_t total;     // connections at once
    std::size_t perPeer;   // of one unprivileged peer
    std::size_t reserved;  // of the total, kept for privileged peers
  };
  // The place of one admitted connection; the last copy gone gives it back.
  using Slot = std::shared_ptr<void>;

  // `serverName` starts every log line.
  ConnectionLimiter(std::string serverName, Limits limits);

  // A slot for the freshly accepted `connection`, or null when it must be refused (logged as above).
  // The caller closes a refused connection at once.
  Slot Admit(StreamCommunicatorIf& connection);
  // The same for a peer already told.
  Slot Admit(const std::string& peer, bool privileged);

  // Connections holding a slot now.
  std::size_t Open() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brimor_socket

#endif
