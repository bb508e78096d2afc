// The alias query server: an accept thread "AQP_WaitConnections" and one thread
// "AQP_handleConnection_<n>" per client, each answering any number of queries one after another from the
// alias list. All threads come from the daemon's shared ThreadHandler.
//
// Lifecycle: Start once, Stop once. Stop closes the listening socket and every client connection, which
// wakes each thread; the owner then stops the ThreadHandler, which waits for them.
// REQUIRES: no thread of this server still runs when it is destroyed (Stop, then ThreadHandler::Stop).
#ifndef NOMENT_ALIAS_QUERY_PROVIDER_H
#define NOMENT_ALIAS_QUERY_PROVIDER_H

#include <atomic>
#include <memory>

#include "AliasList.h"
#include "AliasQueryProtocolIf.h"
#include "ConnectionServer.h"
#include "StreamServerConnectorIf.h"
#include "ThreadHandler.h"

namespace noment {

class AliasQueryProvider {
 public:
  // Each client costs a thread and three descriptors: 256 at once, 32 of one user, the last 16 for root
  // and the daemon's own user (see brimor_socket::ConnectionLimiter).
  static constexpr brimor_socket::ConnectionLimiter::Limits kConnectionLimits{256, 32, 16};

  AliasQueryProvider(std::shared_ptr<AliasList> list,
                     std::shared_ptr<brimor_socket::StreamServerConnectorIf> connector,
                     std::shared_ptr<AliasQueryProtocolIf> protocol,
                     std::shared_ptr<thread_handler::ThreadHandler> threadHandler);
  AliasQueryProvider(const AliasQueryProvider&) = delete;
  AliasQueryProvider& operator=(const AliasQueryProvider&) = delete;

  // Sets the running flag and starts the accept thread. False (logged) when the thread cannot be created.
  bool Start();
  // Any thread except this server's own.
  void Stop();

  // Thread bodies, public so that the threads can be started on them.
  void HandleConnection(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator);
  // Answers one query. False when the connection is to end (incomplete request or failed write).
  bool HandleAliasQueryReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator);
  void DisconnectClient(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator);

 private:
  std::shared_ptr<AliasList> list_;
  std::shared_ptr<brimor_socket::StreamServerConnectorIf> connector_;
  std::shared_ptr<AliasQueryProtocolIf> protocol_;
  std::atomic<bool> running_{false};
  std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  // Accepts, admits, numbers the connection threads and closes every connection on Stop.
  brimor_socket::ConnectionServer<brimor_socket::StreamCommunicatorIf> server_;
};

}  // namespace noment

#endif
