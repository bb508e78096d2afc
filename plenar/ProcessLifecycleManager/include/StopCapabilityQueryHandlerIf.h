// What the lifecycle manager needs of the capability query server: a way to stop it when the platform
// asks the daemon to terminate.
#ifndef PLENAR_PROCESS_LIFECYCLE_MANAGER_STOP_CAPABILITY_QUERY_HANDLER_IF_H
#define PLENAR_PROCESS_LIFECYCLE_MANAGER_STOP_CAPABILITY_QUERY_HANDLER_IF_H

namespace plenar {

class StopCapabilityQueryHandlerIf {
 public:
  virtual ~StopCapabilityQueryHandlerIf() = default;

  // Stops accepting and serving query clients; the server's accept thread ends afterwards. Called once,
  // on the lifecycle adapter's signal-handling thread.
  virtual void StopServer() = 0;
};

}  // namespace plenar

#endif
