// The live view screen without a network: what it asks of the camera
// client as the user moves between cameras, orientations and display
// modes; the commands its gestures send; the zoom it keeps per camera;
// and that a screen that went leaves nothing running.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "live_fixture.h"
#include "platform/ui/Touch.h"
#include "platform/ui/TouchInput.h"

namespace testsupport {
namespace {

using Calls = std::vector<std::string>;

// Drives the live view screen with simulated touches and a clock that moves when a test advances
// it, then compares what came out. A test makes its cameras, whose ids count up from 12, shows the
// screen, and feeds gestures through ui_. The results are read from nav_->recorder (stream and
// picture requests in order), commands_ (words sent to a camera), defaults_ (stored choices) and
// the views themselves. The tests rely on recorder.take() handing over the calls so far and
// starting afresh, so many drain it before the step they check. Requests are compared as whole
// ordered lists, which makes an extra, missing or swapped call fail.
std::optional<platform::Image> picture(const char* name) {
  return platform::Image::named(SOURCE_DIR "/nas-app/state/assets", name);
}

// ---- timers die with their screen ----

struct ReplaceCase {
  // Becomes the test's name through the generator below, so it has to be unique within the suite
  // and made of characters gtest accepts in a name.
  const char* name;
  bool keepOldScreens;  // a leftover reference holds them
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ScreensInTurnTest : public LiveScreenTest, public ::testing::WithParamInterface<ReplaceCase> {};

// Shows twenty screens in turn and then measures, over simulated time, how many timers still
// answer. The held variant keeps the old screens alive, so there it is unload() that has to stop
// the timers and not the destructor.
TEST_P(ScreensInTurnTest, OnlyTheShownScreenKeepsItsTimers) {
  // Five cameras give one selected tile and four that ask for miniatures, the four ids expected at
  // the end.
  makeCameras(5);
  std::vector<std::shared_ptr<CameraView>> kept;
  std::weak_ptr<CameraView> first;
  for (int i = 0; i < 20; i++) {
    // Takes a reference before showScreen() puts a new screen into screen_; the old one could not
    // be unloaded afterwards without it.
    std::shared_ptr<CameraView> previous = screen_;
    showScreen();
    // A weak reference, so that watching the first screen does not itself keep it alive.
    if (i == 0) first = screen_;
    // The delegate unloads the screen it replaces.
    if (previous) previous->unload();
    if (GetParam().keepOldScreens && previous) kept.push_back(previous);
  }
  // When the old screens are kept on purpose, the first one cannot expire, so its release is
  // checked in the other case alone.
  if (!GetParam().keepOldScreens) {
    EXPECT_TRUE(first.expired()) << "a replaced screen stays alive";
  }
  // Drops what the twenty showings asked for, so the counts below come from running timers alone.
  nav_->usageReads = 0;
  nav_->recorder.take();
  ui_.advance(10.0);
  // One timer reading once a second gives 10 in ten seconds. Twenty screens still ticking would
  // give 200.
  EXPECT_EQ(nav_->usageReads, 10) << "usage timers running";
  // Together with the ten seconds above this makes a full minute, enough for one round of the
  // minute timers.
  ui_.advance(50.0);
  // Four tiles that are not selected ask once a minute; the selected one never.
  Calls miniatures;
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  for (const auto& c : nav_->recorder.take())
    if (c.rfind("miniature ", 0) == 0) miniatures.push_back(c);
  // One entry per tile also proves that no replaced screen asks: a second live timer would repeat
  // the ids.
  EXPECT_EQ(miniatures, (Calls{"miniature 13", "miniature 14", "miniature 15", "miniature 16"}));
}

INSTANTIATE_TEST_SUITE_P(Replaced, ScreensInTurnTest,
                         ::testing::Values(ReplaceCase{"UnloadedWhileStillHeld", true},
                                           ReplaceCase{"Released", false}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

// Holds the portrait view past unload(), then changes a camera's status and looks for a reaction
// in that view.
TEST_F(LiveScreenTest, AnUnloadedScreenHearsNoCameraNotification) {
  makeCameras(2);
  showScreen();
  nav_->cameras[0]->setConnectionStatus(0);
  auto portrait = screen_->portraitView();
  // Establishes that the view is absent before the unload, so finding it attached at the end could
  // only come from the later status change.
  ASSERT_FALSE(portrait->noConnectionFinalView()->superview());
  screen_->unload();
  // A camera's status after the screen went touches none of its views.
  nav_->cameras[0]->setConnectionStatus(-1);
  EXPECT_FALSE(portrait->noConnectionFinalView()->superview());
}

// ---- pictures go only where they belong ----

TEST_F(LiveScreenTest, APictureOfAnotherCameraReachesOnlyItsTile) {
  makeCameras(3);
  showScreen();
  const auto shot = picture("settings.png");
  ASSERT_TRUE(shot);
  auto other = nav_->cameras[1];
  other->setLastImage(shot);
  // The call carries just an id, so the picture has to be on the camera before the screen is told.
  screen_->pictureArrived(other->cameraId());
  EXPECT_FALSE(screen_->portraitView()->imageView()->image()) << "the shown camera's picture changed";
  auto strip = screen_->cameraSelectionView();
  ASSERT_TRUE(strip->tileFor(13)->image());
  // Comparing bytes shows that the tile got this very picture and not some placeholder.
  EXPECT_EQ(strip->tileFor(13)->image()->bytes(), shot->bytes());
  EXPECT_FALSE(strip->tileFor(14)->image());
  // Camera 12 is the shown one, and its tile stays empty too, as no picture of its own has come
  // yet.
  EXPECT_FALSE(strip->tileFor(12)->image());

  // The shown camera's picture shows.
  nav_->cameras[0]->setLastImage(shot);
  screen_->pictureArrived(12);
  ASSERT_TRUE(screen_->portraitView()->imageView()->image());
}

// The counter belongs to the session and not to one camera: a picture of 13 refreshes it while 12
// is shown, even though the single landscape view is not active.
TEST_F(LiveScreenTest, TheLandscapeDataCounterFollowsEveryCamerasPictures) {
  makeCameras(2);
  showScreen();
  auto single = screen_->singleLandscapeView();
  ASSERT_FALSE(single->active());
  // Kilobytes turn into megabytes by 1024: 2048 / 1024 is written as 2.0.
  nav_->sessionKB = 2048;
  screen_->pictureArrived(13);
  EXPECT_EQ(single->dataCounterLarge()->text(), "  2.0 MB");
  EXPECT_FALSE(screen_->portraitView()->dataCounterLarge()) << "the portrait picture has no data counter";
}

// Feeds one finger by hand, because the arrows have to be examined between touch down, move and
// release, which a complete drag would not allow.
TEST_F(LiveScreenTest, ACommandsArrowBlinksThenHides) {
  makeCameras(1);
  showScreen();
  nav_->cameras[0]->setConnectionStatus(2);
  auto arrows = screen_->portraitView()->arrowsView();
  // Raw touches are given in window coordinates; converting to a null view yields those.
  const platform::Point at = screen_->portraitView()->imageView()->convertPointTo({160, 120}, nullptr);
  ui_.input().feed(platform::RawTouch{0, at, platform::TouchPhase::Began, loop_->clock().now()});
  // While the finger rests the pan and tilt arrows show.
  EXPECT_FALSE(arrows->arrow(ArrowsView::kLeft)->isHidden());
  EXPECT_FALSE(arrows->arrow(ArrowsView::kUp)->isHidden());
  ui_.advance(0.1);
  // Moving 60 to the left is enough for a command, while the gesture table below shows that 50 is
  // not.
  ui_.input().feed(platform::RawTouch{0, {at.x - 60, at.y}, platform::TouchPhase::Moved, loop_->clock().now()});
  // The command goes out during the move, before the finger lifts. It names the opposite side:
  // pulling the picture left turns the camera right.
  EXPECT_EQ(commands_, (std::vector<std::string>{"right@12"}));
  EXPECT_EQ(arrows->showingDirection(), ArrowsView::kRight);
  EXPECT_FALSE(arrows->arrow(ArrowsView::kRight)->isHidden());
  EXPECT_TRUE(arrows->arrow(ArrowsView::kLeft)->isHidden());
  // The samples follow the blink from the command on: hidden at 0.2 s, visible again at 0.4 s, and
  // hidden at 1.6 s when the blinking is over.
  ui_.advance(0.2);
  EXPECT_TRUE(arrows->arrow(ArrowsView::kRight)->isHidden());
  ui_.advance(0.2);
  EXPECT_FALSE(arrows->arrow(ArrowsView::kRight)->isHidden());
  ui_.advance(1.2);
  EXPECT_TRUE(arrows->arrow(ArrowsView::kRight)->isHidden());
  // The same finger sends nothing more.
  ui_.input().feed(platform::RawTouch{0, {at.x + 60, at.y}, platform::TouchPhase::Moved, loop_->clock().now()});
  // This finger ends 120 to the right of where its command was sent, far enough for a pan the
  // other way, yet one touch gives one command at most.
  ui_.input().feed(platform::RawTouch{0, {at.x + 60, at.y}, platform::TouchPhase::Ended, loop_->clock().now()});
  EXPECT_EQ(commands_.size(), 1u);
}

// Frees the whole screen while its cameras live on, then delivers pictures to those cameras.
TEST_F(LiveScreenTest, APictureAfterTheScreenWentIsDropped) {
  makeCameras(2);
  showScreen();
  // Weak references let the test see the views die without prolonging their lives.
  std::weak_ptr<CameraImageView> portrait = screen_->portraitView();
  std::weak_ptr<CameraMinatureView> tile = screen_->cameraSelectionView()->tileFor(13);
  screen_->unload();
  // The fixture's screen, its navigation controller and the window's root can each keep the views
  // alive, so all three are let go before time is advanced.
  screen_.reset();
  navigation_.reset();
  platform::RootViewController::set(window_, std::make_shared<platform::ViewController>());
  ui_.advance(0.5);
  // If either view had survived, the deliveries below would reach a living view and prove nothing.
  ASSERT_TRUE(portrait.expired());
  ASSERT_TRUE(tile.expired());
  // The bridge still delivers: the camera and the delegate must not reach a freed view.
  for (const auto& camera : nav_->cameras) {
    camera->setLastImage(picture("router_on.png"));
    nav_->nextFrame(camera);
  }
  // The frame was still counted for the camera, so the delivery did run and was not merely
  // skipped.
  EXPECT_EQ(nav_->pictures[12], 1);
  EXPECT_TRUE(nav_->cameras[1]->lastImage());
}

// ---- the strip ----

struct StripCase {
  int cameras;
  // Each camera adds 130, and 190 is added once: three cameras need 3 * 130 + 190 = 580.
  double contentWidth;  // 0: no content size set
  // Half of the extra 190, which equals (320 - 130) / 2, so a slot of 130 at either end of the
  // content can be scrolled to the middle of the strip.
  double firstTileX;
};

class StripLayoutTest : public LiveScreenTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(StripLayoutTest, TilesSitByTheCameraCount) {
  makeCameras(GetParam().cameras);
  showScreen();
  auto strip = screen_->cameraSelectionView();
  EXPECT_EQ(strip->frame(), platform::Rect(0, 240, 320, 130));
  // Has to be an assertion that stops the test, since the lines below index the first tile.
  ASSERT_EQ(static_cast<int>(strip->tiles().size()), GetParam().cameras);
  EXPECT_EQ(strip->contentSize().width, GetParam().contentWidth);
  EXPECT_EQ(strip->tiles()[0]->frame().origin.x, GetParam().firstTileX);
  // No camera was chosen beforehand, so the first one is the selected one.
  EXPECT_TRUE(strip->tiles()[0]->isSelected());
}

// Covers both sides of the point where the strip starts to scroll: two slots of 130 take 260 and
// fit into 320, three take 390 and do not.
INSTANTIATE_TEST_SUITE_P(Counts, StripLayoutTest,
                         ::testing::Values(StripCase{1, 0, 0}, StripCase{2, 0, 0}, StripCase{3, 3 * 130 + 190, 95},
                                           StripCase{5, 5 * 130 + 190, 95}));

// ---- gestures ----

struct GestureCase {
  const char* name;
  // Added to kFirstId, so 0 means camera 12. The index also picks the abilities the cases rely on:
  // 0 pans and tilts, 1 only pans, 2 does not pan.
  int cameraIndex;
  platform::Point drag;  // {0, 0}: hold without moving
  // For a drag its duration, for a hold the time the finger rests.
  double seconds;
  // The complete list expected, in order; empty means that the gesture must send nothing.
  std::vector<std::string> commands;
};

void PrintTo(const GestureCase& c, std::ostream* os) { *os << c.name; }

class GestureTest : public LiveScreenTest, public ::testing::WithParamInterface<GestureCase> {};

// Runs one gesture on the portrait picture of the chosen camera and compares everything that was
// sent.
TEST_P(GestureTest, SendsTheWordOfTheGesture) {
  const GestureCase& c = GetParam();
  makeCameras(3);
  // Set before the screen is shown, so that it opens on this camera and needs no tile tap.
  nav_->currentId = kFirstId + c.cameraIndex;
  showScreen();
  nav_->find(nav_->currentId)->setConnectionStatus(2);
  // Inside this test the name hides the picture() helper at the top of the file.
  auto picture = screen_->portraitView()->imageView();
  if (c.drag.x == 0 && c.drag.y == 0) {
    const platform::Point at = picture->convertPointTo(picture->bounds().center(), nullptr);
    ui_.input().feed(platform::RawTouch{0, at, platform::TouchPhase::Began, loop_->clock().now()});
    // The finger is still down while time advances, so a hold is recognised by its timer: 3.2 s
    // reaches it, 2.5 s does not.
    ui_.advance(c.seconds);
    ui_.input().feed(platform::RawTouch{0, at, platform::TouchPhase::Ended, loop_->clock().now()});
  } else {
    // A drag that never took place would also leave commands_ empty, so its failure has to stop
    // the cases that expect nothing.
    ASSERT_TRUE(ui_.drag(picture, c.drag, c.seconds));
  }
  // Leaves time after the release for a late command to arrive and spoil the comparison.
  ui_.advance(0.5);
  EXPECT_EQ(commands_, c.commands);
}

// The pairs pin down the rules. Movement of 50 sends nothing and 60 does; the word is opposite to
// the finger's direction; on a diagonal of {-60, 60} the pan wins and no tilt follows. A camera
// that only pans ignores the vertical part, so {-60, -60} still gives right. Centring by a hold
// does not depend on the ability to pan or on a home position.
INSTANTIATE_TEST_SUITE_P(
    Words, GestureTest,
    ::testing::Values(GestureCase{"LeftSixtyPansRight", 0, {-60, 0}, 0.3, {"right@12"}},
                      GestureCase{"RightSixtyPansLeft", 0, {60, 0}, 0.3, {"left@12"}},
                      GestureCase{"LeftFiftySendsNothing", 0, {-50, 0}, 0.3, {}},
                      GestureCase{"UpSixtyTiltsDown", 0, {0, -60}, 0.3, {"down@12"}},
                      GestureCase{"DownSixtyTiltsUp", 0, {0, 60}, 0.3, {"up@12"}},
                      GestureCase{"BothWaysSendsTheHorizontalOnly", 0, {-60, 60}, 0.3, {"right@12"}},
                      GestureCase{"PanOnlyCameraIgnoresTilt", 1, {0, -60}, 0.3, {}},
                      GestureCase{"PanOnlyCameraPans", 1, {-60, -60}, 0.3, {"right@13"}},
                      GestureCase{"NoPanCameraSendsNothing", 2, {-60, 0}, 0.3, {}},
                      GestureCase{"HoldThreeSecondsCentres", 0, {0, 0}, 3.2, {"center@12"}},
                      GestureCase{"HoldOnACameraWithoutHomeCentres", 2, {0, 0}, 3.2, {"center@14"}},
                      GestureCase{"ShortHoldSendsNothing", 0, {0, 0}, 2.5, {}}),
    [](const ::testing::TestParamInfo<GestureCase>& info) { return info.param.name; });

// Follows the zoom badge from absent to shown to gone, with the time of the tap as the start.
TEST_F(LiveScreenTest, ATapShowsTheBadgesForThreeSeconds) {
  makeCameras(2);
  showScreen();
  nav_->cameras[0]->setConnectionStatus(2);
  auto view = screen_->portraitView();
  ASSERT_FALSE(CameraImageView::onScreen(view->zoomLevelBackground()));
  ASSERT_TRUE(ui_.tap(view->imageView()));
  ui_.advance(0.6);
  ASSERT_TRUE(CameraImageView::onScreen(view->zoomLevelBackground()));
  EXPECT_DOUBLE_EQ(view->zoomLevelBackground()->alpha(), 1);
  EXPECT_EQ(view->zoomLevelLabel()->text(), "x 1.00");
  // Now 2.8 s after the tap, just short of the three seconds; the next step reaches 3.6 s, past
  // them and the fade.
  ui_.advance(2.2);
  EXPECT_TRUE(CameraImageView::onScreen(view->zoomLevelBackground()));
  ui_.advance(0.8);
  EXPECT_FALSE(CameraImageView::onScreen(view->zoomLevelBackground()));
  // This camera streams, so a tap must not ask for a single picture as it does for a still picture
  // camera.
  EXPECT_TRUE(nav_->recorder.count("single 12") == 0);
  EXPECT_TRUE(commands_.empty());
}

TEST_F(LiveScreenTest, ATapOnAStillPictureCameraAsksOnePicture) {
  makeCameras(2);
  // Chosen before the screen is shown, so the screen meets the camera in this mode from the start.
  nav_->cameras[0]->setStillPictures(true);
  showScreen();
  nav_->cameras[0]->setConnectionStatus(2);
  // Clears the requests made by showing the screen, which leaves the tap's own request as the one
  // entry.
  nav_->recorder.take();
  ASSERT_TRUE(ui_.tap(screen_->portraitView()->imageView()));
  ui_.advance(0.5);
  EXPECT_EQ(nav_->recorder.take(), (Calls{"single 12"}));
}

// ---- zoom kept per camera ----

TEST_F(LiveScreenTest, TwoFingersZoomBetweenTheLimitsAndTheZoomIsKept) {
  makeCameras(2);
  showScreen();
  nav_->cameras[0]->setConnectionStatus(2);
  auto scroll = screen_->portraitView()->scrollView();
  ASSERT_TRUE(ui_.pinch(scroll, 2.0));
  // The zoom is read after the bounce has settled, because the scroll view works out its final
  // scale at that point.
  ui_.advance(0.5);
  EXPECT_NEAR(scroll->zoomScale(), 2, 0.05);
  const double zoom = scroll->zoomScale();
  auto camera = nav_->cameras[0];
  // The argument false selects the portrait zoom, which is kept apart from the landscape one.
  EXPECT_DOUBLE_EQ(camera->getZoomScaleInLansdscape(false), zoom);
  // The defaults hold one dictionary per camera, under its id written as text.
  auto stored = defaults_->getDict("12");
  ASSERT_TRUE(stored);
  // The fallback 0 cannot equal a zoom of about 2, so a missing key fails here.
  EXPECT_DOUBLE_EQ(stored->getDouble("portraitZoomScale").value_or(0), zoom);
  EXPECT_TRUE(commands_.empty()) << "a pinch sent a command";

  // From about 2 a threefold pinch asks for 6 and is held at the upper limit 4. The next one asks
  // for 4 * 0.1 = 0.4 and is held at 1.
  ASSERT_TRUE(ui_.pinch(scroll, 3.0));
  ui_.advance(0.5);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 4);
  EXPECT_DOUBLE_EQ(camera->getZoomScaleInLansdscape(false), 4);
  ASSERT_TRUE(ui_.pinch(scroll, 0.1));
  ui_.advance(0.5);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
  ASSERT_TRUE(ui_.pinch(scroll, 2.0));
  ui_.advance(0.5);
  // Set after the pinch has settled, so that the bounce cannot move the offset again.
  scroll->setContentOffset({100, 50});
  const double kept = scroll->zoomScale();

  // The next showing restores zoom and offset.
  std::shared_ptr<CameraView> previous = screen_;
  // The new screen is built before the old one is unloaded, the order the delegate uses, so zoom
  // and offset must already be stored by then.
  showScreen();
  previous->unload();
  auto again = screen_->portraitView()->scrollView();
  EXPECT_DOUBLE_EQ(again->zoomScale(), kept);
  EXPECT_EQ(again->contentOffset(), (platform::Point{100, 50}));
}

// ---- choosing a camera ----

TEST_F(LiveScreenTest, ATileTapStopsThePreviousCameraBeforeTheNewOneAndStoresIt) {
  makeCameras(3);
  showScreen();
  // The whole start-up sequence: miniatures for the tiles that are not selected, then the
  // landscape flag, then the stream of the shown camera.
  EXPECT_EQ(nav_->recorder.take(),
            (Calls{"miniature 13", "miniature 14", "landscape off", "request 12"}));
  ASSERT_TRUE(ui_.tap(screen_->cameraSelectionView()->tileFor(13)));
  // The old stream has to stop first, so that the two never run side by side.
  EXPECT_EQ(nav_->recorder.take(), (Calls{"stop 12", "request 13"}));
  EXPECT_EQ(defaults_->getInt("currentcamera"), 13);
  // Names count from 0 and ids from 12, so camera 13 is called Camera 1.
  EXPECT_EQ(screen_->title(), "Camera 1");
  EXPECT_TRUE(screen_->cameraSelectionView()->tileFor(13)->isSelected());
  EXPECT_FALSE(screen_->cameraSelectionView()->tileFor(12)->isSelected());
  // The shown camera's tile changes nothing.
  ui_.advance(1.0);
  ASSERT_TRUE(ui_.tap(screen_->cameraSelectionView()->tileFor(13)));
  // A second stop and request for the same camera would interrupt its picture for nothing.
  EXPECT_EQ(nav_->recorder.take(), Calls{});
}

// ---- orientation and display mode ----

TEST_F(LiveScreenTest, RotationAndDisplayModeMoveTheStreams) {
  // One more than a page of the grid holds, so the last camera lands on a second page.
  makeCameras(5);
  showScreen();
  nav_->cameras[0]->setConnectionStatus(2);
  nav_->recorder.take();

  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::LandscapeLeft));
  // Turning restarts the stream: the flag is switched between the stop and the new request, so the
  // request is made in the new mode.
  EXPECT_EQ(nav_->recorder.take(), (Calls{"stop 12", "landscape on", "request 12"}));
  auto single = screen_->singleLandscapeView();
  EXPECT_TRUE(single->active());
  EXPECT_FALSE(screen_->portraitView()->active());
  // The landscape view hangs directly in the window and not in the screen's own view, so it has to
  // be taken out again on the way back.
  EXPECT_EQ(single->superview().get(), window_.get());
  EXPECT_TRUE(navigation_->isNavigationBarHidden());
  // Turning to the same side again changes nothing.
  screen_->orientationDidChange(3);
  EXPECT_EQ(nav_->recorder.take(), Calls{});

  // A tap shows the display-mode badge; touching it switches to the grid.
  ASSERT_TRUE(ui_.tap(single->imageView()));
  ui_.advance(0.6);
  auto button = single->displayModeButton();
  ASSERT_TRUE(CameraImageView::onScreen(single->displayModeButtonBackground()));
  // Tapped by its window point, so the touch has to find the badge through the turned view as a
  // finger would.
  ASSERT_TRUE(ui_.tapAt(button->convertPointTo(button->bounds().center(), nullptr)));
  // The choice is stored as a number: 4 for the grid, and 1 for the single camera in the next
  // test.
  EXPECT_EQ(defaults_->getInt("landscapedisplaymode"), 4);
  // Going to the grid turns the landscape flag off again, stops camera 16, which is not on the
  // first page, and requests the four that are.
  EXPECT_EQ(nav_->recorder.take(),
            (Calls{"stop 12", "landscape off", "stop 16", "request 12", "request 13", "request 14", "request 15"}));
  auto grid = screen_->multipleLandscapeView();
  EXPECT_TRUE(grid->active());
  EXPECT_FALSE(single->active());
  EXPECT_EQ(grid->superview().get(), window_.get());
  EXPECT_TRUE(grid->cameraImageViews().at(12)->active());
  EXPECT_FALSE(grid->cameraImageViews().at(16)->active());

  // A swipe to page 2, which holds camera 16 alone (the grid is turned a
  // quarter anticlockwise, as the window's root for landscape left: its
  // leftward is the window's downward).
  ASSERT_TRUE(ui_.drag(grid->camerasView(), {0, 300}, 0.2));
  ui_.advance(1.0);
  // A page is 480 wide, so this is exactly the second page; with four tiles to a page it starts at
  // index 4.
  EXPECT_EQ(grid->camerasView()->contentOffset().x, 480);
  EXPECT_EQ(grid->startIndex(), 4);
  // Cameras that left the visible page are stopped before the new page's camera is asked for.
  EXPECT_EQ(nav_->recorder.take(), (Calls{"stop 12", "stop 13", "stop 14", "stop 15", "request 16"}));
  EXPECT_TRUE(grid->cameraImageViews().at(16)->active());
  EXPECT_FALSE(grid->cameraImageViews().at(12)->active());

  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::Portrait));
  // Compared call for call: one stop for camera 12 by itself, then one for each of the five
  // cameras, so 12 appears twice.
  EXPECT_EQ(nav_->recorder.take(), (Calls{"stop 12", "stop 12", "stop 13", "stop 14", "stop 15", "stop 16",
                                          "landscape off", "request 12"}));
  EXPECT_TRUE(screen_->portraitView()->active());
  EXPECT_FALSE(grid->active());
  EXPECT_FALSE(grid->superview());
  EXPECT_FALSE(navigation_->isNavigationBarHidden());
}

TEST_F(LiveScreenTest, TheGridShowsTheBadgesOfEveryTileAndATilesModeBadgeShowsItsCamera) {
  makeCameras(5);
  // Makes turning open the grid at once, without going through the single camera and its badge.
  nav_->multiple = true;
  showScreen();
  // Done for the whole set, since the badges of each tile are checked and not just those of the
  // one tapped.
  for (const auto& camera : nav_->cameras) camera->setConnectionStatus(2);
  nav_->recorder.take();
  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::LandscapeRight));
  auto grid = screen_->multipleLandscapeView();
  ASSERT_TRUE(grid->active());
  EXPECT_EQ(nav_->recorder.take(), (Calls{"stop 12", "landscape off", "stop 16", "request 12", "request 13",
                                          "request 14", "request 15"}));
  // The grid's pages: four tiles on the first, camera 16 alone at the top left of the second.
  EXPECT_EQ(grid->camerasView()->contentSize().width, 2 * 480);
  EXPECT_EQ(grid->cameraImageViews().at(16)->frame().origin, (platform::Point{480, 0}));
  // Camera 15 is the fourth tile, bottom right: 0.51 * 480 = 244.8 across and 0.51 * 320 = 163.2
  // down, which leaves a narrow gap in the middle.
  EXPECT_NEAR(grid->cameraImageViews().at(15)->frame().origin.x, 0.51 * 480, 1e-9);
  EXPECT_NEAR(grid->cameraImageViews().at(15)->frame().origin.y, 0.51 * 320, 1e-9);

  auto tile = grid->cameraImageViews().at(14);
  ASSERT_TRUE(ui_.tap(tile->imageView()));
  ui_.advance(0.6);
  // One tap on camera 14 shows the badges everywhere, even on camera 16's tile on the second page.
  for (const auto& kv : grid->cameraImageViews()) {
    EXPECT_TRUE(CameraImageView::onScreen(kv.second->displayModeButtonBackground())) << kv.first;
    EXPECT_TRUE(CameraImageView::onScreen(kv.second->cameraNameBackground())) << kv.first;
  }
  EXPECT_EQ(tile->cameraNameLabel()->text(), "Camera 2");
  EXPECT_TRUE(commands_.empty()) << "a grid tile sent a command";

  auto button = tile->displayModeButton();
  ASSERT_TRUE(ui_.tapAt(button->convertPointTo(button->bounds().center(), nullptr)));
  EXPECT_EQ(defaults_->getInt("landscapedisplaymode"), 1);
  // The five streams stop, camera 14 included, before the single view asks for 14 again.
  EXPECT_EQ(nav_->recorder.take(), (Calls{"stop 12", "stop 13", "stop 14", "stop 15", "stop 16", "landscape on",
                                          "request 14"}));
  EXPECT_TRUE(screen_->singleLandscapeView()->active());
  EXPECT_FALSE(grid->active());
  EXPECT_EQ(screen_->singleLandscapeView()->cameraObject()->cameraId(), 14u);
  // The choice made in the grid reaches the portrait view and the strip as well, so turning back
  // shows the same camera.
  EXPECT_EQ(screen_->portraitView()->cameraObject()->cameraId(), 14u);
  EXPECT_TRUE(screen_->cameraSelectionView()->tileFor(14)->isSelected());
  // The badges fade out 3 s after they were shown.
  ui_.advance(4.0);
  EXPECT_FALSE(CameraImageView::onScreen(grid->cameraImageViews().at(12)->cameraNameBackground()));
}

TEST_F(LiveScreenTest, UpsideDownCountsAsPortrait) {
  makeCameras(2);
  showScreen();
  nav_->recorder.take();
  // Reported straight to the screen without turning the window, so nothing but its own handling of
  // the value is tested.
  screen_->orientationDidChange(2);
  EXPECT_EQ(nav_->recorder.take(), Calls{});
  EXPECT_TRUE(screen_->portraitView()->active());
}

// ---- toolbar ----

TEST_F(LiveScreenTest, RecordingSwitchesTheToolbarAndTheIndicators) {
  makeCameras(2);
  showScreen();
  auto camera = nav_->cameras[0];
  auto bar = screen_->cameraControlBarView();
  EXPECT_FALSE(bar->recordButtonItem()->isEnabled()) << "a camera not ready records";
  // The buttons follow the camera's change at once; the screen is not shown again in between.
  camera->setReady(true);
  EXPECT_TRUE(bar->recordButtonItem()->isEnabled());
  EXPECT_FALSE(bar->stopButtonItem()->isEnabled());
  EXPECT_TRUE(bar->playButtonItem()->isEnabled());
  camera->setConnectionStatus(2);

  ASSERT_TRUE(ui_.tapBarItem(bar->recordButtonItem()));
  EXPECT_EQ(commands_, (std::vector<std::string>{"recording start@12"}));
  // While recording, only stop is offered: neither a second recording nor the events can be
  // started.
  EXPECT_FALSE(bar->recordButtonItem()->isEnabled());
  EXPECT_TRUE(bar->stopButtonItem()->isEnabled());
  EXPECT_FALSE(bar->playButtonItem()->isEnabled());
  auto indicator = screen_->portraitView()->recordingIndicatorView();
  EXPECT_TRUE(indicator->superview());
  // The animation is looked up by its key, so renaming the key in the view breaks this check even
  // if the view still blinks.
  EXPECT_TRUE(indicator->animationForKey("animateOpacity"));
  auto tileIndicator = screen_->cameraSelectionView()->tileFor(12)->recordingIndicatorView();
  EXPECT_TRUE(tileIndicator->superview());
  EXPECT_TRUE(tileIndicator->animationForKey("animateOpacity"));

  ASSERT_TRUE(ui_.tapBarItem(bar->stopButtonItem()));
  EXPECT_EQ(commands_.back(), "recording stop@12");
  EXPECT_TRUE(bar->recordButtonItem()->isEnabled());
  EXPECT_FALSE(indicator->superview());
  EXPECT_FALSE(tileIndicator->superview());
  EXPECT_TRUE(bar->playButtonItem()->isEnabled());
  ASSERT_TRUE(ui_.tapBarItem(bar->playButtonItem()));
  // Screens to open are noted in nav_->calls, apart from the stream requests in the recorder.
  EXPECT_EQ(nav_->calls, (std::vector<std::string>{"openEvents"}));
}

TEST_F(LiveScreenTest, WithoutCamerasEverythingIsOffAndNothingIsAsked) {
  // No cameras were made, so the screen has to cope with having no current one.
  showScreen();
  auto bar = screen_->cameraControlBarView();
  EXPECT_FALSE(bar->recordButtonItem()->isEnabled());
  EXPECT_FALSE(bar->stopButtonItem()->isEnabled());
  EXPECT_FALSE(bar->playButtonItem()->isEnabled());
  EXPECT_EQ(screen_->title(), "");
  EXPECT_TRUE(screen_->portraitView()->noCamerasView()->superview());
  EXPECT_EQ(nav_->recorder.take(), Calls{});
}

TEST_F(LiveScreenTest, TheLeftButtonShowsTheSessionsData) {
  makeCameras(1);
  showScreen();
  EXPECT_EQ(screen_->leftButton()->title(), "  0.0 MB");
  nav_->sessionKB = 2560;
  // The title is refreshed by a timer once a second, so the new amount shows after this step: 2560
  // / 1024 = 2.5.
  ui_.advance(1.0);
  EXPECT_EQ(screen_->leftButton()->title(), "  2.5 MB");
  ASSERT_TRUE(ui_.tapBarItem(screen_->leftButton()));
  ASSERT_TRUE(ui_.tapBarItem(cameraText("Settings")));
  EXPECT_EQ(nav_->calls, (std::vector<std::string>{"openUsage", "openSettings"}));
}

}  // namespace
}  // namespace testsupport
