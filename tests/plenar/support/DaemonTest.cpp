/*
 * Builds the three-app fleet the daemon tests share and runs the daemon's lifecycle for a fixture.
 * StartDaemon writes the signed configuration once and can install the fleet's signed manifests;
 * RestartDaemon then launches a new PlenarProcess on the shared root and waits until it is ready.
 * Each launched process stays in daemons_, so TearDown can print the log of every daemon a failed
 * test started.
 */
#include "DaemonTest.h"

#include <iostream>

namespace plenar_it {

App Navi() {
  return {
      "navi",
      "app.vehicle.example",
      {"fd00::10"},
      {{"route", "someip", 30501, "authentic"}},
      {{"mqtt#position#gps/fix", {"subscribe"}}, {"someip#radio", {"all"}}, {"mqtt#broker", {"connect"}}}};
}

App Media() {
  return {"media",
          "app.vehicle.example",
          {"fd00::11"},
          {{"radio", "someip", 30490, "confidential"}, {"status", "http", 8080, "none"}},
          {{"mqtt#position#gps/fix", {"subscribe", "publish"}}}};
}

App Logger() {
  return {"logger",
          "diag.vehicle.example",
          {"fd00::20", "fd00:0:0:0:0:0:0:21"},
          {{"dlt", "tcp", 3490, "none"}},
          {{"mqtt#position", {"subscribe"}}, {"tcp#dlt#trace/app_1", {"read_data", "write"}}}};
}

std::vector<App> Fleet() { return {Navi(), Media(), Logger()}; }

void DaemonTest::TearDown() {
  // Passing tests print nothing; only a failed test dumps the logs.
  if (!HasFailure()) return;
  for (const auto& daemon : daemons_) {
    std::cerr << "---- log of plenar (" << daemon->LogPath() << ") ----\n"
              << daemon->Log() << "---- end of log\n";
  }
}

void DaemonTest::PutApp(const App& app, const std::string& ts) {
  root_.PutManifest(app.name + ".mose", SignedManifest(app, ts));
}

void DaemonTest::StartDaemon(bool withFleet, const std::map<std::string, std::string>& environment) {
  // config_ only takes effect if it is set before the first StartDaemon call, because later calls
  // skip writing the configuration.
  if (!configWritten_) {
    root_.WriteConfig(ConfigJson(config_));
    configWritten_ = true;
  }
  if (withFleet) {
    for (const App& app : Fleet()) PutApp(app);
  }
  RestartDaemon(environment);
}

void DaemonTest::RestartDaemon(const std::map<std::string, std::string>& environment) {
  // Earlier processes stay in daemons_ so their logs can still be printed; daemon_ is moved to the
  // newest.
  daemons_.push_back(std::make_unique<PlenarProcess>(root_, environment));
  daemon_ = daemons_.back().get();
  // ASSERT_TRUE returns only from this helper, so the calling test goes on unless it checks
  // HasFatalFailure itself.
  ASSERT_TRUE(daemon_->WaitUntilReady()) << "the daemon did not finish its start";
}

}  // namespace plenar_it
