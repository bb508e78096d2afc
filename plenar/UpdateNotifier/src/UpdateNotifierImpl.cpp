#include "UpdateNotifierImpl.h"

#include <fcntl.h>
#include <pthread.h>

#include "DOZLogging.h"
#include "UnixStreamServerConnector.h"

namespace plenar {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogging;

UpdateNotifierImpl::UpdateNotifierImpl(UpdateNotifierCallbackIf* callback)
    : logger_("UpdateNotifier"), callback_(callback), server_("UpdateNotifier", kConnectionLimits, nullptr) {}

UpdateNotifierImpl::~UpdateNotifierImpl() { Stop(); }

void UpdateNotifierImpl::Start() {
  if (started_) {
    DOZLogging::LogWarning(logger_.SubLog("Manifest update notifier already started."));
    return;
  }
  DOZLogging::LogInfo(logger_.SubLog("Starting manifest update notifier."));
  server_.Open(std::make_shared<brimor_socket::UnixStreamServerConnector>(MANIFEST_NOTIFICATION_SOCKET, -1,
                                                                          "ManifestUpdateNotifier", false));
  Server::Handlers handlers;
  handlers.tidy = [this] {
    thread_safety::MutexLock lock(mutex_);
    DropDepartedSubscribers();
  };
  handlers.open = [this](const std::shared_ptr<StreamCommunicatorIf>& subscriber) {
    return Welcome(subscriber);
  };
  handlers.entered = [this](const std::shared_ptr<StreamCommunicatorIf>& subscriber) {
    SendCurrentText(subscriber);
  };
  started_ = server_.Start(handlers, "updateNotifier");
}

std::shared_ptr<StreamCommunicatorIf> UpdateNotifierImpl::Welcome(
    const std::shared_ptr<StreamCommunicatorIf>& subscriber) {
  DOZLogging::LogDebug(logger_.SubLog("New manifest update notification subscriber"));
  // A subscriber that stops reading must never block a publication, which runs under the mutex.
  const int handle = subscriber->GetSocketHandle();
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) | O_NONBLOCK);
  return subscriber;
}

void UpdateNotifierImpl::SendCurrentText(const std::shared_ptr<StreamCommunicatorIf>& subscriber) {
  // Sent once the subscriber is in the table, under the mutex: a publication either ran before, and this
  // is its text, or runs after and reaches the subscriber too. One that ran in between is sent twice.
  thread_safety::MutexLock lock(mutex_);
  SendText(*subscriber, pendingText_);
}

void UpdateNotifierImpl::SendText(StreamCommunicatorIf& subscriber, const std::string& text) {
  // An empty text is refused by the socket layer with its own message; that is no fault of the subscriber.
  if (text.empty()) {
    subscriber.Write(std::vector<unsigned char>());
    return;
  }
  const long written = subscriber.Write(std::vector<unsigned char>(text.begin(), text.end()));
  if (written != static_cast<long>(text.size()) && subscriber.IsOpen()) {
    // Gone, or too far behind to take a whole text: the rest of its stream could not be read correctly.
    DOZLogging::LogWarning(logger_.SubEntry()
                           << "Disconnecting notification subscriber on socket "
                           << subscriber.GetSocketHandle() << " that did not take the text");
    subscriber.Disconnect();
  }
}

void UpdateNotifierImpl::UpdateNotification(const std::string& text) {
  thread_safety::MutexLock lock(mutex_);
  DOZLogging::LogDebug(logger_.SubLog("New manifest update notification: " + text));
  pendingText_ = text;
}

void UpdateNotifierImpl::Notify() {
  thread_safety::MutexLock lock(mutex_);
  if (pendingText_ == sentText_) {
    return;
  }
  sentText_ = pendingText_;
  DOZLogging::LogDebug(logger_.SubLog("Sending manifest update notification: " + sentText_));
  for (const std::shared_ptr<StreamCommunicatorIf>& subscriber : server_.Sessions()) {
    if (subscriber->IsOpen()) {
      SendText(*subscriber, sentText_);
    }
  }
  DropDepartedSubscribers();
  if (callback_ != nullptr) {
    callback_->Notify();
  }
}

void UpdateNotifierImpl::DropDepartedSubscribers() {
  for (const std::shared_ptr<StreamCommunicatorIf>& subscriber : server_.Sessions()) {
    if (!subscriber->IsOpen() || subscriber->Poll(0) != 0) {
      server_.Close(subscriber);
    }
  }
}

bool UpdateNotifierImpl::AddCallback(UpdateNotifierCallbackIf* callback) {
  thread_safety::MutexLock lock(mutex_);
  if (callback_ != nullptr || callback == nullptr) {
    return false;
  }
  callback_ = callback;
  return true;
}

void UpdateNotifierImpl::Stop() {
  server_.Stop();
  server_.Join();
}

}  // namespace plenar
