// The REST client's deletion as the event store uses it: the HTTP status
// arrives beside the reply, so only the service's 2xx counts as done.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>

#include "events_fixture.h"

namespace rest_status {

// Deletes events through the navigator's REST client and checks the status, reply and parameter
// its callback receives. The service starts with event 701 alone. Each call to removeEvent() waits
// for its answer, so the test runs in a fixed order: a deletion, its repeat, then a dropped
// request.
class RestStatusTest : public testsupport::EventsServiceTest {
 protected:
  void SetUp() override {
    EventsServiceTest::SetUp();
    startService(testsupport::camerasScenarioWith(
        R"([{"eventId":701,"lanDeviceId":17,"dateEvent":"2016-01-04 11:00:00","dateStartRequested":null}])"));
  }
  struct Outcome {
    int calls = 0;
    // Differs from the 0 that stands for no answer, so an Outcome never filled in cannot pass for
    // a dropped request.
    int status = -1;
    bool reply = false;
    std::string param;
  };
  Outcome removeEvent(korvista::REST& rest, const std::string& id) {
    Outcome out;
    rest.removeEvent(
        id, keep_,
        [&out](int status, const korvista::REST::Reply& reply, const std::any& param) {
          ++out.calls;
          out.status = status;
          out.reply = reply.has_value();
          // any_cast throws unless the parameter comes back as the std::string that was passed in.
          out.param = std::any_cast<std::string>(param);
        },
        std::string("param " + id));
    EXPECT_TRUE(waitFor([&] { return out.calls > 0; }, "the deletion answered"));
    return out;
  }
  std::shared_ptr<int> keep_ = std::make_shared<int>(0);
};

TEST_F(RestStatusTest, TheStatusComesWithTheReplyAndNoAnswerIsZero) {
  auto& rest = navigator_->rest();
  const Outcome done = removeEvent(rest, "701");
  EXPECT_EQ(1, done.calls);
  EXPECT_EQ(200, done.status);
  EXPECT_TRUE(done.reply);
  EXPECT_EQ("param 701", done.param);
  const Outcome gone = removeEvent(rest, "701");
  EXPECT_EQ(404, gone.status) << "already deleted";
  ASSERT_TRUE(service_.addFault([] {
    testsupport::ServiceFault f;
    f.path = "/kv/event/";
    f.drop = true;
    return f;
  }()));
  const Outcome dropped = removeEvent(rest, "702");
  EXPECT_EQ(0, dropped.status);
  EXPECT_FALSE(dropped.reply);
  const auto log = service_.requestsTo("/kv/event/");
  // The service logs the dropped request too, which makes three.
  ASSERT_EQ(3u, log.size());
  for (const auto& r : log) EXPECT_EQ("DELETE", r.method);
}

}  // namespace rest_status
