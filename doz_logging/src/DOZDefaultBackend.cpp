/*
 * Every DOZDefaultBackend shares one Settings record with the free setters. Write first compares
 * the severity with the atomic threshold without locking, then, under the mutex, either hands the
 * record to the sink or prints one standard error line. The context prefix starts as a built-in
 * default, and the first non-empty identifier given to CreateLogger or InitLogging replaces it for
 * good.
 */
#include "DOZDefaultBackend.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace doz_logging {
namespace {

struct Settings {
  std::mutex mutex;  // guards sink, user and context; one record is written whole under it
  DefaultLogSink sink = nullptr;
  void* user = nullptr;
  std::string context = "brimor";
  // Tells a context that was set apart from the built-in default, so that only the first non-empty
  // identifier replaces it.
  bool contextSet = false;
  // Atomic so that Write and IsLoggingEnabled can read it without the mutex; it guards no other
  // data, so relaxed loads and stores are used.
  std::atomic<int> threshold{kWarning};
};

Settings& Shared() {
  static Settings* const settings = new Settings();  // never destroyed: records may come from exit handlers
  return *settings;
}

const char* SeverityWord(ECSCLogLevel level) {
  switch (level) {
    case kFatal:
      return "fatal";
    case kError:
      return "error";
    case kWarning:
      return "warning";
    case kInfo:
      return "info";
    case kDebug:
      return "debug";
    // Covers kVerbose and any other value, kOff included.
    default:
      return "verbose";
  }
}

void Write(ECSCLogLevel level, const std::string& message) {
  Settings& settings = Shared();
  // With the threshold kWarning (3), kInfo (4) is dropped and kError (2) passes; with kOff (0)
  // every level, being at least 1, is dropped.
  if (static_cast<int>(level) > settings.threshold.load(std::memory_order_relaxed)) {
    return;
  }
  // The sink runs with this non-recursive mutex held, so a sink that calls SetDefaultLogSink or
  // CreateLogger would block on it.
  std::lock_guard<std::mutex> lock(settings.mutex);
  if (settings.sink != nullptr) {
    settings.sink(static_cast<int>(level), message.c_str(), settings.user);
    return;
  }
  std::fprintf(stderr, "%s: %s: %s\n", settings.context.c_str(), SeverityWord(level), message.c_str());
}

}  // namespace

void SetDefaultLogSink(DefaultLogSink sink, void* user) {
  Settings& settings = Shared();
  std::lock_guard<std::mutex> lock(settings.mutex);
  settings.sink = sink;
  settings.user = user;
}

void SetDefaultLogThreshold(ECSCLogLevel threshold) {
  Shared().threshold.store(threshold, std::memory_order_relaxed);
}

void DOZDefaultBackend::InitLogging(const std::string& contextId, ECSCLogLevel) { CreateLogger(contextId); }

void DOZDefaultBackend::CreateLogger(const std::string& contextId) {
  Settings& settings = Shared();
  std::lock_guard<std::mutex> lock(settings.mutex);
  // Empty identifiers never count, and once one is set later ones are ignored: "a" then "b" keeps
  // "a".
  if (!settings.contextSet && !contextId.empty()) {
    settings.context = contextId;
    settings.contextSet = true;
  }
}

bool DOZDefaultBackend::IsLoggingEnabled(ECSCLogLevel level) {
  // kOff is excluded explicitly because 0 is at or below every threshold and would otherwise be
  // reported as enabled.
  return level != kOff && static_cast<int>(level) <= Shared().threshold.load(std::memory_order_relaxed);
}

void DOZDefaultBackend::LogFatal(const std::string& message) { Write(kFatal, message); }
void DOZDefaultBackend::LogError(const std::string& message) { Write(kError, message); }
void DOZDefaultBackend::LogWarning(const std::string& message) { Write(kWarning, message); }
void DOZDefaultBackend::LogInfo(const std::string& message) { Write(kInfo, message); }
void DOZDefaultBackend::LogDebug(const std::string& message) { Write(kDebug, message); }
void DOZDefaultBackend::LogVerbose(const std::string& message) { Write(kVerbose, message); }

}  // namespace doz_logging
