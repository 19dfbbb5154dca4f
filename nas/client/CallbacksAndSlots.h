// CallbacksAndSlots: the plain-function interface's eight callback entries
// for one client, each a callback pointer (null when none) and the signal
// connection that delivers to it.
//
// Entries are registered on the interface's threads while the loop thread
// reads them, so every entry is read and changed under one mutex; take()
// hands out a copy of the pointer and no callback runs under the mutex.
// An entry is connected once and a new registration only replaces the
// pointer: replacing the connection instead would lose an event raised
// while the new one is being made. Releasing the record disconnects
// nothing: the connections end with the client's signals (their slots hold
// the record weakly).
#ifndef NAS_CLIENT_CALLBACKSANDSLOTS_H_
#define NAS_CLIENT_CALLBACKSANDSLOTS_H_

#include <boost/signals2/connection.hpp>

#include <functional>
#include <mutex>

class CallbacksAndSlots {
 public:
  // Every callback type is kept as this one and cast back by its entry.
  using AnyCallback = void (*)();

  enum Entry {
    kLogin,
    kRegister,
    kAdd,
    kDelete,
    kDeviceState,
    kConfigurationReady,
    kUnshare,
    kLocalDevice,
    kEntries,
  };

  // The entry's callback at this moment (null when none).
  AnyCallback take(Entry entry) const;
  // Stores null: the entry's events are dropped from now on.
  void clear(Entry entry);
  // Connects the entry with connect when it has no connection yet (under
  // the mutex, so two registrations never leave two connections) and
  // stores callback.
  void set(Entry entry, AnyCallback callback, const std::function<boost::signals2::connection()>& connect);

 private:
  struct Slot {
    AnyCallback callback = nullptr;
    boost::signals2::connection connection;
  };

  mutable std::mutex mutex_;
  Slot slots_[kEntries];
};

#endif  // NAS_CLIENT_CALLBACKSANDSLOTS_H_
