/*
 * Hands Picture values between threads through a deque bounded by kSlots. The writer calls
 * waitForRoom and then push; pop and clear make room and wake it. close ends both writer calls for
 * good, while pop can still drain what waits.
 */
#include "camera/PictureRing.h"

#include <utility>

bool PictureRing::waitForRoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return closed_ || pictures_.size() < static_cast<size_t>(kSlots); });
  return !closed_;
}

bool PictureRing::push(Picture picture) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || pictures_.size() >= static_cast<size_t>(kSlots)) return false;
  pictures_.push_back(std::move(picture));
  return true;
}

bool PictureRing::pop(Picture* picture) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pictures_.empty()) return false;
    *picture = std::move(pictures_.front());
    pictures_.pop_front();
  }
  room_.notify_all();
  return true;
}

void PictureRing::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

void PictureRing::clear() {
  // Declared outside the locked block, so the pictures' buffers are freed after the mutex is
  // released.
  std::deque<Picture> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(pictures_);
  }
  room_.notify_all();
}

int PictureRing::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(pictures_.size());
}
