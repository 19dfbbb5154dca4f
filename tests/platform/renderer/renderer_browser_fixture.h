// A browser test of a window shown through a Renderer: the main loop runs
// while each browser step runs on a thread of its own (the page needs the
// loop to answer it), and the page's drawing is compared with the model's
// screen dump view by view.
#pragma once

#include <json/json.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "support/patience.h"
#include "platform/renderer/drawn_views.h"
#include "platform/renderer/Renderer.h"
#include "support/browser_fixture.h"
#include "platform/testing/PageCatchUp.h"
#include "platform/testing/UiDump.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

using testsupport::kPatienceSeconds;

namespace platform::renderer {

// A page expression: no animation that ends is under way (a turn, a fade).
// A spinner turns for as long as it animates and never ends.
inline const std::string kAnimationsEnded =
    "document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity)";

// Every drawn element's box in device points (the device's turn undone),
// whether it shows (no hidden or too faint element on its way up), its own
// opacity and its text.
inline const std::string kReadDom = std::string("(() => {") + kDevicePoints + R"JS(
  const out = {};
  for (const el of screen.querySelectorAll('[data-view]')) {
    const r = el.getBoundingClientRect();
    const corners = [back(r.left, r.top), back(r.right, r.top), back(r.left, r.bottom), back(r.right, r.bottom)];
    const xs = corners.map(c => c[0]), ys = corners.map(c => c[1]);
    let shown = true;
    for (let e = el; e !== screen; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || parseFloat(style.opacity) < 0.01) shown = false;
    }
    const text = el.querySelector(':scope > .t > span');
    out[el.dataset.view] = {x: Math.min(...xs), y: Math.min(...ys), w: Math.max(...xs) - Math.min(...xs),
                            h: Math.max(...ys) - Math.min(...ys), shown: shown,
                            alpha: parseFloat(getComputedStyle(el).opacity),
                            text: text && !el.querySelector(':scope > .t.placeholder') ? text.textContent : null};
  }
  return out;
})())JS";

// How many frames the browser made inside the frame that loaded `path`;
// none when no such frame exists.
inline std::optional<std::size_t> framesInside(const Json::Value& tree, const std::string& path) {
  if (tree["frame"]["url"].asString().find(path) != std::string::npos) return tree["childFrames"].size();
  for (const Json::Value& child : tree["childFrames"]) {
    if (auto found = framesInside(child, path)) return found;
  }
  return std::nullopt;
}

// A PDF's viewer, which Chromium draws in frames of its own inside the
// frame of `path`, comes a while after the document's load; `loop` runs
// meanwhile, for the viewer's own requests. `frameTree` gives the answer
// of Page.getFrameTree. The frames the viewer made there; none when no
// such frame exists.
template <typename FrameTree>
std::optional<std::size_t> waitForViewerIn(MainLoop& loop, FrameTree frameTree, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
  std::optional<std::size_t> inside;
  do {
    loop.runUntil([] { return false; }, 0.05);
    const std::optional<Json::Value> tree = frameTree();
    inside = tree ? framesInside((*tree)["frameTree"], path) : std::nullopt;
  } while (inside.value_or(0) == 0 && std::chrono::steady_clock::now() < deadline);
  return inside;
}

class RendererBrowserTest : public testsupport::BrowserTest {
 protected:
  platform::BrowserClient::Options browserOptions() const override { return viewport(700, 520); }

  // Browser options with a viewport of that size, in page pixels.
  static platform::BrowserClient::Options viewport(int width, int height) {
    platform::BrowserClient::Options options;
    options.width = width;
    options.height = height;
    return options;
  }

  // Shows `window` on a new page and waits until the page drew it.
  void showWindow(std::shared_ptr<Window> window) {
    window_ = std::move(window);
    char folder[] = "/tmp/renderer-browser-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    uploads_ = folder;
    Renderer::Options options;
    options.uploadFolder = uploads_;
    options.printUrl = false;
    renderer_ = Renderer::start(window_, options);
    ASSERT_NE(renderer_, nullptr);
    ASSERT_TRUE(onBrowser([this] { return browser().navigate(renderer_->url()); })) << browser().lastFailure();
    ASSERT_TRUE(pageCaughtUp());
  }

  // Shows `controller` on a phone's window (portrait) as above.
  void showOnPhone(const std::shared_ptr<ViewController>& controller) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    RootViewController::set(window, controller);
    showWindow(window);
  }

  void TearDown() override {
    BrowserTest::TearDown();
    renderer_.reset();
    if (!uploads_.empty()) FileManager::remove(uploads_);
  }

  // Whether the model is at rest (no finger down, nothing gliding), so the
  // page can have drawn its last state. For screens that move by themselves.
  virtual bool modelAtRest() const { return true; }

  // Runs a browser step on a thread of its own while the main loop turns.
  template <typename Step>
  auto onBrowser(Step step) -> decltype(step()) {
    auto done = std::async(std::launch::async, step);
    loop_->runUntil([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                    kPatienceSeconds * 4);
    return done.get();
  }

  // The page applied every message sent so far.
  bool pageCaughtUp() {
    PageCatchUp catchUp(
        browser(), *loop_, [this](const PageCatchUp::BrowserStep& step) { return onBrowser(step); },
        std::chrono::milliseconds(int(kPatienceSeconds * 1000)));
    return catchUp(renderer_->mirror());
  }

  // The centre of a view on the page, in page pixels.
  std::pair<double, double> pageCentre(const View& view) {
    auto value = onBrowser([&] {
      return browser().evaluate("(() => { const r = document.querySelector('[data-view=\"" +
                                std::to_string(view.id()) +
                                "\"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    });
    EXPECT_TRUE(value.has_value()) << browser().lastFailure();
    if (!value) return {0, 0};
    return {(*value)[0].asDouble(), (*value)[1].asDouble()};
  }

  // For every view: shown on the page exactly when the dump shows it, as
  // opaque as the view's alpha, at its box in window points (to 0.5), with
  // its text.
  void expectDomMatchesDump() {
    ASSERT_TRUE(loop_->runUntil([&] { return modelAtRest(); }, kPatienceSeconds));
    ASSERT_TRUE(pageCaughtUp());
    // Animations the page plays (a turn) have run to their end.
    ASSERT_TRUE(onBrowser([&] {
      return browser().waitUntil(kAnimationsEnded,
                                 std::chrono::milliseconds(int(kPatienceSeconds * 1000)));
    }));
    auto dom = onBrowser([&] { return browser().evaluate(kReadDom); });
    ASSERT_TRUE(dom.has_value()) << browser().lastFailure();
    const std::string dump = dumpScreen(*window_);
    std::function<void(const View&)> check = [&](const View& view) {
      const std::string id = std::to_string(view.id());
      SCOPED_TRACE(view.kind() + "#" + id);
      ASSERT_TRUE(dom->isMember(id)) << "not on the page";
      const Json::Value& el = (*dom)[id];
      const bool dumped = dump.find(view.kind() + "#" + id + " ") != std::string::npos ||
                          dump.find(view.kind() + "#" + id + "\n") != std::string::npos;
      EXPECT_EQ(el["shown"].asBool(), dumped) << dump;
      EXPECT_NEAR(el["alpha"].asDouble(), view.alpha(), 0.01);
      if (dumped) {
        const Rect box = view.convertRectTo(view.bounds(), nullptr);
        EXPECT_NEAR(el["x"].asDouble(), box.origin.x, 0.5);
        EXPECT_NEAR(el["y"].asDouble(), box.origin.y, 0.5);
        EXPECT_NEAR(el["w"].asDouble(), box.size.width, 0.5);
        EXPECT_NEAR(el["h"].asDouble(), box.size.height, 0.5);
      }
      std::string text;
      if (const auto* label = dynamic_cast<const Label*>(&view)) text = label->text();
      if (const auto* button = dynamic_cast<const Button*>(&view)) text = button->currentTitle();
      if (const auto* field = dynamic_cast<const TextField*>(&view)) text = field->displayText();
      if (!text.empty() && el["text"].isString()) {
        EXPECT_EQ(el["text"].asString(), text);
      }
      if (!text.empty() && dynamic_cast<const TextField*>(&view) == nullptr) {
        EXPECT_TRUE(el["text"].isString());
      }
      for (const auto& sub : view.subviews()) check(*sub);
    };
    window_->layoutIfNeeded();
    check(*window_);
    EXPECT_EQ(dom->size(), countViews(*window_));
  }

  // The views of the window the page does not draw as a person must see
  // them (drawn_views.h): waits, within the patience, for the page to
  // catch up and its pictures to load, then reads what still fails. A
  // test that shows views the page cannot draw says how many (`expected`):
  // the wait ends when no more than that fail, not at the patience. A
  // failing view the model has dropped meanwhile (a table reloaded its
  // rows) is not the page's fault, nor is one the model changed while the
  // page was looked at (a thumbnail arrived, and its picture is still on
  // its way to the page): main turns during the look. The window is then
  // looked at again as it is now, a few times at most.
  std::vector<UndrawnView> undrawnViews(std::size_t expected = 0) {
    std::vector<UndrawnView> undrawn;
    for (int look = 0; look < 5; ++look) {
      window_->layoutIfNeeded();
      if (!pageCaughtUp()) return {{"page", 0, "did not catch up"}};
      const std::uint64_t caughtUpTo = renderer_->mirror().lastNumber();
      const std::vector<ViewToDraw> views = viewsToDraw(*window_);
      const std::string script = drawnCheckScript(views);
      onBrowser([&] {
        return browser().waitUntil("Object.keys(" + script + ").length <= " + std::to_string(expected),
                                   std::chrono::milliseconds(int(kPatienceSeconds * 1000)));
      });
      const auto answer = onBrowser([&] { return browser().evaluate(script); });
      if (!answer) return {{"page", 0, browser().lastFailure()}};
      undrawn = undrawnFrom(views, *answer);
      if (undrawn.empty()) break;
      bool dropped = false;
      for (const UndrawnView& u : undrawn) dropped = dropped || !holds(*window_, u.id);
      const bool movedOn = undrawn.size() > expected && renderer_->mirror().lastNumber() != caughtUpTo;
      if (!dropped && !movedOn) break;
    }
    return undrawn;
  }
  static bool holds(const View& view, uint64_t id) {
    if (view.id() == id) return true;
    for (const auto& sub : view.subviews())
      if (holds(*sub, id)) return true;
    return false;
  }

  std::optional<std::size_t> waitForViewerIn(const std::string& path) {
    return renderer::waitForViewerIn(*loop_, [&] { return onBrowser([&] { return browser().call("Page.getFrameTree"); }); },
                                     path);
  }

  static Json::ArrayIndex countViews(const View& view) {
    Json::ArrayIndex n = 1;
    for (const auto& sub : view.subviews()) n += countViews(*sub);
    return n;
  }

  std::shared_ptr<MainLoop> loop_ = MainLoop::create();
  std::shared_ptr<Window> window_;
  std::unique_ptr<Renderer> renderer_;
  std::string uploads_;
};

}  // namespace platform::renderer
