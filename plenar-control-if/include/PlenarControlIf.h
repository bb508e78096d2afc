// What a privileged program can ask of the running manifest daemon.
#ifndef PLENAR_CONTROL_IF_PLENAR_CONTROL_IF_H
#define PLENAR_CONTROL_IF_PLENAR_CONTROL_IF_H

#include <cstdint>

namespace plenar_control_if {

class PlenarControlIf {
 public:
  virtual ~PlenarControlIf() = default;

  // Makes the daemon process its local manifest collection again and returns once it has. 1: reloaded;
  // 0: the daemon refused (the caller may not reload); negative: the daemon could not be asked (-1 its
  // socket cannot be connected, -2 the exchange broke off, -3 its answer was not understood).
  virtual int32_t ReloadManifests() = 0;
};

}  // namespace plenar_control_if

#endif
