// Holds the one platform logger of the process.
#ifndef DOZ_LOGGING_DOZ_LOGGER_H
#define DOZ_LOGGING_DOZ_LOGGER_H

#include <string>

namespace ara {
namespace log {
class Logger;
}
}  // namespace ara

namespace doz_logging {

class DOZLogger {
 public:
  explicit DOZLogger(const std::string& contextId);
  ara::log::Logger& GetLogger() const { return logger_; }

 private:
  ara::log::Logger& logger_;
};

}  // namespace doz_logging

#endif
