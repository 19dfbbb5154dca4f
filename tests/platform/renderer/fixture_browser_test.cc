/*
 * Drives one fixture screen both by real input in a browser and by an in-process driver, and holds
 * the page and the model to the same result. Input on the page reaches the model only while the
 * main loop runs, so a test acts, runs the loop until the model has changed, lets the page catch
 * up, and then reads the page. Most tests walk a table of cases over a single screen, so a case
 * starts from the state the one before it left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "fixture_screen_browser_test.h"
#include "support/proc_counts.h"
#include "support/sanitizers.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/TextMetrics.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;
using Phase = platform::BrowserClient::TouchPhase;

// Adds gestures made on the page itself to the base fixture. The gesture helpers return false on
// failure instead of asserting, so that the calling test can stop and print the browser's last
// failure.
class FixtureBrowserTest : public FixtureScreenBrowserTest {
 protected:
  // Clicks the device's chrome button of that action.
  bool pressChrome(const std::string& action) {
    // The centre is read anew at each press, so it holds after the device has turned. Without an
    // answer no click is sent and the press reports false.
    auto at = onBrowser([&] {
      return browser().evaluate("(() => { const r = document.querySelector('[data-action=\"" + action +
                                "\"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    });
    return at.has_value() && onBrowser([&] { return browser().click((*at)[0].asDouble(), (*at)[1].asDouble()); });
  }

  // A one-finger tap on the page at a view's centre.
  bool pageTap(const View& view) {
    const auto [x, y] = pageCentre(view);
    // The init captures copy the coordinates, because C++17 does not let a lambda capture
    // structured bindings by name.
    return onBrowser([&, x = x, y = y] {
      // The list names the fingers on the page, so the end of a one-finger tap passes an empty
      // one.
      return browser().touch(Phase::kStart, {{1, x, y}}) && browser().touch(Phase::kEnd, {});
    });
  }

  // The text the page shows in a view.
  std::string pageText(const View& view) {
    auto text = onBrowser([&] {
      return browser().evaluate("document.querySelector('[data-view=\"" + std::to_string(view.id()) +
                                "\"] .t span').textContent");
    });
    return text && text->isString() ? text->asString() : "<none>";
  }

  // For every view, the page matches the dump; again after a finger
  // scrolled the table and after the device's button turned the screen.
  void expectDomMatchesDumpAfterAScrollAndATurn() {
    // The steps build on each other: the last comparison sees a turned screen whose table was
    // scrolled first. A failed ASSERT leaves only this helper, not the test that called it, which
    // is why the tests call it last.
    expectDomMatchesDump();

    const auto [sx, sy] = pageCentre(*screen_->table);
    ASSERT_TRUE(onBrowser([&, sx = sx, sy = sy] {
      // The finger starts 40 below the table's centre and goes up in ten moves of 10, ending 60
      // above it. Moving up makes the content offset positive, which the wait below looks for. A
      // move that fails ends the drag early and makes the whole gesture report false.
      bool ok = browser().touch(Phase::kStart, {{1, sx, sy + 40}});
      for (int i = 1; i <= 10 && ok; ++i) ok = browser().touch(Phase::kMove, {{1, sx, sy + 40 - 10.0 * i}});
      return ok && browser().touch(Phase::kEnd, {});
    })) << browser().lastFailure();
    ASSERT_TRUE(loop_->runUntil([&] { return screen_->table->contentOffset().y > 0; }, kPatienceSeconds));
    expectDomMatchesDump();

    // Taken before the turn, because afterwards the view must have exactly these two lengths
    // swapped: a view of 320 by 480 has to become 480 by 320.
    const Size portrait = screen_->view()->bounds().size;
    ASSERT_TRUE(pressChrome("rotate-left"));
    ASSERT_TRUE(loop_->runUntil([&] { return window_->orientation() == InterfaceOrientation::LandscapeLeft; },
                                kPatienceSeconds));
    EXPECT_EQ(toString(screen_->view()->bounds().size), toString(Size{portrait.height, portrait.width}));
    expectDomMatchesDump();
  }

};

// The same screen in a tablet's frame, in a window large enough for it.
class TabletFixtureBrowserTest : public FixtureBrowserTest {
 protected:
  platform::BrowserClient::Options browserOptions() const override { return viewport(1200, 1100); }
  bool tablet() const override { return true; }
};

TEST_F(FixtureBrowserTest, EveryViewOnThePageIsWhereTheDumpHasIt) {
  EXPECT_EQ(toString(window_->bounds().size), "{320, 480}");
  expectDomMatchesDumpAfterAScrollAndATurn();
}

TEST_F(TabletFixtureBrowserTest, EveryViewOnThePageIsWhereTheDumpHasIt) {
  EXPECT_EQ(toString(window_->bounds().size), "{768, 1024}");
  // The window's size shows that the model took the tablet setting; the element's class shows that
  // the page drew the tablet's frame too.
  auto device = onBrowser([&] { return browser().evaluate("document.getElementById('device').className"); });
  ASSERT_TRUE(device.has_value()) << browser().lastFailure();
  EXPECT_EQ(device->asString(), "tablet");
  expectDomMatchesDumpAfterAScrollAndATurn();
}

TEST_F(FixtureBrowserTest, APageTapAndADriverTapRunTheSameHandlerOnceAndNeitherReachesACoveredButton) {
  UiDriver driver(window_, renderer_->touches());
  struct Case {
    const char* name;
    bool fromPage;
    bool onCovered;
    int expectedCount;
  };
  // The counts are running totals, since the counter is not reset between cases. The two taps on
  // the covered button therefore expect the 2 already reached, and the last case shows that the
  // counter still works after them. Reordering the cases means recomputing the counts.
  const Case cases[] = {
      {"page tap", true, false, 1},
      {"driver tap", false, false, 2},
      {"page tap on the covered button", true, true, 2},
      {"driver tap on the covered button", false, true, 2},
      {"page tap again", true, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& target = c.onCovered ? screen_->covered : screen_->counter;
    if (c.fromPage) {
      ASSERT_TRUE(pageTap(*target)) << browser().lastFailure();
    } else {
      // With a null target the conversion gives window points, which is what tapAt takes; pageTap
      // works from the page's own coordinates instead.
      const Rect box = target->convertRectTo(target->bounds(), nullptr);
      ASSERT_TRUE(driver.tapAt(Point{box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2}))
          << driver.lastFailure();
    }
    // Every batch the page sent has been applied once it shows the title.
    const std::string title = "Count " + std::to_string(c.expectedCount);
    ASSERT_TRUE(pageCaughtUp());
    ASSERT_TRUE(onBrowser([&] {
      return browser().waitUntil("document.querySelector('[data-view=\"" + std::to_string(screen_->counter->id()) +
                                     "\"] .t span').textContent === '" + title + "'",
                                 milliseconds(int(kPatienceSeconds * 1000)));
    })) << pageText(*screen_->counter);
    EXPECT_EQ(screen_->count(), c.expectedCount);
    EXPECT_EQ(screen_->coveredCount(), 0);
  }
}

TEST_F(FixtureBrowserTest, TypingOnThePageMakesTheDriversFieldCallsAndReturnEndsEditing) {
  UiDriver driver(window_, renderer_->touches());
  // The whole word arrives as one change, not one per letter, by either route. The last three
  // calls come from Return, which asks the delegate before it ends the editing.
  const std::vector<std::string> expected = {"should-begin", "did-begin", "change 0+0 'Porch'", "should-return",
                                             "should-end", "did-end 'Porch'"};
  struct Case {
    const char* name;
    bool fromPage;
  };
  const Case cases[] = {{"page", true}, {"driver", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is reset before the log is cleared, so a call the reset might make is not counted.
    // Without the reset the second case would start with the first one's "Porch" in the field.
    screen_->field->setText("");
    screen_->calls.clear();
    if (c.fromPage) {
      ASSERT_TRUE(pageTap(*screen_->field)) << browser().lastFailure();
      ASSERT_TRUE(loop_->runUntil([&] { return screen_->field->isEditing(); }, kPatienceSeconds));
      // The model is editing before the page has necessarily given its key-catching element the
      // focus. Inserted text goes to whatever has the focus, so typing before both waits are over
      // could lose the word.
      ASSERT_TRUE(pageCaughtUp());
      ASSERT_TRUE(onBrowser([&] {
        return browser().waitUntil("document.activeElement && document.activeElement.classList.contains('keys')",
                                   milliseconds(int(kPatienceSeconds * 1000)));
      }));
      ASSERT_TRUE(onBrowser([&] { return browser().insertText("Porch"); })) << browser().lastFailure();
      // Return is held back until the model has the word; otherwise editing could end before the
      // change arrived.
      ASSERT_TRUE(loop_->runUntil([&] { return screen_->field->text() == "Porch"; }, kPatienceSeconds));
      ASSERT_TRUE(onBrowser([&] {
        // Only the key going down is sent, which must be enough to end the editing; 13 is the key
        // code of Enter.
        Json::Value key;
        key["type"] = "keyDown";
        key["key"] = "Enter";
        key["code"] = "Enter";
        key["windowsVirtualKeyCode"] = 13;
        return browser().call("Input.dispatchKeyEvent", key).has_value();
      })) << browser().lastFailure();
      ASSERT_TRUE(loop_->runUntil([&] { return !screen_->field->isEditing(); }, kPatienceSeconds));
    } else {
      // The driver's calls have taken effect when they return, so this branch checks the field at
      // once where the page's branch has to run the loop.
      ASSERT_TRUE(driver.tap(screen_->field)) << driver.lastFailure();
      ASSERT_TRUE(driver.type("Porch")) << driver.lastFailure();
      ASSERT_TRUE(driver.typeReturn()) << driver.lastFailure();
      EXPECT_FALSE(screen_->field->isEditing());
    }
    EXPECT_EQ(screen_->calls, expected);
    expectDomMatchesDump();
  }
}

TEST_F(FixtureBrowserTest, TurningFromThePageOrTheDriverCallsTheRotationCallbacksInOrderAndSwapsTheScreen) {
  UiDriver driver(window_, renderer_->touches());
  struct Case {
    const char* name;
    const char* chromeButton;  // null: the driver turns
    InterfaceOrientation orientation;
    std::vector<std::string> expectedCalls;
    const char* expectedScreen;  // the page's screen box, width x height
  };
  // The will calls carry the new orientation and the did call the old one: turning from portrait
  // (1) to landscape left (3) logs 3, 3, 1, and turning back logs 1, 1, 3. The second case needs
  // the landscape that the first one leaves.
  const Case cases[] = {
      {"page, to landscape", "rotate-left", InterfaceOrientation::LandscapeLeft,
       {"will-rotate 3", "will-animate 3", "did-rotate 1"}, "480x320"},
      {"driver, back to portrait", nullptr, InterfaceOrientation::Portrait,
       {"will-rotate 1", "will-animate 1", "did-rotate 3"}, "320x480"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_->calls.clear();
    if (c.chromeButton) {
      ASSERT_TRUE(pressChrome(c.chromeButton));
    } else {
      ASSERT_TRUE(driver.rotate(c.orientation));
    }
    // Waiting for the number of calls, not for the orientation, gives did-rotate time to arrive.
    // The order is compared only afterwards, so a list of the right length in the wrong order
    // fails at once instead of timing out.
    ASSERT_TRUE(loop_->runUntil([&] { return screen_->calls.size() >= c.expectedCalls.size(); }, kPatienceSeconds));
    EXPECT_EQ(window_->orientation(), c.orientation);
    EXPECT_EQ(screen_->calls, c.expectedCalls);
    ASSERT_TRUE(pageCaughtUp());
    // Measured during the turn's animation, the screen's box would have a size between the two.
    ASSERT_TRUE(onBrowser([&] {
      return browser().waitUntil(kAnimationsEnded,
                                 milliseconds(int(kPatienceSeconds * 1000)));
    }));
    auto box = onBrowser([&] {
      return browser().evaluate("(() => { const r = document.querySelector('[data-screen]').getBoundingClientRect();"
                                " return Math.round(r.width) + 'x' + Math.round(r.height); })()");
    });
    ASSERT_TRUE(box.has_value()) << browser().lastFailure();
    EXPECT_EQ(box->asString(), c.expectedScreen);
  }
}

TEST_F(FixtureBrowserTest, ThePageDrawsTextAsWideAsTextMetricsMeasuresIt) {
  const TextMetrics& metrics = TextMetrics::shared();
  // Without the font files there are no measured widths to hold the page to.
  if (!metrics.hasFaces()) GTEST_SKIP() << "no DejaVu Sans files: " << TextMetrics::regularFontPath();
  struct Case {
    const char* text;
    Font font;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows it:
  // unsplit, the c of "che" would become part of the escape before it.
  const Case cases[] = {
      {"Porch camera 1", Font::system(12)},
      {"Wohnzimmer K\xc3\xbc" "che", Font::system(14)},
      {"Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu", Font::boldSystem(17)},
      {"AVWA To Ty", Font::system(20)},  // kerning pairs, kept off
      {"office fluffy", Font::boldSystem(16)},  // ligatures, kept off
      {"\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xc3\x85\xc3\x98", Font::boldSystem(20)},
      {"1234567890 ()[]", Font::system(13)},
  };
  std::vector<std::shared_ptr<Label>> labels;
  double y = 10;
  for (const Case& c : cases) {
    auto label = std::make_shared<Label>(Rect(5, y, 310, 28));
    label->setText(c.text);
    label->setFont(c.font);
    label->setBackgroundColor(Color::white());
    screen_->view()->addSubview(label);
    labels.push_back(label);
    // Rows 28 high at steps of 30 do not overlap: the seven labels fill the span from 10 to 218.
    y += 30;
  }
  ASSERT_TRUE(pageCaughtUp());
  // The labels must be on the page first, since a browser loads a web font when some text uses it.
  // Measured before the load ends, the text could still be in a fallback font of other widths.
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil("document.fonts.status === 'loaded'", milliseconds(int(kPatienceSeconds * 1000)));
  }));
  for (size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    auto width = onBrowser([&] {
      // The text's own extent, whatever box holds it.
      return browser().evaluate("(() => { const range = document.createRange(); range.selectNodeContents("
                                "document.querySelector('[data-view=\"" + std::to_string(labels[i]->id()) +
                                "\"] .t span')); return range.getBoundingClientRect().width; })()");
    });
    ASSERT_TRUE(width.has_value()) << browser().lastFailure();
    EXPECT_NEAR(width->asDouble(), metrics.width(cases[i].text, cases[i].font), 1.0) << toString(cases[i].font);
  }
  keepScreenshot();
}

TEST_F(FixtureBrowserTest, HomeAndReopenFromThePageOrTheDriverGiveTheLifeCycleOrder) {
  auto application = Application::create(screen_, NotificationCenter::create());
  ASSERT_TRUE(application->launch());
  UiDriver driver(window_, renderer_->touches());
  struct Case {
    const char* action;
    bool fromPage;
    std::vector<std::string> expectedCalls;
    Application::State expectedState;
  };
  // Each home is followed by its reopen, so the application is active again when the driver's pair
  // begins, and both pairs must log the same calls.
  const Case cases[] = {
      {"home", true, {"resign", "background"}, Application::State::Background},
      {"reopen", true, {"foreground", "active"}, Application::State::Active},
      {"home", false, {"resign", "background"}, Application::State::Background},
      {"reopen", false, {"foreground", "active"}, Application::State::Active},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.fromPage ? " from the page" : " from the driver"));
    // On the first pass this also drops whatever the launch logged.
    screen_->calls.clear();
    if (c.fromPage) {
      ASSERT_TRUE(pressChrome(c.action));
    } else {
      ASSERT_TRUE(std::string(c.action) == "home" ? driver.home() : driver.reopen()) << driver.lastFailure();
    }
    // The calls are compared as soon as the state is reached, so both callbacks must have run by
    // then.
    ASSERT_TRUE(loop_->runUntil([&] { return application->state() == c.expectedState; }, kPatienceSeconds));
    EXPECT_EQ(screen_->calls, c.expectedCalls);
  }
}

TEST_F(FixtureBrowserTest, TheAlertChoiceAndWaitingViewsTheButtonsShowAreWhereTheDumpHasThem) {
  UiDriver driver(window_, renderer_->touches());
  struct Case {
    size_t action;  // in screen_->actions
    bool alert;     // else a full-screen modal
  };
  const Case cases[] = {{0, true}, {1, false}, {2, false}};
  for (const Case& c : cases) {
    const auto& button = screen_->actions[c.action];
    SCOPED_TRACE(button->currentTitle());
    // After the first case this waits for the page to drop the previous alert or modal, so that
    // the tap lands on the button and not on what covered it.
    ASSERT_TRUE(pageCaughtUp());
    ASSERT_TRUE(pageTap(*button)) << browser().lastFailure();
    if (c.alert) {
      ASSERT_TRUE(loop_->runUntil([&] { return AlertPresentation::visible() != nullptr; }, kPatienceSeconds));
      EXPECT_NE(AlertPresentation::visible()->overlay(), nullptr) << "an alert without views";
    } else {
      // The presentation finished: the fixture's own view left the screen.
      ASSERT_TRUE(loop_->runUntil([&] { return screen_->view()->window() == nullptr; }, kPatienceSeconds));
    }
    expectDomMatchesDump();
    if (c.alert) {
      ASSERT_TRUE(driver.tapAlertButton("OK")) << driver.lastFailure();
    } else {
      screen_->dismissViewControllerAnimated(false);
    }
    // Both must be gone whichever was shown, so that the next case starts from the plain screen.
    ASSERT_TRUE(loop_->runUntil(
        [&] { return AlertPresentation::visible() == nullptr && screen_->presentedViewController() == nullptr; },
        kPatienceSeconds));
  }
}

TEST_F(FixtureBrowserTest, TheFourChangingPicturesReachThePageAsDecodedJpegs) {
  for (const auto& picture : screen_->pictures) {
    SCOPED_TRACE(picture->id());
    const std::string element = "document.querySelector('[data-view=\"" + std::to_string(picture->id()) + "\"]')";
    // An element without a picture yet has no generation; Number gives NaN for that and the
    // fallback turns it into 0. The wait below needs no fallback, because a comparison with NaN is
    // false and it simply goes on waiting.
    auto shown = onBrowser([&] { return browser().evaluate("Number(" + element + ".dataset.gen || 0)"); });
    ASSERT_TRUE(shown.has_value()) << browser().lastFailure();
    // Five pictures later, decoded at the size it was made.
    ASSERT_TRUE(onBrowser([&] {
      return browser().waitUntil("Number(" + element + ".dataset.gen) > " + std::to_string(shown->asInt() + 5) +
                                     " && " + element + ".querySelector('img').naturalWidth === 160 && " +
                                     element + ".querySelector('img').naturalHeight === 120",
                                 milliseconds(int(kPatienceSeconds * 1000)));
    })) << browser().lastFailure();
  }
  keepScreenshot();
}

TEST_F(FixtureBrowserTest, FourPicturesAt25ASecondKeepThePageCurrentAndTheServerFlatEvenWhenThePageStopsLoading) {
  // The fixture's pictures are about 2 KiB each: had the server kept every
  // one of the four views' for those 4 s, it would have grown by about
  // 900 KiB; a flat server grows by a few pages.
  constexpr long kAllowedGrowth = 512L << 10;
  // Half a second at 25 pictures a second is 12.5, taken as 12 whole generations.
  constexpr uint64_t kCurrentWithin = 12;
  const auto& pictures = screen_->pictures;
  // A view for which the server holds no picture counts as 0, so the results keep the order of the
  // pictures and can be compared index by index.
  const auto newest = [&] {
    std::vector<uint64_t> out;
    for (const auto& view : pictures) {
      auto held = renderer_->server().images().newest(view->id());
      out.push_back(held ? held->generation : 0);
    }
    return out;
  };
  std::string ids;
  for (const auto& view : pictures) ids += (ids.empty() ? "" : ",") + std::to_string(view->id());
  // One script reads all the views, so their generations belong to the same moment and cost one
  // round trip. For ids 4 and 7 it begins with [4,7].map.
  const std::string readShown = "[" + ids + "].map(id => Number(document.querySelector('[data-view=\"' + id + "
                                "'\"]').dataset.gen || 0))";
  const auto shown = [&] {
    auto value = onBrowser([&] { return browser().evaluate(readShown); });
    std::vector<uint64_t> out;
    EXPECT_TRUE(value.has_value() && value->size() == pictures.size()) << browser().lastFailure();
    if (value) {
      for (const auto& gen : *value) out.push_back(gen.asUInt64());
    }
    // A failed read has been reported above without stopping the test, so the list is filled up
    // with zeros to keep the later indexing in range.
    out.resize(pictures.size(), 0);
    return out;
  };
  // The condition is never true, so the loop runs for the full time; a plain sleep would hold up
  // everything the loop delivers.
  const auto runFor = [&](double seconds) { loop_->runUntil([] { return false; }, seconds); };

  // The memory baseline is taken after a first second, which keeps the cost of starting up out of
  // the growth.
  runFor(1);
  const long atOneSecond = testsupport::residentBytes();
  const std::vector<uint64_t> newestAtOneSecond = newest();
  runFor(4);
  // Read before the page's: whatever is newer by the time the page answers
  // only makes the page's look further behind.
  const std::vector<uint64_t> newestBefore = newest();
  const std::vector<uint64_t> shownAtFiveSeconds = shown();
  // Read again after the page has answered, as the upper bound: the page cannot show a picture
  // newer than the server had by then.
  const std::vector<uint64_t> newestAfter = newest();
  const long atFiveSeconds = testsupport::residentBytes();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(pictures[i]->id());
    // About 100 pictures are due in the 4 seconds; asking for more than 10 proves that they change
    // without failing a slow machine.
    EXPECT_GT(newestBefore[i], newestAtOneSecond[i] + 10) << "the pictures did not change";
    // Current: at most half a second's pictures behind the newest, room
    // that a loaded machine (several browsers at once) needs; a page that
    // loaded every picture in turn falls further behind each second it is
    // slower than the pictures come.
    EXPECT_GE(shownAtFiveSeconds[i] + kCurrentWithin, newestBefore[i]);
    // With 120 newest before the look and 123 after it, a page showing 110 passes both checks,
    // since 110 + 12 reaches 120, while one showing 107 fails the first. The allowance is added on
    // the left because subtracting it from a small unsigned generation would wrap around.
    EXPECT_LE(shownAtFiveSeconds[i], newestAfter[i]);
  }
  // AddressSanitizer keeps freed memory in quarantine for a while, so under it the resident size
  // grows even when nothing is kept.
  if (!testsupport::kAddressSanitizer) {
    EXPECT_LT(atFiveSeconds - atOneSecond, kAllowedGrowth) << "at 1 s " << atOneSecond << ", at 5 s " << atFiveSeconds;
  }

  // The page stops loading pictures: giving an image an address does
  // nothing, so the picture in flight is its last.
  ASSERT_TRUE(onBrowser([&] {
    // The closing true gives evaluate a plain value to return in place of the prototype object
    // that defineProperty yields.
    return browser().evaluate("Object.defineProperty(HTMLImageElement.prototype, 'src', "
                              "{set() {}, configurable: true}); true");
  })) << browser().lastFailure();
  // The picture in flight gets this second to land, so that the generations read next are final.
  runFor(1);
  const std::vector<uint64_t> shownWhenStopped = shown();
  const std::vector<uint64_t> newestWhenStopped = newest();
  runFor(4);
  const long atTheEnd = testsupport::residentBytes();
  const std::vector<uint64_t> shownAtTheEnd = shown();
  const std::vector<uint64_t> newestAtTheEnd = newest();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(pictures[i]->id());
    EXPECT_EQ(shownAtTheEnd[i], shownWhenStopped[i]) << "the page still loads pictures";
    // The server must go on taking new pictures although the page no longer asks for them.
    EXPECT_GT(newestAtTheEnd[i], newestWhenStopped[i] + 10) << "the pictures did not change";
  }
  // The baseline is the reading at 5 s, from before the page stopped loading, so pictures piling
  // up for the stalled page at any time since would show here.
  if (!testsupport::kAddressSanitizer) {
    EXPECT_LT(atTheEnd - atFiveSeconds, kAllowedGrowth) << "at 5 s " << atFiveSeconds << ", at the end " << atTheEnd;
  }
}

}  // namespace
}  // namespace platform::renderer
