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

#include <memory>
#include <string>
#include <thread>

#include "ConnectionServer.h"
#include "DOZSubLogger.h"
#include "Mutex.h"
#include "StreamCommunicatorIf.h"
#include "UpdateNotifierIf.h"

namespace plenar {

class UpdateNotifierImpl : public UpdateNotifierIf {
 public:
  // Each subscriber costs three descriptors and no thread; the daemon's own user and root keep 32 places.
  static constexpr brimor_socket::ConnectionLimiter::Limits kConnectionLimits{512, 64, 32};
  using Server = brimor_socket::ConnectionServer<brimor_socket::StreamCommunicatorIf>;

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
  // Subscribers admitted so far; tests wait on it instead of on log lines.
  unsigned long AcceptedConnections() const { return server_.Accepted(); }

 private:
  // Readies a new subscriber for writes that never wait; it is never read from, so it gets no worker.
  std::shared_ptr<brimor_socket::StreamCommunicatorIf> Welcome(
      const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& subscriber);
  // The current text, to a subscriber that has just entered the table.
  void SendCurrentText(const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& subscriber)
      EXCLUDES(mutex_);
  // Drops subscribers that are closed, have hung up or sent anything (they never should). Under the mutex,
  // so that only one thread polls a subscriber at a time.
  void DropDepartedSubscribers() REQUIRES(mutex_);
  // One write of the whole text; a subscriber that does not take it completely is disconnected.
  void SendText(brimor_socket::StreamCommunicatorIf& subscriber, const std::string& text);

  doz_logging::DOZSubLogger logger_;
  thread_safety::Mutex mutex_;
  UpdateNotifierCallbackIf* callback_ GUARDED_BY(mutex_);
  std::string pendingText_ GUARDED_BY(mutex_);
  std::string sentText_ GUARDED_BY(mutex_);
  // Accepts and admits the subscribers and closes them all on Stop; publications walk its table.
  Server server_;
  bool started_ = false;  // touched only by Start
};

}  // namespace plenar

#endif
