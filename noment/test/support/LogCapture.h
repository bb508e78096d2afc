// Captures what the logging back end writes to standard error while it exists, at verbose level.
// The capture is a temporary file opened for appending, so that records written at the same moment by
// several threads all arrive whole (each record is one write).
#ifndef NOMENT_TEST_LOG_CAPTURE_H
#define NOMENT_TEST_LOG_CAPTURE_H

#include <cstddef>
#include <string>

namespace noment_test {

class LogCapture {
 public:
  LogCapture();
  // Restores standard error; afterwards only warnings and errors are logged.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;
  bool Contains(const std::string& text) const;
  std::size_t Count(const std::string& text) const;

 private:
  int savedStderr_ = -1;
  int file_ = -1;
};

}  // namespace noment_test

#endif
