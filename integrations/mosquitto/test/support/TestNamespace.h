// A network namespace of its own for one test: loopback up, with the IPv6 addresses the broker and its
// clients use. Its name carries the test process's ID; namespaces left by a test process that died are
// removed by the next. Needs root and iproute2.
#ifndef MOSQUITTO_TEST_TEST_NAMESPACE_H
#define MOSQUITTO_TEST_TEST_NAMESPACE_H

#include <string>
#include <vector>

namespace mosquitto_it {

class TestNamespace {
 public:
  // Check Error() afterwards.
  explicit TestNamespace(const std::vector<std::string>& addresses);
  ~TestNamespace();
  TestNamespace(const TestNamespace&) = delete;
  TestNamespace& operator=(const TestNamespace&) = delete;

  const std::string& Name() const { return name_; }
  // "" while every step succeeded, else what failed.
  const std::string& Error() const { return error_; }

 private:
  bool Ip(const std::string& arguments);

  std::string name_;
  bool created_ = false;
  std::string error_;
};

}  // namespace mosquitto_it

#endif
