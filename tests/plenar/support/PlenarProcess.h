// The real manifest daemon as a child process of a test, under a private BRIMOR_ROOT, and the root it runs
// under. A daemon left running when its test ends or fails is killed and reaped by the destructor, and
// also when the test process itself dies (parent-death signal).
#ifndef TESTS_PLENAR_SUPPORT_PLENAR_PROCESS_H
#define TESTS_PLENAR_SUPPORT_PLENAR_PROCESS_H

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TempDir.h"

namespace plenar_it {

constexpr std::chrono::seconds kLongWait{60};

// Polls `condition` until it holds or `timeout` has passed; its last value.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout = kLongWait);

// System paths of the daemon, before BRIMOR_ROOT is applied.
extern const std::string kConfigFile;
extern const std::string kManifestDir;  // the "local-collection-path" of ConfigJson()
extern const std::string kRunDir;
extern const std::string kQuerySocket;  // with the default socket name
extern const std::string kNotificationSocket;
extern const std::string kStorageDir;        // the key-value storage instance of the database images
extern const std::string kSecureStorageDir;  // the secure storage area of their digests

// A temporary root. While it exists, BRIMOR_ROOT names it in the test process too, so that the test's
// clients meet the daemon's sockets; the previous value comes back when it goes.
class DaemonRoot {
 public:
  DaemonRoot();
  ~DaemonRoot();
  DaemonRoot(const DaemonRoot&) = delete;
  DaemonRoot& operator=(const DaemonRoot&) = delete;

  const std::string& Path() const { return dir_.Path(); }
  // `systemPath` below the root.
  std::string Resolve(const std::string& systemPath) const { return Path() + systemPath; }

  // Signs `payload` with the manifest key and installs it as the configuration file.
  void WriteConfig(const std::string& payload) const;
  // Installs `text` as the configuration file as it is.
  void WriteRawConfig(const std::string& text) const;
  // Writes `content` as the file `name` of the local collection directory; returns its full path.
  std::string PutManifest(const std::string& name, const std::string& content) const;
  void RemoveManifest(const std::string& name) const;

  // Whole content of the file at `systemPath` below the root ("" when missing); and the reverse.
  std::string ReadFile(const std::string& systemPath) const;
  void WriteFile(const std::string& systemPath, const std::string& content) const;
  bool Exists(const std::string& systemPath) const;

 private:
  test_support::TempDir dir_;
  std::string previousRoot_;
};

class PlenarProcess {
 public:
  // Starts build/bin/plenar with BRIMOR_ROOT set to `root`, BRIMOR_LOG_LEVEL to debug unless it is set
  // already, and the variables of `environment` (which may replace both); its standard error goes to a log
  // file in the root, one per process. JOURNAL_STREAM set to kLogStream becomes the device and inode of that
  // log file, as the service manager sets it for the journal's stream.
  static constexpr const char* kLogStream = "<the log file>";
  explicit PlenarProcess(const DaemonRoot& root, const std::map<std::string, std::string>& environment = {});
  // Kills the daemon if it still runs, and reaps it.
  ~PlenarProcess();
  PlenarProcess(const PlenarProcess&) = delete;
  PlenarProcess& operator=(const PlenarProcess&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Log() const;
  const std::string& LogPath() const { return logPath_; }
  // Lines of the log that contain `text`, in order.
  std::vector<std::string> LogLines(const std::string& text) const;
  // Waits until `text` occurs at least `count` times in the log; false after `timeout` or when the daemon
  // has ended without writing it.
  bool WaitForLog(const std::string& text, std::size_t count = 1,
                  std::chrono::seconds timeout = kLongWait) const;
  // Waits until the first processing of the local collection has finished (the query socket is up by then).
  bool WaitUntilReady() const;

  void Signal(int signal) const;
  // Sends SIGSTOP and waits until every thread of the daemon has stopped (the signal reaches them one by
  // one); false when they have not after a generous time. SIGCONT lets it go on.
  bool Freeze() const;
  // The exit status once the daemon has exited; -1 when it was ended by a signal or did not end in time.
  int WaitForExit(std::chrono::seconds timeout = kLongWait);
  bool HasExited();
  // SIGTERM, then WaitForExit.
  int Terminate();

 private:
  // Whether the daemon has ended (without reaping it).
  bool Ended() const;

  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string logPath_;
};

}  // namespace plenar_it

#endif
