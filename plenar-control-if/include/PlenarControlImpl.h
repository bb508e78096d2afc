// Carries out the control requests over the daemon's capability query socket, one query client per call.
#ifndef PLENAR_CONTROL_IF_PLENAR_CONTROL_IMPL_H
#define PLENAR_CONTROL_IF_PLENAR_CONTROL_IMPL_H

#include <memory>

#include "CapabilityQueryProtocol.h"
#include "DOZSubLogger.h"
#include "PlenarControlIf.h"
#include "StreamClientConnectorIf.h"

namespace plenar_control_if {

class PlenarControlImpl : public PlenarControlIf {
 public:
  // REQUIRES: both pointers are non-null. Connects nothing yet.
  PlenarControlImpl(std::shared_ptr<brimor_socket::StreamClientConnectorIf> connector,
                    std::shared_ptr<capability_query_if::CapabilityQueryProtocol> codec);
  ~PlenarControlImpl() override;

  // Blocks for the whole exchange, the daemon's reload included. Calls on one object are not meant to
  // run concurrently.
  int32_t ReloadManifests() override;

 private:
  std::shared_ptr<brimor_socket::StreamClientConnectorIf> connector_;
  std::shared_ptr<capability_query_if::CapabilityQueryProtocol> codec_;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace plenar_control_if

#endif
