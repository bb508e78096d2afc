// Runs a program as a real child process for the command-line tests.
#ifndef MOSETOOL_TEST_RUN_PROGRAM_H
#define MOSETOOL_TEST_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace mosetool_test {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it has no "/") with `input` on standard input and collects its
// standard output and standard error.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace mosetool_test

#endif
