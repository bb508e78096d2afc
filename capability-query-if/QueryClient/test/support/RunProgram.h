// Runs a program as a real child process for the tests of programs and of library loading: standard
// output and standard error go to files that are read once the child has ended.
#ifndef QUERY_CLIENT_TEST_RUN_PROGRAM_H
#define QUERY_CLIENT_TEST_RUN_PROGRAM_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace query_client_test {

struct ProgramResult {
  int status = -1;  // exit status, 128 + signal number when killed by a signal, -1 when it could not run
  std::string out;
  std::string err;
};

// A started child. Its environment is this process's, with `environment` ("NAME=value", or "NAME=" to
// remove NAME) applied on top. Standard input is /dev/null.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  // Kills the child if it still runs and reaps it.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void Signal(int signalNumber) const;
  // What the child has written to standard output so far.
  std::string OutputSoFar() const;
  // Waits up to 20 s until the output so far contains `text`.
  bool WaitForOutput(const std::string& text) const;
  // Waits up to `timeoutSeconds` for the child to end (then kills it) and returns what it produced.
  ProgramResult Wait(int timeoutSeconds = 60);

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// Starts the program and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {});

}  // namespace query_client_test

#endif
