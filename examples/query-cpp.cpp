// Asks the manifest daemon one question, waits for the policy to change, and asks again.
//
//   query-cpp <domain> <protocol> <service> <resource> <action> [seconds to wait, default 60]
//
// Build: c++ -std=c++17 query-cpp.cpp $(pkg-config --cflags --libs brimor-query) -o query-cpp
// Prints "allowed" or "denied" for each answer; exit status 0 after the second answer, 1 when the daemon
// could not be asked, 2 when no change came in time.
#include <brimor/query.hpp>
#include <iostream>
#include <string>

namespace {

bool Ask(brimor::QueryClient& client, char** argv) {
  const int answer = client.IsAllowed(argv[1], argv[2], argv[3], argv[4], argv[5]);
  if (answer < 0) {
    std::cerr << "query-cpp: " << brimor::ErrorText(answer) << "\n";
    return false;
  }
  std::cout << (answer == 1 ? "allowed" : "denied") << std::endl;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: " << argv[0] << " <domain> <protocol> <service> <resource> <action> [seconds]\n";
    return 1;
  }
  const int seconds = argc > 6 ? std::stoi(argv[6]) : 60;
  brimor::QueryClient client;
  if (client.OpenError() != BRIMOR_OK) {
    std::cerr << "query-cpp: " << brimor::ErrorText(client.OpenError()) << "\n";
    return 1;
  }
  if (!Ask(client, argv)) {
    return 1;
  }
  const int changed = client.WaitChange(seconds * 1000);
  if (changed < 0) {
    std::cerr << "query-cpp: " << brimor::ErrorText(changed) << "\n";
    return 1;
  }
  if (changed == 0) {
    std::cerr << "query-cpp: no change within " << seconds << " seconds\n";
    return 2;
  }
  return Ask(client, argv) ? 0 : 1;
}
