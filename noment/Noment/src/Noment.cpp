/*
 * Runs the daemon. The constructor wires the query and dynamic servers to one shared AliasList and
 * ThreadHandler. Start fills the list from the signed static collection, starts the servers, the
 * administration socket and the lifecycle adapter, then blocks until Stop sets the flag it waits
 * on.
 */
#include "Noment.h"

#include "DOZLogging.h"
#include "NomentConstants.h"
#include "StaticCollection.h"

namespace noment {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

Noment::Noment(std::shared_ptr<brimor_socket::StreamServerConnectorIf> queryConnector,
               std::shared_ptr<brimor_socket::StreamServerConnectorIf> dynamicConnector)
    : queryProtocol_(std::make_shared<AliasQueryProtocol>()),
      dynamicProtocol_(std::make_shared<AliasDynamicCollectionProtocol>()),
      threadHandler_(std::make_shared<thread_handler::ThreadHandler>()),
      aliasList_(std::make_shared<AliasList>()),
      queryConnector_(std::move(queryConnector)),
      dynamicConnector_(std::move(dynamicConnector)) {
  queryServer_ =
      std::make_unique<AliasQueryProvider>(aliasList_, queryConnector_, queryProtocol_, threadHandler_);
  dynamicServer_ =
      std::make_unique<DynamicCollection>(aliasList_, dynamicConnector_, dynamicProtocol_, threadHandler_);
}

Noment::~Noment() {
  lifecycleAdapter_.reset();
  // A daemon that never ran its servers has no threads; one that did was stopped before Start returned.
  threadHandler_->Stop();
}

void Noment::Start() {
  DOZLogging::LogInfo(DOZLogEntry("Noment version: ") << NOMENT_VERSION);
  config_.Initialize();
  bool loaded = true;
  const std::string path = config_.GetStaticCollectionFile(STATIC_COLLECTION_FILE_KEY);
  {
    // Scoped, so the collection object is gone before any server reads the list; an empty path
    // leaves loaded true and the daemon serves an empty list.
    StaticCollection collection(aliasList_);
    if (!path.empty()) loaded = collection.UpdateFromFile(path);
  }
  if (!loaded) {
    DOZLogging::LogError("Noment configuration error, exiting");
    return;
  }
  queryServer_->Start();
  dynamicServer_->Start();
  // Must exist before the admin server, whose handler dereferences administration_ on every
  // request.
  administration_ = std::make_unique<NomentAdministration>(aliasList_, path);
  adminServer_ = std::make_unique<admin_socket::AdminServer>(
      ADMIN_SOCKET, "NomentAdmin",
      [this](const admin_socket::AdminServer::Request& request) { return administration_->Handle(request); });
  adminServer_->Start();  // the daemon serves its clients without it
  lifecycleAdapter_ = std::make_unique<process_lifecycle_adapter::ProcessLifecycleAdapter>(this);
  lifecycleAdapter_->Initialize(LIFECYCLE_COMPONENT_NAME, this);
  thread_safety::MutexLock lock(mutex_);
  // The loop absorbs spurious wakeups; if Stop already set the flag, Start returns at once.
  while (!stopped_) {
    lock.Wait(stopCondition_);
  }
}

void Noment::Stop() {
  std::call_once(stopOnce_, [this] {
    // Dynamic before query, an order NomentTest checks in the log; the thread handler is stopped
    // last and waits for connection threads still ending.
    if (adminServer_) adminServer_->Stop();
    dynamicServer_->Stop();
    queryServer_->Stop();
    threadHandler_->Stop();
    {
      thread_safety::MutexLock lock(mutex_);
      stopped_ = true;
    }
    stopCondition_.notify_all();
  });
}

void Noment::ProcessLifecycleAdapterTerminate() {
  // NomentTest finds this text in the log to check that it comes before both servers' stop
  // messages.
  DOZLogging::LogDebug("DynamicCollection::ProcessLifecycleAdapterTerminate");
  Stop();
}

int Noment::ProcessLifecycleAdapterGetHealthStatus() { return 0; }

void Noment::ProcessLifecycleAdapterHangUp() {
  DOZLogging::LogInfo("SIGHUP ignored: the alias collection is read at start-up only");
}

}  // namespace noment
