#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/renderer/RendererServer.h"

namespace Json {
class Value;
}

namespace platform {
class Timer;
class View;
class Window;
}  // namespace platform

namespace platform::renderer {

// The page's copy of a window's view tree: what changed since the last
// message, serialised on the main thread, numbered, handed to the server.
//
// Message (JSON on one line; the server sends each as one SSE event):
//   {"n": <number, 1 up, one more per message>,
//    "snapshot": true when "views" is the whole tree (the page drops every
//                view it has that is not in it), false for changes,
//    "views": [ <view record>, ... ]   parents before their subviews,
//    "removed": [ <id of a view that left the tree>, ... ],
//    "downloads": [ <id>, ... ]  files handed to the user's browser once:
//                the page saves /download/<id> for each (absent when none),
//    "chrome": {"device": "phone"|"tablet", "screen": [w, h], "switchable",
//               "orientation": 1 portrait, 2 upside down,
//                              3 landscape left, 4 landscape right;
//               switchable: whether the page offers the other kind of
//               device)
//              (in a snapshot, and when the orientation changed)}
// A view record is the view's whole present state, replacing what the page
// had for that id:
//   id, parent (0 for the window), index (among the parent's subviews, back
//   to front), kind, frame [x, y, w, h] (the transformed box, as dumps give
//   it), center [x, y] and size [w, h] (what the page lays out: a box of
//   size centred on center in the parent's bounds, then transform about its
//   centre), origin [x, y] (bounds origin: the subviews are drawn shifted
//   by minus this), transform [a, b, c, d, tx, ty], alpha, hidden, clip,
//   interactive, background [r, g, b, a] (0-1), first (holds the focus),
//   props [[name, value], ...] (the view's dump properties, text as is),
//   and by kind:
//   - text, font {"name": "DejaVu Sans", "size", "bold"}, color [r,g,b,a],
//     align "left"|"center"|"right", lines (0 = as many as needed)
//     for labels; fields add placeholder, secure, editing;
//   - look {name: value, ...}: what the view's kind draws beyond its box
//     (View::appearance(): a bar's style and tint, a bar button's system
//     item, a picker's rows, ...), absent when the view describes nothing;
//   - image {"generation": g, "name"} for a view showing a picture (an
//     image view, a button, a bar button): the page loads /img/<id>/<g>;
//     the bytes go to the image sink with that generation; name is the
//     asset's name when the picture came from the assets;
//   - web {"generation": g} for web views: the page frames /web/<id> (the
//     HTML went to the web sink under that generation), and sends link
//     clicks back;
//   - media {"id", "type"} for a view that plays a movie or a sound: the
//     page plays /media/<id> in it (a sound when type is audio/..., type ""
//     when unknown) and sends playable, ended and error back;
//   - document {"id", "type"} for a view that previews a file: the page
//     frames /doc/<id> in it;
//   - picker {"accept": "image/*"|"video/*"|"image/*,video/*"} for an image
//     picker's view: the page shows a file input in it, uploads the chosen
//     file and sends it back as picked;
//   - enabled, selected, highlighted for controls;
//   - animations [{key, property, from [..], to [..], duration, delay,
//     curve "ease-in-out"|"ease-in"|"ease-out"|"linear", repeat}] while
//     running: the model already holds the end values, the page eases
//     from "from" to them as a CSS transition.
//
// Invariants:
// - Main thread only. Messages go out only when something changed, when
//   the loop is idle (no task queued): changes made in answer to the
//   page's input (flushWhenIdle) as soon as the loop rests, any other at
//   most once per interval of the loop's clock (1/30 s). A flush takes the
//   views' change marks.
// - A snapshot carries every view of the window (hidden ones included) and
//   takes every mark, so the changes after it continue from it.
class Mirror {
 public:
  using Publish = std::function<void(uint64_t number, std::string json)>;
  // An image view's picture changed: its encoded bytes under a generation.
  using ImageSink = std::function<void(uint64_t viewId, uint64_t generation, const std::string& bytes,
                                       const std::string& contentType)>;

  // A web view's page changed: its HTML under a generation.
  using WebSink = std::function<void(uint64_t viewId, uint64_t generation, const std::string& html)>;

  // A view whose picture or page went to a sink left the tree: what the
  // sinks keep for it is no longer wanted.
  using Forget = std::function<void(uint64_t viewId)>;

  static constexpr double kInterval = 1.0 / 30;

  Mirror(std::weak_ptr<Window> window, Publish publish, ImageSink images = nullptr, WebSink pages = nullptr,
         Forget forget = nullptr);
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // Starts the flushes on the current main loop's clock; stop ends them.
  void start();
  void stop();

  // Publishes the changes now, if any; true when a message went out.
  bool flush();
  // Publishes the changes once the tasks queued now (and those they queue,
  // a few rounds at most) have run: the page's input just came, and what
  // it changed should not wait for the interval.
  void flushWhenIdle();
  // Publishes the whole tree (a new, reconnecting or lost page).
  void snapshotRequested();
  // Mirrors `window` from now on: a snapshot of it goes out at once (the
  // page drops the old window's views), numbered on from the last message.
  void setWindow(std::weak_ptr<Window> window);
  // Whether the chrome tells the page it may ask for the other device.
  void setSwitchable(bool switchable) { switchable_ = switchable; }

  uint64_t lastNumber() const { return number_; }

  // The view shows the server's media or document `id` of the MIME type
  // given ("" when unknown); it goes out with the next flush. Web views
  // carry their own pages.
  void showResource(uint64_t viewId, RendererServer::ResourceKind kind, std::string id, std::string type);
  void removeResource(uint64_t viewId);
  // The page saves the server's download `id` as a file, once; it goes out
  // with the next flush.
  void offerDownload(std::string id);

 private:
  struct Sent {
    uint64_t parent = 0;
    std::size_t index = 0;
  };
  void tick();
  // One round of flushWhenIdle: waits behind queued tasks, or flushes.
  void idleRound(int deferrals);
  // Builds and publishes one message; snapshot takes every view.
  bool publishMessage(bool snapshot);
  void addView(const View& view, uint64_t parent, std::size_t index, Json::Value& views);
  // The generation of a view's picture or page, one more when the bytes
  // differ from the last ones (`changed`).
  uint64_t generationOf(const View& view, const std::string& bytes, bool& changed);

  std::weak_ptr<Window> window_;
  Publish publish_;
  ImageSink images_;
  WebSink pages_;
  Forget forget_;
  std::shared_ptr<Timer> timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // owner of the timer
  uint64_t number_ = 0;
  int orientation_ = 0;  // last sent, 0 before any
  bool switchable_ = false;
  int deferrals_ = 0;    // ticks skipped in a row because the loop was busy
  bool idleFlushPosted_ = false;
  std::map<uint64_t, Sent> sent_;  // views on the page, by id
  // Image and web views -> (hash of their bytes, generation).
  std::map<uint64_t, std::pair<std::size_t, uint64_t>> generations_;
  struct Shown {
    RendererServer::ResourceKind kind;
    std::string id;
    std::string type;
  };
  // Views showing a registered resource, and those to send again.
  std::map<uint64_t, Shown> shown_;
  std::set<uint64_t> shownChanged_;
  std::vector<std::string> downloads_;  // offered, not yet sent
};

}  // namespace platform::renderer
