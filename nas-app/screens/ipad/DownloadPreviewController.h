// The tablet's wrapper of a download screen in the detail pane: shows the
// download screen over its whole frame, then the finished file's preview
// in front of it.
//
// Invariants (main thread only): resetPreview (also on leaving) cancels
// the download, which removes its temporary file and folder.
#pragma once

#include <memory>
#include <string>

#include "nas-app/screens/DownloadController.h"
#include "platform/ui/ViewController.h"

class DownloadPreviewController : public platform::ViewController {
 public:
  static std::shared_ptr<DownloadPreviewController> create(std::string url, std::string name, int64_t size,
                                                           DownloadController::Host host);

  std::string kind() const override { return "DownloadPreviewController"; }
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  void showPreview(const std::shared_ptr<platform::ViewController>& preview, const std::string& name);
  void resetPreview();
  void adjustSubviewsOniPad(platform::InterfaceOrientation orientation);

  const std::shared_ptr<DownloadController>& downloadController() const { return download_; }
  const std::shared_ptr<platform::ViewController>& preview() const { return preview_; }

 protected:
  explicit DownloadPreviewController(std::shared_ptr<DownloadController> download);

 private:
  std::shared_ptr<DownloadController> download_;
  std::shared_ptr<platform::ViewController> preview_;
};
