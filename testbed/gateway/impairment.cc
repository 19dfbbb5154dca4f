/*
 * Decides in pass() what becomes of a datagram: the loss draw comes first, then the delay, and a
 * delay of zero delivers inside the call. Otherwise the datagram waits in a list entry with its
 * own timer until onDue() removes the entry and hands it on.
 */
#include "impairment.h"

namespace gateway {

namespace {

// A null or missing member leaves *out alone, so set() keeps the current value for it.
bool readNumber(const Json::Value& v, double max, double* out) {
  if (v.isNull()) return true;
  if (!v.isNumeric() || v.asDouble() < 0 || v.asDouble() > max) return false;
  *out = v.asDouble();
  return true;
}

}  // namespace

Impairment::~Impairment() {
  for (Held& h : held_) event_free(h.timer);
}

bool Impairment::set(const Json::Value& s, std::string* error) {
  double loss = lossPercent_, delay = delayMs_, reorder = reorderPercent_, reorderMs = reorderMs_;
  if (!s.isObject() || !readNumber(s["lossPercent"], 100, &loss) || !readNumber(s["delayMs"], 60000, &delay) ||
      !readNumber(s["reorderPercent"], 100, &reorder) || !readNumber(s["reorderMs"], 60000, &reorderMs)) {
    *error = "impairment: percentages 0..100, times 0..60000 ms";
    return false;
  }
  // Stored only after all four have passed, so a rejected object changes nothing.
  lossPercent_ = loss;
  delayMs_ = static_cast<int>(delay);
  reorderPercent_ = reorder;
  reorderMs_ = static_cast<int>(reorderMs);
  return true;
}

// The draw lies in [0, 100), so 100 always hits; 0 never does and uses up no random number.
bool Impairment::chance(double percent) {
  return percent > 0 && std::uniform_real_distribution<double>(0, 100)(random_) < percent;
}

const timeval* Impairment::delayOf(int ms) {
  for (const auto& c : common_)
    if (c.first == ms) return c.second;
  timeval tv = {ms / 1000, (ms % 1000) * 1000};
  const timeval* common = event_base_init_common_timeout(base_, &tv);
  common_.emplace_back(ms, common);
  return common;
}

void Impairment::pass(std::string datagram, const Deliver& deliver) {
  if (chance(lossPercent_)) {
    lost_++;
    return;
  }
  int ms = delayMs_ + (chance(reorderPercent_) ? reorderMs_ : 0);
  if (ms == 0) {
    deliver(datagram);
    return;
  }
  held_.push_back(Held{this, nullptr, std::move(datagram), deliver, {}});
  Held& h = held_.back();
  // List entries never move, so the timer's pointer and this iterator stay valid while others come
  // and go.
  h.self = std::prev(held_.end());
  h.timer = evtimer_new(base_, &Impairment::onDue, &h);
  evtimer_add(h.timer, delayOf(ms));
}

void Impairment::onDue(evutil_socket_t, short, void* arg) {
  Held* h = static_cast<Held*>(arg);
  Impairment* self = h->owner;
  // Moved out first because erase() destroys the entry; deliver runs last, when nothing here is
  // needed any more.
  std::string datagram = std::move(h->datagram);
  Deliver deliver = std::move(h->deliver);
  event_free(h->timer);
  self->held_.erase(h->self);
  deliver(datagram);
}

}  // namespace gateway
