// State management as seen by one component: it is asked to enter states and confirms them. On a plain
// Linux machine the requests come from signals sent to the process: SIGUSR1 asks for "kPrepSD" (prepare
// shutdown), SIGUSR2 for "kOn" (normal operation), with sequence numbers counting up from 1 for each
// client. A confirmation is logged at info level.
#ifndef PLATFORM_STATE_COMPONENT_CLIENT_H
#define PLATFORM_STATE_COMPONENT_CLIENT_H

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ara {
namespace stm {

class ComponentClient;

// Called on the client's own thread for every state request: the client, the request's sequence number
// and the name of the requested state.
using StateRequestHandler = std::function<void(const ComponentClient&, unsigned int, const std::string&)>;

// Creates the client of `component` and starts delivering state requests to `onStateRequest`. Throws
// std::runtime_error when the name or the handler is empty, when another component client of this process
// exists (the signals are process-wide), or when the signal set-up fails.
std::unique_ptr<ComponentClient> createComponentClient(const std::string& component,
                                                       StateRequestHandler onStateRequest);

class ComponentClient {
 public:
  // Stops delivering (a request being delivered is finished first), joins the delivery thread and
  // restores the signal actions found at creation. Must not be called from the handler.
  ~ComponentClient();
  ComponentClient(const ComponentClient&) = delete;
  ComponentClient& operator=(const ComponentClient&) = delete;

  const std::string& GetComponent() const { return component_; }

  // Confirms that the component entered `state` for the request `sequence`. `result` 0 means the state
  // was entered; any other value that entering it failed (logged as a warning). Safe to call from any
  // thread, also from the handler.
  void ConfirmComponentState(unsigned int sequence, const std::string& state, int result) const;

 private:
  friend std::unique_ptr<ComponentClient> createComponentClient(const std::string&, StateRequestHandler);

  ComponentClient(std::string component, StateRequestHandler handler);
  void Start();  // throws std::runtime_error
  void DeliverRequests();

  const std::string component_;
  const StateRequestHandler handler_;
  int read_fd_ = -1;                // read end of the process-wide signal pipe
  unsigned int next_sequence_ = 1;  // used by the delivery thread only
  std::thread thread_;
};

}  // namespace stm
}  // namespace ara

#endif
