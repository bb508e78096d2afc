/*
 * Passes each reload to a new capability_query_if::HandleRequest built from the stored codec and
 * connector, after a verbose log line, and returns that request's result unchanged, so the
 * interface's codes are the request's own.
 */
#include "PlenarControlImpl.h"

#include <utility>

#include "DOZLogging.h"
#include "HandleRequest.h"

namespace plenar_control_if {

using doz_logging::DOZLogging;

PlenarControlImpl::PlenarControlImpl(std::shared_ptr<brimor_socket::StreamClientConnectorIf> connector,
                                     std::shared_ptr<capability_query_if::CapabilityQueryProtocol> codec)
    : connector_(std::move(connector)), codec_(std::move(codec)), logger_("PlenarControl") {}

PlenarControlImpl::~PlenarControlImpl() = default;

int32_t PlenarControlImpl::ReloadManifests() {
  DOZLogging::LogVerbose(logger_.SubLog("Reload Local Manifests triggered"));
  capability_query_if::HandleRequest request(codec_, connector_);
  return request.ReloadManifests();
}

}  // namespace plenar_control_if
