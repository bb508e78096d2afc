/*
 * Starts a program with fork and execve after building everything the child needs in the parent:
 * the merged environment, the argument vector, the namespace descriptor, and either the pipes or
 * the log file. The child arranges SIGKILL on parent death, joins the namespace, moves its
 * standard streams, and executes the program. The parent keeps its pipe ends in input_ and
 * output_. Reap records the wait status only once, and Running, Terminate and the destructor all
 * go through it. ReadLine keeps partial reads in buffered_ between calls.
 */
#include "ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mosquitto_it {

ChildProcess::ChildProcess(const LaunchOptions& options) {
  // Everything the child needs is prepared before the fork: it only makes system calls afterwards.
  std::map<std::string, std::string> variables;
  // The test's environment goes into a map first, so a variable of the same name from
  // options.environment replaces it instead of appearing twice; entries without '=' are dropped.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& variable : options.environment) variables[variable.first] = variable.second;
  std::vector<std::string> texts;
  for (const auto& variable : variables) texts.push_back(variable.first + "=" + variable.second);
  std::vector<char*> envp;
  // The char pointers point into texts and arguments, which stay in scope until execve in the
  // child's copy of memory.
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = options.argv;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A named namespace is opened as /run/netns/<name>; if it cannot be opened, the constructor
  // returns before forking, leaving pid_ at -1 so Started is false.
  const int netns =
      options.netns.empty() ? -1 : open(("/run/netns/" + options.netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (!options.netns.empty() && netns < 0) return;
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  int log = -1;
  if (options.logPath.empty()) {
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
  } else {
    log = open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  // Every descriptor is close-on-exec, so the program inherits only what dup2 places on 0, 1 and
  // 2, because dup2 clears that flag on the copy.
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The getppid check covers a parent that died before prctl took effect, since the death signal
    // would then never come.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A setns failure exits with 126 and an exec failure with 127, so Terminate's status tells
    // them apart.
    if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) _exit(126);
    if (log >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    } else {
      // In pipe mode standard error is left shared with the test process.
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its copies of the child's pipe ends, so reads on output_ reach end of file
  // once the child exits.
  if (netns >= 0) close(netns);
  if (log >= 0) close(log);
  close(devNull);
  if (toChild[0] >= 0) {
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
  }
}

ChildProcess::~ChildProcess() {
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
  // SIGKILL followed by a blocking reap leaves no zombie behind.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
}

bool ChildProcess::Reap(bool wait) {
  if (reaped_) return true;
  // With WNOHANG, waitpid returns 0 while the child runs; only a return equal to pid_ marks it
  // reaped and fills status_.
  if (waitpid(pid_, &status_, wait ? 0 : WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

bool ChildProcess::Running() { return pid_ > 0 && !Reap(false); }

int ChildProcess::Terminate(std::chrono::seconds timeout) {
  if (pid_ <= 0) return -1;
  // A child that is already reaped is not signalled again; its stored status is still returned.
  if (!reaped_) kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A death by signal also gives -1, the same as a timeout.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (input_ < 0) return false;
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(input_, text.data() + done, text.size() - done);
    // Partial writes are resumed from where they stopped; a failed or zero write ends the call
    // with false.
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

std::string ChildProcess::ReadLine(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Loops until a whole line is buffered. Poll waits only for the time left, and a poll timeout or
  // interruption goes back to check the deadline.
  while (buffered_.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (output_ < 0 || left.count() <= 0) return "";
    pollfd readable{output_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof(chunk));
    // End of file or a read error returns "" and leaves any partial text in buffered_.
    if (got <= 0) return "";
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t end = buffered_.find('\n');
  std::string line = buffered_.substr(0, end);
  // Only the line and its newline are removed, keeping any text after it for the next call.
  buffered_.erase(0, end + 1);
  return line;
}

}  // namespace mosquitto_it
