// reload: through the control library, as any privileged control program would; then the result of that
// processing from the administration socket (the reload answer itself carries no more than "done").
#include <cstdio>
#include <memory>
#include <string>

#include "AdminClient.h"
#include "Arguments.h"
#include "CapabilityQueryProtocol.h"
#include "Commands.h"
#include "DaemonSockets.h"
#include "JsonParser.h"
#include "PlenarControl.h"
#include "PlenarControlImpl.h"
#include "UnixStreamClientConnector.h"

namespace plenarctl {

namespace {

// The control library's own read time-out: the answer comes after the whole reload.
constexpr int kReloadTimeoutMs = 300000;

// Prints what the reload just done found: the files read and each rejected file with its reason. Exit
// status 1 when a file was rejected; 0 with a pointer to `status` when the result cannot be read.
int ReportResult() {
  std::string error;
  const auto answer =
      admin_socket::AskAdmin(kAdminSocketPath, "status", {{"format", "json"}}, kQueryTimeoutMs, error);
  if (!answer || !answer->ok) {
    std::printf(
        "reloaded: the manifest daemon has processed its local manifests again (its result: plenarctl "
        "status)\n");
    return kExitYes;
  }
  json_parser::JsonParser status(answer->Member("status"));
  json_parser::JsonParser reload(status.GetValueByKey("lastReload"));
  std::printf("reloaded: %s\n", reload.GetValueByKey("result").c_str());
  json_parser::JsonParser rejected(reload.GetValueByKey("rejected"));
  const int count = rejected.GetArraySize();
  for (int i = 0; i < count; ++i) {
    json_parser::JsonParser file(rejected.GetArrayValueByIndex(i));
    std::printf("  rejected %s: %s\n", file.GetValueByKey("file").c_str(),
                file.GetValueByKey("reason").c_str());
  }
  return count == 0 ? kExitYes : kExitNo;
}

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
  if (result == 1) return ReportResult();
  if (result == 0) {
    std::printf("refused: the manifest daemon reloads only for root or its own user\n");
    return kExitNo;
  }
  return Fail(DescribeQueryFailure(result, path));
}

}  // namespace plenarctl
