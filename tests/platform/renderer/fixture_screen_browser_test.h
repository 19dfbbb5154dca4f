#pragma once

#include <memory>

#include "fixture_screen.h"
#include "platform/renderer/renderer_browser_fixture.h"

namespace platform::renderer {

// The renderer's fixture screen on the page, in a phone's frame or, where
// tablet() says so, a tablet's: the set-up its browser tests share. The
// model is at rest when its table neither tracks, drags nor decelerates.
class FixtureScreenBrowserTest : public RendererBrowserTest {
 protected:
  void SetUp() override {
    RendererBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rendererfixture::FixtureScreen::Options options;
    options.tablet = tablet();
    adjust(options);
    screen_ = std::make_shared<rendererfixture::FixtureScreen>(options);
    showWindow(rendererfixture::FixtureScreen::makeWindow(screen_));
  }

  virtual bool tablet() const { return false; }
  // A suite's own changes to the screen's options.
  virtual void adjust(rendererfixture::FixtureScreen::Options& /*options*/) const {}

  bool modelAtRest() const override {
    const auto& table = screen_->table;
    return !table->isTracking() && !table->isDragging() && !table->isDecelerating();
  }

  std::shared_ptr<rendererfixture::FixtureScreen> screen_;
};

}  // namespace platform::renderer
