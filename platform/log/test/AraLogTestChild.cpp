// Helper program of AraLogTest: logs records "t<source> r<index> xxx..." at info level, through the queue
// unless told otherwise, and ends the way its arguments say. A program of its own because the writer thread
// belongs to a started process, not to a child made by fork.
//   records <ending> <threads> <records per thread> <message length>
//       ending: return | exit | flush-then-_exit | late (returns; a record follows the back end's stop)
//   flood <records> <message length>        writes one '.' to standard output per 100 records logged
//   fork <records before> <records in child> <message length>
//       the parent logs as source 0, the forked child as source 1 and ends with _exit, then the parent
//       logs one record as source 2
//   threads <queued: 0|1> <message length>
//       logs one record, writes "<threads before> <threads after>" to standard output and ends with _exit
//       (after FlushLogs when queued)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AraLog.h"

namespace {

using ara::log::LogLevel;

ara::log::Logger* g_logger = nullptr;
bool g_log_after_stop = false;

std::string Message(int source, int index, std::size_t length) {
  std::string message = "t" + std::to_string(source) + " r" + std::to_string(index) + " ";
  if (message.size() < length) message.append(length - message.size(), 'x');
  return message;
}

void LogRecords(int source, int count, std::size_t length) {
  for (int index = 0; index < count; ++index) {
    g_logger->WithLevel(LogLevel::kInfo) << Message(source, index, length).c_str();
  }
}

void LogAfterStop() {
  if (g_log_after_stop) g_logger->WithLevel(LogLevel::kInfo) << "after stop";
}

// Runs before the dynamic initialisers, so LogAfterStop is registered before the back end's exit handler
// and runs after it.
__attribute__((constructor(101))) void RegisterLogAfterStop() { std::atexit(&LogAfterStop); }

int Records(const std::string& ending, int threads, int count, std::size_t length) {
  std::vector<std::thread> workers;
  for (int source = 0; source < threads; ++source) {
    workers.emplace_back([=] { LogRecords(source, count, length); });
  }
  for (std::thread& worker : workers) worker.join();
  if (ending == "exit") std::exit(0);
  if (ending == "flush-then-_exit") {
    ara::log::FlushLogs();
    _exit(0);
  }
  g_log_after_stop = ending == "late";
  return ending == "return" || ending == "late" ? 0 : 2;
}

int Flood(int count, std::size_t length) {
  for (int index = 0; index < count; ++index) {
    g_logger->WithLevel(LogLevel::kInfo) << Message(0, index, length).c_str();
    if ((index + 1) % 100 == 0 && write(STDOUT_FILENO, ".", 1) != 1) return 1;
  }
  return 0;
}

int Fork(int before, int in_child, std::size_t length) {
  LogRecords(0, before, length);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    LogRecords(1, in_child, length);
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  LogRecords(2, 1, length);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int TaskCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

int Threads(bool queued, std::size_t length) {
  if (queued) ara::log::EnableBackgroundWriting();
  const int before = TaskCount();
  LogRecords(0, 1, length);
  const int after = TaskCount();
  std::printf("%d %d", before, after);
  std::fflush(stdout);
  if (queued) ara::log::FlushLogs();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  unsetenv("BRIMOR_LOG_LEVEL");
  ara::log::InitLogging("TEST", "log test child", LogLevel::kInfo, ara::log::LogMode::kRemote, "");
  g_logger = &ara::log::CreateLogger("CHLD", "log test child");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "threads") return Threads(args[1] == "1", std::stoul(args[2]));
  ara::log::EnableBackgroundWriting();
  if (args.size() == 5 && args[0] == "records") {
    return Records(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoul(args[4]));
  }
  if (args.size() == 3 && args[0] == "flood") return Flood(std::stoi(args[1]), std::stoul(args[2]));
  if (args.size() == 4 && args[0] == "fork") {
    return Fork(std::stoi(args[1]), std::stoi(args[2]), std::stoul(args[3]));
  }
  return 2;
}
