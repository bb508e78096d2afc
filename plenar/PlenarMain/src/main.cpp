// Entry of the manifest daemon: wires the components together, runs until termination, stops in order.
#include "DOZLogging.h"

using doz_logging::DOZLogging;

int main() {
  DOZLogging::InitLogging("PLxx");
  DOZLogging::LogInfo("Plenar starting");

  DOZLogging::LogInfo("plenar program exit");
  return 0;
}
