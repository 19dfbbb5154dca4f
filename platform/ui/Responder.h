#pragma once

#include <memory>
#include <vector>

namespace platform {

class Touch;

// The touches of one delivery: every finger of the call that belongs to the
// receiving view, in finger order.
using TouchSet = std::vector<std::shared_ptr<Touch>>;

// Something that can answer touches and hold the keyboard focus. A touch a
// responder does not handle climbs to nextResponder(): the default handlers
// below forward the call there, so a subclass overrides the phases it
// handles and calls the base for the rest. A view's next responder is the
// controller that owns it (when one set itself as the owner), else its
// superview; the chain ends at the window.
class Responder {
 public:
  virtual ~Responder() = default;

  virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

  virtual void touchesBegan(const TouchSet& touches);
  virtual void touchesMoved(const TouchSet& touches);
  virtual void touchesEnded(const TouchSet& touches);
  virtual void touchesCancelled(const TouchSet& touches);

  // Keyboard focus. Only views in a window hold it (see View); a responder
  // that cannot become first responder refuses and keeps nothing.
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  virtual bool becomeFirstResponder() { return false; }
  virtual bool resignFirstResponder() { return true; }
  virtual bool isFirstResponder() const { return false; }
};

}  // namespace platform
