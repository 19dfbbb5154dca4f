// The maintenance screen: the service's text shown as markup in the page,
// a web view that fills the screen in any orientation, takes no touches
// and refuses to go anywhere else.
#include "camera-app/screens/MaintenanceViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Url.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera_window.h"

namespace {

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
  EXPECT_EQ(page.rfind("<body style='background-color:black;'>", 0), 0u) << page;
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
  EXPECT_EQ(web->frame().size, (platform::Size{480, 320}));
  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::Portrait)) << ui_.lastFailure();
  EXPECT_EQ(web->frame().size, (platform::Size{320, 480}));
}

}  // namespace
