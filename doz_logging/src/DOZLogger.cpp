/*
 * Obtains the platform logger for a context identifier at construction.
 */
#include "DOZLogger.h"

#include "AraLog.h"

namespace doz_logging {

DOZLogger::DOZLogger(const std::string& contextId)
    : logger_(ara::log::CreateLogger(contextId, "DOZ Component")) {}

}  // namespace doz_logging
