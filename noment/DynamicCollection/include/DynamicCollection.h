// The dynamic registration server: an accept thread "ADC_WaitConnections" and one thread
// "ADC_handleConnection_<n>" per client. Each request is authorised afresh by the connecting process's
// kernel-reported credentials against the alias list's authorised triples; a refused caller gets its
// two-byte answer and loses the connection. All threads come from the daemon's shared ThreadHandler.
//
// Lifecycle: Start once, Stop once; see AliasQueryProvider.
// REQUIRES: no thread of this server still runs when it is destroyed (Stop, then ThreadHandler::Stop).
#ifndef NOMENT_DYNAMIC_COLLECTION_H
#define NOMENT_DYNAMIC_COLLECTION_H

#include <atomic>
#include <memory>

#include "AliasDynamicCollectionProtocolIf.h"
#include "AliasList.h"
#include "ConnectionServer.h"
#include "StreamServerConnectorIf.h"
#include "ThreadHandler.h"

namespace noment {

class DynamicCollection {
 public:
  // Each client costs a thread and three descriptors: 256 at once, 32 of one user, the last 16 for root
  // and the daemon's own user (see brimor_socket::ConnectionLimiter).
  static constexpr brimor_socket::ConnectionLimiter::Limits kConnectionLimits{256, 32, 16};

  DynamicCollection(std::shared_ptr<AliasList> list,
                    std::shared_ptr<brimor_socket::StreamServerConnectorIf> connector,
                    std::shared_ptr<AliasDynamicCollectionProtocolIf> protocol,
                    std::shared_ptr<thread_handler::ThreadHandler> threadHandler);
  DynamicCollection(const DynamicCollection&) = delete;
  DynamicCollection& operator=(const DynamicCollection&) = delete;

  // Starts the accept thread. False (logged) when the thread cannot be created.
  bool Start();
  // Any thread except this server's own.
  void Stop();

  // Thread bodies, public so that the threads can be started on them.
  void HandleConnection(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator);
  // Authorises and serves one request. False when the connection is to end.
  bool HandleDynamicCollectionReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator);
  void DisconnectClient(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator);

 private:
  bool IsPeerAllowed(const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& communicator);
  bool HandleAdd(const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& communicator, bool allowed);
  bool HandleDelete(const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& communicator, bool allowed);

  std::shared_ptr<AliasList> list_;
  std::shared_ptr<brimor_socket::StreamServerConnectorIf> connector_;
  std::shared_ptr<AliasDynamicCollectionProtocolIf> protocol_;
  std::atomic<bool> running_{true};
  std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  // Accepts, admits, numbers the connection threads and closes every connection on Stop.
  brimor_socket::ConnectionServer<brimor_socket::StreamCommunicatorIf> server_;
};

}  // namespace noment

#endif
