// The update notifier: a subscription socket whose subscribers receive each newly published text (the
// 32-character combined collection digest) unframed, the current one right after connecting, plus one
// callback called on every publication.
//
// Threads: Start, Stop and the destructor from the owner's thread; UpdateNotification, Notify and
// AddCallback from any thread. A subscriber that stops reading or goes away never blocks a publication:
// writes to subscribers do not wait, and a subscriber that cannot take a whole text is disconnected.
//
// Subscribers are bounded by kConnectionLimits (see brimor_socket::ConnectionLimiter); those that have
// gone are dropped from the list at each publication and before each new subscriber is admitted.
#ifndef PLENAR_UPDATE_NOTIFIER_IMPL_H
#define PLENAR_UPDATE_NOTIFIER_IMPL_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionLimiter.h"
#include "DOZSubLogger.h"
#include "StreamCommunicatorIf.h"
#include "UnixStreamServerConnector.h"
#include "UpdateNotifierIf.h"

namespace plenar {

class UpdateNotifierImpl : public UpdateNotifierIf {
 public:
  // Each subscriber costs three descriptors and no thread; the daemon's own user and root keep 32 places.
  static constexpr brimor_socket::ConnectionLimiter::Limits kConnectionLimits{512, 64, 32};

  // `callback` may be null; it is not owned and must outlive the notifier.
  explicit UpdateNotifierImpl(UpdateNotifierCallbackIf* callback);
  // Stops the notifier if it still runs.
  ~UpdateNotifierImpl() override;
  UpdateNotifierImpl(const UpdateNotifierImpl&) = delete;
  UpdateNotifierImpl& operator=(const UpdateNotifierImpl&) = delete;

  void Start() override;
  void Stop() override;
  void UpdateNotification(const std::string& text) override;
  void Notify() override;
  // A null callback is not registered (false).
  bool AddCallback(UpdateNotifierCallbackIf* callback) override;

 private:
  struct Subscriber {
    std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection;
    brimor_socket::ConnectionLimiter::Slot slot;
  };

  void SubscriptionManager();
  // Drops subscribers that are closed, have hung up or sent anything (they never should). REQUIRES: mutex_.
  void DropDepartedSubscribers();
  // One write of the whole text; a subscriber that does not take it completely is disconnected.
  void SendText(brimor_socket::StreamCommunicatorIf& subscriber, const std::string& text);

  std::shared_ptr<brimor_socket::UnixStreamServerConnector> listener_;  // GUARDED_BY(mutex_)
  std::vector<Subscriber> subscribers_;                                 // GUARDED_BY(mutex_)
  UpdateNotifierCallbackIf* callback_;                                  // GUARDED_BY(mutex_)
  brimor_socket::ConnectionLimiter limiter_;
  doz_logging::DOZSubLogger logger_;
  std::atomic<bool> stop_;
  std::mutex mutex_;
  std::string pendingText_;  // GUARDED_BY(mutex_)
  std::string sentText_;     // GUARDED_BY(mutex_)
  std::thread thread_;       // touched only by Start, Stop and the destructor
};

}  // namespace plenar

#endif
