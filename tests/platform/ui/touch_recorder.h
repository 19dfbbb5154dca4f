#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

namespace platform {

// A view that writes each delivery it gets into a shared log as
// "<name> <phase> <fingers>", e.g. "button began 0,1", and optionally
// passes it on up the responder chain.
class TouchRecorder : public View {
 public:
  TouchRecorder(std::string name, const Rect& frame, std::shared_ptr<std::vector<std::string>> log,
                bool passOn = false)
      : View(frame), name_(std::move(name)), log_(std::move(log)), passOn_(passOn) {}

  void touchesBegan(const TouchSet& t) override { if (record("began", t)) View::touchesBegan(t); }
  void touchesMoved(const TouchSet& t) override { if (record("moved", t)) View::touchesMoved(t); }
  void touchesEnded(const TouchSet& t) override { if (record("ended", t)) View::touchesEnded(t); }
  void touchesCancelled(const TouchSet& t) override { if (record("cancelled", t)) View::touchesCancelled(t); }

  // Where the last delivered touch was, in this view's coordinates.
  Point lastLocation;

 private:
  // True when the delivery should go on up the chain.
  bool record(const char* phase, const TouchSet& touches) {
    std::string fingers;
    for (const auto& t : touches) fingers += (fingers.empty() ? "" : ",") + std::to_string(t->finger());
    log_->push_back(name_ + " " + phase + " " + fingers);
    if (!touches.empty()) lastLocation = touches.back()->locationInView(this);
    return passOn_;
  }

  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
  bool passOn_;
};

}  // namespace platform
