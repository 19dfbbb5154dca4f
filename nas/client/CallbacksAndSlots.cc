/*
 * Keeps each entry's callback pointer and signal connection, with one mutex around every access.
 */
#include "nas/client/CallbacksAndSlots.h"

CallbacksAndSlots::AnyCallback CallbacksAndSlots::take(Entry entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[entry].callback;
}

void CallbacksAndSlots::clear(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[entry].callback = nullptr;
}

void CallbacksAndSlots::set(Entry entry, AnyCallback callback,
                            const std::function<boost::signals2::connection()>& connect) {
  std::lock_guard<std::mutex> lock(mutex_);
  // connect runs with mutex_ held, so it must not call take, clear or set.
  if (!slots_[entry].connection.connected()) slots_[entry].connection = connect();
  slots_[entry].callback = callback;
}
