// The definition of the back end's entry point that the client libraries carry: used only when the host
// program does not export one of its own.
#include "DOZDefaultBackend.h"
#include "DOZLoggingApi.h"

namespace doz_logging {

DOZLoggingApi::DOZLoggingApi() : impl_(std::make_unique<DOZDefaultBackend>()) {}

}  // namespace doz_logging
