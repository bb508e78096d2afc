// The control client of the manifest daemon for privileged programs: finds the daemon's capability query
// socket through the client-side settings (CapabilityQueryConfig) and forwards every request to a
// PlenarControlImpl bound to it.
//
// The settings file is read once, in the constructor; nothing is connected until a request is made. The
// library starts no thread.
#ifndef PLENAR_CONTROL_IF_PLENAR_CONTROL_H
#define PLENAR_CONTROL_IF_PLENAR_CONTROL_H

#include <memory>

#include "PlenarControlIf.h"

namespace plenar_control_if {

class PlenarControl : public PlenarControlIf {
 public:
  PlenarControl();
  ~PlenarControl() override;

  int32_t ReloadManifests() override;

 private:
  std::shared_ptr<PlenarControlIf> impl_;
};

}  // namespace plenar_control_if

#endif
