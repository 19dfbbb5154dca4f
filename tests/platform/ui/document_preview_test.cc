/*
 * Checks which files a preview takes on, judged by name and by MIME type, and what it then puts on
 * screen. One test renders each kind of content in a window and reads the driver's dump. Another
 * installs a DocumentScreen that records its calls, so that handing a document over and taking it
 * away can be matched by view id. The tests that open files write them to a temporary folder first
 * and remove it at the end.
 */
#include "platform/ui/DocumentPreview.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/ui/picture.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/DocumentScreen.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Name and type are separate questions and may disagree: source.cc is refused by its name, while
// its text/ type is accepted.
TEST(DocumentPreviewTest, KnowsWhichKindsItShows) {
  struct Case {
    const char* file;
    bool byName;
    const char* mimeType;
    bool byType;
  };
  // Both checks ignore letter case, and the type check looks past parameters such as the charset.
  // A leading dot does not make an extension, so ".pdf" is refused like "README", and a bare "pdf"
  // is no MIME type.
  const Case cases[] = {
      {"report.pdf", true, "application/pdf", true},
      {"REPORT.PDF", true, "Application/PDF", true},
      {"notes.txt", true, "text/plain; charset=utf-8", true},
      {"page.htm", true, "text/html", true},
      {"table.xlsx", true, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", true},
      {"letter.doc", true, "application/msword", true},
      {"photo.jpeg", true, "image/jpeg", true},
      {"logo.png", true, "image/png", true},
      {"source.cc", false, "text/x-c++src", true},
      {"movie.mp4", false, "video/mp4", false},
      {"backup.zip", false, "application/zip", false},
      {"tool.exe", false, "application/octet-stream", false},
      {"README", false, "", false},
      {".pdf", false, "pdf", false},
  };
  // Nothing is created under /files/, so the answer has to come from the name alone.
  for (const auto& c : cases) {
    EXPECT_EQ(canPreviewFile(*Url::fileUrl(std::string("/files/") + c.file)), c.byName) << c.file;
    EXPECT_EQ(canPreviewMimeType(c.mimeType), c.byType) << c.mimeType;
  }
}

TEST(DocumentPreviewTest, ShowsTheFileTitledWithItsName) {
  auto clock = std::make_shared<VirtualClock>();
  auto loop = MainLoop::create(clock);
  const auto folder = FileManager::makeTempDirectory(::testing::TempDir() + "preview");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(FileManager::writeAtomically(*folder + "/notes.txt", "Buy milk\n"));
  ASSERT_TRUE(FileManager::writeAtomically(*folder + "/logo.png", pictureBytes(64, 32)));
  // The name promises a picture but the bytes do not decode, which has to end as Unavailable and
  // not as an empty image.
  ASSERT_TRUE(FileManager::writeAtomically(*folder + "/broken.png", "not a picture"));
  ASSERT_TRUE(FileManager::writeAtomically(*folder + "/report.pdf", "%PDF-1.4\n"));

  struct Case {
    const char* file;
    DocumentPreviewController::Content content;
    const char* shown;  // in the dump
  };
  // No screen is installed in this test, so a PDF is shown by its name only. Unavailable covers
  // both a file that does not decode and one that was never written.
  const Case cases[] = {
      {"notes.txt", DocumentPreviewController::Content::Text, "Buy milk"},
      {"logo.png", DocumentPreviewController::Content::Image, "ImageView"},
      {"report.pdf", DocumentPreviewController::Content::Document, "report.pdf"},
      {"broken.png", DocumentPreviewController::Content::Unavailable, "cannot be shown"},
      {"missing.txt", DocumentPreviewController::Content::Unavailable, "cannot be shown"},
  };
  for (const auto& c : cases) {
    // Each case gets a window of its own, so the dump holds nothing from the case before.
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto preview = std::make_shared<DocumentPreviewController>(*Url::fileUrl(*folder + "/" + c.file));
    RootViewController::set(window, NavigationController::create(preview));
    UiDriver driver(window);
    const std::string screen = driver.dump();
    EXPECT_EQ(preview->content(), c.content) << c.file;
    EXPECT_NE(screen.find(c.shown), std::string::npos) << c.file << "\n" << screen;
    // The title is the file name even when the content cannot be shown.
    EXPECT_EQ(preview->title(), c.file);
  }
  FileManager::remove(*folder);
}

// What a screen was asked to show and take away.
struct RecordingScreen : DocumentScreen {
  // One line per call, such as "7 report.pdf application/pdf" for view 7. Only the last path
  // component is kept, because the temporary folder is part of the full path.
  void show(uint64_t viewId, const Url& file, const std::string& mimeType) override {
    shown.push_back(std::to_string(viewId) + " " + file.lastComponent() + " " + mimeType);
  }
  void hide(uint64_t viewId) override { hidden.push_back(std::to_string(viewId)); }
  std::vector<std::string> shown, hidden;
};

TEST(DocumentPreviewTest, AnInstalledScreenShowsOnlyDocumentsAndLosesThemWithThePreview) {
  auto loop = MainLoop::create(std::make_shared<VirtualClock>());
  const auto folder = FileManager::makeTempDirectory(::testing::TempDir() + "preview");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(FileManager::writeAtomically(*folder + "/notes.txt", "Buy milk\n"));
  ASSERT_TRUE(FileManager::writeAtomically(*folder + "/report.pdf", "%PDF-1.4\n"));
  // These two bytes cannot identify a spreadsheet; the type expected below has to come from the
  // file name.
  ASSERT_TRUE(FileManager::writeAtomically(*folder + "/sheet.xlsx", "PK"));
  auto screen = std::make_shared<RecordingScreen>();
  // The test keeps its own reference, to read the records and to name the screen again when
  // uninstalling it.
  DocumentScreen::install(screen);

  struct Case {
    const char* file;
    const char* mimeType;  // null: not handed to the screen
  };
  // Text is drawn by the preview itself and stays away from the screen. A missing PDF has the
  // right kind of name, but there is no file to hand over.
  const Case cases[] = {
      {"report.pdf", "application/pdf"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"notes.txt", nullptr},
      {"missing.pdf", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    screen->shown.clear();
    screen->hidden.clear();
    auto preview = std::make_shared<DocumentPreviewController>(*Url::fileUrl(*folder + "/" + c.file));
    ASSERT_FALSE(preview->view()->subviews().empty());
    // The id is copied before the preview goes away, since the hide call is compared with it after
    // the view is gone.
    const std::string id = std::to_string(preview->view()->subviews().front()->id());
    if (c.mimeType) {
      EXPECT_EQ(screen->shown, (std::vector<std::string>{id + " " + c.file + " " + c.mimeType}));
    } else {
      EXPECT_TRUE(screen->shown.empty());
    }
    EXPECT_TRUE(screen->hidden.empty());
    // This drops the test's only reference. Destroying the preview has to hide the same view id it
    // showed, and has to hide nothing when nothing was handed over.
    preview.reset();
    EXPECT_EQ(screen->hidden, c.mimeType ? std::vector<std::string>{id} : std::vector<std::string>{});
  }

  // Once the screen is gone, a document is only named again.
  DocumentScreen::uninstall(screen.get());
  EXPECT_EQ(DocumentScreen::installed(), nullptr);
  screen->shown.clear();
  auto preview = std::make_shared<DocumentPreviewController>(*Url::fileUrl(*folder + "/report.pdf"));
  // Asking for the view makes the preview build its content, which is when an installed screen was
  // told in the cases above.
  preview->view();
  EXPECT_TRUE(screen->shown.empty());
  EXPECT_EQ(preview->content(), DocumentPreviewController::Content::Document);
  FileManager::remove(*folder);
}

}  // namespace
}  // namespace platform
