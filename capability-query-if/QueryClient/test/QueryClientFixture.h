// A temporary BRIMOR_ROOT with the fake daemon listening at the default query socket, and a query client
// connected to it through the real UNIX-domain connector.
#ifndef QUERY_CLIENT_TEST_QUERY_CLIENT_FIXTURE_H
#define QUERY_CLIENT_TEST_QUERY_CLIENT_FIXTURE_H

#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>

#include "CapabilityQueryProtocol.h"
#include "FakeQueryDaemon.h"
#include "HandleRequest.h"
#include "TempDir.h"
#include "UnixStreamClientConnector.h"

namespace query_client_test {

class QueryClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    daemon_ = std::make_unique<FakeQueryDaemon>();
    client_ = MakeClient(kDefaultQuerySocket);
  }
  void TearDown() override {
    client_.reset();
    daemon_.reset();
    unsetenv("BRIMOR_ROOT");
  }

  static std::unique_ptr<capability_query_if::HandleRequest> MakeClient(const std::string& socketPath) {
    return std::make_unique<capability_query_if::HandleRequest>(
        std::make_shared<const capability_query_if::CapabilityQueryProtocol>(),
        std::make_shared<brimor_socket::UnixStreamClientConnector>(socketPath, 20000, "QueryClientTest"));
  }

  test_support::TempDir root_;
  std::unique_ptr<FakeQueryDaemon> daemon_;
  std::unique_ptr<capability_query_if::HandleRequest> client_;
};

}  // namespace query_client_test

#endif
