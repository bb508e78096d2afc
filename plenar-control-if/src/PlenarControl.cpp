#include "PlenarControl.h"

#include <string>

#include "CapabilityQueryConfig.h"
#include "CapabilityQueryProtocol.h"
#include "PlenarControlImpl.h"
#include "UnixStreamClientConnector.h"

namespace plenar_control_if {

namespace {

const char* const kDaemonRunDirectory = "/var/run/adaptive/doz/vorsk-qelt";
// A reload waits for the daemon to process its whole local collection.
constexpr int kReadTimeoutMs = 300000;

}  // namespace

PlenarControl::PlenarControl() {
  const capability_query_if::CapabilityQueryConfig config;
  // The connector applies BRIMOR_ROOT to the system path itself.
  const std::string socketPath =
      std::string(kDaemonRunDirectory) + "/plenar/" + config.GetCapabilityQuerySocketName();
  auto connector =
      std::make_shared<brimor_socket::UnixStreamClientConnector>(socketPath, kReadTimeoutMs, "PlenarControl");
  auto codec = std::make_shared<capability_query_if::CapabilityQueryProtocol>();
  impl_ = std::make_shared<PlenarControlImpl>(connector, codec);
}

PlenarControl::~PlenarControl() = default;

int32_t PlenarControl::ReloadManifests() { return impl_->ReloadManifests(); }

}  // namespace plenar_control_if
