// The output of the logging back end. By default every caller writes its own line to standard error. Once
// the queue is enabled, finished lines wait in a bounded queue and the back end's own thread writes them in
// batches, so that a record costs its caller no system call. Internal to platform/log.
#ifndef PLATFORM_LOG_LOG_WRITER_H
#define PLATFORM_LOG_LOG_WRITER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ara {
namespace log {
namespace internal {

// A caller waits while the queue holds this many bytes that the writer thread has not taken yet.
constexpr std::size_t kQueueCapacityBytes = std::size_t{1} << 20;

class LogWriter {
 public:
  // The writer of the process. Never destroyed: threads and static destructors may log while the process
  // ends. Made while the program loads, so that its fork and exit handlers are in place before main.
  static LogWriter& Instance();

  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Lines of later calls go through the queue; the first of them starts the writer thread. No effect after
  // Stop or in a process made by fork.
  void EnableQueue();

  // Puts the concatenation of `parts` out as one piece: it is never cut or mixed with another. Lines of one
  // thread keep their order. Waits while the queue is full, never drops. With `wait_until_written`, returns
  // only once the line is written. Without the queue (not enabled, after Stop, in a process made by fork)
  // the caller writes the line itself. Safe to call from any thread.
  void Write(std::initializer_list<std::string_view> parts, bool wait_until_written);

  // Returns once every line queued before the call is written.
  void Flush();

  // Writes everything queued, ends the writer thread and joins it; later lines are written by their callers.
  // Runs at exit.
  void Stop();

 private:
  enum class Mode {
    kIdle,    // no thread yet: callers write their own lines until the queue is enabled
    kQueued,  // the writer thread runs
    kDirect,  // every caller writes its own line: stopped, no thread to be had, or a child made by fork
  };

  LogWriter() = default;
  void StartThread();  // REQUIRES: mutex_ held, mode_ == kIdle
  void Run();
  static void BeforeFork();
  static void AfterForkInParent();
  static void AfterForkInChild();

  std::mutex mutex_;
  std::condition_variable lines_queued_;   // the writer thread waits for lines or Stop
  std::condition_variable lines_written_;  // callers wait for room or for their lines to be written
  Mode mode_ = Mode::kIdle;                // guarded by mutex_
  bool queue_enabled_ = false;             // guarded by mutex_
  bool stopping_ = false;                  // guarded by mutex_
  bool writer_asleep_ = false;             // guarded by mutex_: the next line must wake the writer
  std::string queue_;                      // guarded by mutex_: lines not yet taken by the writer
  std::vector<std::size_t> line_ends_;     // guarded by mutex_: where each line of queue_ ends
  std::uint64_t queued_lines_ = 0;         // guarded by mutex_: lines queued since the start
  std::uint64_t written_lines_ = 0;        // guarded by mutex_: of those, the ones written
  std::thread thread_;                     // the writer; joined by Stop
};

}  // namespace internal
}  // namespace log
}  // namespace ara

#endif
