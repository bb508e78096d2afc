/*
 * Routes every static call to one DOZLoggingApi, built on first use; whichever of its constructors
 * is linked in picks the back end. Each Log method first asks IsLoggingEnabled, so a disabled
 * severity never reaches the back end's write path.
 */
#include "DOZLogging.h"

#include "DOZLoggingApi.h"

namespace doz_logging {
namespace {

DOZLoggingIf& Backend() {
  // A function-local static, so construction happens once, on the first call from any thread, and
  // the language makes that initialisation thread-safe.
  static DOZLoggingApi backend;
  return backend;
}

}  // namespace

// kDebug becomes the level handed to the back end; the default back end ignores it.
void DOZLogging::InitLogging(const std::string& contextId) { InitLogging(contextId, kDebug); }
void DOZLogging::InitLogging(const std::string& contextId, ECSCLogLevel level) {
  Backend().InitLogging(contextId, level);
}
void DOZLogging::CreateLogger(const std::string& contextId) { Backend().CreateLogger(contextId); }
void DOZLogging::EnableBackgroundWriting() { Backend().EnableBackgroundWriting(); }
void DOZLogging::FlushLogs() { Backend().FlushLogs(); }

bool DOZLogging::IsEnabled(ECSCLogLevel level) { return Backend().IsLoggingEnabled(level); }

void DOZLogging::LogFatal(const std::string& message) {
  // With the platform back end this test stays false until a logger exists, which is how messages
  // logged before InitLogging are dropped.
  if (Backend().IsLoggingEnabled(kFatal)) Backend().LogFatal(message);
}
void DOZLogging::LogError(const std::string& message) {
  if (Backend().IsLoggingEnabled(kError)) Backend().LogError(message);
}
void DOZLogging::LogWarning(const std::string& message) {
  if (Backend().IsLoggingEnabled(kWarning)) Backend().LogWarning(message);
}
void DOZLogging::LogInfo(const std::string& message) {
  if (Backend().IsLoggingEnabled(kInfo)) Backend().LogInfo(message);
}
void DOZLogging::LogDebug(const std::string& message) {
  if (Backend().IsLoggingEnabled(kDebug)) Backend().LogDebug(message);
}
void DOZLogging::LogVerbose(const std::string& message) {
  if (Backend().IsLoggingEnabled(kVerbose)) Backend().LogVerbose(message);
}

}  // namespace doz_logging
