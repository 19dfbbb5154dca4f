// The holder that a libevent (or TCP/IP stack) callback receives in place of
// the object it reaches. It keeps a weak reference, so a callback that fires
// after the object is gone finds nothing and does nothing. The holder itself
// is deleted by a task on the loop thread of the runtime object it was made
// under, so a dispatch that libevent has already begun there still finds it
// valid, even while that runtime object is being destroyed (it is then no
// longer the registered instance, but its loop may still be dispatching).
//
// Always owned by the shared pointer that create returns; its deleter is
// scheduleRemovalOnMainThread.
#ifndef CORE_RUNTIME_LIBEVENTCALLBACK_H_
#define CORE_RUNTIME_LIBEVENTCALLBACK_H_

#include <memory>

#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"

template <class T>
class LibeventCallback {
 public:
  static std::shared_ptr<LibeventCallback> create(const std::shared_ptr<T>& object) {
    std::shared_ptr<GlobalEnv> env;
    try {
      env = GlobalEnv::getInstance();
    } catch (const GlobalEnvNotPresentException&) {
    }
    return std::shared_ptr<LibeventCallback>(new LibeventCallback(object, env),
                                             &LibeventCallback::scheduleRemovalOnMainThread);
  }

  // The object, or empty once it is gone.
  std::shared_ptr<T> lock() const { return object_.lock(); }

  // Posts remove to the loop thread (run at once when that loop has ended);
  // with no runtime object left there is no loop that could be dispatching,
  // so the holder goes at once.
  static void scheduleRemovalOnMainThread(LibeventCallback* holder) {
    std::shared_ptr<GlobalEnv> env = holder->env_.lock();
    if (!env) {
      try {
        env = GlobalEnv::getInstance();
      } catch (const GlobalEnvNotPresentException&) {
        holder->remove();
        return;
      }
    }
    env->execute([holder] { holder->remove(); });
  }

  void remove() {
    object_.reset();
    delete this;
  }

 private:
  LibeventCallback(const std::shared_ptr<T>& object, const std::shared_ptr<GlobalEnv>& env)
      : object_(object), env_(env) {}
  ~LibeventCallback() = default;

  std::weak_ptr<T> object_;
  std::weak_ptr<GlobalEnv> env_;  // whose loop dispatches the callbacks
};

#endif  // CORE_RUNTIME_LIBEVENTCALLBACK_H_
