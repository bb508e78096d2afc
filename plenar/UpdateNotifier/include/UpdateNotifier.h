// Public front of the update notifier: forwards every call to an UpdateNotifierImpl it owns.
#ifndef PLENAR_UPDATE_NOTIFIER_H
#define PLENAR_UPDATE_NOTIFIER_H

#include <memory>
#include <string>

#include "UpdateNotifierIf.h"

namespace plenar {

class UpdateNotifierImpl;

class UpdateNotifier : public UpdateNotifierIf {
 public:
  // `callback` may be null (the daemon registers the query server later with AddCallback); not owned.
  explicit UpdateNotifier(UpdateNotifierCallbackIf* callback);
  ~UpdateNotifier() override;
  UpdateNotifier(const UpdateNotifier&) = delete;
  UpdateNotifier& operator=(const UpdateNotifier&) = delete;

  void Start() override;
  void Stop() override;
  void UpdateNotification(const std::string& text) override;
  void Notify() override;
  bool AddCallback(UpdateNotifierCallbackIf* callback) override;
  // The implementation, for tests that wait on its counters (UpdateNotifierImpl.h has its members).
  const UpdateNotifierImpl& Impl() const { return *impl_; }

 private:
  std::shared_ptr<UpdateNotifierImpl> impl_;
};

}  // namespace plenar

#endif
