// What a person sees of each kind of view, in headless Chromium: every view
// that must show is drawn at its box (drawn_views.h), controls are found by
// their role and name as a screen reader finds them, and a device's text
// cannot disguise itself with direction controls.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture/fixture_screen.h"
#include "fixture/kinds_screen.h"
#include "platform/renderer/renderer_browser_fixture.h"
#include "platform/testing/PersonClient.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/ViewController.h"

namespace platform::renderer {
namespace {

using rendererfixture::KindsScreen;

class DrawingBrowserTest : public RendererBrowserTest {
 protected:
  BrowserClient::Options browserOptions() const override { return viewport(1000, 1100); }

  void TearDown() override {
    RendererBrowserTest::TearDown();
    while (const auto alert = AlertPresentation::visible())
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    AlertPresentation::setScreen({});
  }

  void showKinds() {
    showWindow(KindsScreen::makeWindow(&kinds_));
  }

  std::shared_ptr<KindsScreen> kinds_;
};

// The screen as it is, and with each thing shown over it.
struct Overlay {
  const char* name;
  void (KindsScreen::*show)();
};

void PrintTo(const Overlay& o, std::ostream* os) { *os << o.name; }

class KindsDrawnTest : public DrawingBrowserTest, public ::testing::WithParamInterface<Overlay> {};

TEST_P(KindsDrawnTest, EveryViewThatMustShowIsDrawn) {
  showKinds();
  if (GetParam().show) ((*kinds_).*GetParam().show)();
  const std::vector<UndrawnView> undrawn = undrawnViews();
  EXPECT_TRUE(undrawn.empty()) << "not drawn: " << describeUndrawn(undrawn) << "\n" << dumpScreen(*window_);
  // The kinds the check covered: each one listed in the screen's header.
  std::set<std::string> kinds;
  for (const ViewToDraw& v : viewsToDraw(*window_)) kinds.insert(v.kind);
  for (const char* kind : {"NavigationBar", "Toolbar", "BarButton", "Switch", "ProgressBar", "ActivityIndicator",
                           "PageControl", "Picker", "TableHeader", "TableIndex", "TableViewCell", "EditingControl",
                           "DeleteButton", "ImageView", "Button", "Label"}) {
    EXPECT_TRUE(kinds.count(kind)) << kind << " not on the screen";
  }
  keepScreenshot();
}

INSTANTIATE_TEST_SUITE_P(Overlays, KindsDrawnTest,
                         ::testing::Values(Overlay{"Plain", nullptr}, Overlay{"Alert", &KindsScreen::showAlert},
                                           Overlay{"Sheet", &KindsScreen::showSheet},
                                           Overlay{"Popover", &KindsScreen::showPopover}),
                         [](const ::testing::TestParamInfo<Overlay>& info) { return std::string(info.param.name); });

TEST_F(DrawingBrowserTest, TheFixtureScreenIsDrawn) {
  rendererfixture::FixtureScreen::Options options;
  options.animatePictures = false;
  auto screen = std::make_shared<rendererfixture::FixtureScreen>(options);
  showWindow(rendererfixture::FixtureScreen::makeWindow(screen));
  const std::vector<UndrawnView> undrawn = undrawnViews();
  EXPECT_TRUE(undrawn.empty()) << "not drawn: " << describeUndrawn(undrawn);
}

// A kind the page has no drawing for, and a button with neither words nor
// a picture, are listed by kind: the check is what catches a new kind.
class Gauge : public View {
 public:
  std::string kind() const override { return "Gauge"; }
};

class Blank : public ViewController {
 public:
  void viewDidLoad() override {
    view()->setBackgroundColor(Color::white());
    auto label = std::make_shared<Label>(Rect(10, 10, 200, 24));
    label->setText("Drawn");
    view()->addSubview(label);
    view()->addSubview(std::make_shared<Gauge>());
    view()->subviews().back()->setFrame(Rect(10, 40, 100, 20));
    view()->addSubview(std::make_shared<Button>(ButtonType::Custom, Rect(10, 70, 44, 44)));
  }
};

TEST_F(DrawingBrowserTest, AKindWithoutADrawingIsListed) {
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  RootViewController::set(window, std::make_shared<Blank>());
  showWindow(window);
  const std::vector<UndrawnView> undrawn = undrawnViews(2);
  std::set<std::string> kinds;
  for (const UndrawnView& u : undrawn) kinds.insert(u.kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"Button", "Gauge"})) << describeUndrawn(undrawn);
}

// What a screen reader is told: found by role and name in the browser's
// accessibility tree, with the state it reads.
struct Named {
  const char* role;
  const char* name;
  const char* property;  // checked against value, when given
  const char* value;
};

TEST_F(DrawingBrowserTest, ControlsAreFoundByRoleAndName) {
  showKinds();
  ASSERT_TRUE(undrawnViews().empty());
  const std::vector<Named> cases = {
      {"button", "Devices", nullptr, nullptr},  // the back button, by its title
      {"button", "Edit", nullptr, nullptr},     {"button", "Refresh", nullptr, nullptr},
      {"button", "Add", nullptr, nullptr},      {"button", "Trash", nullptr, nullptr},
      {"button", "Rename", nullptr, nullptr},   {"button", "blue chevron", nullptr, nullptr},
      {"button", "Disabled", "disabled", "true"},
      {"switch", "Wi-Fi only", "checked", "true"}, {"switch", "Sound", "checked", "false"},
      {"progressbar", "", "valuenow", "40"},    {"heading", "Section A", nullptr, nullptr},
      {"heading", "3 rows", nullptr, nullptr},  {"checkbox", "Select", "checked", "true"},
      {"button", "Delete", nullptr, nullptr},   {"image", "blue chevron", nullptr, nullptr},
      {"listbox", "Medium", nullptr, nullptr},  {"slider", "Page", "valuenow", "3"},
  };
  const auto document = onBrowser([&] { return browser().call("DOM.getDocument"); });
  ASSERT_TRUE(document.has_value()) << browser().lastFailure();
  for (const Named& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " \"" + c.name + "\"");
    Json::Value params(Json::objectValue);
    params["nodeId"] = (*document)["root"]["nodeId"];
    params["role"] = c.role;
    if (*c.name) params["accessibleName"] = c.name;
    const auto found = onBrowser([&] { return browser().call("Accessibility.queryAXTree", params); });
    ASSERT_TRUE(found.has_value()) << browser().lastFailure();
    const Json::Value& nodes = (*found)["nodes"];
    ASSERT_GE(nodes.size(), 1u) << "not in the accessibility tree";
    if (c.property == nullptr) continue;
    // Some node of that role and name reads the state (names repeat: a
    // check circle per row).
    bool matched = false;
    for (const Json::Value& node : nodes) {
      if (std::string(c.property) == "valuenow") {
        matched = matched || node["value"]["value"].asDouble() == std::stod(c.value);
        continue;
      }
      for (const Json::Value& property : node["properties"]) {
        if (property["name"].asString() == c.property && property["value"]["value"].asString() == c.value)
          matched = true;
      }
    }
    EXPECT_TRUE(matched) << c.property << " is not " << c.value << " in " << nodes;
  }
}

// What a person must read to use a control reads at 3:1 against what is
// behind it: a bar's glyphs and pictures, titles, a switch's word on its
// track in either state.
TEST_F(DrawingBrowserTest, APersonSeesEachControlOfTheBarsAndEachSwitch) {
  showKinds();
  ASSERT_TRUE(undrawnViews().empty());
  PersonClient person(browser(), std::chrono::milliseconds(int(kPatienceSeconds * 1000)));
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"button", "Devices"}, {"button", "Edit"},  {"button", "Refresh"},      {"button", "Add"},
      {"button", "Trash"},   {"button", "Rename"}, {"button", "blue chevron"}, {"switch", "Wi-Fi only"},
      {"switch", "Sound"},
  };
  for (const auto& [role, name] : cases) {
    SCOPED_TRACE(std::string(role) + " \"" + name + "\"");
    EXPECT_TRUE(onBrowser([&, role = role, name = name] { return person.findByName(name, role).has_value(); }))
        << person.lastFailure();
  }
}

// A spinner turns on the page while the model animates it: a running CSS
// animation of its spokes. Stopped, it stands still where it stays shown,
// and is gone where it hides when stopped.
TEST_F(DrawingBrowserTest, ASpinnerTurnsWhileItAnimates) {
  showKinds();
  std::shared_ptr<ActivityIndicator> spinner;
  for (const auto& v : kinds_->controls)
    if (auto s = std::dynamic_pointer_cast<ActivityIndicator>(v)) spinner = s;
  ASSERT_NE(spinner, nullptr);
  ASSERT_TRUE(spinner->isAnimating());
  const std::string el = "document.querySelector('[data-view=\"" + std::to_string(spinner->id()) + "\"]')";
  // "turning", "still" or "hidden", as the page shows it.
  const std::string look = "(e => { if (!e || getComputedStyle(e).display === 'none') return 'hidden';"
                           " const turns = e.getAnimations({subtree: true}).filter((a) => a.playState === 'running'"
                           " && a.effect.getTiming().iterations === Infinity);"
                           " const named = Array.from(e.querySelectorAll('*')).some((p) =>"
                           " getComputedStyle(p).animationName !== 'none');"
                           " return turns.length && named ? 'turning' : (turns.length || named ? 'mixed' : 'still'); })(" +
                           el + ")";
  const auto shows = [&](const std::string& state) {
    return pageCaughtUp() && onBrowser([&] {
             return browser().waitUntil(look + " === '" + state + "'", std::chrono::milliseconds(int(kPatienceSeconds * 1000)));
           });
  };
  const auto seen = [&] { return onBrowser([&] { return browser().evaluate(look); }).value_or(Json::Value("?")); };
  EXPECT_TRUE(shows("turning")) << seen();
  spinner->setHidesWhenStopped(false);
  spinner->stopAnimating();
  EXPECT_TRUE(shows("still")) << seen();
  spinner->startAnimating();
  EXPECT_TRUE(shows("turning")) << seen();
  spinner->setHidesWhenStopped(true);
  spinner->stopAnimating();
  EXPECT_TRUE(shows("hidden")) << seen();
}

TEST_F(DrawingBrowserTest, DirectionControlsInADeviceNameAreShownNotObeyed) {
  showKinds();
  std::shared_ptr<View> name;
  for (const auto& v : kinds_->controls)
    if (const auto* label = dynamic_cast<const Label*>(v.get()); label && label->text() == KindsScreen::kDisguisedName)
      name = v;
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(pageCaughtUp());
  const auto shown = onBrowser([&] {
    return browser().evaluate("(() => { const s = document.querySelector('[data-view=\"" + std::to_string(name->id()) +
                              "\"] > .t > span'); return [s.textContent, getComputedStyle(s).unicodeBidi]; })()");
  });
  ASSERT_TRUE(shown.has_value()) << browser().lastFailure();
  EXPECT_EQ((*shown)[0].asString(), "evil\u27E8U+202E\u27E9txt.exe");
  EXPECT_EQ((*shown)[1].asString(), "isolate");
}

}  // namespace
}  // namespace platform::renderer
