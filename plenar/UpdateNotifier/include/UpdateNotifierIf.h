// Tells the outside world that the daemon's manifest data changed: subscribers of a UNIX-domain socket
// receive the new combined collection digest, and one registered callback is called.
#ifndef PLENAR_UPDATE_NOTIFIER_IF_H
#define PLENAR_UPDATE_NOTIFIER_IF_H

#include <string>

#include "UpdateNotifierCallbackIf.h"

namespace plenar {

class UpdateNotifierIf {
 public:
  // System path of the subscription socket; the socket layer applies BRIMOR_ROOT to it.
  static inline const std::string MANIFEST_NOTIFICATION_SOCKET =
      "/var/run/adaptive/doz/vorsk-qelt/plenar/manifestnotificationsocket";

  virtual ~UpdateNotifierIf() = default;

  // Starts the subscription thread, which creates the socket. Called once.
  virtual void Start() = 0;
  // Disconnects every subscriber, closes the socket and joins the thread.
  virtual void Stop() = 0;
  // Makes `text` the text to publish with the next Notify; sends nothing.
  virtual void UpdateNotification(const std::string& text) = 0;
  // Publishes the pending text to every subscriber and calls the callback, unless the text equals the one
  // published last.
  virtual void Notify() = 0;
  // Registers `callback` (not owned) if none is registered yet; false if one already is.
  virtual bool AddCallback(UpdateNotifierCallbackIf* callback) = 0;
};

}  // namespace plenar

#endif
