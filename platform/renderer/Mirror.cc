/*
 * Turns a window's view tree into numbered JSON messages and passes picture bytes and web pages to
 * separate sinks. The timer's ticks, the idle rounds, snapshot requests and a window change all
 * end in publishMessage, which walks the tree, compares each view with what sent_ recorded and has
 * addView serialise the ones to send. That walk also consumes the change marks, so a change is
 * reported by one message and the next one builds on it. generations_ outlives single messages, so
 * unchanged bytes are not handed to a sink again.
 */
#include "platform/renderer/Mirror.h"

#include <json/json.h>

#include <cmath>
#include <set>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Timer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace platform::renderer {

namespace {

// A few ticks of a busy loop are waited out; after that the page gets what
// there is, so a loop that never rests still shows.
constexpr int kMaxDeferrals = 3;

Json::Value array(std::initializer_list<double> values) {
  Json::Value out(Json::arrayValue);
  for (double value : values) out.append(value);
  return out;
}

Json::Value array(const std::vector<double>& values) {
  Json::Value out(Json::arrayValue);
  for (double value : values) out.append(value);
  return out;
}

Json::Value color(const Color& c) { return array({c.r, c.g, c.b, c.a}); }

Json::Value font(const Font& f) {
  Json::Value out(Json::objectValue);
  out["name"] = "DejaVu Sans";
  out["size"] = f.size;
  out["bold"] = f.bold;
  return out;
}

const char* curveName(AnimationCurve curve) {
  switch (curve) {
    case AnimationCurve::EaseIn:
      return "ease-in";
    case AnimationCurve::EaseOut:
      return "ease-out";
    case AnimationCurve::Linear:
      return "linear";
    case AnimationCurve::EaseInOut:
      break;
  }
  return "ease-in-out";
}

const char* alignName(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::Center:
      return "center";
    case TextAlignment::Right:
      return "right";
    default:
      return "left";
  }
}

Json::Value chrome(const Window& window) {
  Json::Value out(Json::objectValue);
  Size screen = window.bounds().size;
  // The shorter side decides, so turning the device does not change its kind: 768 x 1024 and 1024
  // x 768 are both a tablet, 320 x 480 is a phone.
  out["device"] = std::min(screen.width, screen.height) >= 600 ? "tablet" : "phone";
  out["screen"] = array({screen.width, screen.height});
  out["orientation"] = orientationNumber(window.orientation());
  return out;
}

std::string contentType(const Image& image) { return image.format() == ImageFormat::kPng ? "image/png" : "image/jpeg"; }

std::string oneLine(const Json::Value& message) {
  Json::StreamWriterBuilder builder;
  // Without indentation the writer puts no line breaks between values, which keeps the message on
  // the one line that an SSE data field holds.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // Ten significant digits: 0.1 + 0.2 goes out as 0.3, not with its rounding tail.
  builder["precision"] = 10;
  return Json::writeString(builder, message);
}

}  // namespace

Mirror::Mirror(std::weak_ptr<Window> window, Publish publish, ImageSink images, WebSink pages, Forget forget)
    : window_(std::move(window)),
      publish_(std::move(publish)),
      images_(std::move(images)),
      pages_(std::move(pages)),
      forget_(std::move(forget)) {}

uint64_t Mirror::generationOf(const View& view, const std::string& bytes, bool& changed) {
  const std::size_t hash = std::hash<std::string>()(bytes);
  // A reference into the map, so the assignments below update the stored pair. A view seen for the
  // first time gets generation 0 here, which counts as changed whatever its hash, so real
  // generations start at 1. Bytes A, A, B, A give 1, 1, 2, 3, since only the last hash is
  // compared.
  auto& [lastHash, generation] = generations_[view.id()];
  changed = generation == 0 || lastHash != hash;
  if (changed) {
    lastHash = hash;
    ++generation;
  }
  return generation;
}

Mirror::~Mirror() { stop(); }

void Mirror::start() {
  if (timer_) return;
  timer_ = Timer::schedule(kInterval, true, alive_, [this] { tick(); });
}

void Mirror::stop() {
  if (timer_) timer_->invalidate();
  // Clearing the pointer lets a later start schedule a new timer; start does nothing while one is
  // set.
  timer_.reset();
}

void Mirror::tick() {
  auto loop = MainLoop::current();
  // On a loop that stays busy three ticks are skipped and the fourth flushes, so changes wait
  // about 4/30 s at most between timer flushes.
  if (loop && loop->hasPendingTasks() && deferrals_ < kMaxDeferrals) {
    ++deferrals_;
    return;
  }
  deferrals_ = 0;
  flush();
}

bool Mirror::flush() { return publishMessage(false); }

void Mirror::flushWhenIdle() {
  // One chain of rounds at a time: further calls before its flush are covered by that flush.
  if (idleFlushPosted_) return;
  idleFlushPosted_ = true;
  // The first round runs within this call, so on an idle loop the message goes out before it
  // returns.
  idleRound(0);
}

void Mirror::idleRound(int deferrals) {
  auto loop = MainLoop::current();
  if (loop && loop->hasPendingTasks() && deferrals < kMaxDeferrals) {
    // The posted task may run after the mirror is gone. It holds only a weak reference and tests
    // it before touching any member.
    std::weak_ptr<int> alive = alive_;
    // Queued behind what the input queued, so the message carries it.
    if (loop->post([this, alive, deferrals] {
          if (alive.lock()) idleRound(deferrals + 1);
        }))
      return;
  }
  // Reached when the loop is at rest or absent, the rounds are used up, or the post was refused.
  // The flag drops before the flush, so a request made during it starts a new chain.
  idleFlushPosted_ = false;
  flush();
}

void Mirror::snapshotRequested() { publishMessage(true); }

void Mirror::setWindow(std::weak_ptr<Window> window) {
  window_ = std::move(window);
  // What the old window's views showed went with them.
  shown_.clear();
  shownChanged_.clear();
  // sent_ is kept on purpose: the walk does not meet the old window's views, so their entries are
  // dropped there and forget_ runs for those that had given bytes to a sink.
  publishMessage(true);
}

void Mirror::showResource(uint64_t viewId, RendererServer::ResourceKind kind, std::string id, std::string type) {
  // A web view's entry is built in addView from its own HTML, so nothing is stored for that kind.
  if (kind == RendererServer::ResourceKind::kWeb) return;
  shown_[viewId] = Shown{kind, std::move(id), std::move(type)};
  shownChanged_.insert(viewId);
}

void Mirror::removeResource(uint64_t viewId) {
  // Marks the view only if it showed something. Its next record then lacks the media or document
  // entry, and as a record replaces the page's whole state for the view, the page drops it too.
  if (shown_.erase(viewId)) shownChanged_.insert(viewId);
}

void Mirror::offerDownload(std::string id) { downloads_.push_back(std::move(id)); }

bool Mirror::publishMessage(bool snapshot) {
  auto window = window_.lock();
  // Nothing has been consumed yet at this point, so marks and offered downloads stay as they were
  // when the window is gone.
  if (!window) return false;
  Json::Value views(Json::arrayValue);
  std::set<uint64_t> present;
  // Depth first, parents before subviews; the window itself is parent 0.
  struct Step {
    const View* view;
    uint64_t parent;
    std::size_t index;
  };
  std::vector<Step> stack{{window.get(), 0, 0}};
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    const View& view = *step.view;
    present.insert(view.id());
    // Taken for each view visited, in a snapshot too; a mark left behind would send the view again
    // with the next flush. Taking it alters the view, hence the cast.
    unsigned changes = const_cast<View&>(view).takeChanges();
    // Erased outside the condition below, where short-circuiting could leave the mark in place. A
    // mark for a view not in the tree waits until the view joins it.
    const bool shownChanged = shownChanged_.erase(view.id()) > 0;
    auto known = sent_.find(view.id());
    // Must be worked out before sent_ is overwritten below. Removing the first of three siblings
    // shifts the others from 1 and 2 to 0 and 1, so both are sent again.
    bool moved = known == sent_.end() || known->second.parent != step.parent || known->second.index != step.index;
    if (snapshot || changes != ViewChangeNone || moved || shownChanged) addView(view, step.parent, step.index, views);
    sent_[view.id()] = {step.parent, step.index};
    const auto& subviews = view.subviews();
    // Pushed last to first, so the stack yields them first to last, each with its whole subtree
    // before the next sibling. The test comes before the decrement, so an empty list does not wrap
    // the unsigned index.
    for (std::size_t i = subviews.size(); i-- > 0;) stack.push_back({subviews[i].get(), view.id(), i});
  }
  Json::Value removed(Json::arrayValue);
  for (auto it = sent_.begin(); it != sent_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    // A snapshot needs no list, as the page drops whatever is not in it.
    if (!snapshot) removed.append(Json::UInt64(it->first));
    // Only views that were given a generation have anything in the sinks, so forget_ is not called
    // for the rest.
    if (generations_.erase(it->first) > 0 && forget_) forget_(it->first);
    it = sent_.erase(it);
  }
  int orientation = orientationNumber(window->orientation());
  // orientation_ starts at 0, which is no orientation's number, so the first message carries the
  // chrome even when it is not a snapshot.
  bool turned = orientation != orientation_;
  if (!snapshot && views.empty() && removed.empty() && !turned && downloads_.empty()) return false;

  Json::Value message(Json::objectValue);
  // Counted up only after the early return above, so a flush with nothing to say leaves no gap in
  // the numbers; MessageHistory relies on that to tell whether a page can catch up.
  message["n"] = Json::UInt64(++number_);
  message["snapshot"] = snapshot;
  message["views"] = std::move(views);
  message["removed"] = std::move(removed);
  if (snapshot || turned) {
    message["chrome"] = chrome(*window);
    message["chrome"]["switchable"] = switchable_;
  }
  if (!downloads_.empty()) {
    Json::Value downloads(Json::arrayValue);
    for (std::string& id : downloads_) downloads.append(std::move(id));
    downloads_.clear();
    message["downloads"] = std::move(downloads);
  }
  orientation_ = orientation;
  if (publish_) publish_(number_, oneLine(message));
  return true;
}

void Mirror::addView(const View& view, uint64_t parent, std::size_t index, Json::Value& views) {
  Json::Value record(Json::objectValue);
  record["id"] = Json::UInt64(view.id());
  record["parent"] = Json::UInt64(parent);
  record["index"] = Json::UInt64(index);
  record["kind"] = view.kind();
  Rect frame = view.frame();
  Rect bounds = view.bounds();
  AffineTransform t = view.transform();
  record["frame"] = array({frame.origin.x, frame.origin.y, frame.size.width, frame.size.height});
  record["center"] = array({view.center().x, view.center().y});
  record["size"] = array({bounds.size.width, bounds.size.height});
  record["origin"] = array({bounds.origin.x, bounds.origin.y});
  record["transform"] = array({t.a, t.b, t.c, t.d, t.tx, t.ty});
  record["alpha"] = view.alpha();
  record["hidden"] = view.isHidden();
  record["clip"] = view.clipsToBounds();
  record["interactive"] = view.isUserInteractionEnabled();
  record["background"] = color(view.backgroundColor());
  record["first"] = view.isFirstResponder();
  Json::Value props(Json::arrayValue);
  // Pairs in an array keep the view's order and any repeated name; a JSON object would sort the
  // names and keep one value for each.
  for (const auto& [name, value] : view.properties()) {
    Json::Value pair(Json::arrayValue);
    pair.append(name);
    pair.append(value);
    props.append(std::move(pair));
  }
  record["props"] = std::move(props);
  // What the page draws for the kind, as the view describes it.
  const auto appearance = view.appearance();
  if (!appearance.empty()) {
    Json::Value look(Json::objectValue);
    for (const auto& [name, value] : appearance) look[name] = value;
    record["look"] = std::move(look);
  }

  if (const auto* label = dynamic_cast<const Label*>(&view)) {
    record["text"] = label->text();
    record["font"] = font(label->font());
    record["color"] = color(label->isHighlighted() ? label->highlightedTextColor() : label->textColor());
    record["align"] = alignName(label->textAlignment());
    record["lines"] = label->numberOfLines();
  }
  if (const auto* control = dynamic_cast<const Control*>(&view)) {
    record["enabled"] = control->isEnabled();
    record["selected"] = control->isSelected();
    record["highlighted"] = control->isHighlighted();
  }
  if (const auto* button = dynamic_cast<const Button*>(&view)) {
    record["text"] = button->currentTitle();
    record["font"] = font(button->titleFont());
    record["color"] = color(button->currentTitleColor());
    record["align"] = "center";
    record["lines"] = 1;
  }
  if (const auto* field = dynamic_cast<const TextField*>(&view)) {
    // The placeholder goes on its own: the page greys it.
    record["text"] = field->text().empty() ? std::string() : field->displayText();
    record["font"] = font(field->font());
    record["color"] = color(field->textColor());
    record["align"] = alignName(field->textAlignment());
    record["lines"] = 1;
    record["placeholder"] = field->placeholder();
    record["secure"] = field->isSecure();
    record["editing"] = field->isEditing();
  }
  bool changed = false;
  if (auto picture = view.picture()) {
    const uint64_t generation = generationOf(view, picture->bytes(), changed);
    // The bytes reach the sink before the message naming their generation is published, so they
    // are there when the page asks for them.
    if (changed && images_) images_(view.id(), generation, picture->bytes(), contentType(*picture));
    Json::Value image(Json::objectValue);
    image["generation"] = Json::UInt64(generation);
    if (!picture->name().empty()) image["name"] = picture->name();
    record["image"] = std::move(image);
  }
  if (const auto* webView = dynamic_cast<const WebView*>(&view)) {
    const uint64_t generation = generationOf(view, webView->html(), changed);
    if (changed && pages_) pages_(view.id(), generation, webView->html());
    Json::Value web(Json::objectValue);
    web["generation"] = Json::UInt64(generation);
    record["web"] = std::move(web);
  }

  // A picker's own view offers the browser's file input.
  if (auto picker = std::dynamic_pointer_cast<const ImagePickerController>(view.ownerResponder())) {
    std::string accept;
    if (picker->mediaTypes() & ImagePickerMediaImage) accept = "image/*";
    if (picker->mediaTypes() & ImagePickerMediaMovie) accept += std::string(accept.empty() ? "" : ",") + "video/*";
    Json::Value chooser(Json::objectValue);
    chooser["accept"] = accept;
    record["picker"] = std::move(chooser);
  }

  auto shown = shown_.find(view.id());
  if (shown != shown_.end()) {
    Json::Value resource(Json::objectValue);
    resource["id"] = shown->second.id;
    resource["type"] = shown->second.type;
    // showResource turns web resources away, so whatever is not media here is a document.
    record[shown->second.kind == RendererServer::ResourceKind::kMedia ? "media" : "document"] = std::move(resource);
  }

  Json::Value animations(Json::arrayValue);
  for (const std::string& key : view.animationKeys()) {
    auto animation = view.animationForKey(key);
    // Finished animations are left out: the record's own values are already the end state.
    if (!animation || !animation->isRunning()) continue;
    Json::Value entry(Json::objectValue);
    entry["key"] = key;
    entry["property"] = animation->type() == LayerAnimation::Type::Fade ? "contents" : animation->keyPath();
    entry["from"] = array(animation->from());
    entry["to"] = array(animation->to());
    entry["duration"] = animation->duration();
    entry["delay"] = animation->delay();
    entry["curve"] = curveName(animation->curve());
    // JSON has no infinity, so -1 stands for an endless repeat.
    entry["repeat"] = std::isinf(animation->repeatCount()) ? -1.0 : animation->repeatCount();
    animations.append(std::move(entry));
  }
  if (!animations.empty()) record["animations"] = std::move(animations);
  views.append(std::move(record));
}

}  // namespace platform::renderer
