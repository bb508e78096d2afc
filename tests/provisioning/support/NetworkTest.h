// Base of the tests that run a small vehicle network: computers with daemons, and strangers (a namespace
// and a link, no daemon) for the attacker script. A failing test prints the log of every daemon.
#ifndef TESTS_PROVISIONING_SUPPORT_NETWORK_TEST_H
#define TESTS_PROVISIONING_SUPPORT_NETWORK_TEST_H

#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VehicleNetwork.h"

namespace provisioning_it {

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(network_.Error(), "") << "The provisioning network tests need network namespaces and veth "
                                       "interfaces (root and iproute2); creating them failed.";
  }
  void TearDown() override {
    if (HasFailure()) {
      for (auto& computer : computers_) {
        std::cerr << "----- log of computer " << computer->Id() << " -----\n"
                  << Tail(computer->Log(), logTailLines_) << "\n";
      }
    }
    // Daemons first, then the namespaces they live in.
    computers_.clear();
  }

  // Computer `id` in its own namespace, linked to the bridge unless `linked` is false.
  Computer& Add(const std::string& id, const std::map<std::string, std::string>& overrides = {},
                bool linked = true) {
    EXPECT_TRUE(network_.AddComputer(id) && (!linked || network_.Connect(id))) << network_.Error();
    computers_.push_back(std::make_unique<Computer>(network_, id, overrides));
    return *computers_.back();
  }
  // A computer without a daemon, for the attacker script.
  void AddStranger(const std::string& id) {
    ASSERT_TRUE(network_.AddComputer(id) && network_.Connect(id)) << network_.Error();
  }
  void StartAll() {
    for (auto& computer : computers_) ASSERT_TRUE(computer->Start()) << computer->Log();
  }

  // The value of metrics line `name` of `computer`; a missing line fails the test (and gives none) but lets
  // it go on, so that what else it checks is still reported.
  static std::optional<long long> Metric(const Computer& computer, const std::string& name) {
    const std::string metrics = computer.Metrics();
    const std::optional<long long> value = MetricValue(metrics, name);
    if (!value) {
      // Only the lines of the same family: the query histograms would bury them.
      const std::string family = name.substr(0, name.find('_', name.find('_') + 1));
      std::istringstream lines(metrics);
      std::string related;
      for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, family.size(), family) == 0) related += line + "\n";
      }
      ADD_FAILURE() << "computer " << computer.Id() << " reports no metrics line '" << name << " N'"
                    << (metrics.empty() ? " (no metrics answer)" : "") << "; its " << family << " lines:\n"
                    << related;
    }
    return value;
  }

  VehicleNetwork network_;
  std::vector<std::unique_ptr<Computer>> computers_;
  // Lines printed from the end of each daemon's log when a test fails; 0 prints the whole log.
  std::size_t logTailLines_ = 0;

 private:
  static std::string Tail(const std::string& log, std::size_t lines) {
    if (lines == 0) return log;
    std::size_t start = log.size();
    for (std::size_t n = 0; n <= lines && start != std::string::npos && start > 0; ++n) {
      start = log.rfind('\n', start - 1);
    }
    return start == std::string::npos || start == 0 ? log : "[...]" + log.substr(start);
  }
};

}  // namespace provisioning_it

#endif
