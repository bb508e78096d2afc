// Severities of the logging facade; the values equal those of the platform log levels.
#ifndef DOZ_LOGGING_ECSC_LOG_LEVEL_H
#define DOZ_LOGGING_ECSC_LOG_LEVEL_H

namespace doz_logging {

enum ECSCLogLevel : int { kOff = 0, kFatal = 1, kError = 2, kWarning = 3, kInfo = 4, kDebug = 5, kVerbose = 6 };

}  // namespace doz_logging

#endif
