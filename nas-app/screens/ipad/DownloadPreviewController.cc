/*
 * Wraps a DownloadController as a preview for the detail pane and stacks the finished file's
 * preview over it. The download's view goes in when this view loads and stays there beneath the
 * preview that showPreview adds. Leaving the pane passes through viewWillDisappear, which ends the
 * download and empties the view.
 */
#include "nas-app/screens/ipad/DownloadPreviewController.h"

#include "platform/ui/View.h"

std::shared_ptr<DownloadPreviewController> DownloadPreviewController::create(std::string url, std::string name,
                                                                             int64_t size,
                                                                             DownloadController::Host host) {
  // The name is copied, not moved, because it is needed again for the title below.
  auto download = DownloadController::create(std::move(url), name, size, std::move(host));
  std::shared_ptr<DownloadPreviewController> controller(new DownloadPreviewController(std::move(download)));
  controller->setTitle(name);
  return controller;
}

DownloadPreviewController::DownloadPreviewController(std::shared_ptr<DownloadController> download)
    : download_(std::move(download)) {}

// The detail pane sizes this view only after it loaded: what it holds
// follows its size, else the download screen's black ground stays empty
// and its white text lands on the pane's white.
void DownloadPreviewController::viewDidLoad() {
  const auto inner = download_->view();
  inner->setFrame({{0, 0}, view()->frame().size});
  inner->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  view()->addSubview(inner);
}

void DownloadPreviewController::showPreview(const std::shared_ptr<platform::ViewController>& preview,
                                            const std::string& name) {
  // Held here so that the preview's controller lives as long as its view may show, and so that
  // rotation can resize it.
  preview_ = preview;
  const auto shown = preview_->view();
  shown->setFrame({{0, 0}, view()->frame().size});
  shown->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  view()->addSubview(shown);
  view()->bringSubviewToFront(shown.get());
  setTitle(name);
}

void DownloadPreviewController::resetPreview() { download_->previewControllerWillDismiss(); }

void DownloadPreviewController::viewWillDisappear(bool) {
  resetPreview();
  // Copied first, since removing a view changes the list being walked.
  const auto subviews = view()->subviews();
  for (const auto& v : subviews) v->removeFromSuperview();
}

void DownloadPreviewController::adjustSubviewsOniPad(platform::InterfaceOrientation orientation) {
  // Both views get this view's current size, the covered download screen included, before the
  // download arranges its own contents for the orientation. The pane has to size this view
  // beforehand.
  if (preview_) preview_->view()->setFrame({{0, 0}, view()->frame().size});
  download_->view()->setFrame({{0, 0}, view()->frame().size});
  download_->adjustSubviewsOniPad(orientation);
}
