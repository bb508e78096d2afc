/*
 * Runs a program as a child process for tests: stdin comes from /dev/null, and stdout and stderr
 * go to temporary files that can be read while the child runs or after it ends. RunningProgram
 * forks and executes in its constructor, and Wait polls the child until it exits or a deadline
 * passes. The destructor kills any child that was not waited for and deletes both files.
 * RunProgram combines construction with a Wait at the default timeout.
 */
#include "RunProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace query_client_test {

namespace {

// mkstemp fills in the XXXXXX in place and creates the file; only the name is kept. An empty
// result makes the constructor skip starting the program.
std::string TempFile(const char* tag) {
  std::string name = std::string("/tmp/query-client-test-") + tag + "-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    return "";
  }
  close(fd);
  return name;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Follows the shell convention for signals; for example, a child ended by SIGKILL (9) reports 137.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The environment of the child: this process's with `changes` applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    result.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    // The prefix keeps the '='. "FOO=bar" removes every existing "FOO=..." entry and adds itself,
    // while "FOO=" only removes, because nothing follows its prefix.
    const std::string prefix = change.substr(0, change.find('=') + 1);
    for (auto it = result.begin(); it != result.end();) {
      it = it->compare(0, prefix.size(), prefix) == 0 ? result.erase(it) : it + 1;
    }
    if (change.size() > prefix.size()) {
      result.push_back(change);
    }
  }
  return result;
}

// The pointers refer into `texts`, so they stay valid only while those strings live unchanged. The
// trailing nullptr is the terminator that execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment)
    : outPath_(TempFile("out")), errPath_(TempFile("err")) {
  if (outPath_.empty() || errPath_.empty() || argv.empty()) {
    return;
  }
  // Everything is prepared before fork: the child of a process with threads only duplicates descriptors
  // and executes.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> settings = ChildEnvironment(environment);
  const std::vector<char*> args = Pointers(arguments);
  const std::vector<char*> envp = Pointers(settings);
  // O_CLOEXEC keeps these descriptors out of the exec'd program; dup2 gives the standard
  // descriptors copies without that flag, so the redirections survive execve.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (in >= 0 && out >= 0 && err >= 0) {
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      // execve does not search PATH, so argv[0] must be a path to the file. If it fails,
      // _exit(127) ends the child without running the parent's exit handlers or flushing its
      // copied buffers.
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  // The parent closes its copies whether or not the fork happened; if anything failed, pid_ keeps
  // its not-started value.
  for (const int fd : {in, out, err}) {
    if (fd >= 0) close(fd);
  }
}

// A child that was never waited for is killed and then reaped, retrying on EINTR, so no zombie is
// left behind.
RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!outPath_.empty()) unlink(outPath_.c_str());
  if (!errPath_.empty()) unlink(errPath_.c_str());
}

void RunningProgram::Signal(int signalNumber) const {
  if (pid_ > 0) {
    kill(pid_, signalNumber);
  }
}

std::string RunningProgram::OutputSoFar() const { return ReadWhole(outPath_); }

// Rereads the whole output file every 5 ms until the text appears, for at most 20 s.
bool RunningProgram::WaitForOutput(const std::string& text) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (OutputSoFar().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ProgramResult RunningProgram::Wait(int timeoutSeconds) {
  ProgramResult result;
  // pid_ is not positive when the program never started or was already waited for.
  if (pid_ <= 0) {
    result.err = "test harness: the program could not be started";
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      result.err = "test harness: waitpid failed";
      pid_ = -1;
      return result;
    }
    // On timeout the child is killed and reaped; its status then reads as 128 + 9 = 137.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Cleared so that Signal and the destructor no longer target a pid that has already been reaped.
  pid_ = -1;
  result.status = ExitStatus(status);
  result.out = ReadWhole(outPath_);
  result.err = ReadWhole(errPath_);
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  RunningProgram program(argv, environment);
  return program.Wait();
}

}  // namespace query_client_test
