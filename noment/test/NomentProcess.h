// The real noment program as a child process under a private BRIMOR_ROOT: its settings file, a static
// collection signed at test time with the development collection key, a notification socket standing for
// the service manager, and its log in a file.
#ifndef NOMENT_TEST_NOMENT_PROCESS_H
#define NOMENT_TEST_NOMENT_PROCESS_H

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "NotifySocketReceiver.h"
#include "TempDir.h"

namespace noment_test {

constexpr std::chrono::seconds kTimeout{20};

class NomentProcess {
 public:
  // Creates the root (readable by every user, so that tests can connect as another user).
  NomentProcess();
  // Kills a daemon still running.
  ~NomentProcess();
  NomentProcess(const NomentProcess&) = delete;
  NomentProcess& operator=(const NomentProcess&) = delete;

  // Writes the settings file naming /etc/aliases.mose, and that file signed over `payload`.
  void WriteSignedCollection(const std::string& payload);
  // Writes the settings file and the collection file exactly as given (for broken containers).
  void WriteCollectionFile(const std::string& content);
  void WriteHealthSettings(const std::string& text);

  // Starts build/bin/noment. Returns false if it could not be started.
  bool Start();
  // Waits for the "READY=1" state report; the servers run from then on.
  bool WaitReady();
  // Opens both socket files to every user, as the platform would for its clients.
  void OpenSocketsToEveryone() const;
  // SIGTERM, then waits for the exit. Returns the exit status, or -1 (after killing it) on a time-out
  // or an exit by signal.
  int Terminate();
  // Waits for an exit without signalling; as Terminate.
  int WaitExit();

  pid_t Pid() const { return pid_; }
  std::string Log() const;
  // Waits until the log contains `text`.
  bool WaitForLog(const std::string& text) const;
  // Waits until the log contains `text` at least `count` times.
  bool WaitForLogCount(const std::string& text, std::size_t count) const;
  // Open descriptors of the daemon (entries of /proc/<pid>/fd).
  std::size_t DescriptorCount() const;

  const std::string& Root() const { return root_.Path(); }
  // Socket files below the root.
  std::string QuerySocket() const;
  std::string DynamicSocket() const;
  platform_test::NotifySocketReceiver& Manager() { return *manager_; }

 private:
  test_support::TempDir root_;
  std::unique_ptr<platform_test::NotifySocketReceiver> manager_;
  std::string logPath_;
  pid_t pid_ = -1;
};

// Connects to a socket file with the bare system calls; -1 on failure.
int ConnectRaw(const std::string& path);
// Writes all of `bytes`; reads exactly `count` bytes, or until the peer closes (a read time-out of
// kTimeout ends the wait too).
bool SendRaw(int fd, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReceiveRaw(int fd, std::size_t count);

struct ProgramResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs a program with BRIMOR_ROOT set to `root`; with `asUid` >= 0 the child drops to that user and group
// before it executes the program.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& root, int asUid = -1);

}  // namespace noment_test

#endif
