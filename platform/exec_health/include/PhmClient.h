// Platform health management: an application opens a client for its health-management instance and, on
// that client, a supervision entity through which it reports alive checkpoints, and a health channel.
#ifndef PLATFORM_EXEC_HEALTH_PHM_CLIENT_H
#define PLATFORM_EXEC_HEALTH_PHM_CLIENT_H

#include <string>

namespace ara {
namespace phm {

// What supervision entities and health channels need of a client.
class Phm_client_interface {  // NOLINT: platform naming
 public:
  virtual ~Phm_client_interface() = default;
  virtual const std::string& GetInstance() const = 0;
};

class Phm_client : public Phm_client_interface {  // NOLINT: platform naming
 public:
  // Opens the client of health-management instance `instance`.
  explicit Phm_client(std::string instance);
  ~Phm_client() override;
  Phm_client(const Phm_client&) = delete;
  Phm_client& operator=(const Phm_client&) = delete;

  const std::string& GetInstance() const override { return instance_; }

 private:
  std::string instance_;
};

}  // namespace phm
}  // namespace ara

#endif
