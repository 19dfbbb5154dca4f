#pragma once

#include <memory>

#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {

// The window's root controller and what reaches every controller through
// it: the root swap, the device's rotation and memory warnings.
//
// The root controller's view goes inside a container that is the window's
// root view, so full-screen modals (placed in the same container) turn with
// the interface. Main thread only; the binding lives as long as the window.
class RootViewController {
 public:
  // Swaps the root: the old one (or what it presents on top) hears
  // will-disappear, the new one will-appear, then did-disappear and
  // did-appear, at once. Null removes the root.
  static void set(const std::shared_ptr<Window>& window, const std::shared_ptr<ViewController>& controller);
  static std::shared_ptr<ViewController> of(const Window& window);
  // The controller on top: the end of the root's chain of presented ones.
  static std::shared_ptr<ViewController> top(const Window& window);

  // The device turned to `orientation`. When the controller on top accepts
  // it: will-rotate, the window turns (the root's bounds swap in
  // landscape), will-animate-rotation, then did-rotate after `duration` on
  // the main loop's clock (at once for 0). False when refused or unchanged.
  static bool rotate(const std::shared_ptr<Window>& window, InterfaceOrientation orientation, double duration);
  static void memoryWarning(const Window& window);
};

}  // namespace platform
