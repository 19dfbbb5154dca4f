// Loss, delay and reordering of the gateway's datagrams, both directions:
// each datagram is dropped with lossPercent, or handed on after delayMs
// (plus reorderMs for the reorderPercent held back, which later ones then
// overtake). Datagrams of equal delay keep their order (libevent's common
// time-outs queue them first in, first out).
// Invariants: every held datagram belongs to this object; those still
// held when it goes are dropped and freed.
#ifndef TESTBED_GATEWAY_IMPAIRMENT_H_
#define TESTBED_GATEWAY_IMPAIRMENT_H_

#include <event2/event.h>
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <list>
#include <random>
#include <string>

namespace gateway {

class Impairment {
 public:
  using Deliver = std::function<void(const std::string& datagram)>;

  explicit Impairment(event_base* base) : base_(base) {}
  ~Impairment();
  Impairment(const Impairment&) = delete;
  Impairment& operator=(const Impairment&) = delete;

  // {"lossPercent", "delayMs", "reorderPercent", "reorderMs"}; false and
  // *error for a value out of range.
  bool set(const Json::Value& settings, std::string* error);
  void pass(std::string datagram, const Deliver& deliver);
  // Something is set, or still held: pass() may not deliver at once.
  bool active() const { return lossPercent_ > 0 || delayMs_ > 0 || reorderPercent_ > 0 || !held_.empty(); }
  uint64_t lost() const { return lost_; }
  void resetCount() { lost_ = 0; }

 private:
  struct Held {
    Impairment* owner;
    event* timer;
    std::string datagram;
    Deliver deliver;
    std::list<Held>::iterator self;
  };
  static void onDue(evutil_socket_t, short, void* held);
  bool chance(double percent);
  const timeval* delayOf(int ms);

  event_base* base_;
  double lossPercent_ = 0;
  int delayMs_ = 0;
  double reorderPercent_ = 0;
  int reorderMs_ = 20;
  std::mt19937 random_{12345};
  std::list<Held> held_;
  std::list<std::pair<int, const timeval*>> common_;  // delay -> common time-out
  uint64_t lost_ = 0;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_IMPAIRMENT_H_
