// Account messages and push notifications with the real REST client
// against the simulated service: which message shows at each login and is
// remembered, what a notification's alert says (its format comes from the
// network), which event it opens and how, and what a new push token makes
// the cameras save.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "camera-app/state/AccountMessages.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraObject.h"
#include "camera-app/state/PushNotifications.h"
#include "events_fixture.h"
#include "support/peer_process.h"
#include "platform/ui/AlertPresentation.h"

namespace push_messages {

using platform::UserInfo;
using testsupport::ServiceFault;

// Runs message and notification handling end to end against a simulated service loaded with the
// three events and three messages below. The tests act through the real REST client, then compare
// alerts, stored defaults and the service's request log. The fixture keeps one set of defaults in
// a scratch directory, so a new object made over it stands for a fresh start of the application.
// Replies arrive later than the calls, so tests wait on a condition before they read a result. The
// last two tests use no service and check token conversion and alert text alone.
const char kEvents[] = R"([
  {"eventId":601,"lanDeviceId":17,"cameraName":"Porch","dateEvent":"2015-12-30 08:00:00","dateStartRequested":null},
  {"eventId":602,"lanDeviceId":17,"cameraName":"Porch","dateEvent":"2015-12-31 09:00:00","dateStartRequested":null},
  {"eventId":603,"lanDeviceId":18,"cameraName":"Garden","dateEvent":"2016-01-02 10:00:00","dateStartRequested":null}
])";
// Two ids are numbers and one is a string, so the remembered list has to keep each JSON type:
// [4,5,"n-6"].
const char kMessages[] = R"([
  {"id":4,"title":"Welcome","text":"Three cameras are on your account."},
  {"id":5,"title":"Maintenance","text":"Sunday night the service rests."},
  {"id":"n-6","title":"News","text":"Clips are longer now."}
])";

// The payload is a flat map of texts: aps is itself a JSON text, and the event id stays a string
// so that tests can pass ids which are no number. The two loc-args fill the format in order,
// giving "Motion seen by Porch at 10:00".
UserInfo motionPush(const std::string& eventId) {
  return {{"aps", R"({"alert":{"loc-key":"Push_motion_alarm","loc-args":["Porch","10:00"]}})"},
          {"cameraid", "17"},
          {"eventid", eventId}};
}

class PushMessagesTest : public testsupport::EventsServiceTest {
 protected:
  void SetUp() override {
    EventsServiceTest::SetUp();
    startService(testsupport::camerasScenarioWith(kEvents, kMessages));
  }

  // Push handling wired as the application does: the event of a
  // notification is fetched and shown alone.
  std::shared_ptr<PushNotifications> makePush() {
    PushNotifications::Environment env;
    env.defaults = defaults_;
    env.strings = cameraAppStrings();
    // The camera list is read when the callback runs, not when the push object is made, so a test
    // may add its cameras after makePush().
    env.tokenChanged = [this] {
      ++tokenChanges_;
      for (const auto& camera : cameras_) camera->updateAlarmiPhoneToken();
    };
    // The details arrive later, when the navigator may be gone. The reply therefore holds it
    // weakly and shows nothing if it cannot be locked or if no event came back.
    std::weak_ptr<testsupport::RecordingEventNavigator> nav = navigator_;
    env.openEvent = [this, nav](int64_t id) {
      // The id is recorded before the request goes out, so tests can check opened_ at once, while
      // the viewer appears only after the reply.
      opened_.push_back(id);
      navigator_->store().getEventDetails(id, [nav](std::shared_ptr<EventData> event) {
        if (const auto n = nav.lock(); n && event) n->showEvent(event, true);
      });
    };
    return PushNotifications::create(env);
  }
  std::vector<testsupport::ServiceRequest> detailRequests() const {
    std::vector<testsupport::ServiceRequest> out;
    // Deletions use the same path, so the method is checked as well.
    for (const auto& r : service_.requestsTo("/kv/event/"))
      if (r.method == "GET") out.push_back(r);
    return out;
  }

  // Must stay above defaults_, whose initializer calls scratch_.path(); members are initialized in
  // the order of declaration.
  testsupport::TempDir scratch_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      std::make_shared<platform::UserDefaults>(scratch_.path(), "camevents");
  std::vector<std::shared_ptr<CameraObject>> cameras_;
  std::vector<int64_t> opened_;
  int tokenChanges_ = 0;
};

TEST_F(PushMessagesTest, EachLoginShowsTheNextUnseenMessageOnceAndRemembersIt) {
  struct Login {
    const char* title;
    const char* expectedIds;
  };
  // Each row is one login, and a null title means that no alert is expected. At the second login
  // the defaults hold [4], so "Welcome" is passed over, "Maintenance" shows and the list becomes
  // [4,5].
  const Login logins[] = {
      {"Welcome", "[4]"}, {"Maintenance", "[4,5]"}, {"News", "[4,5,\"n-6\"]"}, {nullptr, "[4,5,\"n-6\"]"}};
  int requests = 0;
  for (const Login& login : logins) {
    SCOPED_TRACE(login.expectedIds);
    // Each login makes the application anew from the defaults.
    auto messages = AccountMessages::create(&navigator_->rest(), defaults_);
    messages->getAccountMessages("en", "3.2.1");
    ++requests;
    // The service sends all three messages each time, seen or not, so a size of 3 in this new
    // object means that this login's reply has arrived.
    ASSERT_TRUE(waitFor([&] { return messages->accountMessages().size() == 3; }, "the messages came"));
    EXPECT_EQ(static_cast<size_t>(requests), service_.requestsTo("/kv/messages").size());
    EXPECT_EQ(login.expectedIds, defaults_->getArray(AccountMessages::kMessageIdsKey).value_or(platform::Value()).toJson());
    const auto shown = platform::AlertPresentation::shown();
    if (!login.title) {
      EXPECT_TRUE(shown.empty()) << "every message was seen";
      continue;
    }
    ASSERT_EQ(1u, shown.size()) << "one message per login";
    EXPECT_EQ(login.title, shown[0]->title());
    EXPECT_EQ(std::vector<std::string>{cameraText("Dismiss")}, shown[0]->buttons().titles());
    // The alert has to be closed before the next pass, which expects shown() to hold its own alert
    // alone, or none at the last login.
    ASSERT_TRUE(ui_.tapAlertButton(cameraText("Dismiss"))) << ui_.lastFailure();
  }
  const auto sent = service_.requestsTo("/kv/messages");
  EXPECT_EQ("/app/kv/messages?version=3.2.1&lang=en", sent[0].target);
  EXPECT_EQ("SESSION-CAMERAS", sent[0].cookie("JSESSIONID"));
}

TEST_F(PushMessagesTest, AFailedMessageRequestChangesNothing) {
  ASSERT_TRUE(service_.addFault([] {
    ServiceFault f;
    f.path = "/kv/messages";
    f.drop = true;
    return f;
  }()));
  // The capture starts before the request so that the line for its reply cannot be missed.
  platform::Log::Capture log;
  auto messages = AccountMessages::create(&navigator_->rest(), defaults_);
  messages->getAccountMessages("en", "3.2.1");
  // A failed request leaves no change to wait for, so the log line is the signal. Without this
  // wait the checks below would pass before the request had ended.
  ASSERT_TRUE(waitFor([&] { return log.contains("REST.reply GET") && log.contains("/kv/messages"); }, "the reply"));
  EXPECT_EQ(0u, messages->accountMessages().size());
  EXPECT_FALSE(defaults_->has(AccountMessages::kMessageIdsKey));
  EXPECT_TRUE(platform::AlertPresentation::shown().empty());
}

TEST_F(PushMessagesTest, ViewOnTheActiveAlertOpensTheEventAloneAndCancelNothing) {
  auto list = openEventList();
  ASSERT_TRUE(waitFor([&] { return !list->isWaiting(); }, "the events listed"));
  auto push = makePush();

  // The second argument says that the application is active: the alert then asks first, while
  // false opens the event directly.
  push->didReceiveRemoteNotification(motionPush("602"), true);
  EXPECT_EQ("Motion seen by Porch at 10:00", alertMessage());
  auto alert = platform::AlertPresentation::visible();
  ASSERT_TRUE(alert);
  EXPECT_EQ("", alert->title());
  EXPECT_EQ((std::vector<std::string>{cameraText("Cancel"), cameraText("View")}), alert->buttons().titles());
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("Cancel"))) << ui_.lastFailure();
  // Let some UI time pass, so that an opening set off late by the Cancel tap would be seen.
  ui_.advance(0.5);
  EXPECT_TRUE(opened_.empty());

  push->didReceiveRemoteNotification(motionPush("602"), true);
  ASSERT_TRUE(ui_.tapAlertButton(cameraText("View"))) << ui_.lastFailure();
  EXPECT_EQ(std::vector<int64_t>{602}, opened_);
  ASSERT_TRUE(waitFor([&] { return top() && top() == navigator_->viewer; }, "the viewer"));
  ui_.advance(0.5);
  const auto viewer = navigator_->viewer;
  ASSERT_TRUE(viewer->eventData());
  EXPECT_EQ("602", viewer->eventData()->urlId());
  EXPECT_TRUE(viewer->singleView());
  // 602 has neighbours in the list, yet a notification's event stands alone.
  EXPECT_FALSE(viewer->prevButtonItem()->isEnabled());
  EXPECT_FALSE(viewer->nextButtonItem()->isEnabled());
  const auto details = detailRequests();
  // Both notifications named event 602, so a single request also shows that Cancel fetched
  // nothing.
  ASSERT_EQ(1u, details.size());
  EXPECT_EQ("/app/kv/event/602", details[0].target);
  EXPECT_EQ("SESSION-CAMERAS", details[0].cookie("JSESSIONID"));
}

TEST_F(PushMessagesTest, ANotificationOpenedFromOutsideShowsTheEventWithoutAnAlert) {
  auto list = openEventList();
  auto push = makePush();
  push->didReceiveRemoteNotification(motionPush("603"), false);
  EXPECT_FALSE(platform::AlertPresentation::visible());
  EXPECT_EQ(std::vector<int64_t>{603}, opened_);
  ASSERT_TRUE(waitFor([&] { return top() && top() == navigator_->viewer; }, "the viewer"));
  EXPECT_EQ("603", navigator_->viewer->eventData()->urlId());
  EXPECT_EQ("showEvent 603 single", navigator_->calls.back());
}

TEST_F(PushMessagesTest, AnEventIdThatIsNoNumberOpensNothing) {
  auto push = makePush();
  platform::Log::Capture log;
  // The empty entry stands for a missing field, as the key is erased below. "6 02", "1e3" and
  // "602x" begin with digits, so a parser that stops at the first bad character would accept them
  // as 6, 1 and 602. The last id is above the int64_t maximum of about 9.2e18.
  for (const char* id : {"", "abc", "-1", "6 02", "1e3", "602x", "99999999999999999999"}) {
    SCOPED_TRACE(id);
    UserInfo payload = motionPush(id);
    if (std::string(id).empty()) payload.erase("eventid");
    push->handleRemoteNotification(payload);
  }
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(log.contains("no numeric eventid"));
  // A good one still goes.
  push->handleRemoteNotification(motionPush("601"));
  EXPECT_EQ(std::vector<int64_t>{601}, opened_);
  // The count below covers each GET under /kv/event/, so a request for a refused id would raise it
  // above one.
  ASSERT_TRUE(service_.waitForRequests("/kv/event/601", 1));
  EXPECT_EQ(1u, detailRequests().size()) << "no request for /kv/event/0 or any refused id";
}

TEST_F(PushMessagesTest, ANewTokenSavesTheCamerasWithPhoneNotificationOn) {
  auto push = makePush();
  platform::Log::Capture log;
  // The client asks for the token through a function, so the saves carry the new one only if the
  // push object has taken it over before it calls tokenChanged.
  korvista::REST cameraRest([this] { return service_.baseUrl(); }, [push] { return push->tokenAsString(); });
  CameraObject::Environment env;
  env.rest = &cameraRest;
  env.defaults = defaults_.get();
  env.notifications = center_;
  env.strings = cameraAppStrings().get();
  int loaded = 0;
  center_->observeUnowned(kCameraSettingsGotDetails, nullptr, [&loaded](const platform::Notification&) { ++loaded; });
  for (int id : {17, 18}) {
    auto camera = CameraObject::fromDictionary(
        *platform::Value::parse(R"({"lanDeviceId":)" + std::to_string(id) + R"(,"name":"c"})"), env);
    ASSERT_TRUE(camera);
    camera->getDetails();
    cameras_.push_back(camera);
  }
  // Whether a camera saves depends on its loaded settings, so both must be in before the token
  // arrives. Camera 17 has phone notification on and camera 18 has it off.
  ASSERT_TRUE(waitFor([&] { return loaded == 2; }, "both cameras' settings"));
  ASSERT_TRUE(cameras_[0]->alarmiPhoneNotification());
  ASSERT_FALSE(cameras_[1]->alarmiPhoneNotification());

  // The byte 0xab is negative where char is signed, so the conversion must treat it as unsigned to
  // give exactly "ab" for each of the 40 bytes.
  const std::string token(40, '\xab');
  push->didRegisterForRemoteNotifications(token);
  EXPECT_EQ(1, tokenChanges_);
  EXPECT_EQ(std::optional<std::string>(token), defaults_->getBytes(PushNotifications::kDevTokenKey));
  // The first request is the loading of the settings, the second is the save.
  ASSERT_TRUE(service_.waitForRequests("/kv/ld/17/settings", 2));
  const auto saves = service_.requestsTo("/kv/ld/17/settings");
  EXPECT_EQ("PUT", saves.back().method);
  std::string hex;
  for (int i = 0; i < 40; ++i) hex += "ab";
  EXPECT_EQ(hex, saves.back().queryParam("appleDeviceId"));
  // Every save was sent within the call: only camera 17's.
  int puts = 0;
  // rfind with position 0 matches only at the start of the line, and the comparison adds 0 or 1.
  // The log already holds what was sent, so a save for camera 18 would show without waiting.
  for (const std::string& line : log.lines()) puts += line.rfind("REST.send PUT ", 0) == 0;
  EXPECT_EQ(1, puts);

  // The same token again: nothing is saved.
  push->didRegisterForRemoteNotifications(token);
  EXPECT_EQ(1, tokenChanges_);
  // A new object reads the kept token and does not take it as new.
  auto again = makePush();
  EXPECT_EQ(hex, again->tokenAsString());
  again->didRegisterForRemoteNotifications(token);
  EXPECT_EQ(1, tokenChanges_);
  EXPECT_TRUE(waitFor([&] { return cameraRest.requestsInFlight() == 0; }, "the saves' answers"));
}

TEST(PushTokenTest, TokensOfAnyLengthConvertInFullAndTheNoServiceCaseUsesThePlaceholder) {
  testsupport::TempDir scratch;
  auto defaults = std::make_shared<platform::UserDefaults>(scratch.path(), "tokens");
  PushNotifications::Environment env;
  env.defaults = defaults;
  int changes = 0;
  env.tokenChanged = [&changes] { ++changes; };
  auto push = PushNotifications::create(env);
  EXPECT_EQ("", push->tokenAsString());
  std::string token;
  // The bytes run from 0 to 255 and start again, so byte 299 is 0x2b. The zero at the front would
  // end a C string at once, so the length must come from the string object.
  for (int i = 0; i < 300; ++i) token += static_cast<char>(i & 0xFF);
  push->didRegisterForRemoteNotifications(token);
  const std::string hex = push->tokenAsString();
  ASSERT_EQ(600u, hex.size());
  EXPECT_EQ("000102", hex.substr(0, 6));
  // Two digits per byte: offset 506 is byte 253, so these are the bytes 0xfd to 0xff just before
  // the wrap. Offset 596 is byte 298, giving "2a2b".
  EXPECT_EQ("fdfeff", hex.substr(0x100 * 2 - 6, 6));
  EXPECT_EQ("2a2b", hex.substr(596));
  EXPECT_EQ(1, changes);

  // This code puts a 27-byte placeholder in place of the current token, while the stored one stays
  // as it was.
  push->didFailToRegisterForRemoteNotifications(PushNotifications::kNoPushService, "no service");
  ASSERT_TRUE(push->currentDevToken());
  EXPECT_EQ(27u, push->currentDevToken()->size());
  EXPECT_EQ(std::optional<std::string>(token), defaults->getBytes(PushNotifications::kDevTokenKey))
      << "the placeholder is never stored";
  platform::Log::Capture log;
  // Another error code is only logged: the current token is neither cleared nor replaced.
  push->didFailToRegisterForRemoteNotifications(3000, "denied");
  EXPECT_TRUE(log.contains("Error in registration. Error: denied"));
  EXPECT_EQ(27u, push->currentDevToken()->size());
}

TEST(PushAlertTextTest, TheKeyFormatsOnlyThroughTheSafeFormatter) {
  const platform::Localization strings({{"two", "%@ saw %@"},
                                        {"positional", "%2$@ then %1$@"},
                                        {"hostile", "%@ %n %s %d %x %@ %@"},
                                        {"number", "camera %d"}});
  struct Case {
    const char* name;
    std::string aps;
    const char* text;
  };
  // In the hostile case the first %@ takes "a", and %n and %s stay as written. The %d, %x and last
  // two %@ leave nothing, so four spaces remain and "b" does not appear. A key without a
  // translation is itself the format, so "%@-%@-%@" with one argument gives "x--".
  const Case cases[] = {
      {"two texts", R"({"alert":{"loc-key":"two","loc-args":["Porch","motion"]}})", "Porch saw motion"},
      {"one missing", R"({"alert":{"loc-key":"two","loc-args":["Porch"]}})", "Porch saw "},
      {"no args", R"({"alert":{"loc-key":"two"}})", " saw "},
      {"only two are used", R"({"alert":{"loc-key":"two","loc-args":["a","b","c"]}})", "a saw b"},
      {"positional", R"({"alert":{"loc-key":"positional","loc-args":["a","b"]}})", "b then a"},
      {"hostile key", R"({"alert":{"loc-key":"hostile","loc-args":["a","b"]}})", "a %n %s    "},
      {"number argument", R"({"alert":{"loc-key":"number","loc-args":[7]}})", "camera 7"},
      {"unknown key is the format", R"({"alert":{"loc-key":"%@-%@-%@","loc-args":["x"]}})", "x--"},
      {"plain alert", R"({"alert":"Plain words %n"})", "Plain words %n"},
      {"no alert", R"({"badge":1})", ""},
      {"aps not JSON", "{", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, PushNotifications::alertText({{"aps", c.aps}}, strings));
  }
}

}  // namespace push_messages
