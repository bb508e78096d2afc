/*
 * Forwards each notifier operation unchanged to one UpdateNotifierImpl, created with the callback
 * at construction and held by impl_.
 */
#include "UpdateNotifier.h"

#include "UpdateNotifierImpl.h"

namespace plenar {

UpdateNotifier::UpdateNotifier(UpdateNotifierCallbackIf* callback)
    : impl_(std::make_shared<UpdateNotifierImpl>(callback)) {}

// Releasing impl_ destroys the implementation, whose destructor stops a notifier that still runs.
UpdateNotifier::~UpdateNotifier() = default;

void UpdateNotifier::Start() { impl_->Start(); }
void UpdateNotifier::Stop() { impl_->Stop(); }
void UpdateNotifier::UpdateNotification(const std::string& text) { impl_->UpdateNotification(text); }
void UpdateNotifier::Notify() { impl_->Notify(); }
bool UpdateNotifier::AddCallback(UpdateNotifierCallbackIf* callback) { return impl_->AddCallback(callback); }

}  // namespace plenar
