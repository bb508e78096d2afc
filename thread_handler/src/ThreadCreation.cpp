/*
 * Creates threads through a replaceable creator and retries on std::system_error after a fixed
 * pause, while any other exception leaves at once. Each failure that still has attempts left is
 * logged with the count remaining, and the last failure is logged and rethrown.
 */
#include "ThreadCreation.h"

#include <chrono>
#include <system_error>

#include "DOZLogging.h"

namespace thread_handler {
namespace {

constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kRetryDelay(200);

}  // namespace

ThreadCreator DefaultThreadCreator() {
  return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

std::thread CreateThreadWithRetries(const ThreadCreator& creator, const std::function<void()>& body,
                                    const doz_logging::DOZSubLogger& logger, const std::string& retryText,
                                    const std::string& failureText) {
  for (int attempt = 1;; ++attempt) {
    try {
      return creator(body);
    } catch (const std::system_error& error) {
      // If attempt 1 fails, 4 remain, so it logs and sleeps; if attempt 5 fails, 0 remain, so it
      // throws without sleeping.
      const int remaining = kAttempts - attempt;
      if (remaining == 0) {
        doz_logging::DOZLogging::LogError(logger.SubLog(failureText));
        throw error;
      }
      doz_logging::DOZLogging::LogError(logger.SubEntry() << retryText << remaining);
      // sleep_for resumes after a signal until the whole delay has passed.
      std::this_thread::sleep_for(kRetryDelay);
    }
  }
}

}  // namespace thread_handler
