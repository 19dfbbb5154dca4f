/*
 * Routes raw finger reports to views, letting a filter view act first. feed() sorts the reports,
 * and begin() or update() changes the finger's record, calls its filter and queues what the
 * content should get; the queue is sent after the whole batch. Calls a filter makes to releaseHeld
 * or cancelContent deliver at once, ahead of that queue. A finger's Content state decides what its
 * view sees: Live gets deliveries, Held waits, while Cut and Off get none.
 */
#include "platform/ui/TouchInput.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

// Touch-downs this close to the last lift count as one more tap.
constexpr double kMultiTapSeconds = 0.35;
constexpr double kMultiTapDistance = 30;

}  // namespace

TouchInput::TouchInput(std::weak_ptr<Window> window) : window_(std::move(window)) {}

void TouchInput::feed(const RawTouch& touch) { feed(std::vector<RawTouch>{touch}); }

void TouchInput::feed(const std::vector<RawTouch>& touches) {
  if (window_.expired()) return;
  std::vector<RawTouch> sorted = touches;
  // The stable sort keeps several reports of one finger in the order they came.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RawTouch& a, const RawTouch& b) { return a.finger < b.finger; });
  std::vector<Delivery> out;
  for (const RawTouch& raw : sorted) {
    if (raw.phase == TouchPhase::Began)
      begin(raw, out);
    else
      update(raw, out);
  }
  deliver(out);
}

// Copies the fingers into a list first, because handling a cancel erases from the map being
// walked.
void TouchInput::cancelAll(double time) {
  std::vector<RawTouch> all;
  for (const auto& kv : fingers_)
    all.push_back({kv.first, kv.second.touch->windowPoint(), TouchPhase::Cancelled, time});
  feed(all);
}

// Cut and Off fingers do not occupy the view, so a new finger can become its content touch while a
// cut one is still down.
bool TouchInput::contentTaken(const View* view, int except) const {
  for (const auto& kv : fingers_) {
    if (kv.first == except) continue;
    const Finger& f = kv.second;
    if ((f.content == Content::Live || f.content == Content::Held) && f.touch->view().get() == view) return true;
  }
  return false;
}

void TouchInput::begin(const RawTouch& raw, std::vector<Delivery>& out) {
  // The old finger's cancel is queued before anything for the new touch. Its record is gone
  // afterwards, so it does not count in the checks below.
  if (fingers_.count(raw.finger)) update({raw.finger, raw.point, TouchPhase::Cancelled, raw.time}, out);
  auto window = window_.lock();
  if (!window) return;
  window->layoutIfNeeded();
  auto hit = window->hitTest(raw.point);
  if (!hit) return;
  for (const auto& kv : fingers_) {
    auto v = kv.second.touch->view();
    if (v && v->isExclusiveTouch()) return;
  }
  if (hit->isExclusiveTouch() && !fingers_.empty()) return;

  auto touch = std::make_shared<Touch>(raw.finger, raw.point, raw.time, window, hit);
  const double dx = raw.point.x - lastTapPoint_.x, dy = raw.point.y - lastTapPoint_.y;
  // Measured from the last lift, not the last touch-down. After a single tap lifted at 10.0 s, a
  // touch-down at 10.3 s and 20 points away has count 2; at 10.4 s it has 1.
  if (raw.time - lastTapTime_ <= kMultiTapSeconds && std::hypot(dx, dy) <= kMultiTapDistance)
    touch->tapCount_ = lastTapCount_ + 1;

  Finger f;
  f.touch = touch;
  if (!hit->isMultipleTouchEnabled() && contentTaken(hit.get(), raw.finger)) f.content = Content::Off;
  // The search starts at the hit view itself, so a filter can also filter its own touches.
  for (auto v = hit; v; v = v->superview()) {
    if (auto* filter = dynamic_cast<TouchFilter*>(v.get())) {
      f.filterView = v;
      f.filter = filter;
      break;
    }
  }
  // Until the filter decides, the content has not got the finger: a cancel
  // from the filter must not reach it.
  const bool live = f.content == Content::Live;
  if (live && f.filter) f.content = Content::Held;
  // Recorded before the filter is called, because releaseHeld, cancelContent and handOver find the
  // finger through this map.
  fingers_[raw.finger] = f;
  auto decision = TouchFilter::Decision::Deliver;
  if (f.filter) decision = f.filter->filterTouchBegan(*this, touch);
  // Looked up afresh, since the filter call may have removed or replaced the record.
  Finger* mine = fingerOf(*touch);
  if (!mine) return;  // the filter ended it
  Content& content = mine->content;
  // If the filter already released or cancelled the finger during its call, that stands and its
  // returned decision is ignored; otherwise a release followed by Deliver would send touchesBegan
  // twice. An Off finger stays Off whatever the filter answers.
  if (!live || content != (f.filter ? Content::Held : Content::Live)) return;  // decided on the way
  switch (decision) {
    case TouchFilter::Decision::Deliver:
      content = Content::Live;
      add(out, hit, TouchPhase::Began, touch);
      break;
    // The state is already Held, so there is nothing to change.
    case TouchFilter::Decision::Delay: break;
    case TouchFilter::Decision::Consume: content = Content::Cut; break;
  }
}

// The order matters: the touch is updated first so the filter sees the new values, then the filter
// runs, and then the content state is read again. A filter that releases a held finger at lift
// thus makes the content get began at once and ended from the queue.
void TouchInput::update(const RawTouch& raw, std::vector<Delivery>& out) {
  auto it = fingers_.find(raw.finger);
  if (it == fingers_.end()) return;
  auto touch = it->second.touch;
  touch->previous_ = touch->point_;
  touch->point_ = raw.point;
  touch->time_ = raw.time;
  touch->phase_ = raw.phase;
  // Locking the view keeps the raw filter pointer valid for the call, even if the filter's view
  // leaves the tree meanwhile.
  if (auto keep = it->second.filterView.lock()) {
    TouchFilter* filter = it->second.filter;
    switch (raw.phase) {
      case TouchPhase::Moved:
      case TouchPhase::Stationary: filter->filterTouchMoved(*this, touch); break;
      case TouchPhase::Ended: filter->filterTouchEnded(*this, touch); break;
      case TouchPhase::Cancelled: filter->filterTouchCancelled(*this, touch); break;
      case TouchPhase::Began: break;
    }
  }
  Finger* mine = fingerOf(*touch);
  if (!mine) return;
  if (mine->content == Content::Live && raw.phase != TouchPhase::Stationary)
    add(out, touch->view(), raw.phase, touch);
  if (raw.phase == TouchPhase::Ended || raw.phase == TouchPhase::Cancelled) {
    // A cancel leaves the tap record alone, so it neither starts nor extends a multiple tap.
    if (raw.phase == TouchPhase::Ended) {
      lastTapPoint_ = raw.point;
      lastTapTime_ = raw.time;
      lastTapCount_ = touch->tapCount();
    }
    fingers_.erase(raw.finger);
  }
}

const TouchInput::Finger* TouchInput::fingerOf(const Touch& touch) const {
  auto it = fingers_.find(touch.finger());
  // Comparing the object as well as the number rejects an old Touch whose finger number has since
  // been taken by a new one.
  return it == fingers_.end() || it->second.touch.get() != &touch ? nullptr : &it->second;
}

TouchInput::Finger* TouchInput::fingerOf(const Touch& touch) {
  return const_cast<Finger*>(static_cast<const TouchInput&>(*this).fingerOf(touch));
}

void TouchInput::releaseHeld(const Touch& touch) {
  Finger* finger = fingerOf(touch);
  if (!finger || finger->content != Content::Held) return;
  finger->content = Content::Live;
  deliverNow(finger->touch, TouchPhase::Began);
}

void TouchInput::cancelContent(const Touch& touch) {
  Finger* finger = fingerOf(touch);
  if (!finger) return;
  Content& content = finger->content;
  // A held finger's content never saw touchesBegan, so it is cut without a touchesCancelled.
  if (content == Content::Held) content = Content::Cut;
  if (content != Content::Live) return;
  content = Content::Cut;
  deliverNow(finger->touch, TouchPhase::Cancelled);
}

bool TouchInput::isHeld(const Touch& touch) const {
  const Finger* finger = fingerOf(touch);
  return finger && finger->content == Content::Held;
}

// The content state is untouched, and the new filter gets no filterTouchBegan for this finger.
void TouchInput::handOver(const Touch& touch, const std::shared_ptr<View>& filterView) {
  Finger* finger = fingerOf(touch);
  auto* filter = dynamic_cast<TouchFilter*>(filterView.get());
  if (!finger || !filter) return;
  finger->filterView = filterView;
  finger->filter = filter;
}

std::vector<std::shared_ptr<Touch>> TouchInput::activeTouches() const {
  std::vector<std::shared_ptr<Touch>> all;
  for (const auto& kv : fingers_) all.push_back(kv.second.touch);
  return all;
}

void TouchInput::add(std::vector<Delivery>& out, const std::shared_ptr<View>& view, TouchPhase phase,
                     const std::shared_ptr<Touch>& touch) {
  if (!view) return;
  for (Delivery& d : out) {
    if (d.view == view && d.phase == phase) {
      d.touches.push_back(touch);
      return;
    }
  }
  out.push_back({view, phase, {touch}});
}

namespace {

void send(View& view, TouchPhase phase, const TouchSet& touches) {
  switch (phase) {
    case TouchPhase::Began: view.touchesBegan(touches); break;
    case TouchPhase::Moved: view.touchesMoved(touches); break;
    case TouchPhase::Ended: view.touchesEnded(touches); break;
    case TouchPhase::Cancelled: view.touchesCancelled(touches); break;
    case TouchPhase::Stationary: break;
  }
}

}  // namespace

void TouchInput::deliver(const std::vector<Delivery>& deliveries) {
  for (const Delivery& d : deliveries) send(*d.view, d.phase, d.touches);
}

// The phase is swapped for the length of the call and then restored: a finger released during its
// lift shows Began to the view and Ended again afterwards.
void TouchInput::deliverNow(const std::shared_ptr<Touch>& touch, TouchPhase phase) {
  auto view = touch->view();
  if (!view) return;
  const TouchPhase shown = touch->phase_;
  touch->phase_ = phase;
  send(*view, phase, {touch});
  touch->phase_ = shown;
}

}  // namespace platform
