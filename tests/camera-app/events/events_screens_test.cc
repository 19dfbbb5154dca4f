// The event list, the viewer and the clip player as a user drives them on
// the manual clock, with the real REST client against the simulated
// service: what the list shows, how the viewer walks and deletes, which
// requests go out (with the session cookie) and what is counted as usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Log.h"
#include "camera-app/cells/EventCellView.h"
#include "camera-app/screens/CustomMoviePlayerViewController.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/VideoEventData.h"
#include "events_fixture.h"
#include "platform/media/MoviePlayer.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/Window.h"

namespace events_screens {

using testsupport::ServiceFault;

// Oldest first, as the service lists them: a picture, a complete clip, a
// clip still recording, a picture.
const char kEvents[] = R"([
  {"eventId":601,"lanDeviceId":17,"cameraName":"Porch","eventTrigger":"Alarm_motion",
   "dateEvent":"2015-12-30 08:00:00","dateStartRequested":null,"imageFileSize":900},
  {"eventId":602,"lanDeviceId":17,"cameraName":"Porch","eventTrigger":"Alarm_voice",
   "dateEvent":"2015-12-31 09:00:00","dateStartRequested":"2015-12-31 09:00:00","duration":2,
   "videoFileSize":100000,"dateStarted":"2015-12-31 09:00:00","dateStopped":"2015-12-31 09:00:02"},
  {"eventId":603,"lanDeviceId":18,"cameraName":"Garden","eventTrigger":"Alarm_motion",
   "dateEvent":"2016-01-02 10:00:00","dateStartRequested":"2016-01-02 10:00:00","videoFileSize":50000},
  {"eventId":604,"lanDeviceId":18,"cameraName":"Garden","eventTrigger":"Alarm_motion",
   "dateEvent":"2016-01-04 11:00:00","dateStartRequested":null}
])";

// Each test begins with the four kEvents records on the simulated service. In the list they stand
// as 604 and 603 under January 2016, then 602 and 601 under December 2015, and the row paths in
// the tests rest on that order.
class EventScreensTest : public testsupport::EventsServiceTest {
 protected:
  // The base sets up first. startService() then makes the navigator that the list is created with,
  // so it has to run before a test opens a screen.
  void SetUp() override {
    EventsServiceTest::SetUp();
    startService(testsupport::camerasScenarioWith(kEvents));
  }

  // The list once its events came.
  std::shared_ptr<EventListView> openLoadedList() {
    // The answer comes over real HTTP while the screens run on a manual clock, so this waits for
    // the list to be uncovered and then moves the clock half a second on for what is still under
    // way.
    auto list = openEventList();
    EXPECT_TRUE(waitFor([&] { return !list->isWaiting(); }, "the events listed"));
    ui_.advance(0.5);
    return list;
  }
  // The tap leads through the navigator's showEvent(), which makes the viewer the first time and
  // uses it again afterwards. Two calls in one test therefore return the same object, and a failed
  // first tap returns null.
  std::shared_ptr<ImageView> openViewer(const std::shared_ptr<EventListView>& list, const platform::IndexPath& row) {
    EXPECT_TRUE(ui_.tapRow(list->tableView(), row)) << ui_.lastFailure();
    ui_.advance(0.5);
    EXPECT_EQ(top(), navigator_->viewer);
    return navigator_->viewer;
  }
  // Empty while there is no viewer or no event, so a comparison fails with a readable message
  // instead of crashing.
  std::string shownId() const {
    const auto viewer = navigator_->viewer;
    return viewer && viewer->eventData() ? viewer->eventData()->urlId() : "";
  }
  // The id is compared in the encoded form it has in the URL: the event "cam 7/a" has to be looked
  // up as cam%207%2Fa.
  std::vector<testsupport::ServiceRequest> pictureRequests(const std::string& id) const {
    std::vector<testsupport::ServiceRequest> out;
    for (const auto& r : service_.requestsTo("/event/image"))
      if (r.queryParam("eventId") == id) out.push_back(r);
    return out;
  }
  bool pictureShown(const std::shared_ptr<ImageView>& viewer) {
    return waitFor([&] { return viewer->portraitView()->image().has_value(); }, "the picture shown");
  }
  // Summed because pictures report their size as they arrive, and the order of arrival is not
  // fixed.
  int usageTotal() const {
    int sum = 0;
    for (int kb : navigator_->usage) sum += kb;
    return sum;
  }
  // The clip player on screen, or null.
  std::shared_ptr<CustomMoviePlayerViewController> player() const {
    // The viewer may still hold a player that has left the screen, so only one that is being
    // presented counts. A viewer must have been opened before this is called.
    const auto shown = navigator_->viewer->moviePlayer();
    return shown && shown->presentingViewController() ? shown : nullptr;
  }
  bool playToTheEnd(platform::MoviePlayer& movie) {
    return waitFor(
        [&] {
          // The condition moves the clock itself, one player tick at each try. Playback needs the
          // manual clock to go on, while the clip's data arrive in real time between the tries.
          ui_.advance(platform::MoviePlayer::kTickSeconds);
          return movie.isFinished();
        },
        "the clip finished");
  }
};

TEST_F(EventScreensTest, ListShowsWaitingThenMonthsNewestFirst) {
  // pushEventList() is used because openEventList() would run the clock on, and the answer could
  // uncover the list before the waiting state is checked.
  auto list = pushEventList();
  EXPECT_EQ(cameraText("Recordings"), list->title());
  EXPECT_TRUE(list->isWaiting());
  EXPECT_EQ(cameraText("Loading_"), list->waitingLabel()->text());
  EXPECT_TRUE(list->activityIndicator()->isAnimating());
  EXPECT_EQ(platform::Rect(130, 210, 160, 24), list->waitingLabel()->frame());
  EXPECT_EQ((platform::Point{110, 224}), list->activityIndicator()->center());
  ASSERT_TRUE(waitFor([&] { return !list->isWaiting(); }, "the events listed"));
  ui_.advance(0.5);
  // The one fetch is the fixture's own; showing the list must not start a second.
  EXPECT_EQ((std::vector<std::string>{"getEvents"}), navigator_->calls);
  const auto table = list->tableView();
  ASSERT_EQ(2, table->numberOfSections());
  EXPECT_EQ("January 2016", list->titleForHeader(*table, 0));
  EXPECT_EQ("December 2015", list->titleForHeader(*table, 1));
  ASSERT_EQ(2, table->numberOfRows(0));
  ASSERT_EQ(2, table->numberOfRows(1));
  struct Row {
    platform::IndexPath path;
    const char* stamp;
    const char* icon;
    const char* duration;
    const char* camera;
    const char* trigger;
  };
  // 604 is a picture and has an empty duration. 603 has a size but neither a duration nor a stop
  // date and shows a dash. 602 lasted 2 seconds and shows 0:02.
  const Row rows[] = {
      {{0, 0}, "16.01.04 11:00:00", "fotos.png", "", "Garden", "Alarm_motion"},
      {{0, 1}, "16.01.02 10:00:00", "films.png", "-", "Garden", "Alarm_motion"},
      {{1, 0}, "15.12.31 09:00:00", "films.png", "0:02", "Porch", "Alarm_voice"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stamp);
    const auto cell = std::dynamic_pointer_cast<EventCellView>(table->cellForRow(r.path));
    ASSERT_TRUE(cell);
    EXPECT_EQ(r.stamp, cell->timestampLabel()->text());
    EXPECT_EQ(r.icon, cell->iconName());
    EXPECT_EQ(r.duration, cell->durationLabel()->text());
    EXPECT_EQ(r.camera, cell->cameraLabel()->text());
    // The trigger is a text key that the cell looks up, whereas the camera's name above is shown
    // just as the service sent it.
    EXPECT_EQ(cameraText(r.trigger), cell->triggerLabel()->text());
  }
  // The cell's columns, from the content view's left edge.
  const auto cell = table->cellForRow({0, 0});
  ASSERT_TRUE(cell);
  // Measured from the content view, so the columns hold whatever inset the table gives the cell.
  // The upper line runs 48 + 180 = 228, where the duration starts, and the lower 48 + 170 = 218,
  // where the trigger starts. Both lines end at 278.
  const double x0 = cell->contentView()->frame().origin.x;
  const auto events = std::dynamic_pointer_cast<EventCellView>(cell);
  EXPECT_EQ(platform::Rect(x0 + 8, 6, 30, 30), events->eventTypeImageView()->frame());
  EXPECT_EQ(platform::Rect(x0 + 48, 0, 180, 25), events->timestampLabel()->frame());
  EXPECT_EQ(platform::Rect(x0 + 228, 0, 50, 25), events->durationLabel()->frame());
  EXPECT_EQ(platform::Rect(x0 + 48, 18, 170, 25), events->cameraLabel()->frame());
  EXPECT_EQ(platform::Rect(x0 + 218, 18, 60, 25), events->triggerLabel()->frame());
  EXPECT_EQ(platform::TableViewCellSelectionStyle::kGray, cell->selectionStyle());
  // Each showing covers the list until the events came again; a failed
  // fetch leaves it covered and the events as they were.
  ASSERT_TRUE(service_.addFault([] {
    ServiceFault f;
    f.path = "/kv/event";
    f.drop = true;
    return f;
  }()));
  // The capture has to begin before the fetch. The list stays covered when the fetch fails, so the
  // log line is what tells the test that the failure has been handled.
  platform::Log::Capture log;
  navigator_->getEvents();
  list->showWaiting();
  EXPECT_TRUE(list->isWaiting());
  ASSERT_TRUE(waitFor([&] { return log.contains("/kv/event (none)"); }, "the failed fetch handled"));
  // Another second gives a late uncovering the chance to show itself before the list is checked
  // again.
  ui_.advance(1);
  EXPECT_TRUE(list->isWaiting());
  EXPECT_EQ(4u, navigator_->eventStore().events_flat().size());
}

TEST_F(EventScreensTest, ViewerFetchesWithTheCookieCountsUsageAndWalksTheWholeList) {
  auto list = openLoadedList();
  auto viewer = openViewer(list, {0, 0});
  ASSERT_TRUE(viewer);
  // The call carries no " single" mark: an event opened from the list can be walked from, unlike
  // the one shown alone in the deletion test.
  EXPECT_EQ((std::vector<std::string>{"getEvents", "showEvent 604"}), navigator_->calls);
  EXPECT_EQ("16.01.04 11:00:00", viewer->eventNameLabel()->text());
  EXPECT_EQ("Garden", viewer->cameraNameLabel()->text());
  EXPECT_EQ("fotos.png", viewer->iconName());
  ASSERT_TRUE(pictureShown(viewer));
  const auto shown = viewer->eventData()->getReadyImage();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->bytes(), viewer->portraitView()->image()->bytes());
  // The simulated service writes the query into the picture it sends, so the bytes themselves tell
  // which event a picture belongs to.
  EXPECT_NE(std::string::npos, shown->bytes().find("eventId=604")) << "the picture of the event shown";
  const auto requests = pictureRequests("604");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("SESSION-CAMERAS", requests[0].cookie("JSESSIONID"));
  EXPECT_EQ(200, requests[0].status);
  // Shown first: no previous; the next one's picture is fetched ahead.
  EXPECT_FALSE(viewer->prevButtonItem()->isEnabled());
  EXPECT_TRUE(viewer->nextButtonItem()->isEnabled());
  // Place 1 of the flat list is 603, the event below the one shown.
  const auto ahead = navigator_->eventStore().events_flat()[1];
  ASSERT_TRUE(waitFor([&] { return ahead->imageStatus() == EventData::kReady; }, "the next picture fetched ahead"));
  // Each picture is divided, rounded down and raised by one before the sum; dividing the summed
  // sizes could give another number. With no previous event, just these two pictures have been
  // asked for by now.
  EXPECT_EQ(static_cast<int>(shown->bytes().size() / 1024 + 1 + ahead->getReadyImage()->bytes().size() / 1024 + 1),
            usageTotal())
      << "each picture counts its length / 1024 + 1";

  // Next walks down the list across the months, previous back up.
  const char* const down[] = {"603", "602", "601"};
  for (const char* id : down) {
    ASSERT_TRUE(ui_.tapBarItem(viewer->nextButtonItem())) << ui_.lastFailure();
    // Checked straight after the tap, without waiting for an answer: the event changes at once,
    // whether or not its picture has come.
    EXPECT_EQ(id, shownId());
  }
  EXPECT_FALSE(viewer->nextButtonItem()->isEnabled());
  // A disabled button refuses the tap, and the next line shows that the viewer did not move past
  // the end.
  EXPECT_FALSE(ui_.tapBarItem(viewer->nextButtonItem()));
  EXPECT_EQ("601", shownId());
  const char* const up[] = {"602", "603", "604"};
  for (const char* id : up) {
    ASSERT_TRUE(ui_.tapBarItem(viewer->prevButtonItem())) << ui_.lastFailure();
    EXPECT_EQ(id, shownId());
  }
  EXPECT_FALSE(viewer->prevButtonItem()->isEnabled());
  // Every picture was asked for once.
  ASSERT_TRUE(service_.waitForRequests("/event/image", 4));
  // The walk shows 601 once, the others twice, and some were fetched ahead as well, so one request
  // each means that a picture already loaded or on its way is used again. The wait above covers
  // requests that have not yet reached the service.
  for (const char* id : {"601", "602", "603", "604"}) EXPECT_EQ(1u, pictureRequests(id).size()) << id;
}

TEST_F(EventScreensTest, DeleteInTheViewerAsksTheServiceThenShowsTheNextAndFinallyGoesBack) {
  auto list = openLoadedList();
  // Section 1 is December, and its first row is 602, which leaves a neighbour on either side of
  // the event to be deleted.
  auto viewer = openViewer(list, {1, 0});
  ASSERT_EQ("602", shownId());
  ASSERT_TRUE(ui_.tapBarItem(viewer->deleteButtonItem())) << ui_.lastFailure();
  // The button only asks: the request goes out once Delete is chosen on the sheet.
  const auto sheet = std::dynamic_pointer_cast<platform::ActionSheet>(platform::AlertPresentation::visible());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(platform::ActionSheet::Style::kBlackOpaque, sheet->style());
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("Delete"))) << ui_.lastFailure();
  // The viewer moves on after the service has answered, so this has to be waited for. Of the two
  // neighbours it takes the one further down the list.
  ASSERT_TRUE(waitFor([&] { return shownId() == "601"; }, "the next event shown"));
  const auto deletes = service_.requestsTo("/kv/event/602");
  ASSERT_EQ(1u, deletes.size());
  EXPECT_EQ("DELETE", deletes[0].method);
  EXPECT_EQ("SESSION-CAMERAS", deletes[0].cookie("JSESSIONID"));
  EXPECT_EQ(3u, navigator_->eventStore().events_flat().size());
  // The neighbours are worked out again from the shortened list: 603 now stands directly above
  // 601, and nothing stands below.
  EXPECT_EQ("603", viewer->prevEventData() ? viewer->prevEventData()->urlId() : "");
  EXPECT_FALSE(viewer->nextEventData());
  ui_.advance(0.5);
  EXPECT_EQ(1, list->tableView()->numberOfRows(1)) << "the list read the store again";

  // Cancel deletes nothing.
  ASSERT_TRUE(ui_.tapBarItem(viewer->deleteButtonItem())) << ui_.lastFailure();
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("Cancel"))) << ui_.lastFailure();
  ui_.advance(0.5);
  EXPECT_EQ("601", shownId());

  // The last of the list: the previous one comes.
  ASSERT_TRUE(ui_.tapBarItem(viewer->deleteButtonItem())) << ui_.lastFailure();
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("Delete"))) << ui_.lastFailure();
  // 601 had nothing below it, so the viewer falls back to the event above, 603. The store is left
  // with 604 and 603.
  ASSERT_TRUE(waitFor([&] { return shownId() == "603"; }, "the previous event shown"));

  // Shown alone, its deletion goes back to the list.
  navigator_->showEvent(navigator_->eventStore().events_flat()[0], true);
  ui_.advance(0.5);
  ASSERT_EQ("604", shownId());
  // 603 is still in the store below 604, yet an event shown alone offers no way to it. For the
  // same reason its deletion has no neighbour to show and leaves the viewer.
  EXPECT_FALSE(viewer->prevButtonItem()->isEnabled());
  EXPECT_FALSE(viewer->nextButtonItem()->isEnabled());
  ASSERT_TRUE(ui_.tapBarItem(viewer->deleteButtonItem())) << ui_.lastFailure();
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("Delete"))) << ui_.lastFailure();
  ASSERT_TRUE(waitFor([&] { return top() == list; }, "back at the list"));
  ui_.advance(0.5);
  // The January header stays, without rows, until the next fetch.
  ASSERT_EQ(2, list->tableView()->numberOfSections());
  // Of the first section only 603 is left. The second lost both 602 and 601 but keeps its place,
  // because the store's month index still holds its key.
  EXPECT_EQ(1, list->tableView()->numberOfRows(0));
  EXPECT_EQ(0, list->tableView()->numberOfRows(1));
}

TEST_F(EventScreensTest, AFailedDeletionFromTheListKeepsTheRowAndAlerts) {
  auto list = openLoadedList();
  ASSERT_TRUE(service_.addFault([] {
    ServiceFault f;
    // The trailing slash and the method aim the fault at deletions, which go to /kv/event/ and the
    // id, and keep it off the fetching of the list. It strikes once, so the second deletion below
    // gets a true answer.
    f.path = "/kv/event/";
    f.method = "DELETE";
    f.status = 500;
    f.times = 1;
    return f;
  }()));
  ASSERT_TRUE(ui_.swipeDelete(list->tableView(), {0, 0})) << ui_.lastFailure();
  EXPECT_EQ("removeEvent 604", navigator_->calls.back());
  // The row goes only when the store reports a confirmed removal, so a swipe alone changes nothing
  // in the table.
  EXPECT_EQ(2, list->tableView()->numberOfRows(0)) << "the row waits for the service";
  ASSERT_TRUE(waitFor([&] { return alertMessage() == cameraText("Event_not_deleted"); }, "the failure told"));
  ASSERT_EQ(1u, service_.requestsTo("/kv/event/604").size());
  EXPECT_EQ(500, service_.requestsTo("/kv/event/604")[0].status);
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("OK"))) << ui_.lastFailure();
  ui_.advance(0.5);
  ASSERT_EQ(2, list->tableView()->numberOfRows(0));
  const auto cell = std::dynamic_pointer_cast<EventCellView>(list->tableView()->cellForRow({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ("16.01.04 11:00:00", cell->timestampLabel()->text());
  EXPECT_EQ(4u, navigator_->eventStore().events_flat().size());

  // The service made the deletion its failed answer hid: the account is
  // put back, and a confirmed deletion takes the row away.
  ASSERT_TRUE(service_.setScenario(testsupport::camerasScenarioWith(kEvents)));
  // The scenario was set anew but the list was not fetched again: the row swiped still comes from
  // the record that the failed deletion left in the store.
  ASSERT_TRUE(ui_.swipeDelete(list->tableView(), {0, 0})) << ui_.lastFailure();
  ASSERT_TRUE(waitFor([&] { return list->tableView()->numberOfRows(0) == 1; }, "the row gone"));
  EXPECT_FALSE(platform::AlertPresentation::visible());
  EXPECT_EQ(3u, navigator_->eventStore().events_flat().size());
}

TEST_F(EventScreensTest, AFailedPictureIsAskedForAgainAtTheNextShowing) {
  ASSERT_TRUE(service_.setScenario(testsupport::camerasScenarioWith(
      R"([{"eventId":"cam 7/a","lanDeviceId":17,"dateEvent":"2016-01-04 11:00:00","dateStartRequested":null}])")));
  ASSERT_TRUE(service_.addFault([] {
    // The first picture request gets a 500 with a JSON text instead of a picture. After that one
    // time the service answers normally, so the second showing can succeed.
    ServiceFault f;
    f.path = "/event/image";
    f.status = 500;
    f.replaceBody = true;
    f.body = "{\"status\":\"ERROR\"}";
    f.times = 1;
    return f;
  }()));
  auto list = openLoadedList();
  auto viewer = openViewer(list, {0, 0});
  ASSERT_TRUE(viewer);
  // Held across both showings, so the last check proves that this same record went from failed to
  // ready and was not replaced.
  const auto record = viewer->eventData();
  // The status alone would not do: a record is also kNotRequested before anything was asked for.
  // Together with one request at the service it means that the request was made and has failed.
  ASSERT_TRUE(waitFor([&] { return pictureRequests("cam%207%2Fa").size() == 1 &&
                                   record->imageStatus() == EventData::kNotRequested; },
                      "the failed picture back to not fetched"));
  EXPECT_FALSE(viewer->portraitView()->image());
  nav_->popViewControllerAnimated(false);
  ui_.advance(0.5);
  // Showing the event again is what starts the new request; the viewer is the same object as
  // before.
  viewer = openViewer(list, {0, 0});
  ASSERT_TRUE(pictureShown(viewer));
  // One request that failed and one that succeeded, both with the id encoded in the same way.
  EXPECT_EQ(2u, pictureRequests("cam%207%2Fa").size());
  EXPECT_EQ(EventData::kReady, record->imageStatus());
}

TEST_F(EventScreensTest, PlayIsForCompleteClipsAndOnlyAnErrorAlerts) {
  auto list = openLoadedList();
  auto viewer = openViewer(list, {0, 0});
  // A picture event cannot play.
  EXPECT_FALSE(viewer->playButtonItem()->isEnabled());
  EXPECT_FALSE(ui_.tapBarItem(viewer->playButtonItem()));
  // A clip still recording.
  ASSERT_TRUE(ui_.tapBarItem(viewer->nextButtonItem())) << ui_.lastFailure();
  ASSERT_EQ("603", shownId());
  // The button is enabled for a video whether or not it is complete. 603 has no stop date, and
  // that is found out only on the press, which raises the alert and sends no request.
  ASSERT_TRUE(viewer->playButtonItem()->isEnabled());
  ASSERT_TRUE(ui_.tapBarItem(viewer->playButtonItem())) << ui_.lastFailure();
  EXPECT_EQ(cameraText("Video_unavailable"), alertMessage());
  EXPECT_FALSE(player());
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("OK"))) << ui_.lastFailure();
  EXPECT_TRUE(service_.requestsTo("/event/video").empty());

  // A complete clip plays to its end and closes without a word.
  ASSERT_TRUE(ui_.tapBarItem(viewer->nextButtonItem())) << ui_.lastFailure();
  ASSERT_EQ("602", shownId());
  // Every picture asked for so far has come: one arriving during the tap
  // would count beside the clip.
  ASSERT_TRUE(waitFor(
      [&] {
        // 602 stands between 603 and 601, so both neighbours exist and can be dereferenced here.
        for (const auto& event : {viewer->eventData(), viewer->prevEventData(), viewer->nextEventData()})
          if (event->imageStatus() != EventData::kReady) return false;
        return true;
      },
      "the picture shown and those fetched ahead"));
  const int before = usageTotal();
  ASSERT_TRUE(ui_.tapBarItem(viewer->playButtonItem())) << ui_.lastFailure();
  // 100000 / 1024 is 97, plus one makes 98. It is there right after the tap, before any of the
  // clip is played, so a clip broken off early counts in full.
  EXPECT_EQ(before + 100000 / 1024 + 1, usageTotal()) << "the clip's size is counted when it is asked for";
  auto shownPlayer = player();
  ASSERT_TRUE(shownPlayer);
  ASSERT_TRUE(shownPlayer->moviePlayer());
  auto movie = shownPlayer->moviePlayer();
  ASSERT_TRUE(playToTheEnd(*movie));
  // Checked first because a missing expected length reads as 0 on the next line, which would then
  // match a clip that played nothing.
  EXPECT_GT(movie->playedBytes(), 0u);
  EXPECT_EQ(movie->expectedBytes().value_or(0), movie->playedBytes());
  ui_.advance(1);
  EXPECT_TRUE(shownPlayer->isClosed());
  EXPECT_FALSE(player());
  EXPECT_FALSE(platform::AlertPresentation::visible());
  auto videos = service_.requestsTo("/event/video");
  // Only the first request is looked at, so the test leaves open how many the player makes for one
  // clip.
  ASSERT_FALSE(videos.empty());
  EXPECT_EQ("602", videos[0].queryParam("eventId"));
  EXPECT_EQ("SESSION-CAMERAS", videos[0].cookie("JSESSIONID"));

  // The user leaves it: closed without a word.
  ASSERT_TRUE(ui_.tapBarItem(viewer->playButtonItem())) << ui_.lastFailure();
  shownPlayer = player();
  ASSERT_TRUE(shownPlayer);
  // The player gets half a second to come up before its Done button is tapped.
  ui_.advance(0.5);
  ASSERT_TRUE(ui_.tap(shownPlayer->doneButton())) << ui_.lastFailure();
  ui_.advance(1);
  EXPECT_TRUE(shownPlayer->isClosed());
  EXPECT_FALSE(player());
  EXPECT_FALSE(platform::AlertPresentation::visible());

  // The application is suspended: the player goes at once, silently.
  ASSERT_TRUE(ui_.tapBarItem(viewer->playButtonItem())) << ui_.lastFailure();
  shownPlayer = player();
  ASSERT_TRUE(shownPlayer);
  ui_.advance(0.5);
  // Called directly in place of a real suspension.
  viewer->hide();
  // Runs what is due without moving the clock. An animated closing would need time to pass and
  // would still show the player here.
  ui_.advance(0);
  EXPECT_FALSE(player()) << "closed without animation";
  EXPECT_FALSE(viewer->isPlaying());
  // Leaving the screen is not enough: the movie must have been stopped too, or it would play on
  // unseen.
  EXPECT_EQ(platform::MoviePlaybackState::Stopped, shownPlayer->moviePlayer()->playbackState());
  // Stopping must not be taken for an error afterwards, so the clock runs on before the check that
  // no alert came.
  ui_.advance(0.5);
  EXPECT_FALSE(platform::AlertPresentation::visible());

  // The service cannot give it: an alert, and the player closes with it.
  ASSERT_TRUE(service_.addFault([] {
    ServiceFault f;
    f.path = "/event/video";
    f.status = 404;
    return f;
  }()));
  ASSERT_TRUE(ui_.tapBarItem(viewer->playButtonItem())) << ui_.lastFailure();
  shownPlayer = player();
  ASSERT_TRUE(shownPlayer);
  ASSERT_TRUE(waitFor([&] { return alertMessage() == cameraText("Error_media_player"); }, "the error told"));
  EXPECT_EQ(cameraText("Error"), platform::AlertPresentation::visible()->title());
  // The viewer counts as playing until the alert is answered. Closing the player hangs on that
  // answer, not on the error itself.
  EXPECT_TRUE(viewer->isPlaying());
  EXPECT_FALSE(shownPlayer->isClosed()) << "the player waits for the alert";
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("OK"))) << ui_.lastFailure();
  ui_.advance(1);
  EXPECT_TRUE(shownPlayer->isClosed());
  EXPECT_FALSE(player());
}

// A landscape view turned a quarter over the whole portrait screen:
// clockwise its top-left corner lies at the screen's top right,
// anticlockwise at its bottom left.
void expectTurnedOverTheScreen(const platform::View& view, const platform::Window& window, bool clockwise) {
  // The view is 480 by 320 in its own coordinates, and after a quarter turn it covers 320 by 480
  // of the window. The small tolerances take up the rounding of the rotation.
  const platform::Rect onScreen = view.convertRectTo(view.bounds(), &window);
  EXPECT_NEAR(0, onScreen.origin.x, 1e-6);
  EXPECT_NEAR(0, onScreen.origin.y, 1e-6);
  EXPECT_NEAR(320, onScreen.size.width, 1e-6);
  EXPECT_NEAR(480, onScreen.size.height, 1e-6);
  // The covered area is the same for both directions, so only the place of a corner tells a
  // clockwise turn from an anticlockwise one.
  const platform::Point topLeft = view.convertPointTo({0, 0}, &window);
  EXPECT_NEAR(clockwise ? 320 : 0, topLeft.x, 1e-6);
  EXPECT_NEAR(clockwise ? 0 : 480, topLeft.y, 1e-6);
}

TEST_F(EventScreensTest, AClipPlaysTurnedAcrossTheWholeScreen) {
  auto list = openLoadedList();
  auto viewer = openViewer(list, {0, 0});
  // The viewer opens on 604, and two steps down reach 602, the one complete clip in the scenario.
  for (const char* id : {"603", "602"}) {
    ASSERT_TRUE(ui_.tapBarItem(viewer->nextButtonItem())) << ui_.lastFailure();
    ASSERT_EQ(id, shownId());
  }
  ASSERT_TRUE(ui_.tapBarItem(viewer->playButtonItem())) << ui_.lastFailure();
  const auto shownPlayer = player();
  ASSERT_TRUE(shownPlayer && shownPlayer->moviePlayer());
  const auto movie = shownPlayer->moviePlayer();
  // The load state depends on data from the service, so it is waited for in real time before the
  // layout is measured.
  ASSERT_TRUE(waitFor([&] { return movie->loadState() != platform::MovieLoadStateUnknown; }, "the clip's load state"));
  const auto window = shownPlayer->view()->window();
  ASSERT_TRUE(window);
  const auto turned = shownPlayer->view();
  // The bounds are landscape although the window is portrait: the player's view is turned as a
  // whole, and the movie inside simply fills it without a turn of its own.
  EXPECT_EQ(platform::Size({480, 320}), turned->bounds().size);
  EXPECT_EQ(platform::Rect(0, 0, 480, 320), movie->view()->frame());
  expectTurnedOverTheScreen(*turned, *window, true);
  // The clip keeps its clockwise turn and does not follow the device to the other landscape side.
  EXPECT_FALSE(shownPlayer->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));
  ASSERT_TRUE(ui_.tap(shownPlayer->doneButton())) << ui_.lastFailure();
  ui_.advance(1);
  EXPECT_TRUE(shownPlayer->isClosed());
}

TEST_F(EventScreensTest, TurnedTheViewerShowsThePictureOverTheWholeScreen) {
  // The status bar is the application's.
  const auto app = platform::Application::create(std::make_shared<platform::ApplicationDelegate>());
  // Must be running before the viewer turns, because the viewer hides and restores the status bar
  // of the current application.
  app->launch();
  auto list = openLoadedList();
  auto viewer = openViewer(list, {0, 0});
  ASSERT_TRUE(pictureShown(viewer));
  const auto window = viewer->view()->window();
  ASSERT_TRUE(window);
  // One view serves all the turns below, so it is fetched once and its place and picture are
  // followed from there.
  const auto turned = viewer->landscapeView();
  // The second pass turns from one landscape side straight to the other, without portrait between,
  // so the viewer must turn a picture that is already on the screen.
  for (const auto orientation : {platform::InterfaceOrientation::LandscapeRight, platform::InterfaceOrientation::LandscapeLeft}) {
    SCOPED_TRACE(platform::toString(orientation));
    ASSERT_TRUE(ui_.rotate(orientation));
    ui_.advance(0.5);
    // The picture lies directly in the window and not in the viewer's own view. That puts it above
    // the navigation bars, but it also means that it does not go away with the viewer by itself.
    ASSERT_EQ(window, turned->superview());
    EXPECT_TRUE(viewer->portraitView()->isHidden());
    EXPECT_TRUE(platform::Application::current()->statusBarHidden());
    // Its top edge along the device's top as held.
    expectTurnedOverTheScreen(*turned, *window, orientation == platform::InterfaceOrientation::LandscapeRight);
    ASSERT_TRUE(turned->image());
    EXPECT_EQ(viewer->portraitView()->image()->bytes(), turned->image()->bytes());
    // The bars lie under it: a click there reaches none of them.
    EXPECT_FALSE(ui_.tapBarItem(viewer->nextButtonItem()));
    EXPECT_NE(std::string::npos, ui_.lastFailure().find("covered")) << ui_.lastFailure();
  }
  // Turned back, the person steps on; turned again, the next picture fills
  // the screen.
  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::Portrait));
  ui_.advance(0.5);
  EXPECT_FALSE(turned->superview());
  EXPECT_FALSE(viewer->portraitView()->isHidden());
  EXPECT_FALSE(platform::Application::current()->statusBarHidden());
  ASSERT_TRUE(ui_.tapBarItem(viewer->nextButtonItem())) << ui_.lastFailure();
  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::LandscapeRight));
  // Having a picture is not enough, since the one of 604 may still be there from the earlier
  // turns. The bytes must name 603, which may arrive only after the device was turned.
  ASSERT_TRUE(waitFor([&] { return turned->image() && turned->image()->bytes().find("eventId=603") != std::string::npos; },
                      "the next picture turned"));
  // Leaving the viewer takes the turned picture away with it.
  viewer->navigationController()->popViewControllerAnimated(false);
  ui_.advance(0.5);
  // The device was still held sideways when the viewer was popped, so leaving has to take the
  // picture out of the window and bring the status bar back without a turn to portrait.
  EXPECT_FALSE(turned->superview());
  EXPECT_FALSE(platform::Application::current()->statusBarHidden());
}

}  // namespace events_screens
