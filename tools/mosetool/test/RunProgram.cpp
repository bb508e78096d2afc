/*
 * Runs a child with fork and execvp, gives it standard input from a temporary file, and reads its
 * standard output and standard error through two pipes with poll until both are closed, then reaps
 * it with waitpid. Reading both pipes in one loop stops a child that fills one pipe from blocking
 * while the parent waits on the other. If setup or fork fails, the ProgramResult keeps its default
 * status and carries a sentence in err.
 */
#include "RunProgram.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mosetool_test {

namespace {

// Standard input comes from an unlinked temporary file, so a large input cannot block on a full pipe.
int InputFile(const std::string& input) {
  // mkstemp overwrites the trailing XXXXXX in place, so the name must be a writable array, not a
  // string literal.
  char name[] = "/tmp/mosetool-input-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) {
    return -1;
  }
  // Unlinking at once leaves the file reachable only through fd, so it disappears once every
  // descriptor to it is closed.
  unlink(name);
  size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = write(fd, input.data() + written, input.size() - written);
    // A write interrupted by a signal is retried. A zero-byte write is treated as failure so the
    // loop cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    written += static_cast<size_t>(n);
  }
  // The child inherits this file offset through dup2, so without the rewind it would start reading
  // at the end and see no input.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  ProgramResult result;
  const int inFd = InputFile(input);
  int outPipe[2];
  int errPipe[2];
  // The pipes are close-on-exec so the child keeps none of the extra ends after exec. dup2 clears
  // that flag on the standard descriptors it creates, so those survive.
  if (inFd < 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = "test harness: cannot set up the child's input and output";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inFd, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // If exec fails, the child reports status 127. _exit skips the atexit handlers and stdio
    // flushing the child copied from the test process.
    _exit(127);
  }
  close(inFd);
  // The parent closes its write ends so read returns 0 once the child exits. Otherwise the loop
  // below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // When fork failed, the pipes above were already at end of file because the parent had closed
  // the write ends.
  if (pid < 0) {
    result.err = "test harness: fork failed";
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal maps to 128 plus the signal number, e.g. SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace mosetool_test
