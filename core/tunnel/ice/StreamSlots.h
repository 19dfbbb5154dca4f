// StreamSlots: how many TCP streams of one ICE tunnel run at once. A stream
// takes a slot before it binds a port and gives it back when it closes;
// while none is free, requests wait and are granted in the order they came,
// so a burst of streams never takes every port of the tunnel's range (and
// fails the rest) but runs through it a batch at a time. The local client
// waiting for its answer is the back-pressure.
//
// Invariants:
// - At most limit() tickets hold a slot at once; each ticket is granted at
//   most once, and never after it was released or the slots closed.
// - Grants run outside the lock, through the post function given at
//   construction (the tunnel's action queue): never inside the caller.
// - After close() nothing is granted: waiting and later requests hear false.
#ifndef CORE_TUNNEL_ICE_STREAMSLOTS_H_
#define CORE_TUNNEL_ICE_STREAMSLOTS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

class StreamSlots {
 public:
  // true: the slot is held; false: the slots closed.
  using Granted = std::function<void(bool)>;
  using Post = std::function<void(std::function<void()>)>;

  StreamSlots(std::size_t limit, Post post);

  // A smaller limit takes effect as slots come back.
  void setLimit(std::size_t limit);
  std::size_t limit() const;
  // A ticket (never 0) whose grant follows through post.
  std::uint64_t request(Granted granted);
  // Frees the ticket's slot or cancels its wait; 0 and unknown tickets are
  // ignored.
  void release(std::uint64_t ticket);
  // Every waiting request hears false; later ones too.
  void close();

  std::size_t held() const;
  std::size_t waiting() const;

 private:
  // Under the lock: moves waiting requests into free slots.
  void grantLocked(std::deque<std::pair<Granted, bool>>* out);
  void run(std::deque<std::pair<Granted, bool>>&& grants);

  const Post post_;
  mutable std::mutex mutex_;
  std::size_t limit_;
  bool closed_ = false;
  std::uint64_t nextTicket_ = 1;
  std::set<std::uint64_t> held_;
  std::deque<std::pair<std::uint64_t, Granted>> waiting_;
};

#endif  // CORE_TUNNEL_ICE_STREAMSLOTS_H_
