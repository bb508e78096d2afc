// Creation of std::threads with the retries every managed thread gets: a daemon short of resources at
// start-up must not fail at the first attempt.
#ifndef THREAD_HANDLER_THREAD_CREATION_H
#define THREAD_HANDLER_THREAD_CREATION_H

#include <functional>
#include <string>
#include <thread>

#include "DOZSubLogger.h"

namespace thread_handler {

// Makes a running std::thread from a body; throws std::system_error when the thread cannot be created.
// Replaceable only so that tests can make creation fail.
using ThreadCreator = std::function<std::thread(std::function<void()> body)>;

// The creator of production code: std::thread(body).
ThreadCreator DefaultThreadCreator();

// Up to 5 attempts, 200 ms apart. After a failed attempt with attempts left, logs error
// `retryText` + the number of attempts left; after the fifth, logs error `failureText` and throws a copy
// of the std::system_error. Other exceptions pass through at once. Texts are prefixed by `logger`.
std::thread CreateThreadWithRetries(const ThreadCreator& creator, const std::function<void()>& body,
                                    const doz_logging::DOZSubLogger& logger, const std::string& retryText,
                                    const std::string& failureText);

}  // namespace thread_handler

#endif
