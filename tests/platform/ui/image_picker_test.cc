/*
 * Follows a picture or movie from a folder on disk through the picker to its delegate. The fixture
 * fills a temporary folder with two pictures, a movie and a text file and makes it the library.
 * The tests then pick by name through the driver, or pass a path to pickFile, and compare the
 * lines the delegate recorded. The library and camera folders are static settings shared by all
 * pickers, so each one set here is reset before the next test runs.
 */
#include "platform/ui/ImagePicker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/ui/picture.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Turns each callback into one line of text, so that a whole exchange is compared as a list:
// "picture 640x480 from beach.png", "movie at party.MOV from party.MOV" or "cancel".
class RecordingPickerDelegate : public ImagePickerDelegate {
 public:
  void didFinishPicking(ImagePickerController&, const ImagePickerInfo& info) override {
    std::string call = info.mediaType == ImagePickerMediaImage ? "picture " : "movie ";
    // The size is written only when an image came along, and the "at" part only when a media URL
    // did. An exact match therefore also proves that a picture brings no media URL and a movie no
    // image.
    if (info.originalImage) call += std::to_string(info.originalImage->width()) + "x" + std::to_string(info.originalImage->height()) + " ";
    if (info.mediaUrl) call += "at " + info.mediaUrl->lastComponent() + " ";
    calls.push_back(call + "from " + info.referenceUrl.lastComponent());
  }
  void didCancel(ImagePickerController&) override { calls.push_back("cancel"); }
  std::vector<std::string> calls;
};

class ImagePickerTest : public ::testing::Test {
 protected:
  // The picker member is constructed before this runs, so it has to look up the library folder
  // later than its construction.
  void SetUp() override {
    ASSERT_TRUE(folder_);
    ASSERT_TRUE(FileManager::writeAtomically(*folder_ + "/beach.png", pictureBytes(640, 480)));
    ASSERT_TRUE(FileManager::writeAtomically(*folder_ + "/alps.png", pictureBytes(300, 200)));
    ASSERT_TRUE(FileManager::writeAtomically(*folder_ + "/notes.txt", "not a picture"));
    // The upper-case extension checks that movies are recognised whatever the letter case.
    ASSERT_TRUE(FileManager::writeAtomically(*folder_ + "/party.MOV", "movie bytes"));
    ImagePickerController::setLibraryFolder(*folder_);
  }
  // GoogleTest calls this even when SetUp failed, so the folder may not exist and is checked
  // before it is dereferenced.
  void TearDown() override {
    ImagePickerController::setLibraryFolder("");
    if (folder_) FileManager::remove(*folder_);
  }
  // Puts the picker on screen without animation and lets one virtual second pass, so the
  // presentation is done before a test touches it. Tests set the source and media types before
  // calling this.
  void show() {
    picker_->setDelegate(delegate_);
    RootViewController::set(window_, home_);
    home_->presentViewController(picker_, false);
    driver_.advance(1);
  }

  // Members are built in this order: the clock before the loop that runs on it, the loop before
  // the views, and the window before the driver that takes it.
  std::optional<std::string> folder_ = FileManager::makeTempDirectory(::testing::TempDir() + "pictures");
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<ViewController> home_ = std::make_shared<ViewController>();
  std::shared_ptr<ImagePickerController> picker_ = std::make_shared<ImagePickerController>();
  std::shared_ptr<RecordingPickerDelegate> delegate_ = std::make_shared<RecordingPickerDelegate>();
  UiDriver driver_{window_};
};

TEST_F(ImagePickerTest, TheLibraryIsTheOnlySourceUntilACameraFolderIsSet) {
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
    // Setting an unavailable source reports false and changes nothing.
    EXPECT_EQ(picker_->setSourceType(c.source), c.available);
  }
  // The refused Camera came last in the table, so the album accepted just before it is still the
  // source.
  EXPECT_EQ(picker_->sourceType(), ImagePickerSource::SavedPhotosAlbum);
  // A library folder that does not exist makes the library unavailable.
  ImagePickerController::setLibraryFolder(*folder_ + "/none");
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSource::PhotoLibrary));

  // A camera offers what its folder holds, apart from the library's.
  const auto camera = FileManager::makeTempDirectory(::testing::TempDir() + "camera");
  ASSERT_TRUE(camera);
  ASSERT_TRUE(FileManager::writeAtomically(*camera + "/shot.png", pictureBytes(64, 48)));
  ImagePickerController::setCameraFolder(*camera);
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSource::Camera));
  ASSERT_TRUE(picker_->setSourceType(ImagePickerSource::Camera));
  show();
  EXPECT_EQ(picker_->pictureNames(), std::vector<std::string>{"shot.png"});
  ASSERT_TRUE(driver_.pickImage(picker_, "shot.png")) << driver_.lastFailure();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"picture 64x48 from shot.png"});
  // The camera folder is static too, and TearDown resets only the library, so this test has to
  // undo its own setting or later tests would find a camera.
  ImagePickerController::setCameraFolder("");
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSource::Camera));
  FileManager::remove(*camera);
}

TEST_F(ImagePickerTest, PickingAPictureHandsOverTheImageAndItsFile) {
  show();
  // The names come sorted, although beach.png was written first. No media types were set, so by
  // default the movie is left out, and the text file with it.
  EXPECT_EQ(picker_->pictureNames(), (std::vector<std::string>{"alps.png", "beach.png"}));

  ASSERT_TRUE(driver_.pickImage(picker_, "beach.png")) << driver_.lastFailure();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"picture 640x480 from beach.png"});

  // Picking does not dismiss the picker. It is still on screen here, so this attempt fails because
  // of the name, and Cancel can be tapped afterwards.
  EXPECT_FALSE(driver_.pickImage(picker_, "notes.txt")) << "not a picture: not offered";
  EXPECT_NE(driver_.lastFailure().find("no such picture"), std::string::npos);

  ASSERT_TRUE(driver_.tapText("Cancel")) << driver_.lastFailure();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"picture 640x480 from beach.png", "cancel"}));
}

TEST_F(ImagePickerTest, OffersTheAllowedMediaTypes) {
  struct Case {
    unsigned types;
    std::vector<std::string> names;
  };
  // The types are bits of a mask: with both set, pictures and movies appear in one list sorted by
  // name.
  const Case cases[] = {
      {ImagePickerMediaImage, {"alps.png", "beach.png"}},
      {ImagePickerMediaMovie, {"party.MOV"}},
      {ImagePickerMediaImage | ImagePickerMediaMovie, {"alps.png", "beach.png", "party.MOV"}},
  };
  for (const auto& c : cases) {
    auto picker = std::make_shared<ImagePickerController>();
    picker->setMediaTypes(c.types);
    // Loading the view is enough to fill the list; these pickers are never presented.
    picker->view();
    EXPECT_EQ(picker->pictureNames(), c.names) << c.types;
  }

  picker_->setMediaTypes(ImagePickerMediaImage | ImagePickerMediaMovie);
  show();
  ASSERT_TRUE(driver_.pickImage(picker_, "party.MOV")) << driver_.lastFailure();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"movie at party.MOV from party.MOV"});
}

TEST_F(ImagePickerTest, AFileChosenOutsideTheListIsHandedOverWhenItIsOfAnAllowedType) {
  auto outside = FileManager::makeTempDirectory(::testing::TempDir() + "chosen");
  ASSERT_TRUE(outside);
  ASSERT_TRUE(FileManager::writeAtomically(*outside + "/chosen.png", pictureBytes(40, 24)));
  ASSERT_TRUE(FileManager::writeAtomically(*outside + "/clip.mp4", "movie bytes"));
  ASSERT_TRUE(FileManager::writeAtomically(*outside + "/notes.txt", "not a picture"));
  struct Case {
    const char* file;
    unsigned types;
    const char* told;  // "" when nothing is handed over
  };
  // The same two files are accepted or refused depending on the mask. The text file is refused
  // even with both bits set, and missing.png has an allowed ending but no file behind it.
  const Case cases[] = {
      {"chosen.png", ImagePickerMediaImage, "picture 40x24 from chosen.png"},
      {"clip.mp4", ImagePickerMediaMovie, "movie at clip.mp4 from clip.mp4"},
      {"clip.mp4", ImagePickerMediaImage, ""},
      {"chosen.png", ImagePickerMediaMovie, ""},
      {"notes.txt", ImagePickerMediaImage | ImagePickerMediaMovie, ""},
      {"missing.png", ImagePickerMediaImage, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto delegate = std::make_shared<RecordingPickerDelegate>();
    // This picker is never shown: pickFile works without a screen, unlike picking through the
    // driver.
    auto picker = std::make_shared<ImagePickerController>();
    picker->setDelegate(delegate);
    picker->setMediaTypes(c.types);
    const bool handed = *c.told != '\0';
    // The return value and the delegate have to agree: true comes with exactly one call, false
    // with none.
    EXPECT_EQ(picker->pickFile(*outside + "/" + c.file), handed);
    EXPECT_EQ(delegate->calls, handed ? std::vector<std::string>{c.told} : std::vector<std::string>{});
  }
  FileManager::remove(*outside);
}

// A file chosen in a browser joins the library under the name the user
// knows it by, and the picker lists it when it shows again.
TEST_F(ImagePickerTest, AFileChosenOutsideTheListJoinsTheLibrary) {
  auto outside = FileManager::makeTempDirectory(::testing::TempDir() + "chosen");
  ASSERT_TRUE(outside);
  struct Case {
    const char* file;
    const char* name;    // the user's name for it
    const char* joined;  // its name in the library
  };
  // The rows build on each other. The fixture already holds beach.png, so the second upload
  // becomes "beach 2.png", and the third finds both taken and becomes "beach 3.png". A name that
  // is empty, contains a path, starts with a dot or does not end in a picture type is dropped, and
  // the file keeps its own name.
  const Case cases[] = {
      {"upload-1.png", "harbour.png", "harbour.png"},
      {"upload-2.png", "beach.png", "beach 2.png"},
      {"upload-3.png", "beach.png", "beach 3.png"},
      {"upload-4.png", "", "upload-4.png"},
      {"upload-5.png", "../escape.png", "upload-5.png"},
      {"upload-6.png", ".hidden.png", "upload-6.png"},
      {"upload-7.png", "harbour.jpg.exe", "upload-7.png"},
  };
  picker_->setMediaTypes(ImagePickerMediaImage);
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = pictureBytes(20, 10);
    ASSERT_TRUE(FileManager::writeAtomically(*outside + "/" + c.file, bytes));
    // The picker and its delegate stay the same through all rows, so the calls of the row before
    // have to go first.
    delegate_->calls.clear();
    EXPECT_TRUE(picker_->pickFile(*outside + "/" + c.file, c.name));
    EXPECT_EQ(delegate_->calls, std::vector<std::string>{std::string("picture 20x10 from ") + c.joined});
    // The delegate is told the new name, and the bytes have to be found under that name in the
    // library folder.
    EXPECT_EQ(FileManager::readFile(*folder_ + "/" + c.joined), bytes);
    EXPECT_FALSE(FileManager::exists(*outside + "/" + c.file)) << "moved, not copied";
  }
  // Files that joined while the picker was up are looked for only after it has been dismissed and
  // presented again.
  home_->dismissViewControllerAnimated(false);
  driver_.advance(1);
  home_->presentViewController(picker_, false);
  driver_.advance(1);
  // "beach 2.png" precedes "beach.png" because a space sorts before a dot in plain character
  // order.
  EXPECT_EQ(picker_->pictureNames(),
            (std::vector<std::string>{"alps.png", "beach 2.png", "beach 3.png", "beach.png", "harbour.png",
                                      "upload-4.png", "upload-5.png", "upload-6.png", "upload-7.png"}));
  ASSERT_TRUE(driver_.pickImage(picker_, "harbour.png")) << driver_.lastFailure();
  EXPECT_EQ(delegate_->calls.back(), "picture 20x10 from harbour.png");
  FileManager::remove(*outside);
}

// The driver acts as a user would, so a dismissed picker cannot be used even though the object is
// alive and lists the picture.
TEST_F(ImagePickerTest, TheDriverCannotPickAPictureOffScreen) {
  show();
  home_->dismissViewControllerAnimated(false);
  driver_.advance(1);
  EXPECT_FALSE(driver_.pickImage(picker_, "alps.png"));
  EXPECT_NE(driver_.lastFailure().find("not on screen"), std::string::npos) << driver_.lastFailure();
  // Dismissing from the presenting controller is not reported as a cancel either.
  EXPECT_TRUE(delegate_->calls.empty());
}

}  // namespace
}  // namespace platform
