// A plug-in for the loading tests: it links the control library, so that loading it with dlopen loads the
// library the way a control program's own plug-in would, and offers one C entry point that uses it.
#include "PlenarControl.h"

extern "C" int PlenarControlProbeReload() {
  plenar_control_if::PlenarControl control;
  return control.ReloadManifests();
}
