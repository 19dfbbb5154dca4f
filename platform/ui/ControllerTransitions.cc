#include "platform/ui/ControllerTransitions.h"

#include <utility>

#include "platform/Timer.h"

namespace platform {

std::shared_ptr<ControllerTransitions> ControllerTransitions::create() {
  return std::shared_ptr<ControllerTransitions>(new ControllerTransitions());
}

ControllerTransitions::~ControllerTransitions() {
  if (timer_) timer_->invalidate();
}

void ControllerTransitions::run(Transition transition) {
  waiting_.push_back(std::move(transition));
  if (!running_ && !starting_) startNext();
}

void ControllerTransitions::startNext() {
  // A transition's calls may request further transitions; the loop (not
  // recursion) starts them so that each begins only after the previous ends.
  starting_ = true;
  while (!running_ && !waiting_.empty()) {
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    if (current_.begin) current_.begin();
    if (!current_.animated) {
      finishRunning();
      continue;
    }
    std::weak_ptr<ControllerTransitions> weak = weak_from_this();
    timer_ = Timer::schedule(kDuration, false, weak, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->timer_.reset();
      self->starting_ = true;  // a run from the finish calls waits its turn
      self->finishRunning();
      self->starting_ = false;
      self->startNext();
    });
  }
  starting_ = false;
}

void ControllerTransitions::finishRunning() {
  Transition done = std::move(current_);
  current_ = Transition{};
  running_ = false;
  if (done.finish) done.finish();
}

}  // namespace platform
