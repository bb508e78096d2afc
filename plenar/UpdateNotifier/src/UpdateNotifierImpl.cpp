#include "UpdateNotifierImpl.h"

#include <algorithm>
#include <fcntl.h>
#include <pthread.h>

#include "DOZLogging.h"

namespace plenar {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogging;

UpdateNotifierImpl::UpdateNotifierImpl(UpdateNotifierCallbackIf* callback)
    : callback_(callback),
      limiter_("UpdateNotifier", kConnectionLimits),
      logger_("UpdateNotifier"),
      stop_(false) {}

UpdateNotifierImpl::~UpdateNotifierImpl() {
  if (thread_.joinable()) {
    Stop();
  }
}

void UpdateNotifierImpl::Start() {
  if (thread_.joinable()) {
    DOZLogging::LogWarning(logger_.SubLog("Manifest update notifier already started."));
    return;
  }
  DOZLogging::LogInfo(logger_.SubLog("Starting manifest update notifier."));
  thread_ = std::thread(&UpdateNotifierImpl::SubscriptionManager, this);
  pthread_setname_np(thread_.native_handle(), "updateNotifier");
}

void UpdateNotifierImpl::SubscriptionManager() {
  auto listener = std::make_shared<brimor_socket::UnixStreamServerConnector>(MANIFEST_NOTIFICATION_SOCKET, -1,
                                                                             "ManifestUpdateNotifier", true);
  {
    // Published under the mutex: a Stop that runs before this point finds no socket, and this thread then
    // sees the stop flag before it waits for a connection.
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
  }
  while (!stop_) {
    std::shared_ptr<StreamCommunicatorIf> subscriber = listener->EstablishConnection();
    if (!subscriber) {
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      DropDepartedSubscribers();
    }
    brimor_socket::ConnectionLimiter::Slot slot = limiter_.Admit(*subscriber);
    if (!slot) {
      subscriber->Disconnect();
      continue;
    }
    DOZLogging::LogDebug(logger_.SubLog("New manifest update notification subscriber"));
    // A subscriber that stops reading must never block a publication, which runs under the mutex.
    const int handle = subscriber->GetSocketHandle();
    fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) | O_NONBLOCK);
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text = pendingText_;
    }
    SendText(*subscriber, text);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
      subscriber->Disconnect();  // arrived while Stop ran; Stop has already passed the list
    } else {
      subscribers_.push_back(Subscriber{subscriber, slot});
    }
  }
  DOZLogging::LogDebug(logger_.SubLog("Exiting subscription manager"));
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
  std::lock_guard<std::mutex> lock(mutex_);
  DOZLogging::LogDebug(logger_.SubLog("New manifest update notification: " + text));
  pendingText_ = text;
}

void UpdateNotifierImpl::Notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pendingText_ == sentText_) {
    return;
  }
  sentText_ = pendingText_;
  DOZLogging::LogDebug(logger_.SubLog("Sending manifest update notification: " + sentText_));
  for (const Subscriber& subscriber : subscribers_) {
    if (subscriber.connection->IsOpen()) {
      SendText(*subscriber.connection, sentText_);
    }
  }
  DropDepartedSubscribers();
  if (callback_ != nullptr) {
    callback_->Notify();
  }
}

void UpdateNotifierImpl::DropDepartedSubscribers() {
  const auto departed = [](const Subscriber& subscriber) {
    if (subscriber.connection->IsOpen() && subscriber.connection->Poll(0) == 0) {
      return false;
    }
    subscriber.connection->Disconnect();
    return true;
  };
  subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(), departed), subscribers_.end());
}

bool UpdateNotifierImpl::AddCallback(UpdateNotifierCallbackIf* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (callback_ != nullptr || callback == nullptr) {
    return false;
  }
  callback_ = callback;
  return true;
}

void UpdateNotifierImpl::Stop() {
  stop_ = true;
  std::shared_ptr<brimor_socket::UnixStreamServerConnector> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Subscriber& subscriber : subscribers_) {
      subscriber.connection->Disconnect();
    }
    subscribers_.clear();
    listener = listener_;
  }
  if (listener) {
    listener->CloseConnection();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace plenar
