#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileRefusal.h"

namespace Json {
class Value;
}

namespace platform {
class TouchInput;
class Window;
}  // namespace platform

namespace platform::renderer {

// The page's input, applied to the model the way the device would: the
// same entry points the test driver uses (TouchInput, the focused
// TextField's keyboard calls, the Application's life-cycle drivers, the
// root controller's rotation, the web view's link following).
//
// A batch (JSON): {"seq": n, "events": [...]} with events
//   {"type": "touch", "phase": "began"|"moved"|"ended"|"cancelled",
//    "touches": [{"id": finger, "x": .., "y": ..}], "t": ms}
//     x, y in device points (the window's coordinates), t on the page's
//     wall clock (so that it goes on across the page's reloads);
//   {"type": "wheel", "x": .., "y": .., "dx": .., "dy": ..}
//     a mouse wheel or trackpad at x, y moved by dx, dy (device points,
//     positive towards the content's end): the innermost scroll view under
//     the point that can still move that way scrolls;
//   {"type": "text", "view": id, "edit": {"insert": text} | {"delete": "backward"}}
//   {"type": "key", "view": id, "key": "Return"}
//     both only into the text field that holds the window's focus;
//   {"type": "chrome", "action": "rotate", "orientation": 1-4}
//     (1 portrait, 2 upside down, 3 landscape left, 4 landscape right)
//   {"type": "chrome", "action": "home"|"reopen"|"terminate"}
//   {"type": "chrome", "action": "open-file", "file": name}
//     a file the page uploaded, by the name the server gave it;
//   {"type": "chrome", "action": "open-file", "error": status}
//     the upload of the file chosen to be opened failed (status as for
//     "picked" below): the application's delegate hears why;
//   {"type": "chrome", "action": "push", "payload": {key: value}}
//   {"type": "chrome", "action": "device", "kind": "phone"|"tablet"}
//     the user asks for the other kind of device: to the device handler,
//     when the host set one (it shows its new window through the renderer);
//   {"type": "media", "id": id, "event": "playable"|"ended"|"error"}
//   {"type": "link", "view": id, "url": href}
//   {"type": "picked", "view": id, "file": name, "name": chosen}
//     a file the page uploaded for the image picker whose view is `view`,
//     by the name the server gave it; `chosen` (optional) is the file's
//     name on the user's side, under which it joins the picker's folder;
//   {"type": "picked", "view": id, "error": status}
//     the upload of the file chosen for that picker failed (the server's
//     status, 0 without one; 413 also when the page refused it before
//     sending, as over the cap): the picker's delegate hears why;
//
// Invariants:
// - Main thread only. A batch whose seq is not above the last applied one
//   (a repeat or a stale one) is dropped whole; so is one InputBatch does
//   not take.
//   The page numbers from its load time in microseconds, so a reloaded page
//   goes on above its previous self.
// - Page time is mapped onto the main loop's clock once, at the first
//   touch: later touches keep that offset, are never earlier than the one
//   before and never later than the clock's now.
// - An event that does not fit (an unknown view, a field without the
//   focus, a malformed event) is skipped; the rest of the batch applies.
//   Nothing in a batch makes it throw.
class InputDispatch {
 public:
  using MediaHandler = std::function<void(const std::string& event)>;
  using DeviceHandler = std::function<void(const std::string& kind)>;
  static constexpr double kRotationSeconds = 0.3;

  // `uploads` is the folder the server saves uploaded files in, and
  // `uploadCap` the largest file it takes.
  InputDispatch(std::weak_ptr<Window> window, std::shared_ptr<TouchInput> input, std::string uploads = {},
                std::uint64_t uploadCap = 0);
  InputDispatch(const InputDispatch&) = delete;
  InputDispatch& operator=(const InputDispatch&) = delete;

  // Applies one batch (checked by InputBatch); false when it was dropped.
  bool apply(const std::string& json);

  // Where a media element's events go (a registered /media id).
  void setMediaHandler(const std::string& id, MediaHandler handler);
  void removeMediaHandler(const std::string& id);
  // Where a device change the page asks for goes ("phone" or "tablet");
  // none: such events are skipped.
  void setDeviceHandler(DeviceHandler handler) { device_ = std::move(handler); }
  // From now on the input goes to `window` through `input` (its one
  // TouchInput); the batch numbering and the page's time mapping go on.
  void setWindow(std::weak_ptr<Window> window, std::shared_ptr<TouchInput> input);

  uint64_t lastSeq() const { return lastSeq_; }
  TouchInput& input() { return *input_; }

 private:
  void touch(const Json::Value& event);
  void wheel(const Json::Value& event);
  void text(const Json::Value& event);
  void key(const Json::Value& event);
  void chrome(const Json::Value& event);
  void media(const Json::Value& event);
  void link(const Json::Value& event);
  void picked(const Json::Value& event);
  // A failed upload's status as the refusal told: 413 is over the cap.
  FileRefusal refusalOf(const Json::Value& status) const;
  double mapTime(double pageMilliseconds);

  std::weak_ptr<Window> window_;
  std::shared_ptr<TouchInput> input_;
  const std::string uploads_;
  const std::uint64_t uploadCap_;
  std::map<std::string, MediaHandler> media_;
  DeviceHandler device_;
  uint64_t lastSeq_ = 0;
  std::optional<double> offset_;  // main clock seconds minus page seconds
  double lastTime_ = 0;
};

}  // namespace platform::renderer
