#include "LogWriter.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ara {
namespace log {
namespace internal {
namespace {

void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Standard error was made non-blocking by someone else; waiting for room keeps every line.
        pollfd ready{STDERR_FILENO, POLLOUT, 0};
        poll(&ready, 1, -1);
        continue;
      }
      return;  // standard error is gone: nothing else could take the line
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// On a regular file one write of the whole batch is never mixed with what other processes write through the
// same descriptor. On a pipe, socket or terminal only a write of up to PIPE_BUF bytes is, so there the batch
// goes out in pieces of whole lines of about that size: a line stays whole as long as it fits.
void WriteBatch(const std::string& batch, const std::vector<std::size_t>& line_ends) {
  struct stat target {};
  if (fstat(STDERR_FILENO, &target) == 0 && S_ISREG(target.st_mode)) {
    WriteAll(batch.data(), batch.size());
    return;
  }
  std::size_t begin = 0;
  std::size_t end = 0;
  for (const std::size_t line_end : line_ends) {
    if (line_end - begin > PIPE_BUF && end > begin) {
      WriteAll(batch.data() + begin, end - begin);
      begin = end;
    }
    end = line_end;
  }
  WriteAll(batch.data() + begin, end - begin);
}

constexpr std::chrono::milliseconds kPollInterval(1);
constexpr std::chrono::milliseconds kLinger(100);

void StopAtExit() { LogWriter::Instance().Stop(); }

[[maybe_unused]] const LogWriter& kMadeAtLoad = LogWriter::Instance();

}  // namespace

LogWriter& LogWriter::Instance() {
  static LogWriter* const writer = [] {
    LogWriter* made = new LogWriter();
    pthread_atfork(&LogWriter::BeforeFork, &LogWriter::AfterForkInParent, &LogWriter::AfterForkInChild);
    std::atexit(&StopAtExit);
    return made;
  }();
  return *writer;
}

void LogWriter::EnableQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_enabled_ = true;
}

void LogWriter::Write(std::initializer_list<std::string_view> parts, bool wait_until_written) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();

  std::unique_lock<std::mutex> lock(mutex_);
  if (mode_ == Mode::kIdle && queue_enabled_) StartThread();
  // A line larger than the whole queue goes alone.
  lines_written_.wait(lock, [&] {
    return mode_ != Mode::kQueued || queue_.empty() || queue_.size() + size <= kQueueCapacityBytes;
  });
  if (mode_ != Mode::kQueued) {
    std::string line;
    line.reserve(size);
    for (const std::string_view part : parts) line.append(part);
    WriteAll(line.data(), line.size());  // under the mutex, so that lines of other callers stay whole
    return;
  }
  for (const std::string_view part : parts) queue_.append(part);
  line_ends_.push_back(queue_.size());
  const std::uint64_t mine = ++queued_lines_;
  const bool wake = writer_asleep_;
  writer_asleep_ = false;  // one wake-up per batch, not one per line
  if (wait_until_written) {
    if (wake) lines_queued_.notify_one();
    lines_written_.wait(lock, [&] { return mode_ != Mode::kQueued || written_lines_ >= mine; });
    return;
  }
  lock.unlock();
  if (wake) lines_queued_.notify_one();
}

void LogWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = queued_lines_;
  lines_written_.wait(lock, [&] { return mode_ != Mode::kQueued || written_lines_ >= target; });
}

void LogWriter::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (mode_ == Mode::kIdle) {
    mode_ = Mode::kDirect;  // no thread may start while the process ends
    return;
  }
  if (mode_ != Mode::kQueued || stopping_) return;
  stopping_ = true;
  lock.unlock();
  lines_queued_.notify_one();
  thread_.join();
}

void LogWriter::StartThread() {
  // The writer blocks every signal: a signal meant for the process must reach a thread that expects it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread([this] { Run(); });
    mode_ = Mode::kQueued;
  } catch (const std::system_error&) {
    mode_ = Mode::kDirect;  // no thread to be had: callers write their own lines
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LogWriter::Run() {
  pthread_setname_np(pthread_self(), "log-writer");
  std::string batch;
  std::vector<std::size_t> line_ends;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // After a batch the writer looks again every kPollInterval for a while before it sleeps until woken:
    // while lines keep coming, no caller pays the system call of a wake-up.
    const auto idle_since = std::chrono::steady_clock::now();
    while (queue_.empty() && !stopping_) {
      if (std::chrono::steady_clock::now() - idle_since < kLinger) {
        lines_queued_.wait_for(lock, kPollInterval);
        continue;
      }
      writer_asleep_ = true;
      lines_queued_.wait(lock);
    }
    writer_asleep_ = false;
    if (queue_.empty()) break;  // stopping, and everything is written
    batch.swap(queue_);
    line_ends.swap(line_ends_);
    const std::uint64_t taken = queued_lines_;
    lock.unlock();
    lines_written_.notify_all();  // the queue has room again
    WriteBatch(batch, line_ends);
    batch.clear();
    line_ends.clear();
    lock.lock();
    written_lines_ = taken;
    lines_written_.notify_all();
  }
  mode_ = Mode::kDirect;
  lines_written_.notify_all();
}

// The mutex is held across fork so that the child gets the queue in a consistent state.
void LogWriter::BeforeFork() { Instance().mutex_.lock(); }

void LogWriter::AfterForkInParent() { Instance().mutex_.unlock(); }

void LogWriter::AfterForkInChild() {
  LogWriter& writer = Instance();
  // The writer thread does not exist here, and a child often ends with _exit, which runs no exit handler:
  // the child writes its own lines. Lines the parent queued are the parent's to write.
  writer.mode_ = Mode::kDirect;
  writer.queue_.clear();
  writer.line_ends_.clear();
  writer.writer_asleep_ = false;
  writer.mutex_.unlock();
}

}  // namespace internal
}  // namespace log
}  // namespace ara
