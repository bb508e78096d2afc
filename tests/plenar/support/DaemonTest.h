// Base of the daemon tests: a private root with a signed configuration, a small fleet of signed
// applications in two domains, and the daemon started on it. A failing test prints the daemon's log.
#ifndef TESTS_PLENAR_SUPPORT_DAEMON_TEST_H
#define TESTS_PLENAR_SUPPORT_DAEMON_TEST_H

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Manifests.h"
#include "PlenarProcess.h"
#include "QueryClient.h"

namespace plenar_it {

// navi and media in app.vehicle.example, logger in diag.vehicle.example.
App Navi();
App Media();
App Logger();
std::vector<App> Fleet();

class DaemonTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Installs the configuration (ConfigJson with `overrides`) unless one was written, puts the fleet into
  // the collection directory unless `withFleet` is false, starts the daemon and waits until it is ready.
  void StartDaemon(bool withFleet = true, const std::map<std::string, std::string>& environment = {});
  // Starts another daemon process on the same root (after the previous one ended) and waits until ready.
  void RestartDaemon(const std::map<std::string, std::string>& environment = {});
  void PutApp(const App& app, const std::string& ts = "2024-05-01T10:00:00");

  // The exit status after SIGTERM.
  int StopDaemon() { return daemon_->Terminate(); }

  std::unique_ptr<QueryClient> Connect() { return std::make_unique<QueryClient>(kQuerySocket); }

  DaemonRoot root_;
  std::map<std::string, std::string> config_;  // overrides of ConfigJson for StartDaemon
  bool configWritten_ = false;
  // Every daemon process of the test, oldest first; their logs are printed when the test fails.
  std::vector<std::unique_ptr<PlenarProcess>> daemons_;
  PlenarProcess* daemon_ = nullptr;  // the newest, owned by daemons_
};

}  // namespace plenar_it

#endif
