// Told by the update notifier that the manifest data changed; the capability query server implements it.
#ifndef PLENAR_UPDATE_NOTIFIER_CALLBACK_IF_H
#define PLENAR_UPDATE_NOTIFIER_CALLBACK_IF_H

namespace plenar {

class UpdateNotifierCallbackIf {
 public:
  virtual ~UpdateNotifierCallbackIf() = default;

  // Called from the thread that published the change, while the notifier holds its mutex: it must not call
  // back into the notifier and should only take locks of its own.
  virtual void Notify() = 0;
};

}  // namespace plenar

#endif
