/*
 * Numbers each request with a ticket and moves tickets from a waiting queue into a held set while
 * there is room. State changes under mutex_; the callbacks they settle are gathered in a local
 * list and reach post_ through run after the lock is released, so post_ may call back in.
 */
#include "core/tunnel/ice/StreamSlots.h"

#include <algorithm>

StreamSlots::StreamSlots(std::size_t limit, Post post)
    : post_(std::move(post)), limit_(std::max<std::size_t>(limit, 1)) {}

void StreamSlots::setLimit(std::size_t limit) {
  std::deque<std::pair<Granted, bool>> grants;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At least 1, since with 0 no request would ever be granted.
    limit_ = std::max<std::size_t>(limit, 1);
    grantLocked(&grants);
  }
  run(std::move(grants));
}

std::size_t StreamSlots::limit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

std::uint64_t StreamSlots::request(Granted granted) {
  std::deque<std::pair<Granted, bool>> grants;
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = nextTicket_++;
    if (closed_) {
      grants.emplace_back(std::move(granted), false);
    } else {
      waiting_.emplace_back(ticket, std::move(granted));
      grantLocked(&grants);
    }
  }
  // The answer may be posted before the caller has received its ticket.
  run(std::move(grants));
  return ticket;
}

void StreamSlots::release(std::uint64_t ticket) {
  if (ticket == 0) return;
  std::deque<std::pair<Granted, bool>> grants;
  Granted cancelled;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.erase(ticket) == 0) {
      auto it = std::find_if(waiting_.begin(), waiting_.end(),
                             [ticket](const std::pair<std::uint64_t, Granted>& w) { return w.first == ticket; });
      // A ticket neither held nor waiting changes nothing, so releasing twice frees one slot only.
      if (it == waiting_.end()) return;
      cancelled = std::move(it->second);
      waiting_.erase(it);
    }
    grantLocked(&grants);
  }
  run(std::move(grants));
}

void StreamSlots::close() {
  std::deque<std::pair<Granted, bool>> grants;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // Held tickets stay counted until their owners release them; only the waiting ones are
    // answered here.
    for (auto& w : waiting_) grants.emplace_back(std::move(w.second), false);
    waiting_.clear();
  }
  run(std::move(grants));
}

std::size_t StreamSlots::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

std::size_t StreamSlots::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

void StreamSlots::grantLocked(std::deque<std::pair<Granted, bool>>* out) {
  // With limit 2, one ticket held and three waiting, the front one is granted and two stay queued.
  while (!closed_ && !waiting_.empty() && held_.size() < limit_) {
    held_.insert(waiting_.front().first);
    out->emplace_back(std::move(waiting_.front().second), true);
    waiting_.pop_front();
  }
}

void StreamSlots::run(std::deque<std::pair<Granted, bool>>&& grants) {
  for (auto& grant : grants) {
    if (!grant.first) continue;
    // Copies of the posted task share this one callable instead of copying what it captured.
    auto callable = std::make_shared<Granted>(std::move(grant.first));
    const bool held = grant.second;
    post_([callable, held] { (*callable)(held); });
  }
}
