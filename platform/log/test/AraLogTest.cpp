#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "AraLog.h"
#include "ChildProcess.h"
#include "LogWriter.h"

extern char** environ;

namespace {

using ara::log::LogLevel;
using test_support::RunInChild;
using namespace std::chrono_literals;

TEST(AraLog, WritesOneLinePerRecordWithTimeIdsAndSeverity) {
  const auto result = RunInChild([] {
    unsetenv("BRIMOR_LOG_LEVEL");
    unsetenv("JOURNAL_STREAM");
    ara::log::InitLogging("DOZ", "desc", LogLevel::kInfo, ara::log::LogMode::kRemote, "");
    auto& logger = ara::log::CreateLogger("PLxx", "ctx");
    logger.WithLevel(LogLevel::kInfo) << "hello "
                                      << "world";
    logger.WithLevel(LogLevel::kDebug) << "suppressed";
  });
  EXPECT_TRUE(
      std::regex_match(result.stderr_text,
                       std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z DOZ PLxx info hello world\n)")))
      << result.stderr_text;
}

TEST(AraLog, UnderTheJournalEachLineIsItsPriorityContextAndMessage) {
  struct Case {
    LogLevel level;
    const char* word;
    const char* prefix;
  };
  const Case cases[] = {{LogLevel::kFatal, "fatal", "<2>"}, {LogLevel::kError, "error", "<3>"},
                        {LogLevel::kWarn, "warn", "<4>"},   {LogLevel::kInfo, "info", "<6>"},
                        {LogLevel::kDebug, "debug", "<7>"}, {LogLevel::kVerbose, "verbose", "<7>"}};
  // JOURNAL_STREAM counts only when it names standard error's own device and inode: a program whose
  // standard error was redirected inherits the variable but writes elsewhere.
  enum class Stream { kUnset, kStandardError, kOther };
  for (const Stream stream : {Stream::kUnset, Stream::kStandardError, Stream::kOther}) {
    const bool journal = stream == Stream::kStandardError;
    const auto result = RunInChild([&] {
      unsetenv("BRIMOR_LOG_LEVEL");
      unsetenv("JOURNAL_STREAM");
      struct stat status {};
      if (stream != Stream::kUnset && fstat(STDERR_FILENO, &status) == 0) {
        const auto inode =
            static_cast<unsigned long long>(status.st_ino) + (stream == Stream::kOther ? 1 : 0);
        setenv("JOURNAL_STREAM",
               (std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" + std::to_string(inode))
                   .c_str(),
               1);
      }
      ara::log::InitLogging("DOZ", "desc", LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
      auto& logger = ara::log::CreateLogger("PLxx", "ctx");
      for (const Case& c : cases) logger.WithLevel(c.level) << "record at " << c.word;
    });
    std::istringstream lines(result.stderr_text);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.word) + (stream == Stream::kStandardError ? " to the journal"
                                          : stream == Stream::kOther ? " with another stream's JOURNAL_STREAM"
                                                                     : " to a plain standard error"));
      std::string line;
      ASSERT_TRUE(std::getline(lines, line)) << result.stderr_text;
      const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
      const std::string expected = journal ? std::string(c.prefix) + "PLxx: record at " + c.word
                                           : stamp + " DOZ PLxx " + c.word + " record at " + c.word;
      EXPECT_TRUE(std::regex_match(line, std::regex(expected))) << line;
    }
  }
}

TEST(AraLog, LineBreaksInsideAMessageStayOnTheRecordsLine) {
  const auto result = RunInChild([] {
    unsetenv("BRIMOR_LOG_LEVEL");
    unsetenv("JOURNAL_STREAM");
    ara::log::InitLogging("DOZ", "desc", LogLevel::kInfo, ara::log::LogMode::kRemote, "");
    auto& logger = ara::log::CreateLogger("PLxx", "ctx");
    logger.WithLevel(LogLevel::kError) << "first\n\tsecond\r\nthird";
    logger.WithLevel(LogLevel::kInfo) << "\n";
    logger.WithLevel(LogLevel::kInfo) << "next record";
  });
  std::istringstream lines(result.stderr_text);
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 3u) << result.stderr_text;
  EXPECT_EQ(records[0].substr(records[0].find(" DOZ ")), " DOZ PLxx error first\\n\tsecond\\r\\nthird");
  EXPECT_EQ(records[1].substr(records[1].find(" DOZ ")), " DOZ PLxx info \\n");
  EXPECT_EQ(records[2].substr(records[2].find(" DOZ ")), " DOZ PLxx info next record");
}

TEST(AraLog, EnvironmentOverridesTheThreshold) {
  const auto result = RunInChild([] {
    setenv("BRIMOR_LOG_LEVEL", "error", 1);
    ara::log::InitLogging("DOZ", "desc", LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
    auto& logger = ara::log::CreateLogger("NM", "ctx");
    logger.WithLevel(LogLevel::kWarn) << "not shown";
    logger.WithLevel(LogLevel::kError) << "shown";
  });
  EXPECT_EQ(result.stderr_text.find("not shown"), std::string::npos);
  EXPECT_NE(result.stderr_text.find("NM error shown"), std::string::npos) << result.stderr_text;
}

TEST(AraLog, ParsesEveryLevelWord) {
  const struct {
    const char* word;
    bool ok;
    LogLevel level;
  } cases[] = {{"off", true, LogLevel::kOff},
               {"fatal", true, LogLevel::kFatal},
               {"error", true, LogLevel::kError},
               {"warn", true, LogLevel::kWarn},
               {"info", true, LogLevel::kInfo},
               {"debug", true, LogLevel::kDebug},
               {"verbose", true, LogLevel::kVerbose},
               {"INFO", false, LogLevel::kOff},
               {"", false, LogLevel::kOff}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    LogLevel level = LogLevel::kOff;
    EXPECT_EQ(ara::log::ParseLogLevel(c.word, level), c.ok);
    if (c.ok) {
      EXPECT_EQ(level, c.level);
    }
  }
}

// --- The queue, seen from a started helper program (test/AraLogTestChild.cpp). ---

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The helper program running with its standard output and error on pipes of their own. Killed and reaped
// when it is still running at destruction.
class Helper {
 public:
  explicit Helper(std::vector<std::string> args) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    out_.Reset(out[0]);
    const Fd out_write(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) return;
    err_.Reset(err[0]);
    const Fd err_write(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.Get(), STDERR_FILENO);
    args.insert(args.begin(), LOG_TEST_CHILD);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, LOG_TEST_CHILD, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Helper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  bool Started() const { return pid_ > 0; }
  const std::string& Out() const { return out_text_; }
  const std::string& Err() const { return err_text_; }
  int ErrorPipeSize() const { return fcntl(err_.Get(), F_GETPIPE_SZ); }

  // Reads standard output only: until its first byte (at most `first` long), then until nothing more comes
  // for `quiet`.
  void ReadOutputUntilQuiet(std::chrono::milliseconds first, std::chrono::milliseconds quiet) {
    for (;;) {
      pollfd ready{out_.Get(), POLLIN, 0};
      const int n = poll(&ready, 1, static_cast<int>((out_text_.empty() ? first : quiet).count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !ReadSome(out_, out_text_)) return;
    }
  }

  // Reads both streams to their end (for at most `limit`) and reaps the helper. Returns its exit status, or
  // -1 when it did not exit normally in time.
  int Finish(std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_.Get() >= 0 || err_.Get() >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd ready[2] = {{out_.Get(), POLLIN, 0}, {err_.Get(), POLLIN, 0}};
      if (poll(ready, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return -1;
      if (ready[0].revents != 0 && !ReadSome(out_, out_text_)) out_.Reset();
      if (ready[1].revents != 0 && !ReadSome(err_, err_text_)) err_.Reset();
    }
    return Wait();
  }

 private:
  // Appends what `fd` has; false at its end.
  static bool ReadSome(const Fd& fd, std::string& text) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd.Get(), buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  Fd out_;
  Fd err_;
  std::string out_text_;
  std::string err_text_;
};

// The helper's message "t<source> r<index> " filled up with 'x' to `length`.
std::string Message(int source, int index, std::size_t length) {
  std::string message = "t" + std::to_string(source) + " r" + std::to_string(index) + " ";
  if (message.size() < length) message.append(length - message.size(), 'x');
  return message;
}

constexpr char kRecordPrefix[] = " TEST CHLD info ";
constexpr std::size_t kTimeLength = 24;  // 2024-01-31T12:34:56.789Z

bool IsTimeStamp(const std::string& text) {
  static const char kPattern[] = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != kTimeLength) return false;
  for (std::size_t i = 0; i < kTimeLength; ++i) {
    if (kPattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != kPattern[i]) {
      return false;
    }
  }
  return true;
}

// What the helper wrote, record by record.
struct Records {
  std::map<int, int> count;  // whole records per source, each in its place
  std::size_t faults = 0;    // lines that are no whole record of the helper, or out of order
  std::string first_fault;
};

// Checks every line of `text` as "<time> TEST CHLD info <message of length>" and that the records of each
// source come in the order 0, 1, 2...
Records ParseRecords(const std::string& text, std::size_t length) {
  Records records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t message_at = kTimeLength + sizeof(kRecordPrefix) - 1;
    int source = -1;
    int index = -1;
    const bool whole = line.size() == message_at + length && IsTimeStamp(line.substr(0, kTimeLength)) &&
                       line.compare(kTimeLength, sizeof(kRecordPrefix) - 1, kRecordPrefix) == 0 &&
                       std::sscanf(line.c_str() + message_at, "t%d r%d", &source, &index) == 2 &&
                       line.compare(message_at, length, Message(source, index, length)) == 0;
    if (whole && records.count[source] == index) {
      ++records.count[source];
    } else if (records.faults++ == 0) {
      records.first_fault = line;
    }
  }
  return records;
}

TEST(AraLogQueue, WriterThreadComesWithTheFirstQueuedRecordOnly) {
  constexpr std::size_t kLength = 100;
  // Without the queue the caller writes its record itself: it is out although the helper ends with _exit
  // right after it, and no thread is started. (A sanitizer's runtime may add a thread of its own once the
  // program starts one.)
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued);
    Helper helper({"threads", queued ? "1" : "0", std::to_string(kLength)});
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Finish(), 0);
    int before = 0;
    int after = 0;
    ASSERT_EQ(std::sscanf(helper.Out().c_str(), "%d %d", &before, &after), 2) << helper.Out();
    // Counted against the threads the process had before its first record: an emulator (qemu-user runs
    // target programs on aarch64's behalf) has threads of its own in the same task list.
    EXPECT_GE(before, 1);
    if (queued) {
      EXPECT_GT(after, before);
    } else {
      EXPECT_EQ(after, before);
    }
    const Records records = ParseRecords(helper.Err(), kLength);
    EXPECT_EQ(records.faults, 0u) << records.first_fault;
    EXPECT_EQ(records.count, (std::map<int, int>{{0, 1}}));
  }
}

TEST(AraLogQueue, EveryRecordOfManyThreadsArrivesWholeAndInOrderHowEverTheProcessEnds) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 2000;
  constexpr std::size_t kLength = 200;
  const struct {
    const char* ending;
    bool after_stop;  // one more record, made after the back end stopped at exit
  } cases[] = {{"return", false}, {"exit", false}, {"flush-then-_exit", false}, {"late", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    Helper helper(
        {"records", c.ending, std::to_string(kThreads), std::to_string(kRecords), std::to_string(kLength)});
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Finish(), 0);
    std::string text = helper.Err();
    if (c.after_stop) {
      const std::string last = std::string(kRecordPrefix) + "after stop\n";
      ASSERT_GE(text.size(), last.size());
      EXPECT_EQ(text.substr(text.size() - last.size()), last);
      text.resize(text.rfind('\n', text.size() - 2) + 1);
    }
    const Records records = ParseRecords(text, kLength);
    EXPECT_EQ(records.faults, 0u) << records.first_fault;
    EXPECT_EQ(records.count.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [source, count] : records.count) EXPECT_EQ(count, kRecords) << "source " << source;
  }
}

TEST(AraLogQueue, FullQueueMakesCallersWaitAndLosesNothing) {
  constexpr int kRecords = 8192;
  constexpr std::size_t kLength = 1000;
  constexpr std::size_t kLine = kTimeLength + sizeof(kRecordPrefix) - 1 + kLength + 1;
  Helper helper({"flood", std::to_string(kRecords), std::to_string(kLength)});
  ASSERT_TRUE(helper.Started());
  // Nobody reads the helper's standard error yet. Once the pipe, the batch being written and the queue are
  // full, its logging call must wait: the helper stops reporting progress.
  helper.ReadOutputUntilQuiet(60s, 1s);
  const std::size_t logged = helper.Out().size() * 100;
  const std::size_t room = static_cast<std::size_t>(helper.ErrorPipeSize()) +
                           2 * (ara::log::internal::kQueueCapacityBytes + kLine);
  EXPECT_GT(logged, 0u);
  EXPECT_LE(logged * kLine, room) << logged << " records logged while nothing was read";

  EXPECT_EQ(helper.Finish(), 0);
  EXPECT_EQ(helper.Out(), std::string(kRecords / 100, '.'));
  const Records records = ParseRecords(helper.Err(), kLength);
  EXPECT_EQ(records.faults, 0u) << records.first_fault;
  EXPECT_THAT(records.count, testing::ElementsAre(testing::Pair(0, kRecords)));
}

TEST(AraLogQueue, ChildMadeByForkLogsAndEndsWithoutExitHandlers) {
  constexpr std::size_t kLength = 100;
  constexpr int kInChild = 2000;
  // Before the fork the parent has either never logged (no writer thread yet) or has just queued many
  // records, some of them likely not written when the child is made: the child must write its own records
  // and none of the parent's.
  for (const int before : {0, 20000}) {
    SCOPED_TRACE(before);
    Helper helper({"fork", std::to_string(before), std::to_string(kInChild), std::to_string(kLength)});
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Finish(), 0);
    const Records records = ParseRecords(helper.Err(), kLength);
    EXPECT_EQ(records.faults, 0u) << records.first_fault;
    std::map<int, int> expected = {{1, kInChild}, {2, 1}};
    if (before > 0) expected[0] = before;
    EXPECT_EQ(records.count, expected);
  }
}

}  // namespace
