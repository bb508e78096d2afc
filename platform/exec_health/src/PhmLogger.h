// The log context of the health management layer. Internal.
#ifndef PLATFORM_EXEC_HEALTH_PHM_LOGGER_H
#define PLATFORM_EXEC_HEALTH_PHM_LOGGER_H

#include "AraLog.h"

namespace ara {
namespace phm {
namespace internal {

log::Logger& PhmLogger();

}  // namespace internal
}  // namespace phm
}  // namespace ara

#endif
