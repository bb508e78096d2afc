// A fleet of computers on one link, each with a few manifests of its own: after they have converged, one
// change on one computer reaches every other. The propagation times are printed for the record; the bound
// asserted is loose on purpose (timing belongs in the benchmarks).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

#include "NetworkTest.h"
#include "PlenarProcess.h"
#include "VehicleNetwork.h"

namespace {

using provisioning_it::Computer;
using provisioning_it::Manifest;

constexpr int kComputers = 24;
constexpr int kManifests = 20;
constexpr std::chrono::seconds kBound{10};

std::string Id(int index) {
  char id[8];
  std::snprintf(id, sizeof(id), "f%02x", index);
  return id;
}

class ProvisioningFleetTest : public provisioning_it::NetworkTest {
 protected:
  // Two dozen whole debug logs would drown the failure.
  ProvisioningFleetTest() { logTailLines_ = 300; }
};

TEST_F(ProvisioningFleetTest, ChangeOnOneComputerReachesEveryOtherComputer) {
  std::vector<Computer*> fleet;
  for (int i = 0; i < kComputers; ++i) {
    Computer& computer = Add(Id(i));
    for (int m = 0; m < kManifests; ++m) {
      const std::string name = "app" + std::to_string(m);
      computer.Root().PutManifest(name + ".mose", Manifest(name, computer.Domain(), "r" + std::to_string(m)));
    }
    fleet.push_back(&computer);
  }
  StartAll();

  // Converged: every computer holds every other's whole collection.
  for (Computer* computer : fleet) {
    std::string status;
    EXPECT_TRUE(plenar_it::WaitUntil([&] {
      status = computer->AdminStatus();
      const auto collections = provisioning_it::Collections(status);
      return std::count_if(collections.begin(), collections.end(),
                           [](const provisioning_it::CollectionStatus& c) {
                             return c.name != "local" && c.manifests == kManifests;
                           }) == kComputers - 1;
    })) << "computer "
        << computer->Id() << ": " << status;
  }
  ASSERT_FALSE(HasFailure());

  Computer& source = *fleet.front();
  const std::string fqn = "app0." + source.Domain();
  source.Root().PutManifest("app0.mose", Manifest("app0", source.Domain(), "changed", "2024-06-01T10:00:00"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(source.Reload(), 1);
  std::vector<Computer*> pending(fleet.begin() + 1, fleet.end());
  std::vector<double> milliseconds;
  plenar_it::WaitUntil(
      [&] {
        for (auto computer = pending.begin(); computer != pending.end();) {
          if ((*computer)->MaySubscribe(fqn, "changed")) {
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            computer = pending.erase(computer);
          } else {
            ++computer;
          }
        }
        return pending.empty();
      },
      std::chrono::seconds(60));
  for (Computer* computer : pending)
    ADD_FAILURE() << "computer " << computer->Id() << " never took the change";
  ASSERT_FALSE(milliseconds.empty());
  std::sort(milliseconds.begin(), milliseconds.end());
  const double p50 = milliseconds[(milliseconds.size() - 1) / 2];
  const double max = milliseconds.back();
  std::cout << "fleet of " << kComputers << " computers with " << kManifests
            << " manifests each: one change reached " << milliseconds.size() << " others, p50 " << p50
            << " ms, max " << max << " ms" << std::endl;
  EXPECT_LE(max, (std::chrono::duration<double, std::milli>(kBound).count()));

  // Every computer keeps a record of each of the others.
  for (Computer* computer : fleet) {
    SCOPED_TRACE("computer " + computer->Id());
    EXPECT_EQ(provisioning_it::Peers(computer->AdminStatus()).size(),
              static_cast<std::size_t>(kComputers - 1));
    const auto peers = Metric(*computer, "plenar_provisioning_peers");
    if (peers) {
      EXPECT_EQ(*peers, kComputers - 1);
    }
  }
  for (Computer* computer : fleet) EXPECT_EQ(computer->Stop(), 0) << "computer " << computer->Id();
}

}  // namespace
