// The alias daemon object: reads the settings, loads the signed static collection, runs the alias query
// and dynamic registration servers, binds itself to the platform lifecycle and waits until asked to end.
//
// Threads: Start runs on the main thread and blocks; Stop runs on the lifecycle adapter's signal thread
// (through ProcessLifecycleAdapterTerminate) or on any other thread that is not a server thread.
#ifndef NOMENT_NOMENT_H
#define NOMENT_NOMENT_H

#include <condition_variable>
#include <memory>
#include <mutex>

#include "AdminServer.h"
#include "AliasDynamicCollectionProtocol.h"
#include "AliasList.h"
#include "AliasQueryProtocol.h"
#include "AliasQueryProvider.h"
#include "ConfigHandler.h"
#include "DynamicCollection.h"
#include "Mutex.h"
#include "NomentAdministration.h"
#include "ProcessLifecycleAdapter.h"
#include "ProcessLifecycleAdapterCallbackIf.h"
#include "StreamServerConnectorIf.h"
#include "ThreadHandler.h"

namespace noment {

class Noment : public process_lifecycle_adapter::ProcessLifecycleAdapterCallbackIf {
 public:
  // Builds the protocols, an empty alias list, the thread handler and both servers. No thread runs yet.
  Noment(std::shared_ptr<brimor_socket::StreamServerConnectorIf> queryConnector,
         std::shared_ptr<brimor_socket::StreamServerConnectorIf> dynamicConnector);
  // Destroys the lifecycle adapter first, so that no termination request reaches a half-destroyed daemon.
  ~Noment() override;
  Noment(const Noment&) = delete;
  Noment& operator=(const Noment&) = delete;

  // Runs the daemon; returns after Stop, or at once after a configuration error (invalid collection
  // signature or a second default domain), in which case no server ran.
  void Start() EXCLUDES(mutex_);
  // Stops both servers, waits for every server thread and releases Start. Only the first call acts.
  void Stop() EXCLUDES(mutex_);

  void ProcessLifecycleAdapterTerminate() override;
  // Always 0: the daemon has no state in which it would stop its alive indications.
  int ProcessLifecycleAdapterGetHealthStatus() override;
  // SIGHUP: logged and otherwise ignored; the static collection is read at start-up only.
  void ProcessLifecycleAdapterHangUp() override;

 private:
  ConfigHandler config_;
  std::shared_ptr<AliasQueryProtocol> queryProtocol_;
  std::shared_ptr<AliasDynamicCollectionProtocol> dynamicProtocol_;
  std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  std::unique_ptr<AliasQueryProvider> queryServer_;
  std::unique_ptr<DynamicCollection> dynamicServer_;
  thread_safety::Mutex mutex_;
  bool stopped_ GUARDED_BY(mutex_) = false;  // under the lock, so that Start cannot miss the notification
  std::condition_variable stopCondition_;
  std::shared_ptr<AliasList> aliasList_;
  std::shared_ptr<brimor_socket::StreamServerConnectorIf> queryConnector_;
  std::shared_ptr<brimor_socket::StreamServerConnectorIf> dynamicConnector_;
  std::unique_ptr<NomentAdministration> administration_;  // set by Start before the server
  std::unique_ptr<admin_socket::AdminServer> adminServer_;
  std::unique_ptr<process_lifecycle_adapter::ProcessLifecycleAdapter>
      lifecycleAdapter_;  // empty until running
  std::once_flag stopOnce_;
};

}  // namespace noment

#endif
