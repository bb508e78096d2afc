// Delivery of state and alive datagrams to the service manager that supervises this process. The
// service manager names its notification socket in NOTIFY_SOCKET: a file-system path, or an abstract
// socket name written with a leading "@". Internal to the execution and health management layer.
#ifndef PLATFORM_EXEC_HEALTH_SERVICE_MANAGER_NOTIFY_H
#define PLATFORM_EXEC_HEALTH_SERVICE_MANAGER_NOTIFY_H

#include <string>

namespace ara {
namespace internal {

enum class NotifyResult {
  kSent,              // one datagram holding `message` went to the socket
  kNoServiceManager,  // NOTIFY_SOCKET is unset or empty: nothing to do
  kFailed,            // NOTIFY_SOCKET is set but the datagram could not be sent; see `error`
};

// Sends `message` as one datagram to the socket named by NOTIFY_SOCKET. Never blocks (a service manager
// that does not read its queue makes the call fail rather than stall the caller) and never raises
// SIGPIPE. On kFailed `error` holds the reason. Safe to call from any thread.
NotifyResult NotifyServiceManager(const std::string& message, std::string& error);

}  // namespace internal
}  // namespace ara

#endif
