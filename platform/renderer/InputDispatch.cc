/*
 * Applies input batches from the page to the window, its views and the application. apply parses a
 * batch, refuses old sequence numbers and sends each event in order to the method for its type.
 * InputBatch has checked the types of the fields present, so these methods mainly test for missing
 * ones and for targets that are gone. They look window_ up when their turn comes, so a window
 * replaced by one event receives the next.
 */
#include "platform/renderer/InputDispatch.h"

#include <json/json.h>

#include <algorithm>
#include <vector>

#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/Url.h"
#include "platform/renderer/InputBatch.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace platform::renderer {

namespace {

std::optional<TouchPhase> phaseNamed(const std::string& name) {
  if (name == "began") return TouchPhase::Began;
  if (name == "moved") return TouchPhase::Moved;
  if (name == "ended") return TouchPhase::Ended;
  if (name == "cancelled") return TouchPhase::Cancelled;
  return std::nullopt;
}

// Depth first, with the root itself included; null when no view has the id.
std::shared_ptr<View> findView(const std::shared_ptr<View>& root, uint64_t id) {
  if (!root) return nullptr;
  if (root->id() == id) return root;
  for (const auto& sub : root->subviews()) {
    if (auto found = findView(sub, id)) return found;
  }
  return nullptr;
}

// A name the server gave an upload: one plain file name, nothing that
// climbs out of the folder.
bool isPlainName(const std::string& name) {
  // "a.png" passes, while "../a.png" and "b/a.png" fail on the slash. A NUL is refused because it
  // would cut the path short in C calls.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

InputDispatch::InputDispatch(std::weak_ptr<Window> window, std::shared_ptr<TouchInput> input, std::string uploads,
                             std::uint64_t uploadCap)
    : window_(std::move(window)),
      input_(input ? std::move(input) : std::make_shared<TouchInput>(window_)),
      uploads_(std::move(uploads)),
      uploadCap_(uploadCap) {}

void InputDispatch::setMediaHandler(const std::string& id, MediaHandler handler) { media_[id] = std::move(handler); }

void InputDispatch::removeMediaHandler(const std::string& id) { media_.erase(id); }

void InputDispatch::setWindow(std::weak_ptr<Window> window, std::shared_ptr<TouchInput> input) {
  // Replaced first, because a TouchInput made on the next line is built from the new window.
  window_ = std::move(window);
  input_ = input ? std::move(input) : std::make_shared<TouchInput>(window_);
}

bool InputDispatch::apply(const std::string& json) {
  std::optional<InputBatch> batch = InputBatch::parse(json);
  if (!batch) {
    Log::write("renderer: input batch dropped: not a batch");
    return false;
  }
  // Numbers must rise: after 7, a repeated 7 or a late 6 is ignored, while 9 is taken and shuts
  // out 8.
  if (batch->seq <= lastSeq_) return false;
  lastSeq_ = batch->seq;
  for (const Json::Value& event : batch->events) {
    const std::string type = event["type"].asString();
    if (type == "touch") {
      touch(event);
    } else if (type == "wheel") {
      wheel(event);
    } else if (type == "text") {
      text(event);
    } else if (type == "key") {
      key(event);
    } else if (type == "chrome") {
      chrome(event);
    } else if (type == "media") {
      media(event);
    } else if (type == "link") {
      link(event);
    } else if (type == "picked") {
      picked(event);
    }
  }
  return true;
}

double InputDispatch::mapTime(double pageMilliseconds) {
  auto loop = MainLoop::current();
  const double now = loop ? loop->clock().now() : 0;
  const double page = pageMilliseconds / 1000;
  // The first event ties the page's clock to the loop's: page time 2000 ms at loop time 50 gives
  // an offset of 48.
  if (!offset_) offset_ = now - page;
  // With that offset, 2500 ms maps to 50.5, but at loop time 50.4 it becomes 50.4. Results are
  // never ahead of the loop and never go back.
  lastTime_ = std::max(lastTime_, std::min(now, page + *offset_));
  return lastTime_;
}

void InputDispatch::touch(const Json::Value& event) {
  // A missing phase reads as an empty string, which names no phase.
  auto phase = phaseNamed(event["phase"].asString());
  if (!phase || !event["touches"].isArray() || !event["t"].isNumeric()) return;
  // Mapped after the checks, so an ignored event cannot set the clock offset. All fingers of the
  // event share this time.
  const double time = mapTime(event["t"].asDouble());
  std::vector<RawTouch> touches;
  for (const Json::Value& finger : event["touches"]) {
    if (!finger["id"].isIntegral() || !finger["x"].isNumeric() || !finger["y"].isNumeric()) continue;
    touches.push_back(RawTouch{finger["id"].asInt(), Point{finger["x"].asDouble(), finger["y"].asDouble()}, *phase, time});
  }
  if (!touches.empty()) input_->feed(touches);
}

void InputDispatch::wheel(const Json::Value& event) {
  auto window = window_.lock();
  if (!window || !event["x"].isNumeric() || !event["y"].isNumeric() || !event["dx"].isNumeric() ||
      !event["dy"].isNumeric()) {
    return;
  }
  const Point at{event["x"].asDouble(), event["y"].asDouble()};
  const Point to{at.x + event["dx"].asDouble(), at.y + event["dy"].asDouble()};
  // Goes from the innermost view hit outwards; a scroll view whose scrollByWheel returns false
  // passes the wheel on to those around it.
  for (auto view = window->hitTest(at); view; view = view->superview()) {
    auto scroll = std::dynamic_pointer_cast<ScrollView>(view);
    if (!scroll) continue;
    // The move in the view's own coordinates, whatever turns or scales it.
    const Point from = scroll->convertPointFrom(at, nullptr);
    // If 100 and 110 on the window's axis are 50 and 55 in the view, it scrolls by 5.
    const Point by = scroll->convertPointFrom(to, nullptr);
    if (scroll->scrollByWheel(Point{by.x - from.x, by.y - from.y})) return;
  }
}

namespace {

// The text field that holds the window's focus, when it is the one named.
std::shared_ptr<TextField> focusedField(const std::weak_ptr<Window>& window, const Json::Value& event) {
  auto shown = window.lock();
  if (!shown) return nullptr;
  auto field = std::dynamic_pointer_cast<TextField>(shown->firstResponder());
  // Text or a key meant for a field that has since lost the focus is dropped.
  if (!field || !event["view"].isIntegral() || field->id() != event["view"].asUInt64()) return nullptr;
  return field;
}

}  // namespace

void InputDispatch::text(const Json::Value& event) {
  auto field = focusedField(window_, event);
  if (!field) return;
  const Json::Value& edit = event["edit"];
  // An insert wins when both are present. A missing edit is null, and lookups in it give null as
  // well, so nothing happens.
  if (edit["insert"].isString()) {
    field->insertText(edit["insert"].asString());
  } else if (edit["delete"].asString() == "backward") {
    field->deleteBackward();
  }
}

void InputDispatch::key(const Json::Value& event) {
  auto field = focusedField(window_, event);
  if (field && event["key"].asString() == "Return") field->pressReturn();
}

void InputDispatch::chrome(const Json::Value& event) {
  const std::string action = event["action"].asString();
  auto app = Application::current();
  auto window = window_.lock();
  if (action == "device") {
    const std::string kind = event["kind"].asString();
    // Without a handler, or with another kind, the event is ignored.
    if (!device_ || (kind != "phone" && kind != "tablet")) return;
    // A copy: the handler may replace the window and this dispatch's state.
    DeviceHandler call = device_;
    call(kind);
    return;
  }
  if (action == "rotate") {
    auto orientation = orientationFromNumber(event["orientation"].asInt());
    if (!orientation || !window) return;
    // The application learns the orientation before the view controllers rotate; without an
    // application the window still turns.
    if (app) app->setOrientation(orientationNumber(*orientation));
    RootViewController::rotate(window, *orientation, kRotationSeconds);
    return;
  }
  if (!app) return;
  const double now = MainLoop::current() ? MainLoop::current()->clock().now() : 0;
  if (action == "home") {
    if (app->state() != Application::State::Active) return;
    // Touches are cancelled before the application is told, so none is still in progress when it
    // handles the press.
    input_->cancelAll(now);
    app->pressHome();
  } else if (action == "reopen") {
    app->reopen();
  } else if (action == "terminate") {
    input_->cancelAll(now);
    app->terminate();
  } else if (action == "open-file") {
    // An error takes precedence over a file name in the same event.
    if (event.isMember("error")) return app->failToOpenFile(refusalOf(event["error"]));
    const std::string name = event["file"].asString();
    // With no uploads folder set, file names are ignored.
    if (uploads_.empty() || !isPlainName(name)) return;
    if (auto url = Url::fileUrl(uploads_ + "/" + name)) app->openUrl(url->text(), "");
  } else if (action == "push") {
    const Json::Value& payload = event["payload"];
    if (!payload.isObject()) return;
    UserInfo info;
    for (const std::string& name : payload.getMemberNames()) {
      const Json::Value& value = payload[name];
      if (value.isString()) {
        info[name] = value.asString();
      } else {
        Json::StreamWriterBuilder writer;
        // An empty indentation writes the value on one line. A payload of {"a":"x","b":{"c":3}}
        // gives a the text x, without quotes, and b the text {"c":3}.
        writer["indentation"] = "";
        info[name] = Json::writeString(writer, value);
      }
    }
    app->receiveRemoteNotification(info);
  }
}

void InputDispatch::media(const Json::Value& event) {
  auto handler = media_.find(event["id"].asString());
  const std::string what = event["event"].asString();
  // An unknown id or event name is ignored, so a late event for a removed handler does no harm.
  if (handler == media_.end() || (what != "playable" && what != "ended" && what != "error")) return;
  // The handler may remove itself.
  MediaHandler call = handler->second;
  call(what);
}

void InputDispatch::link(const Json::Value& event) {
  auto window = window_.lock();
  if (!window || !event["view"].isIntegral() || !event["url"].isString()) return;
  auto webView = std::dynamic_pointer_cast<WebView>(findView(window, event["view"].asUInt64()));
  if (!webView) return;
  const std::string href = event["url"].asString();
  const auto& links = webView->links();
  // The first link with this address wins when several share it; an address not in the list is
  // still followed, as a link with an empty first field.
  auto found = std::find_if(links.begin(), links.end(), [&](const WebLink& l) { return l.href == href; });
  webView->followLink(found != links.end() ? *found : WebLink{"", href});
}

FileRefusal InputDispatch::refusalOf(const Json::Value& status) const {
  FileRefusal refusal;
  // Only 413 counts as too large and carries the upload cap; another number, or null, leaves the
  // limit at its default.
  refusal.tooLarge = status.isInt() && status.asInt() == 413;
  if (refusal.tooLarge) refusal.limit = uploadCap_;
  return refusal;
}

void InputDispatch::picked(const Json::Value& event) {
  auto window = window_.lock();
  if (!window || !event["view"].isIntegral()) return;
  auto view = findView(window, event["view"].asUInt64());
  // The event names a view, and the picker is found as that view's owner; a view owned by anything
  // else is ignored.
  auto picker = view ? std::dynamic_pointer_cast<ImagePickerController>(view->ownerResponder()) : nullptr;
  if (!picker) return;
  if (event.isMember("error")) return picker->pickFailed(refusalOf(event["error"]));
  // A missing file reads as an empty name, which isPlainName refuses.
  const std::string name = event["file"].asString();
  // The name the user knows the file by; the picker checks it.
  if (!uploads_.empty() && isPlainName(name)) picker->pickFile(uploads_ + "/" + name, event["name"].asString());
}

}  // namespace platform::renderer
