// The download screen: fetches one file with a VFSFileDownload, shows its
// progress, then hands the file to the platform's document preview (through
// the application delegate) and offers it to other applications through
// the open-in menu ("share").
//
// Invariants (main thread only):
// - A file the preview cannot show and no application opens says
//   "FileUnsupported" and requests nothing; a file above
//   kMaxDownloadSize says "FileTooBig" and requests nothing.
// - At most one download is created per screen.
// - The preview made for a finished file holds this screen; the preview's
//   end (nobody shows it any more) counts as closing it.
// - Closing the preview, a finished hand-off to another application and
//   leaving the screen before the end cancel the download, which removes
//   its temporary file and folder.
// - A failed download says "FileDownloadError" and leaves no file.
#ifndef NAS_APP_DOWNLOADCONTROLLER_H_
#define NAS_APP_DOWNLOADCONTROLLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nas-app/VFSFileDownload.h"
#include "ui/BarButtonItem.h"
#include "ui/DocumentPreview.h"
#include "ui/Label.h"
#include "ui/OpenInMenu.h"
#include "ui/ProgressBar.h"
#include "ui/ViewController.h"

class DownloadController : public platform::ViewController,
                           public VFSFileDownloadDelegate,
                           public platform::OpenInMenuDelegate {
 public:
  // What the screen needs of the application: where temporary files go,
  // whether an upload pass may run again, how a finished preview shows.
  struct Host {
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

  // VFSFileDownloadDelegate.
  void progress(VFSFileDownload& download, float procent) override;
  void complete(VFSFileDownload& download) override;
  void error(VFSFileDownload& download, const platform::UrlError& reason) override;

  // OpenInMenuDelegate.
  void willBeginSendingToApplication(platform::OpenInMenu& menu, const std::string& app) override;
  void didEndSendingToApplication(platform::OpenInMenu& menu, const std::string& app) override;

  const std::string& theURL() const { return url_; }
  const std::string& entryName() const { return name_; }
  bool finished() const { return finished_; }
  bool isDocInteractionOn() const { return isDocInteractionOn_; }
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
  void showMessage(const std::string& key);
  void setupDocumentControllerWithURL(const platform::Url& file);
  bool checkIsAnAppToOpen();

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
};

#endif  // NAS_APP_DOWNLOADCONTROLLER_H_
