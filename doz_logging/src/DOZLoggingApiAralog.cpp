// The daemons' and tools' back end: the platform log.
#include "DOZLoggingAralogImpl.h"
#include "DOZLoggingApi.h"

namespace doz_logging {

DOZLoggingApi::DOZLoggingApi() : impl_(std::make_unique<DOZLoggingAralogImpl>()) {}

}  // namespace doz_logging
