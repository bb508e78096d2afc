// A program started by a test: optionally inside a network namespace, with extra environment variables,
// its standard output and error going to a log file or, for a driven program, its standard input and
// output on pipes. Killed and reaped when the object goes, and when the test process dies.
#ifndef MOSQUITTO_TEST_CHILD_PROCESS_H
#define MOSQUITTO_TEST_CHILD_PROCESS_H

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mosquitto_it {

struct LaunchOptions {
  std::vector<std::string> argv;                   // argv[0] is the program's path
  std::map<std::string, std::string> environment;  // added to (or replacing) the test's own
  std::string netns;                               // "" for the test's own network namespace
  std::string logPath;                             // "" for pipes to standard input and output
};

class ChildProcess {
 public:
  explicit ChildProcess(const LaunchOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  bool Running();
  // SIGTERM, then waits for the exit: the exit status, or -1 (a signal, or no exit within `timeout`).
  int Terminate(std::chrono::seconds timeout = std::chrono::seconds(30));

  // Pipes only: writes `line` and a newline; reads one line, "" when none comes within `timeout`.
  bool WriteLine(const std::string& line);
  std::string ReadLine(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  bool Reap(bool wait);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int input_ = -1;   // the child's standard input (pipe mode)
  int output_ = -1;  // the child's standard output (pipe mode)
  std::string buffered_;
};

}  // namespace mosquitto_it

#endif
