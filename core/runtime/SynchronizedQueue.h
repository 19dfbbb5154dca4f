// A double-ended queue guarded by one mutex, for handing items from any
// thread to the event-loop thread. Every operation holds the mutex for its
// own duration only; next never waits. Callers test empty (or size) before
// next: next on an empty queue is a programming error and throws
// std::out_of_range rather than reading past the end.
#ifndef CORE_RUNTIME_SYNCHRONIZEDQUEUE_H_
#define CORE_RUNTIME_SYNCHRONIZEDQUEUE_H_

#include <cstddef>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

template <class T>
class SynchronizedQueue {
 public:
  void append(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }

  // The front item; removed from the queue when remove is true.
  T next(bool remove) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) throw std::out_of_range("SynchronizedQueue::next on an empty queue");
    if (!remove) return items_.front();
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
};

#endif  // CORE_RUNTIME_SYNCHRONIZEDQUEUE_H_
