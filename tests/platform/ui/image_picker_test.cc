#include "ui/ImagePicker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FileManager.h"
#include "MainLoop.h"
#include "platform/ui/picture.h"
#include "testing/UiDriver.h"
#include "ui/RootViewController.h"
#include "ui/Window.h"

namespace platform {
namespace {

class RecordingPickerDelegate : public ImagePickerDelegate {
 public:
  void didFinishPicking(ImagePickerController&, const Image& image, const ImagePickerInfo& info) override {
    calls.push_back("picked " + std::to_string(image.width()) + "x" + std::to_string(image.height()) + " " +
                    info.mediaType + " " + info.referenceUrl.lastComponent());
  }
  void didCancel(ImagePickerController&) override { calls.push_back("cancel"); }
  std::vector<std::string> calls;
};

class ImagePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_);
    ASSERT_TRUE(FileManager::writeAtomically(*folder_ + "/beach.png", pictureBytes(640, 480)));
    ASSERT_TRUE(FileManager::writeAtomically(*folder_ + "/alps.png", pictureBytes(300, 200)));
    ASSERT_TRUE(FileManager::writeAtomically(*folder_ + "/notes.txt", "not a picture"));
    ImagePickerController::setLibraryFolder(*folder_);
  }
  void TearDown() override {
    ImagePickerController::setLibraryFolder("");
    if (folder_) FileManager::remove(*folder_);
  }
  void show() {
    picker_->setDelegate(delegate_);
    RootViewController::set(window_, home_);
    home_->presentViewController(picker_, false);
    driver_.advance(1);
  }

  std::optional<std::string> folder_ = FileManager::makeTempDirectory(::testing::TempDir() + "pictures");
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<ViewController> home_ = std::make_shared<ViewController>();
  std::shared_ptr<ImagePickerController> picker_ = std::make_shared<ImagePickerController>();
  std::shared_ptr<RecordingPickerDelegate> delegate_ = std::make_shared<RecordingPickerDelegate>();
  UiDriver driver_{window_};
};

TEST_F(ImagePickerTest, TheLibraryIsTheOnlySource) {
  struct Case {
    ImagePickerSource source;
    bool available;
  };
  const Case cases[] = {
      {ImagePickerSource::PhotoLibrary, true},
      {ImagePickerSource::SavedPhotosAlbum, true},
      {ImagePickerSource::Camera, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImagePickerController::isSourceTypeAvailable(c.source), c.available);
    EXPECT_EQ(picker_->setSourceType(c.source), c.available);
  }
  EXPECT_EQ(picker_->sourceType(), ImagePickerSource::SavedPhotosAlbum);
  ImagePickerController::setLibraryFolder(*folder_ + "/none");
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSource::PhotoLibrary));
}

TEST_F(ImagePickerTest, PickingAPictureHandsOverTheImageAndItsFile) {
  show();
  EXPECT_EQ(picker_->pictureNames(), (std::vector<std::string>{"alps.png", "beach.png"}));

  ASSERT_TRUE(driver_.pickImage(picker_, "beach.png")) << driver_.lastFailure();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"picked 640x480 public.image beach.png"});

  EXPECT_FALSE(driver_.pickImage(picker_, "notes.txt")) << "not a picture: not offered";
  EXPECT_NE(driver_.lastFailure().find("no such picture"), std::string::npos);

  ASSERT_TRUE(driver_.tapText("Cancel")) << driver_.lastFailure();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"picked 640x480 public.image beach.png", "cancel"}));
}

TEST_F(ImagePickerTest, TheDriverCannotPickAPictureOffScreen) {
  show();
  home_->dismissViewControllerAnimated(false);
  driver_.advance(1);
  EXPECT_FALSE(driver_.pickImage(picker_, "alps.png"));
  EXPECT_NE(driver_.lastFailure().find("not on screen"), std::string::npos) << driver_.lastFailure();
  EXPECT_TRUE(delegate_->calls.empty());
}

}  // namespace
}  // namespace platform
