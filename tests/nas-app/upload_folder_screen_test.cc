// The folder screen around its uploads: the camera button's action sheet
// closes when the screen turns or an alert comes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "upload_fixture.h"

namespace {

class UploadFolderScreenTest : public UploadAppTest {
 protected:
  std::shared_ptr<platform::ActionSheet> sheet() {
    const auto picker = folder() ? folder()->mediaPicker() : nullptr;
    return picker ? picker->actionSheet() : nullptr;
  }
  bool sheetShown() { return sheet() && sheet()->isShown(); }
  bool openSheet() { return cameraItem() && ui().tapBarItem(cameraItem()) && sheetShown(); }
};

TEST_F(UploadFolderScreenTest, TheActionSheetClosesWhenTheScreenTurnsOrAnAlertComes) {
  startDevices();
  openPhotos();
  struct Case {
    const char* what;
    std::function<bool()> act;
  };
  const Case cases[] = {
      {"rotation to landscape", [&] { return ui().rotate(platform::InterfaceOrientation::LandscapeLeft); }},
      {"rotation to portrait", [&] { return ui().rotate(platform::InterfaceOrientation::Portrait); }},
      {"an alert", [&] {
         delegate().alertWithMessage(text("ErrorHasOccurred"));
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(openSheet()) << ui().lastFailure();
    ASSERT_TRUE(c.act()) << ui().lastFailure();
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(folder()->mediaPicker()->imagePicker() &&
                 folder()->mediaPicker()->imagePicker()->presentingViewController())
        << "closing is the cancel choice";
    closeAlerts();
  }
}

}  // namespace
