// Execution management as seen by an application: it reports that it runs and that it terminates. On a
// plain Linux machine the report goes to the service manager's notification socket (NOTIFY_SOCKET) as
// "READY=1" or "STOPPING=1", and is logged in any case.
#ifndef PLATFORM_EXEC_HEALTH_APPLICATION_CLIENT_H
#define PLATFORM_EXEC_HEALTH_APPLICATION_CLIENT_H

#include <cstdint>

namespace ara {
namespace exec {

enum class ApplicationState : uint8_t { kRunning = 0, kTerminating = 1 };

enum class ApplicationReturnType : uint8_t { kSuccess = 0, kGeneralError = 1 };

class ApplicationClient {
 public:
  ApplicationClient() = default;
  ApplicationClient(const ApplicationClient&) = delete;
  ApplicationClient& operator=(const ApplicationClient&) = delete;

  // Reports `state`. kSuccess when there is no service manager or it was told; kGeneralError when
  // NOTIFY_SOCKET names a socket that cannot be reached, or `state` is not a known value. Safe to call
  // from any thread.
  ApplicationReturnType ReportApplicationState(ApplicationState state) const;
};

}  // namespace exec
}  // namespace ara

#endif
