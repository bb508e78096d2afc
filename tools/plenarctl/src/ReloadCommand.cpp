// reload: through the control library, as any privileged control program would.
#include <cstdio>
#include <memory>
#include <string>

#include "Arguments.h"
#include "CapabilityQueryProtocol.h"
#include "Commands.h"
#include "DaemonSockets.h"
#include "PlenarControl.h"
#include "PlenarControlImpl.h"
#include "UnixStreamClientConnector.h"

namespace plenarctl {

namespace {

// The control library's own read time-out: the answer comes after the whole reload.
constexpr int kReloadTimeoutMs = 300000;

}  // namespace

int RunReload(const Invocation& invocation) {
  std::string error;
  std::string path;
  if (!CheckOptions(invocation, {}, error) || !QuerySocketPath(invocation, path, error)) {
    return InvalidArgument(error);
  }
  // Without --socket-name the library finds the socket itself, through the same settings file.
  std::unique_ptr<plenar_control_if::PlenarControlIf> control;
  if (invocation.Has("--socket-name")) {
    control = std::make_unique<plenar_control_if::PlenarControlImpl>(
        std::make_shared<brimor_socket::UnixStreamClientConnector>(path, kReloadTimeoutMs, "PlenarControl"),
        std::make_shared<capability_query_if::CapabilityQueryProtocol>());
  } else {
    control = std::make_unique<plenar_control_if::PlenarControl>();
  }
  const int32_t result = control->ReloadManifests();
  if (result == 1) {
    std::printf("reloaded: the manifest daemon has processed its local manifests again\n");
    return kExitYes;
  }
  if (result == 0) {
    std::printf("refused: the manifest daemon reloads only for root or its own user\n");
    return kExitNo;
  }
  return Fail(DescribeQueryFailure(result, path));
}

}  // namespace plenarctl
