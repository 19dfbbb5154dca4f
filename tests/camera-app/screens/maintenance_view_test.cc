// The maintenance screen: the service's text shown as markup in the page,
// a web view that fills the screen in any orientation, takes no touches
// and refuses to go anywhere else.
#include "camera-app/screens/MaintenanceViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/Url.h"
#include "platform/Value.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera_window.h"

namespace {

// Puts the maintenance screen up as the root of a test window and checks the page it builds, its
// refusal to navigate and its frame after rotation. The window tests begin with show(), which
// creates the controller and hands it back once it is root, so the web view can be examined
// straight away. A second, parameterized suite needs no window: it passes parsed replies to
// messageFrom and compares the text chosen for German.
class MaintenanceViewTest : public testsupport::CameraWindowTest {
 protected:
  std::shared_ptr<MaintenanceViewController> show(const std::string& message) {
    return showRoot(MaintenanceViewController::create(message));
  }
};

TEST_F(MaintenanceViewTest, MessageMarkupGoesIntoThePageUnchanged) {
  const std::string message = "Back at <b>10:00</b><br>Thank you";
  const auto screen = show(message);
  const auto web = screen->webView();
  ASSERT_TRUE(web);
  EXPECT_EQ(screen->title(), cameraText("Message"));
  EXPECT_EQ(web->html(), MaintenanceViewController::pageFor(message));
  const std::string page = web->html();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the page begins with this tag.
  EXPECT_EQ(page.rfind("<body style='background-color:black;'>", 0), 0u) << page;
  // The message's own tags are expected raw in front of the closing divs; a page that escaped them
  // to &lt;b&gt; would fail here.
  EXPECT_NE(page.find("font-size:14pt'>Back at <b>10:00</b><br>Thank you</div></div></div></body>"), std::string::npos)
      << page;
  EXPECT_FALSE(web->url());
  EXPECT_NE(ui_.dump().find("WebView"), std::string::npos);
}

TEST_F(MaintenanceViewTest, LinksInTheTextLeadNowhere) {
  const auto screen = show("See <a href=\"http://127.0.0.1:1/status\">status</a>");
  const auto web = screen->webView();
  ASSERT_EQ(web->links().size(), 1u);
  EXPECT_FALSE(ui_.clickLink(web, "status")) << "the page takes no touches";
  // The click above stops at the touch check, so the link is followed directly to show that
  // navigation is refused as well.
  EXPECT_FALSE(web->followLink(web->links()[0]));
  web->loadUrl(*platform::Url::parse("http://127.0.0.1:1/elsewhere"));
  EXPECT_FALSE(web->isLoading());
  EXPECT_FALSE(web->url());
  EXPECT_EQ(web->html(), MaintenanceViewController::pageFor(screen->message()));
}

TEST_F(MaintenanceViewTest, PageFillsTheScreenInEveryOrientation) {
  const auto screen = show("Down");
  const auto web = screen->webView();
  EXPECT_EQ(web->frame(), screen->view()->bounds());
  EXPECT_EQ(web->frame().size, (platform::Size{320, 480}));
  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::LandscapeLeft)) << ui_.lastFailure();
  // Width and height swap in landscape; turning back below shows that the frame follows the second
  // rotation too.
  EXPECT_EQ(web->frame().size, (platform::Size{480, 320}));
  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::Portrait)) << ui_.lastFailure();
  EXPECT_EQ(web->frame().size, (platform::Size{320, 480}));
}

// Which text a reply announces, for a phone set to German.
struct NoticeCase {
  const char* name;
  const char* reply;    // JSON; empty: no reply
  const char* message;  // nullptr: an ordinary reply
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class MaintenanceNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(MaintenanceNoticeTest, TextForTheLanguageElseEnglishElseNone) {
  const NoticeCase& c = GetParam();
  const auto reply = *c.reply ? platform::Value::parse(c.reply) : std::nullopt;
  // Guards the table: a typo in a JSON text would give no reply, and the cases that expect no
  // message would then pass for the wrong reason.
  ASSERT_EQ(static_cast<bool>(reply), *c.reply != '\0');
  const auto message = MaintenanceViewController::messageFrom(reply, "de");
  if (!c.message) {
    // The streamed value is evaluated only when the check fails, that is, when there is a message
    // to dereference.
    EXPECT_FALSE(message) << *message;
    return;
  }
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, c.message);
}

// German wins when it is usable text; a number such as 5 falls back to English, and French alone
// gives nothing. The names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Replies, MaintenanceNoticeTest,
    ::testing::Values(NoticeCase{"OwnLanguage", R"({"maintenance": {"de": "Wartung", "en": "Maintenance"}})", "Wartung"},
                      NoticeCase{"EnglishInstead", R"({"maintenance": {"fr": "Entretien", "en": "Maintenance"}})",
                                 "Maintenance"},
                      NoticeCase{"OwnLanguageNotText", R"({"maintenance": {"de": 5, "en": "Maintenance"}})",
                                 "Maintenance"},
                      NoticeCase{"OwnLanguageEmpty", R"({"maintenance": {"de": "", "en": "Maintenance"}})",
                                 "Maintenance"},
                      NoticeCase{"NeitherLanguage", R"({"status": "OK", "maintenance": {"fr": "Entretien"}})", nullptr},
                      NoticeCase{"NoticeNotAnObject", R"({"maintenance": "Maintenance"})", nullptr},
                      NoticeCase{"NoNotice", R"({"status": "OK"})", nullptr},
                      NoticeCase{"ReplyNotAnObject", R"(["maintenance"])", nullptr},
                      NoticeCase{"NoReply", "", nullptr}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

}  // namespace
