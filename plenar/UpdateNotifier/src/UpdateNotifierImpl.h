// The update notifier: a subscription socket whose subscribers receive each newly published text (the
// 32-character combined collection digest) unframed, the current one right after connecting, plus one
// callback called on every publication.
//
// Threads: Start, Stop and the destructor from the owner's thread; UpdateNotification, Notify and
// AddCallback from any thread. A subscriber that stops reading or goes away never blocks a publication:
// writes to subscribers do not wait, and a subscriber that cannot take a whole text is disconnected.
#ifndef PLENAR_UPDATE_NOTIFIER_IMPL_H
#define PLENAR_UPDATE_NOTIFIER_IMPL_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DOZSubLogger.h"
#include "StreamCommunicatorIf.h"
#include "UnixStreamServerConnector.h"
#include "UpdateNotifierIf.h"

namespace plenar {

class UpdateNotifierImpl : public UpdateNotifierIf {
 public:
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
  void SubscriptionManager();
  // One write of the whole text; a subscriber that does not take it completely is disconnected.
  void SendText(brimor_socket::StreamCommunicatorIf& subscriber, const std::string& text);

  std::shared_ptr<brimor_socket::UnixStreamServerConnector> listener_;             // GUARDED_BY(mutex_)
  std::vector<std::shared_ptr<brimor_socket::StreamCommunicatorIf>> subscribers_;  // GUARDED_BY(mutex_)
  UpdateNotifierCallbackIf* callback_;                                             // GUARDED_BY(mutex_)
  doz_logging::DOZSubLogger logger_;
  std::atomic<bool> stop_;
  std::mutex mutex_;
  std::string pendingText_;  // GUARDED_BY(mutex_)
  std::string sentText_;     // GUARDED_BY(mutex_)
  std::thread thread_;       // touched only by Start, Stop and the destructor
};

}  // namespace plenar

#endif
