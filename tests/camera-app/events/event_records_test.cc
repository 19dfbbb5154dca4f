// Event records made from the service's JSON, and the store that orders
// them for the list: which entries become which kind of record, which are
// refused, what the records derive, and the store's order and removals.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "camera-app/cells/EventCellView.h"
#include "camera-app/screens/EventListView.h"
#include "camera-app/service/REST.h"
#include "camera-app/state/EventData.h"
#include "camera-app/state/EventStore.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/VideoEventData.h"
#include "platform/ui/AlertPresentation.h"

namespace event_records {

using platform::Value;

// Stands in for the application that a record reports to: it gives a fixed base URL and keeps each
// usage figure in the order it was reported, so a test can check how often something was counted
// as well as how much.
struct HostRecorder {
  std::vector<int> usage;
  std::shared_ptr<EventData::Host> host = std::make_shared<EventData::Host>();
  HostRecorder() {
    host->baseUrl = [] { return std::string("http://service.test/app"); };
    // The callback holds a plain pointer to this recorder, so the recorder has to outlive any use
    // of its host. A copied recorder would share the host, and the figures would still land in the
    // original's list.
    host->addUsage = [this](int kb) { usage.push_back(kb); };
    host->notifications = platform::NotificationCenter::create();
  }
};

// Bad JSON is a non-fatal failure and gives a default Value, because a gtest ASSERT cannot be used
// in a function that returns something. The calling test therefore runs on after the failure.
Value json(const std::string& text) {
  auto v = Value::parse(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Value());
}

// The kind hangs on the difference between a null and a missing dateStartRequested: null makes a
// picture, while a missing key or a date makes a video. A reader that treated null and missing
// alike would fail one of the first two cases.
TEST(EventRecordTest, KindFollowsTheStartRequestAndOnlyUsableEntriesBecomeRecords) {
  HostRecorder rec;
  struct Case {
    const char* name;
    const char* entry;
    bool made;
    bool video;
    // The id as it must stand in a query string. It stays empty for refused entries, where the
    // loop moves on before comparing it.
    const char* urlId;
  };
  // In the text id the slash becomes %2F, the space %20, the question mark %3F, the equals sign
  // %3D and the ampersand %26. Left as it was, the ampersand would end the eventId parameter early
  // and cut the id short.
  const Case cases[] = {
      {"start requested null: picture", R"({"eventId":7,"dateEvent":"2016-01-03 10:00:00","dateStartRequested":null})",
       true, false, "7"},
      {"no start key: video", R"({"eventId":8,"dateEvent":"2016-01-03 10:00:00"})", true, true, "8"},
      {"start requested: video",
       R"({"eventId":9,"dateEvent":"2016-01-03 10:00:00","dateStartRequested":"2016-01-03 10:00:01"})", true, true,
       "9"},
      {"text id is percent-encoded", R"({"eventId":"a/b c?d=1&e","dateEvent":"2016-01-03 10:00:00"})", true, true,
       "a%2Fb%20c%3Fd%3D1%26e"},
      {"fractional id", R"({"eventId":1.5,"dateEvent":"2016-01-03 10:00:00"})", false, false, ""},
      {"boolean id", R"({"eventId":true,"dateEvent":"2016-01-03 10:00:00"})", false, false, ""},
      {"null id", R"({"eventId":null,"dateEvent":"2016-01-03 10:00:00"})", false, false, ""},
      {"empty text id", R"({"eventId":"","dateEvent":"2016-01-03 10:00:00"})", false, false, ""},
      {"object id", R"({"eventId":{"n":1},"dateEvent":"2016-01-03 10:00:00"})", false, false, ""},
      {"no id", R"({"dateEvent":"2016-01-03 10:00:00"})", false, false, ""},
      {"no date", R"({"eventId":10})", false, false, ""},
      {"date as a number", R"({"eventId":10,"dateEvent":1451815200000})", false, false, ""},
      {"impossible date", R"({"eventId":10,"dateEvent":"2015-02-30 10:00:00"})", false, false, ""},
      {"not an object", R"([1,2])", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = EventData::eventFromDictionary(json(c.entry), rec.host);
    // Fatal on a mismatch, since the checks below dereference the record. A refused entry has
    // nothing more to check, hence the continue.
    ASSERT_EQ(c.made, record != nullptr);
    if (!record) continue;
    EXPECT_EQ(c.video, record->isVideo());
    // The flag and the real class are checked apart: code that trusts isVideo() and then casts to
    // VideoEventData needs both to agree.
    EXPECT_EQ(c.video, dynamic_cast<VideoEventData*>(record.get()) != nullptr);
    EXPECT_EQ(c.urlId, record->urlId());
    EXPECT_EQ("http://service.test/app/event/image?eventId=" + std::string(c.urlId), record->getImageURL());
  }
}

// The entry gives every field a usable value except dateStopRequested, which is a number where a
// date text is expected. That field alone is dropped and the record is still made.
TEST(EventRecordTest, DerivedTextsAndTheClipUrlCountingItsSize) {
  HostRecorder rec;
  const auto record = EventData::eventFromDictionary(
      json(R"({"eventId":502,"dateEvent":"2016-01-03 09:05:07","lanDeviceId":17,"cameraName":"Porch",
              "eventTrigger":"Alarm_motion","imageFileSize":2048,"duration":65,"videoFileSize":204800,
              "dateStarted":"2016-01-03 09:05:00","dateStopped":"2016-01-03 09:06:05","dateStopRequested":7})"),
      rec.host);
  ASSERT_TRUE(record);
  // Two-digit year and month. The store uses the same text as its month key, and monthTitle()
  // turns it into a header.
  EXPECT_EQ("16.01", record->getGrouppingValue());
  EXPECT_EQ("16.01.03 09:05:07", record->getEventName());
  EXPECT_EQ("Porch", record->cameraname());
  EXPECT_EQ("Alarm_motion", record->eventtrigger());
  EXPECT_EQ(Value(17), record->cameraid());
  EXPECT_EQ(std::optional<int64_t>(2048), record->image_size());
  // Casting to a reference throws on the wrong class, so a record that is no video ends the test
  // here.
  const auto& video = dynamic_cast<const VideoEventData&>(*record);
  EXPECT_EQ(std::optional<int64_t>(65), video.duration());
  EXPECT_TRUE(video.date_started());
  EXPECT_TRUE(video.date_stopped());
  EXPECT_FALSE(video.date_stop_requested()) << "only a date text is taken";
  EXPECT_TRUE(video.isComplete());
  // Has to come before getMovieURL(), because building that URL is what reports the usage.
  EXPECT_TRUE(rec.usage.empty()) << "nothing is counted before the clip is asked for";
  EXPECT_EQ("http://service.test/app/event/video?eventId=502", video.getMovieURL());
  // 204800 / 1024 is 200, and one is added even though nothing is left over, so 201 is reported.
  // Comparing the whole vector also shows that one call reports once.
  EXPECT_EQ(std::vector<int>{204800 / 1024 + 1}, rec.usage);
  EXPECT_EQ("1:05", EventCellView::durationText(video));
}

// The column has three forms: a time for a complete clip, a dash for a video that lacks a stop
// date or a usable size, and nothing for a picture.
TEST(EventRecordTest, DurationColumnShowsALengthOnlyForACompleteClip) {
  HostRecorder rec;
  struct Case {
    const char* name;
    const char* entry;
    const char* text;
  };
  // 600 seconds read as 10:00. A size given as text counts as no size and makes the clip
  // incomplete, but a duration given as text leaves it complete and shows as zero.
  const Case cases[] = {
      {"complete", R"({"duration":600,"videoFileSize":10,"dateStopped":"2016-01-03 10:10:00"})", "10:00"},
      {"no stop date", R"({"duration":600,"videoFileSize":10})", "-"},
      {"no size", R"({"duration":600,"videoFileSize":0,"dateStopped":"2016-01-03 10:10:00"})", "-"},
      {"size as text", R"({"duration":600,"videoFileSize":"10","dateStopped":"2016-01-03 10:10:00"})", "-"},
      {"duration as text", R"({"duration":"600","videoFileSize":10,"dateStopped":"2016-01-03 10:10:00"})", "0:00"},
      {"picture", R"({"dateStartRequested":null})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value entry = json(c.entry);
    // The id and the date are the same for each case and are added here. Without them
    // eventFromDictionary() would refuse the entry and there would be no record to show.
    entry.set("eventId", 1);
    entry.set("dateEvent", "2016-01-03 10:00:00");
    const auto record = EventData::eventFromDictionary(entry, rec.host);
    ASSERT_TRUE(record);
    EXPECT_EQ(c.text, EventCellView::durationText(*record));
  }
}

TEST(EventRecordTest, MonthHeadersUseTheCalendarYear) {
  // 2016-01-01 falls in the last week of 2015: a week-based year would say
  // 2015 here.
  EXPECT_EQ("January 2016", EventListView::monthTitle("16.01"));
  EXPECT_EQ("December 2015", EventListView::monthTitle("15.12"));
  EXPECT_EQ("December 2019", EventListView::monthTitle("19.12"));
  // 1 January 2021 lies in ISO week 53 of 2020, so this month too would get the wrong year from a
  // week-based calendar.
  EXPECT_EQ("January 2021", EventListView::monthTitle("21.01"));
  // A key that cannot be read as a month comes back unchanged instead of failing.
  EXPECT_EQ("not a month", EventListView::monthTitle("not a month"));
}

// The tests hand replies and status codes straight to the store's result handlers, so the order
// and removal rules are checked without a request being answered.
class EventStoreTest : public ::testing::Test {
 protected:
  // The visible alert is reached through a static call and would outlast the test that raised it,
  // for instance after a failed assertion. The loop goes on until none is left.
  void TearDown() override {
    while (const auto alert = platform::AlertPresentation::visible()) alert->dismissWithClickedButtonIndex(0, false);
  }

  // The reply as the service lists it: oldest first, with entries the
  // store must skip.
  const Value reply_ = json(R"([
      {"eventId":1,"dateEvent":"2015-12-30 08:00:00","dateStartRequested":null},
      {"eventId":2,"dateEvent":"2016-01-02 08:00:00"},
      {"eventId":null,"dateEvent":"2016-01-02 09:00:00"},
      {"eventId":3,"dateEvent":"2015-12-31 08:00:00"},
      {"eventId":4,"dateEvent":"2016-01-04 08:00:00","dateStartRequested":null},
      {"eventId":5}
  ])");

  std::vector<std::string> flatIds() const {
    std::vector<std::string> ids;
    for (const auto& r : store_->events_flat()) ids.push_back(r->urlId());
    return ids;
  }
  std::vector<std::string> idsOf(const std::string& month) const {
    std::vector<std::string> ids;
    for (const auto& r : store_->eventsOf(month)) ids.push_back(r->urlId());
    return ids;
  }
  // Returns an index into counters_. The count starts at zero when the observer is added, so call
  // this just before the step to be counted. The callback shares ownership of its counter and
  // never removes itself, so the counter stays valid as long as the callback exists.
  int count(const char* name) {
    auto n = std::make_shared<int>(0);
    rec_.host->notifications->observeUnowned(name, nullptr, [n](const platform::Notification&) { ++*n; });
    counters_.push_back(n);
    return static_cast<int>(counters_.size() - 1);
  }

  // Notifications are delivered on the main loop.
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  HostRecorder rec_;
  korvista::REST rest_{[] { return std::string("http://127.0.0.1:1/app"); }, [] { return std::string(); }};
  // Must stay below rec_ and rest_: members are built in the order declared, and the store is
  // given the host and the address of the client. Destruction runs the other way, so the store's
  // own hold goes first.
  std::shared_ptr<EventStore> store_ = EventStore::create(&rest_, rec_.host);
  std::vector<std::shared_ptr<int>> counters_;
};

TEST_F(EventStoreTest, ReplyIsWalkedFromItsEndAndMonthsEnterInTheOrderFirstMet) {
  const int gotList = count(EventStore::kGotEventsList);
  // Walked from the end: 5 has no date and is refused, 4 opens 16.01, 3 opens 15.12, the null id
  // is refused, 2 joins 16.01 and 1 joins 15.12. The flat list follows position and not date, so 3
  // of 31 December stands before 2 of 2 January.
  store_->getEventsResult(reply_);
  EXPECT_EQ(1, *counters_[gotList]);
  EXPECT_EQ((std::vector<std::string>{"4", "3", "2", "1"}), flatIds());
  EXPECT_EQ((std::vector<std::string>{"16.01", "15.12"}), store_->events_index());
  EXPECT_EQ((std::vector<std::string>{"4", "2"}), idsOf("16.01"));
  EXPECT_EQ((std::vector<std::string>{"3", "1"}), idsOf("15.12"));
  EXPECT_EQ(2, store_->indexOf(store_->events_flat()[2].get()));

  // A month met again after another month keeps its first place.
  store_->getEventsResult(json(R"([
      {"eventId":11,"dateEvent":"2016-01-05 08:00:00"},
      {"eventId":12,"dateEvent":"2015-11-05 08:00:00"},
      {"eventId":13,"dateEvent":"2016-01-06 08:00:00"}])"));
  // The counter goes on from the first reply, while the records are replaced: none of the first
  // reply's ids is left in the lists below.
  EXPECT_EQ(2, *counters_[gotList]);
  EXPECT_EQ((std::vector<std::string>{"13", "12", "11"}), flatIds());
  EXPECT_EQ((std::vector<std::string>{"16.01", "15.11"}), store_->events_index());
  EXPECT_EQ((std::vector<std::string>{"13", "11"}), idsOf("16.01"));
}

TEST_F(EventStoreTest, AReplyThatIsNoListChangesNothingAndPostsNothing) {
  store_->getEventsResult(reply_);
  // Added after the first reply, so that its notification is not counted.
  const int gotList = count(EventStore::kGotEventsList);
  // One is no value at all, the other is valid JSON that is an object and not an array. Both must
  // leave the earlier records in place.
  for (const auto& bad : {std::optional<Value>(), std::optional<Value>(json(R"({"status":"ERROR"})"))}) {
    store_->getEventsResult(bad);
    EXPECT_EQ(0, *counters_[gotList]);
    EXPECT_EQ((std::vector<std::string>{"4", "3", "2", "1"}), flatIds());
  }
  // An empty list is a list: the stores empty.
  store_->getEventsResult(json("[]"));
  EXPECT_EQ(1, *counters_[gotList]);
  EXPECT_TRUE(store_->events_flat().empty());
  EXPECT_TRUE(store_->events_index().empty());
}

TEST_F(EventStoreTest, OnlyAConfirmedRemovalTakesTheRecordOutAndAnEmptiedMonthKeepsItsKey) {
  store_->getEventsResult(reply_);
  const int removed = count(EventStore::kEventRemoved);
  // These copies share ownership, so the records stay valid for the calls and pointer lookups
  // below once the store has let them go. Places 0 and 2 of the flat list are ids 4 and 2.
  const auto four = store_->events_flat()[0];
  const auto two = store_->events_flat()[2];
  // Zero is no HTTP status, and a redirect is no confirmation either. Of the codes tried here only
  // 204 and 200 remove the record.
  for (int status : {0, 404, 500, 302}) {
    SCOPED_TRACE(status);
    store_->removeEventResult(status, four);
    EXPECT_EQ(0, *counters_[removed]);
    EXPECT_EQ(0, store_->indexOf(four.get()));
    const auto alert = platform::AlertPresentation::visible();
    ASSERT_TRUE(alert) << "a refused deletion is told";
    EXPECT_EQ(cameraText("Event_not_deleted"), alert->message());
    // Closed in each round, so the next status has to raise an alert of its own.
    alert->dismissWithClickedButtonIndex(0, false);
  }
  store_->removeEventResult(204, four);
  EXPECT_EQ(1, *counters_[removed]);
  EXPECT_EQ(-1, store_->indexOf(four.get()));
  EXPECT_EQ((std::vector<std::string>{"2"}), idsOf("16.01"));
  store_->removeEventResult(200, two);
  EXPECT_EQ(2, *counters_[removed]);
  // The map drops the month with its last record but the index keeps the key, so code that walks
  // events_index() must cope with a month that has no entry in events().
  EXPECT_EQ(0u, store_->events().count("16.01"));
  EXPECT_EQ((std::vector<std::string>{"16.01", "15.12"}), store_->events_index());
  EXPECT_EQ((std::vector<std::string>{"3", "1"}), flatIds());
}

}  // namespace event_records
