// The paged picture viewer: the pictures of one folder side by side in a
// paging scroll view, one page wide each. Only three pages exist at a time
// (before, current, after), each a DownloadController in its picture-page
// mode; the current page fetches at once, its neighbours once the current
// page's fetch has ended ("kCurrentDownloadComplete"). The title names the
// current picture and an info label ("3/10") fades in and, 3 s later, out.
//
// Invariants (main thread only):
// - At most three pages (so three temporary files) exist; a page leaving
//   that window is freed, which cancels its fetch and deletes its file.
// - Only the current page drives the share button and the open-in menu;
//   what other pages report is ignored.
// - After a hand-off to another application the current page's file is
//   deleted and share stays disabled until that page has its file again
//   (it is fetched again when the page becomes current once more).
// - Leaving (viewDidDisappear, resetPreview) frees every page and lets a
//   paused upload pass run again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Timer.h"
#include "nas-app/screens/DownloadController.h"
#include "nas-app/state/DirEntry.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/OpenInMenu.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ScrollViewDelegate.h"
#include "platform/ui/ViewController.h"

class ImageViewController : public platform::ViewController,
                            public platform::ScrollViewDelegate,
                            public platform::OpenInMenuDelegate,
                            public ImageShareDelegate {
 public:
  static constexpr double kInfoFadeSeconds = 0.5;
  static constexpr double kInfoShownSeconds = 3.0;
  static constexpr double kInfoFontSize = 17;

  // What the viewer needs of the application.
  struct Host {
    // What each page needs (temporary folder, the upload pass hook).
    DownloadController::Host download;
    bool isiPad = false;
    // The tablet titles the detail pane (updateImagePreviewTitle); empty:
    // the viewer titles its own navigation item.
    std::function<void(const std::string&)> updateImagePreviewTitle;
    // The window's orientation when the viewer is prepared.
    std::function<platform::InterfaceOrientation()> orientation;
  };

  // images: the folder's picture entries in listing order; path: the
  // folder's device path.
  static std::shared_ptr<ImageViewController> create(std::vector<std::shared_ptr<DirEntry>> images,
                                                     int currentImageIndex, std::string path, Host host);
  ~ImageViewController() override;

  std::string kind() const override { return "ImageViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;

  // Frees every page (the tablet's pane takes the viewer down).
  void resetPreview();
  // The tablet turned: as a rotation.
  void adjustSubviewsOniPad(platform::InterfaceOrientation orientation);
  void share();

  // ImageShareDelegate (from the pages).
  void setShareButtonEnabled(bool enabled, DownloadController& ref) override;
  void setupDocumentControllerWithURL(const platform::Url& file, DownloadController& ref) override;
  bool isCurrentPage(const DownloadController& ref) const override;

  // ScrollViewDelegate.
  void didScroll(platform::ScrollView& scrollView) override;

  // OpenInMenuDelegate.
  void willBeginSendingToApplication(platform::OpenInMenu& menu, const std::string& app) override;
  void didEndSendingToApplication(platform::OpenInMenu& menu, const std::string& app) override;

  // The scroll view's frame for a device and orientation.
  static platform::Size frameSizeFor(bool isiPad, platform::InterfaceOrientation orientation);
  // The page a content offset shows (may lie outside the list).
  static int pageForOffset(double offsetX, double pageWidth);
  // The info text: position counted from 1, then the count.
  static std::string infoText(int index, int count);

  const std::string& path() const { return path_; }
  const std::vector<std::shared_ptr<DirEntry>>& images() const { return images_; }
  int currentImageIndex() const { return currentImageIndex_; }
  const std::shared_ptr<platform::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<platform::View>& contentView() const { return contentView_; }
  const std::shared_ptr<DownloadController>& leftPage() const { return left_; }
  const std::shared_ptr<DownloadController>& currentPage() const { return current_; }
  const std::shared_ptr<DownloadController>& rightPage() const { return right_; }
  const std::shared_ptr<platform::Label>& infoLabel() const { return infoLabel_; }
  const std::shared_ptr<platform::ImageView>& infoBackground() const { return infoBackground_; }
  // The main loop's clock time the info was last shown at.
  double infoShownAt() const { return infoShownAt_; }
  const std::shared_ptr<platform::BarButtonItem>& shareButton() const { return shareButton_; }
  const std::shared_ptr<platform::OpenInMenu>& openInMenu() const { return openIn_; }

 private:
  ImageViewController(std::vector<std::shared_ptr<DirEntry>> images, int currentImageIndex, std::string path,
                      Host host);

  platform::InterfaceOrientation currentOrientation() const;
  std::string pageUrl(int index) const;
  std::shared_ptr<DownloadController> makePage(int index, bool wait);
  void freePage(std::shared_ptr<DownloadController>& page);
  void freePages();
  void preparePages();
  void rotateTo(platform::InterfaceOrientation orientation);
  void loadVisiblePages();
  void placePage(const std::shared_ptr<DownloadController>& page, int index);
  void updateTitle();
  void showInfo();
  void hideInfo();

  const std::vector<std::shared_ptr<DirEntry>> images_;
  int currentImageIndex_;
  const std::string path_;
  Common& common() const { return *host_.download.common; }
  const Host host_;
  platform::Size pageSize_{320, 416};
  std::shared_ptr<platform::ScrollView> scrollView_;
  std::shared_ptr<platform::View> contentView_;
  std::shared_ptr<DownloadController> left_, current_, right_;
  std::shared_ptr<platform::Label> infoLabel_;
  std::shared_ptr<platform::ImageView> infoBackground_;
  std::shared_ptr<platform::Timer> infoTimer_;
  std::shared_ptr<platform::BarButtonItem> shareButton_;
  std::shared_ptr<platform::OpenInMenu> openIn_;
  double infoShownAt_ = 0;
  bool prepared_ = false;
};
