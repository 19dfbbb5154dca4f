/*
 * Checks the messages that a Mirror makes from a window's views, without a browser. The fixture's
 * callbacks parse and keep what the mirror publishes, and the tests read the newest message
 * through last(). A message is either a snapshot of the whole tree or just what has changed, and
 * both kinds share one run of numbers. Some tests call flush or snapshotRequested themselves.
 * Others start the mirror and move a virtual clock, running the loop by hand, so that it is exact
 * which tick a change goes out on.
 */
#include "platform/renderer/Mirror.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/ui/picture.h"
#include "platform/testing/UiDump.h"
#include "platform/FileManager.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/ProgressBar.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace platform::renderer {
namespace {

// One published message. The raw line is kept beside the parsed form for the checks on line breaks
// and for failure output.
struct Message {
  uint64_t number = 0;
  std::string line;
  Json::Value json;
};

Json::Value parse(const std::string& line) {
  Json::Value out;
  std::string errors;
  std::istringstream in(line);
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. A line that does
  // not parse fails the test but still returns whatever was read.
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &out, &errors)) << errors << "\n" << line;
  return out;
}

std::set<uint64_t> idsOf(const Json::Value& views) {
  // A set, so comparisons depend neither on the order in which views are sent nor on one being
  // sent twice.
  std::set<uint64_t> out;
  for (const auto& view : views) out.insert(view["id"].asUInt64());
  return out;
}

Rect rectOf(const Json::Value& frame) {
  // The frame travels as an array in the order x, y, width, height.
  return Rect(frame[0].asDouble(), frame[1].asDouble(), frame[2].asDouble(), frame[3].asDouble());
}

// The dump's view lines by id ("Label#12 frame=... text=...").
std::map<uint64_t, std::string> dumpLines(const std::string& dump) {
  std::map<uint64_t, std::string> out;
  // Takes the text between the two headings, both of which must be present. The 7 is the length of
  // "views:" and its line break: with the headings at 20 and 60, the part starts at 27 and is 33
  // long, ending just before 60.
  std::istringstream in(dump.substr(dump.find("views:\n") + 7, dump.find("alerts:\n") - dump.find("views:\n") - 7));
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash == std::string::npos) continue;
    // The number is read from behind the first # and stops at the first character that is not a
    // digit, so "Label#12 frame=..." gives 12. The indentation is dropped so that a line begins
    // with its kind, which the snapshot test relies on.
    out[std::stoull(line.substr(hash + 1))] = line.substr(line.find_first_not_of(' '));
  }
  return out;
}

// Builds a small tree: the root holds the title, button, field, scroll view and panel in that
// order, with a row in the scroll view and a label in the panel. The order gives the indexes that
// the removal test expects. Members are public because the case functions of the snapshot test
// reach them through a MirrorTest reference, which protected access would not allow from a test's
// derived class.
class MirrorTest : public ::testing::Test {

 public:
  MirrorTest() {
    window_->setRootView(root_);
    root_->addSubview(title_);
    root_->addSubview(button_);
    root_->addSubview(field_);
    root_->addSubview(scroll_);
    scroll_->addSubview(row_);
    root_->addSubview(panel_);
    panel_->addSubview(panelLabel_);
    title_->setText("Cameras");
    button_->setTitle("Add");
    field_->setPlaceholder("Name");
    scroll_->setContentSize(Size{280, 1000});
    row_->setText("Row");
  }

  // Every message the mirror publishes.
  std::unique_ptr<Mirror> makeMirror() {
    // Both callbacks hold a plain pointer to the fixture, so the mirror must not outlive it. Each
    // test keeps its mirror in a local variable, which is gone before the fixture is.
    return std::make_unique<Mirror>(
        window_,
        [this](uint64_t number, std::string line) {
          messages_.push_back({number, line, parse(line)});
        },
        [this](uint64_t view, uint64_t generation, const std::string& bytes, const std::string& type) {
          // Only the size of the bytes is kept. The tests compare views, generations and types,
          // and the number of pictures.
          images_.push_back({view, generation, bytes.size(), type});
        });
  }

  // Needs at least one message. The reference points into the vector, so it must not be held while
  // another message may arrive.
  const Json::Value& last() const { return messages_.back().json; }

  struct Picture {
    uint64_t view;
    uint64_t generation;
    std::size_t size;
    std::string type;
  };

  // Members are built in the order they are declared, so the clock exists before the loop that
  // takes it.
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<View> root_ = std::make_shared<View>();
  std::shared_ptr<Label> title_ = std::make_shared<Label>(Rect(10, 10, 300, 30));
  std::shared_ptr<Button> button_ = std::make_shared<Button>(ButtonType::RoundedRect, Rect(10, 50, 100, 40));
  std::shared_ptr<TextField> field_ = std::make_shared<TextField>(Rect(120, 50, 190, 30));
  std::shared_ptr<ScrollView> scroll_ = std::make_shared<ScrollView>(Rect(10, 100, 300, 200));
  std::shared_ptr<Label> row_ = std::make_shared<Label>(Rect(0, 400, 280, 44));
  std::shared_ptr<View> panel_ = std::make_shared<View>(Rect(10, 320, 300, 100));
  std::shared_ptr<Label> panelLabel_ = std::make_shared<Label>(Rect(5, 5, 100, 20));
  std::vector<Message> messages_;
  std::vector<Picture> images_;
};

// Compares each snapshot with the dump of the same window, which is written separately from the
// mirror's messages. First the set of visible views must be the same, then each visible view's
// kind, frame, alpha, text and scrolled bounds.
TEST_F(MirrorTest, SnapshotShowsEveryViewTheDumpShows) {
  struct Case {
    const char* name;
    std::function<void(MirrorTest&)> change;
  };
  const Case cases[] = {
      {"as made", [](MirrorTest&) {}},
      {"turned to landscape", [](MirrorTest& t) { t.window_->setOrientation(InterfaceOrientation::LandscapeRight); }},
      {"scrolled", [](MirrorTest& t) { t.scroll_->setContentOffset(Point{0, 300}); }},
      {"hidden and faint parts",
       [](MirrorTest& t) {
         t.panel_->setHidden(true);
         // Under the 0.01 limit used below, so the button must vanish from the dump though it is
         // not hidden. The title at 0.5 must stay.
         t.button_->setAlpha(0.005);
         t.title_->setAlpha(0.5);
       }},
      {"transformed", [](MirrorTest& t) { t.panel_->setTransform(AffineTransform::rotation(0.3).scaled(1.5, 0.5)); }},
  };
  // Each case adds to the ones before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*this);
    window_->layoutIfNeeded();
    // A new mirror for each case, so nothing it remembers from an earlier message can affect the
    // snapshot.
    auto mirror = makeMirror();
    mirror->snapshotRequested();
    ASSERT_FALSE(messages_.empty());
    const Json::Value& message = last();
    EXPECT_TRUE(message["snapshot"].asBool());

    const std::string dump = dumpScreen(*window_);
    const auto lines = dumpLines(dump);
    // The views the dump shows are those the snapshot says are visible.
    std::map<uint64_t, bool> shown{{0, true}};
    // Filled in one pass. Parent id 0 means no parent and is entered above as shown, which gives
    // the window its starting point.
    std::set<uint64_t> visible;
    for (const auto& view : message["views"]) {
      const uint64_t id = view["id"].asUInt64();
      // A page building the tree in message order needs the parent first, so a view whose parent
      // has not yet been seen ends the test.
      ASSERT_TRUE(shown.count(view["parent"].asUInt64())) << "parent after subview: " << id;
      // Visibility passes down: with the panel hidden, its label counts as not shown although its
      // own record does not say hidden.
      const bool isShown = shown[view["parent"].asUInt64()] && !view["hidden"].asBool() && view["alpha"].asDouble() >= 0.01;
      shown[id] = isShown;
      if (isShown) visible.insert(id);
    }
    std::set<uint64_t> dumped;
    for (const auto& [id, line] : lines) dumped.insert(id);
    EXPECT_EQ(visible, dumped) << dump;

    for (const auto& view : message["views"]) {
      const uint64_t id = view["id"].asUInt64();
      auto line = lines.find(id);
      // Views that are not visible have no line in the dump, and the comparison of the two sets
      // has already covered them.
      if (line == lines.end()) continue;
      SCOPED_TRACE(line->second);
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // line begins with the kind and the id.
      EXPECT_EQ(line->second.rfind(view["kind"].asString() + "#" + std::to_string(id), 0), 0u);
      EXPECT_NE(line->second.find(" frame=" + toString(rectOf(view["frame"]))), std::string::npos);
      // The dump names an alpha only when it is not 1. The check goes both ways: a missing entry
      // and a needless one both fail.
      EXPECT_EQ(line->second.find(" alpha=") != std::string::npos, view["alpha"].asDouble() != 1);
      const std::string text = view["text"].asString();
      if (!text.empty()) {
        // The dump writes a view's text under one of two names, so either is accepted.
        EXPECT_TRUE(line->second.find("text=\"" + text + "\"") != std::string::npos ||
                    line->second.find("title=\"" + text + "\"") != std::string::npos);
      }
      const auto origin = view["origin"];
      // Only bounds with an origin other than zero are compared, as for a scrolled view. The size
      // comes from the message too, so both halves of the rectangle are checked.
      if (origin[0].asDouble() != 0 || origin[1].asDouble() != 0) {
        EXPECT_NE(line->second.find(" bounds=" + toString(Rect(origin[0].asDouble(), origin[1].asDouble(),
                                                                   view["size"][0].asDouble(),
                                                                   view["size"][1].asDouble()))),
                  std::string::npos);
      }
    }
    // The changes add up, so the first case expects 1 and, from the turn onwards, each later one
    // expects 4.
    EXPECT_EQ(message["chrome"]["orientation"].asInt(),
              window_->orientation() == InterfaceOrientation::LandscapeRight ? 4 : 1);
  }
}

TEST_F(MirrorTest, AfterAFlushOnlyChangedViewsAreSent) {
  auto mirror = makeMirror();
  window_->layoutIfNeeded();
  ASSERT_TRUE(mirror->flush());
  EXPECT_FALSE(last()["snapshot"].asBool());
  // With nothing changed, flush returns false and publishes nothing. The stray message is printed
  // if it does.
  EXPECT_FALSE(mirror->flush()) << messages_.back().line;

  title_->setText("Doorbell");
  panelLabel_->setAlpha(0.25);
  ASSERT_TRUE(mirror->flush());
  // An exact set: the panel is not sent just because the label inside it changed.
  EXPECT_EQ(idsOf(last()["views"]), (std::set<uint64_t>{title_->id(), panelLabel_->id()}));
  // The flush that had nothing to send used up no number, so this is message 2. The number handed
  // to the callback must agree with the one inside the JSON.
  EXPECT_EQ(last()["n"].asUInt64(), 2u);
  EXPECT_EQ(messages_.back().number, 2u);
  for (const auto& view : last()["views"]) {
    if (view["id"].asUInt64() == title_->id()) {
      EXPECT_EQ(view["text"].asString(), "Doorbell");
    } else {
      EXPECT_EQ(view["alpha"].asDouble(), 0.25);
    }
  }
  EXPECT_FALSE(mirror->flush());
}

TEST_F(MirrorTest, RemovalsAreListedAndSiblingsMoveUp) {
  auto mirror = makeMirror();
  window_->layoutIfNeeded();
  // The snapshot counts as having sent everything, so the flush after it has nothing left.
  mirror->snapshotRequested();
  ASSERT_FALSE(mirror->flush());

  scroll_->removeFromSuperview();
  ASSERT_TRUE(mirror->flush());
  std::set<uint64_t> removed;
  for (const auto& id : last()["removed"]) removed.insert(id.asUInt64());
  // Only the scroll view was taken out, but the row inside it is listed as well, so the receiver
  // need not work out which views went with it.
  EXPECT_EQ(removed, (std::set<uint64_t>{scroll_->id(), row_->id()}));
  const auto sent = idsOf(last()["views"]);
  // A view listed as removed must not also appear among the changed ones.
  EXPECT_EQ(sent.count(scroll_->id()) + sent.count(row_->id()), 0u);
  // The panel was the fifth subview and is now the fourth.
  bool panelSent = false;
  for (const auto& view : last()["views"]) {
    if (view["id"].asUInt64() != panel_->id()) continue;
    panelSent = true;
    // Indexes count from zero: title 0, button 1, field 2, and now the panel at 3, where the
    // scroll view was. The panel itself was not touched, so it is sent only because its place
    // changed.
    EXPECT_EQ(view["index"].asUInt64(), 3u);
  }
  EXPECT_TRUE(panelSent) << messages_.back().line;

  // Back again: sent as new, nothing removed.
  root_->addSubview(scroll_);
  ASSERT_TRUE(mirror->flush());
  EXPECT_TRUE(last()["removed"].empty());
  // The row did not change while it was away, but it was reported as removed, so it has to be sent
  // again in full with its parent.
  EXPECT_EQ(idsOf(last()["views"]).count(row_->id()), 1u);
}

TEST_F(MirrorTest, SnapshotNumbersOnAndTakesTheMarks) {
  auto mirror = makeMirror();
  window_->layoutIfNeeded();
  ASSERT_TRUE(mirror->flush());
  // This change is still waiting when the snapshot is asked for. The snapshot carries it, and the
  // last flush of the test must not send it a second time.
  title_->setText("Garden");
  mirror->snapshotRequested();
  EXPECT_EQ(last()["n"].asUInt64(), 2u);
  EXPECT_TRUE(last()["snapshot"].asBool());
  EXPECT_TRUE(last()["chrome"].isObject());
  EXPECT_EQ(last()["chrome"]["device"].asString(), "phone");
  EXPECT_TRUE(last()["removed"].empty());
  // The whole tree: the window, the root and its eight descendants.
  EXPECT_EQ(last()["views"].size(), 9u);
  EXPECT_FALSE(mirror->flush()) << messages_.back().line;
}

// The host shows another device's window: one snapshot of it, numbered on,
// with the tablet's chrome and none of the old window's views; changes of
// the old window no longer go out.
TEST_F(MirrorTest, ANewWindowGoesOutAsASnapshotNumberedOn) {
  auto mirror = makeMirror();
  mirror->setSwitchable(true);
  window_->layoutIfNeeded();
  ASSERT_TRUE(mirror->flush());
  // Kept as a copy, because last() will mean another message after the window is changed.
  const std::set<uint64_t> oldIds = idsOf(last()["views"]);
  EXPECT_TRUE(last()["chrome"]["switchable"].asBool());

  auto tablet = std::make_shared<Window>(Rect(0, 0, 768, 1024));
  auto label = std::make_shared<Label>(Rect(10, 10, 200, 30));
  label->setText("Tablet");
  tablet->addSubview(label);
  tablet->layoutIfNeeded();
  // Publishes by itself: the snapshot is there without a flush. The mirror is handed nothing but
  // the window, so the change from phone to tablet in the chrome has to follow from that.
  mirror->setWindow(tablet);
  EXPECT_EQ(last()["n"].asUInt64(), 2u);
  EXPECT_TRUE(last()["snapshot"].asBool());
  EXPECT_EQ(last()["chrome"]["device"].asString(), "tablet");
  EXPECT_TRUE(last()["chrome"]["switchable"].asBool());
  // The new window has just itself and its label, and no view of the old one may be left in the
  // message.
  EXPECT_EQ(idsOf(last()["views"]), (std::set<uint64_t>{tablet->id(), label->id()}));
  for (uint64_t id : oldIds) EXPECT_EQ(idsOf(last()["views"]).count(id), 0u) << id;

  // The old window is still alive and changing, but the mirror no longer follows it, so there is
  // nothing to flush.
  title_->setText("Garden");
  EXPECT_FALSE(mirror->flush()) << messages_.back().line;
  label->setText("Changed");
  ASSERT_TRUE(mirror->flush());
  EXPECT_EQ(idsOf(last()["views"]), std::set<uint64_t>{label->id()});
}

// Once started, the mirror looks for changes at ticks one interval apart. Moving the clock fires
// the ticks but does not run posted tasks, so the test can place a tick before or after queued
// work.
TEST_F(MirrorTest, FlushesWhenTheLoopIsIdleAtMostThirtyTimesASecond) {
  auto mirror = makeMirror();
  mirror->start();
  loop_->runPending();  // the window's layout
  // Starting sends nothing by itself. The first message waits for the first tick.
  EXPECT_TRUE(messages_.empty());
  clock_->advance(Mirror::kInterval);
  ASSERT_EQ(messages_.size(), 1u);

  // Many changes between two ticks make one message with the last state.
  for (int i = 0; i < 20; ++i) {
    title_->setText("Frame " + std::to_string(i));
    // Twenty steps of a 25th add up to 0.8 of an interval, so no tick falls inside the loop. The
    // full interval after it passes one tick, which sends a single message with the text of the
    // last step, "Frame 19".
    clock_->advance(Mirror::kInterval / 25);
    loop_->runPending();
  }
  clock_->advance(Mirror::kInterval);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(last()["views"][0]["text"].asString(), "Frame 19");

  // A tick while tasks are queued waits for them: the message has what they did.
  loop_->post([this] { title_->setText("Settled"); });
  clock_->advance(Mirror::kInterval);
  // The tick went by while the task was still queued, so nothing was sent. After the task has run,
  // the next tick sends its result.
  EXPECT_EQ(messages_.size(), 2u);
  loop_->runPending();
  clock_->advance(Mirror::kInterval);
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(last()["views"][0]["text"].asString(), "Settled");

  // Nothing changed: nothing sent.
  clock_->advance(Mirror::kInterval * 10);
  // Ten more intervals pass without a message, since a tick with no changes publishes nothing.
  EXPECT_EQ(messages_.size(), 3u);
  mirror->stop();
  // A change after stop stays unsent, even over two further intervals.
  title_->setText("After");
  clock_->advance(Mirror::kInterval * 2);
  EXPECT_EQ(messages_.size(), 3u);
}

// A change made in answer to input goes out once the work it queued ran,
// without waiting for the interval (the virtual clock never moves here);
// a change nobody asked for still waits for the next tick.
TEST_F(MirrorTest, AChangeAnsweringInputGoesOutOnceTheLoopRests) {
  auto mirror = makeMirror();
  mirror->start();
  loop_->runPending();  // the window's layout
  clock_->advance(Mirror::kInterval);
  ASSERT_EQ(messages_.size(), 1u);

  title_->setText("Tapped");
  // The second change is queued only when the first task runs. A flush that merely took its place
  // behind the first task would go out too early, with the text "Tapped".
  loop_->post([this] { loop_->post([this] { title_->setText("Tapped, then settled"); }); });
  mirror->flushWhenIdle();
  mirror->flushWhenIdle();  // asked twice before it went: one message
  // Asking does not send at once, because the posted work has not run yet.
  EXPECT_EQ(messages_.size(), 1u) << "the queued work comes first";
  // The limit of 30 only bounds the wait. The loop stops as soon as the message is there.
  ASSERT_TRUE(loop_->runUntil([&] { return messages_.size() >= 2; }, 30));
  EXPECT_EQ(last()["views"][0]["text"].asString(), "Tapped, then settled");
  // Runs whatever is left, so that a second message from the second request would show up here.
  loop_->runPending();
  EXPECT_EQ(messages_.size(), 2u);

  // The same kind of change, but without flushWhenIdle: running the loop is not enough, and it
  // goes out only once the clock reaches the next tick.
  title_->setText("Unasked");
  loop_->runPending();
  EXPECT_EQ(messages_.size(), 2u);
  clock_->advance(Mirror::kInterval);
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(last()["views"][0]["text"].asString(), "Unasked");
}

TEST_F(MirrorTest, HostileTextTravelsAsJsonTextOnOneLine) {
  // Markup, line breaks, quotes, backslashes and characters beyond ASCII: each must come back from
  // the JSON exactly as it was set.
  const std::vector<std::string> texts = {"<img src=x onerror=alert(1)>", "</script><b>x</b>", "line\nbreak\r\u2028",
                                          "quote \" back\\slash", "caf\xc3\xa9 \xe2\x9c\x93"};
  auto mirror = makeMirror();
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Both views get a new text on each pass, so each flush has something to send and both records
    // are in it.
    title_->setText(text);
    button_->setTitle(text);
    ASSERT_TRUE(mirror->flush());
    // Line breaks in the text must be escaped in the JSON. A raw one would split the message into
    // two lines.
    EXPECT_EQ(messages_.back().line.find('\n'), std::string::npos);
    EXPECT_EQ(messages_.back().line.find('\r'), std::string::npos);
    int found = 0;
    for (const auto& view : last()["views"]) {
      if (view["id"].asUInt64() == title_->id() || view["id"].asUInt64() == button_->id()) {
        EXPECT_EQ(view["text"].asString(), text);
        ++found;
      }
    }
    // Without this count the test would pass if neither view had been sent, because the comparison
    // above would never run.
    EXPECT_EQ(found, 2);
  }
}

// An animated change is sent once, with its final value and a description of the way there. The
// receiver can then play it by itself, without a message for each frame.
TEST_F(MirrorTest, RunningAnimationsAreSentWithDurationAndCurve) {
  auto mirror = makeMirror();
  window_->layoutIfNeeded();
  ASSERT_TRUE(mirror->flush());
  Animation::animate(
      0.4, [this] { panel_->setAlpha(0.2); }, nullptr, AnimationCurve::EaseOut);
  ASSERT_TRUE(mirror->flush());
  ASSERT_EQ(last()["views"].size(), 1u);
  const Json::Value& animations = last()["views"][0]["animations"];
  ASSERT_EQ(animations.size(), 1u) << messages_.back().line;
  EXPECT_EQ(animations[0]["property"].asString(), "opacity");
  EXPECT_DOUBLE_EQ(animations[0]["duration"].asDouble(), 0.4);
  EXPECT_EQ(animations[0]["curve"].asString(), "ease-out");
  // The target is an array even for opacity, which is a single number, so the value is its first
  // element. The view's own alpha is already 0.2 too, because the model takes the end value at
  // once.
  EXPECT_DOUBLE_EQ(animations[0]["to"][0].asDouble(), 0.2);
  EXPECT_DOUBLE_EQ(last()["views"][0]["alpha"].asDouble(), 0.2);

  // Once it has ended the view is sent again without it.
  clock_->advance(0.5);
  loop_->runPending();
  ASSERT_TRUE(mirror->flush());
  EXPECT_FALSE(last()["views"][0].isMember("animations")) << messages_.back().line;
}

// The generation is how a receiver knows that it needs new picture bytes. It goes up when the
// bytes differ, and the image callback is called just as often, so a change elsewhere in the view
// does not cause a new load.
TEST_F(MirrorTest, APictureGetsANewGenerationOnlyWhenItChanges) {
  auto imageView = std::make_shared<ImageView>(Rect(0, 0, 50, 50));
  root_->addSubview(imageView);
  auto mirror = makeMirror();
  // Looks only in the newest message. It gives 0 when the view is not in it, and also when the
  // view has no picture, since reading a missing JSON member yields null and null reads as 0.
  const auto generationSent = [&]() -> uint64_t {
    for (const auto& view : last()["views"])
      if (view["id"].asUInt64() == imageView->id()) return view["image"]["generation"].asUInt64();
    return 0;
  };
  ASSERT_TRUE(mirror->flush());
  EXPECT_EQ(generationSent(), 0u);
  EXPECT_TRUE(images_.empty());

  imageView->setImage(picture(40, 30));
  ASSERT_TRUE(mirror->flush());
  EXPECT_EQ(generationSent(), 1u);
  ASSERT_EQ(images_.size(), 1u);
  EXPECT_EQ(images_[0].view, imageView->id());
  EXPECT_EQ(images_[0].type, "image/png");

  imageView->setImage(picture(40, 30));  // the same bytes
  // Setting the same picture may not be enough to have the view sent, so another property is
  // changed as well. The view's record then goes out, and its generation can be seen to have
  // stayed at 1.
  imageView->setAlpha(0.5);
  ASSERT_TRUE(mirror->flush());
  EXPECT_EQ(generationSent(), 1u);
  EXPECT_EQ(images_.size(), 1u);

  // One point wider, so the bytes differ and the generation goes up to 2.
  imageView->setImage(picture(41, 30));
  ASSERT_TRUE(mirror->flush());
  EXPECT_EQ(generationSent(), 2u);
  ASSERT_EQ(images_.size(), 2u);
  EXPECT_EQ(images_[1].generation, 2u);
}

// A view that draws itself the way one of the platform's kinds does.
class FileRow : public TableViewCell {
 public:
  FileRow() : TableViewCell(TableViewCellStyle::kDefault, "") {}
  // A kind of its own, so the message has to say separately which of the platform's kinds it looks
  // like. The table below expects that under "as".
  std::string kind() const override { return "FileRow"; }
};

TEST_F(MirrorTest, EachKindSendsWhatItDrawsAndThePictureItShows) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it has
  // chosen.
  char folder[] = "/tmp/mirror-assets-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_TRUE(FileManager::writeAtomically(std::string(folder) + "/settings-icon.png", pictureBytes(20, 20)));
  const auto named = Image::named(folder, "settings-icon");
  // Removed before the result is checked, since a failing ASSERT would leave the test and the
  // folder behind.
  FileManager::remove(folder);
  ASSERT_TRUE(named);

  auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, 44));
  bar->setBarStyle(BarStyle::Black);
  bar->setTintColor(Color::rgba(0.25f, 0.5f, 0.75f));
  auto toolbar = std::make_shared<Toolbar>(Rect(0, 436, 320, 44));
  auto refresh = BarButtonItem::system(BarButtonSystemItem::Refresh);
  auto settings = BarButtonItem::withImage(*named, BarButtonItemStyle::Plain);
  auto back = BarButtonItem::withTitle("Devices", BarButtonItemStyle::Bordered);
  auto spinner = std::make_shared<ActivityIndicator>(ActivityIndicatorStyle::Gray);
  auto progress = std::make_shared<ProgressBar>(ProgressBarStyle::Bar);
  progress->setProgress(0.25);
  auto dots = std::make_shared<PageControl>();
  dots->setNumberOfPages(5);
  dots->setCurrentPage(2);
  auto single = std::make_shared<PageControl>();
  single->setNumberOfPages(1);
  // With one page and this setting there is nothing to draw, so the table expects 0 dots although
  // the number of pages is 1.
  single->setHidesForSinglePage(true);
  auto picker = std::make_shared<PickerView>();
  picker->setTitles({"Low", "Very high"});
  picker->selectRow(1);
  auto row = std::make_shared<FileRow>();
  row->setEditingControl(TableViewCellEditingControl::kCheck, [] {});
  // Editing together with the selection set next gives a check circle that is ticked. The end of
  // the test changes only the selection.
  row->setEditing(true, false);
  row->setSelected(true, false);

  struct Case {
    std::shared_ptr<View> view;
    std::map<std::string, std::string> look;  // the whole of it; empty: none sent
    // Three meanings: "-" for no picture, an empty string for a picture without a name, and
    // otherwise the name it was loaded under.
    std::string pictureName;                 // "-": no picture
  };
  // Values travel as text in a fixed form: a progress of 0.25 is written as "0.2500", and a tint
  // as four numbers with the alpha last. Picker rows are joined by line breaks.
  const std::vector<Case> cases = {
      {bar, {{"style", "black"}, {"tint", "0.25 0.5 0.75 1"}}, "-"},
      {toolbar, {{"style", "default"}}, "-"},
      {std::make_shared<BarItemView>(refresh), {{"style", "bordered"}, {"system", "refresh"}}, "-"},
      {std::make_shared<BarItemView>(settings), {{"style", "plain"}}, "settings-icon"},
      {std::make_shared<BarItemView>(back, true), {{"style", "bordered"}, {"back", "yes"}}, "-"},
      {spinner, {{"style", "gray"}}, "-"},
      {progress, {{"style", "bar"}, {"progress", "0.2500"}}, "-"},
      {dots, {{"dots", "5"}, {"current", "2"}}, "-"},
      {single, {{"dots", "0"}, {"current", "0"}}, "-"},
      {picker, {{"rows", "Low\nVery high"}, {"selected", "1"}}, "-"},
      {row, {{"as", "TableViewCell"}}, "-"},
      {row->editingControlView(), {{"mark", "check"}, {"checked", "yes"}}, "-"},
      {std::make_shared<ImageView>(picture(8, 8)), {}, ""},
      {std::make_shared<View>(Rect(0, 0, 10, 10)), {}, "-"},
  };
  // Views that already have a parent are left where they are. The editing control sits inside its
  // row, and adding it to the root would take it out of there.
  for (const Case& c : cases)
    if (!c.view->superview()) root_->addSubview(c.view);
  auto mirror = makeMirror();
  mirror->snapshotRequested();
  // Records are copied out by id, so the cases can be looked up in any order.
  std::map<uint64_t, Json::Value> sent;
  for (const auto& view : last()["views"]) sent[view["id"].asUInt64()] = view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view->kind());
    ASSERT_TRUE(sent.count(c.view->id()));
    const Json::Value& record = sent[c.view->id()];
    std::map<std::string, std::string> look;
    // A record without a look has no member names, so the map stays empty and matches the cases
    // that expect none. Comparing whole maps also catches entries that should not be there.
    for (const auto& name : record["look"].getMemberNames()) look[name] = record["look"][name].asString();
    EXPECT_EQ(look, c.look);
    EXPECT_EQ(record.isMember("image"), c.pictureName != "-");
    // The name is read only when a picture is expected. For a picture without a name it must come
    // back empty.
    if (c.pictureName != "-") {
      EXPECT_EQ(record["image"]["name"].asString(), c.pictureName);
    }
  }
  // The record keeps the class's own kind, while its look says what to draw it as.
  EXPECT_EQ(sent[row->id()]["kind"].asString(), "FileRow");

  // The check circle follows its row's choice.
  row->setSelected(false, false);
  ASSERT_TRUE(mirror->flush());
  // Only the row was changed, so the circle's new state reaches the receiver only if the circle is
  // sent in its own right. The flag makes sure its record was really found.
  bool resent = false;
  for (const auto& view : last()["views"]) {
    if (view["id"].asUInt64() != row->editingControlView()->id()) continue;
    resent = true;
    EXPECT_EQ(view["look"]["checked"].asString(), "no");
  }
  EXPECT_TRUE(resent);
}

}  // namespace
}  // namespace platform::renderer
