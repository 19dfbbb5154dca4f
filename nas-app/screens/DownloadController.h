// The download screen: fetches one file with a VFSFileDownload, shows its
// progress, then hands the file to the platform's document preview (through
// the application delegate) and offers it to other applications through
// the open-in menu ("share").
//
// Invariants (main thread only):
// - A file the preview cannot show and no application opens says
//   "FileUnsupported" and requests nothing; one that only another
//   application opens is downloaded, then says "File_open_in_info" and
//   offers the open-in menu at once and from share. A file above
//   kMaxDownloadSize says "FileTooBig" and requests nothing.
// - At most one download is created per screen.
// - The preview made for a finished file holds this screen; the preview's
//   end (nobody shows it any more) counts as closing it.
// - Closing the preview, a finished hand-off to another application and
//   leaving the screen before the end cancel the download, which removes
//   its temporary file and folder; share is then disabled, as nothing is
//   left to hand over.
// - A failed download says "FileDownloadError" and leaves no file.
// Picture-page mode (one page of the picture viewer):
// - A waiting page fetches nothing until "kCurrentDownloadComplete" or
//   startDownload; the current page's end (done or failed) posts it.
// - A finished page shows its picture in a zoomable view the page's size
//   (scaled to fit when larger, centred when smaller); bytes that are no
//   readable picture say "FileUnsupported" and nothing zooms.
// - Share and the open-in menu belong to the viewer (ImageShareDelegate);
//   a freed page cancels its download, which deletes its file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "nas-app/transfer/VFSFileDownload.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/DocumentPreview.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/OpenInMenu.h"
#include "platform/ui/ProgressBar.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ScrollViewDelegate.h"
#include "platform/ui/ViewController.h"

class DownloadController;

// The picture viewer as its pages see it; only the current page counts.
class ImageShareDelegate {
 public:
  virtual ~ImageShareDelegate() = default;
  virtual void setShareButtonEnabled(bool enabled, DownloadController& ref) = 0;
  virtual void setupDocumentControllerWithURL(const platform::Url& file, DownloadController& ref) = 0;
  virtual bool isCurrentPage(const DownloadController& ref) const = 0;
};

class Common;

class DownloadController : public platform::ViewController,
                           public VFSFileDownloadDelegate,
                           public platform::OpenInMenuDelegate,
                           public platform::ScrollViewDelegate {
 public:
  // What the screen needs of the application: its shared state, where
  // temporary files go, whether an upload pass may run again, how a
  // finished preview shows.
  struct Host {
    // Never null.
    std::shared_ptr<Common> common;
    std::string tmpDirectory;
    // checkUploadStateForDeviceId(-1); may be empty.
    std::function<void()> checkUploadState;
    // showFilePreview(preview, url, name); empty: the preview is only kept.
    std::function<void(const std::shared_ptr<platform::DocumentPreviewController>&, const platform::Url&,
                       const std::string&)>
        showFilePreview;
  };

  // 1 GiB: the largest file the screen downloads.
  static constexpr int64_t kMaxDownloadSize = 1073741824;
  // checkFileSize: whether a file of `size` bytes may be downloaded.
  static bool checkFileSize(int64_t size);

  // url: the file on the local server; name and size as the listing gave.
  static std::shared_ptr<DownloadController> create(std::string url, std::string name, int64_t size, Host host);
  // A page of the picture viewer; `waitWithDownload`: fetch only once the
  // viewer's current page has ended.
  static std::shared_ptr<DownloadController> createPage(std::string url, std::string name, int64_t size, Host host,
                                                        std::weak_ptr<ImageShareDelegate> imageShareDelegate,
                                                        bool waitWithDownload);
  ~DownloadController() override;

  std::string kind() const override { return "DownloadController"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;

  void startDownload();
  // Opens the open-in menu from the share button.
  void share();
  // Lays the label and bar out for the tablet's orientation.
  void adjustSubviewsOniPad(platform::InterfaceOrientation orientation);
  // The user closed the preview: the download and its file go.
  void previewControllerWillDismiss();
  // A page leaves the viewer: its download is canceled (file deleted) and
  // its view removed.
  void freePage();
  // "kCurrentDownloadComplete": a waiting page starts.
  void onCurrentDownloadComplete();

  // VFSFileDownloadDelegate.
  void progress(VFSFileDownload& download, float procent) override;
  void complete(VFSFileDownload& download) override;
  void error(VFSFileDownload& download, const platform::UrlError& reason) override;

  // ScrollViewDelegate (a page's zoom).
  std::shared_ptr<platform::View> viewForZooming(platform::ScrollView& scrollView) override;

  // OpenInMenuDelegate.
  void willBeginSendingToApplication(platform::OpenInMenu& menu, const std::string& app) override;
  void didEndSendingToApplication(platform::OpenInMenu& menu, const std::string& app) override;

  const std::string& theURL() const { return url_; }
  const std::string& entryName() const { return name_; }
  bool finished() const { return finished_; }
  bool isDocInteractionOn() const { return isDocInteractionOn_; }
  void setDocInteractionOn(bool on) { isDocInteractionOn_ = on; }
  bool forImageView() const { return forImageView_; }
  bool waitWithDownload() const { return waitWithDownload_; }
  // A page's picture and the zoomable view holding it, once shown.
  const std::shared_ptr<platform::ImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<platform::ScrollView>& zoomView() const { return zoomView_; }
  const std::shared_ptr<VFSFileDownload>& fileDownload() const { return fileDownload_; }
  const std::shared_ptr<platform::Label>& infoLabel() const { return infoLabel_; }
  const std::shared_ptr<platform::ProgressBar>& progressBar() const { return progressBar_; }
  const std::shared_ptr<platform::BarButtonItem>& shareButton() const { return shareButton_; }
  // The preview of the finished file while someone shows it.
  std::shared_ptr<platform::DocumentPreviewController> previewController() const { return preview_.lock(); }
  const std::shared_ptr<platform::OpenInMenu>& openInMenu() const { return openIn_; }

 protected:
  DownloadController(std::string url, std::string name, int64_t size, Host host);

 private:
  void layoutFor(double width);
  std::string localized(const std::string& key) const;
  Common& common() const { return *host_.common; }
  void showMessage(const std::string& key);
  void setupDocumentControllerWithURL(const platform::Url& file);
  bool checkIsAnAppToOpen();
  void completePage(VFSFileDownload& download);
  void showPicture(const platform::Image& image);
  // The viewer's current page ended: its neighbours may start.
  void postCurrentDownloadComplete();

  const std::string url_;
  const std::string name_;
  const int64_t size_;
  const Host host_;
  std::shared_ptr<VFSFileDownload> fileDownload_;
  std::shared_ptr<platform::Label> infoLabel_;
  std::shared_ptr<platform::ProgressBar> progressBar_;
  std::shared_ptr<platform::BarButtonItem> shareButton_;
  // The preview keeps this screen (and so the file) while it is shown.
  std::weak_ptr<platform::DocumentPreviewController> preview_;
  std::shared_ptr<platform::OpenInMenu> openIn_;
  bool finished_ = false;
  bool isDocInteractionOn_ = false;
  bool forImageView_ = false;
  bool waitWithDownload_ = false;
  std::weak_ptr<ImageShareDelegate> imageShareDelegate_;
  std::shared_ptr<platform::ScrollView> zoomView_;
  std::shared_ptr<platform::ImageView> imageView_;
  std::optional<platform::NotificationCenter::Token> waitToken_;
};
