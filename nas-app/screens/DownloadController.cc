/*
 * Fetches one file, shows its progress and then hands the result to a preview, to the open-in menu
 * or, for a viewer page, to a zoomable picture. startDownload decides from the name and size
 * whether anything is requested; after that the VFSFileDownload drives the screen through
 * progress, complete and error. Messages and pictures need the loaded view, so those steps call
 * view() first. Waiting pages are started by a notification that the viewer's current page posts
 * when it ends.
 */
#include "nas-app/screens/DownloadController.h"

#include <climits>

#include "platform/FileManager.h"
#include "platform/Log.h"
#include "nas-app/state/Common.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TextAlignment.h"
#include "platform/ui/View.h"

namespace {
constexpr double kLabelTop = 100, kLabelHeight = 50, kBarHeight = 20, kBarWidth = 200;
constexpr double kIpadLandscapeWidth = 728, kIpadPortraitWidth = 768;

// The platform preview of a downloaded file: closing it lets the screen
// cancel the download, which deletes the file.
class DownloadedFilePreview : public platform::DocumentPreviewController {
 public:
  DownloadedFilePreview(platform::Url file, std::shared_ptr<DownloadController> owner)
      : DocumentPreviewController(std::move(file)), owner_(std::move(owner)) {}
  // owner_ is released after this body has run, so the screen is still alive for the call.
  ~DownloadedFilePreview() override { owner_->previewControllerWillDismiss(); }

 private:
  const std::shared_ptr<DownloadController> owner_;
};
}  // namespace

bool DownloadController::checkFileSize(int64_t size) {
  if (size <= kMaxDownloadSize) return true;
  platform::Log::write("File is too big to download");
  return false;
}

// The share action needs a weak pointer to the finished object, which the constructor cannot make,
// so it is attached here; a strong one would form a cycle through the button.
std::shared_ptr<DownloadController> DownloadController::create(std::string url, std::string name, int64_t size,
                                                               Host host) {
  std::shared_ptr<DownloadController> controller(
      new DownloadController(std::move(url), std::move(name), size, std::move(host)));
  std::weak_ptr<DownloadController> weak = controller;
  controller->shareButton_->setAction([weak] {
    if (auto self = weak.lock()) self->share();
  });
  return controller;
}

std::shared_ptr<DownloadController> DownloadController::createPage(std::string url, std::string name, int64_t size,
                                                                   Host host,
                                                                   std::weak_ptr<ImageShareDelegate> imageShareDelegate,
                                                                   bool waitWithDownload) {
  auto page = create(std::move(url), std::move(name), size, std::move(host));
  // These fields must be set before the view loads, because viewDidLoad would otherwise start a
  // waiting page at once.
  page->forImageView_ = true;
  page->imageShareDelegate_ = std::move(imageShareDelegate);
  page->waitWithDownload_ = waitWithDownload;
  if (waitWithDownload) {
    std::weak_ptr<DownloadController> weak = page;
    page->waitToken_ =
        page->common().center().observe(kCurrentDownloadComplete, nullptr, weak, [weak](const platform::Notification&) {
          if (auto self = weak.lock()) self->onCurrentDownloadComplete();
        });
  }
  return page;
}

DownloadController::DownloadController(std::string url, std::string name, int64_t size, Host host)
    : url_(std::move(url)), name_(std::move(name)), size_(size), host_(std::move(host)) {
  shareButton_ = platform::BarButtonItem::system(platform::BarButtonSystemItem::Action);
  shareButton_->setEnabled(false);
  navigationItem().setRightBarButtonItem(shareButton_);
}

DownloadController::~DownloadController() {
  if (waitToken_) common().center().remove(*waitToken_);
}

std::string DownloadController::localized(const std::string& key) const { return common().localized(key); }

void DownloadController::loadView() {
  auto root = std::make_shared<platform::View>();
  root->setBackgroundColor(platform::Color::black());
  infoLabel_ = std::make_shared<platform::Label>();
  infoLabel_->setText(localized("File_download_info"));
  infoLabel_->setFont(common().fontOfSize(20));
  infoLabel_->setTextColor(platform::Color::white());
  infoLabel_->setNumberOfLines(2);
  infoLabel_->setTextAlignment(platform::TextAlignment::Center);
  progressBar_ = std::make_shared<platform::ProgressBar>();
  progressBar_->setHidden(true);
  root->addSubview(infoLabel_);
  root->addSubview(progressBar_);
  setView(root);
  const Common& common = this->common();
  // The iPad starts with the landscape layout until a rotation reports otherwise; other devices
  // use the screen's width, or 320 while that is not known.
  if (common.isiPad)
    adjustSubviewsOniPad(platform::InterfaceOrientation::LandscapeLeft);
  else
    layoutFor(common.screenBounds.width > 0 ? common.screenBounds.width : 320);
}

void DownloadController::layoutFor(double width) {
  // A rotation can arrive before loadView has made the label and bar; both are made together, so
  // one check covers them.
  if (!infoLabel_) return;
  infoLabel_->setFrame({{0, kLabelTop}, {width, kLabelHeight}});
  // The label ends at 150, so the bar's centre lies at 190 and its top at 180; at width 320 its
  // left edge is 60.
  const double centreY = kLabelTop + kLabelHeight + 40;
  progressBar_->setFrame({{(width - kBarWidth) / 2, centreY - kBarHeight / 2}, {kBarWidth, kBarHeight}});
}

void DownloadController::adjustSubviewsOniPad(platform::InterfaceOrientation orientation) {
  layoutFor(platform::isLandscape(orientation) ? kIpadLandscapeWidth : kIpadPortraitWidth);
}

void DownloadController::willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double) {
  const Common& common = this->common();
  if (common.isiPad) return adjustSubviewsOniPad(orientation);
  const auto size = common.screenBounds;
  // The stored bounds may be in either orientation, so the sides are sorted first: 320 by 480
  // gives a width of 480 in landscape and 320 in portrait.
  const double shortSide = std::min(size.width, size.height), longSide = std::max(size.width, size.height);
  layoutFor(platform::isLandscape(orientation) ? longSide : shortSide);
}

void DownloadController::viewDidLoad() {
  if (fileDownload_ || waitWithDownload_) return;
  platform::Log::write("viewDidLoad: startDownload for: " + name_);
  startDownload();
}

void DownloadController::showMessage(const std::string& key) {
  view();
  infoLabel_->setText(localized(key));
  progressBar_->setHidden(true);
}

void DownloadController::setupDocumentControllerWithURL(const platform::Url& file) {
  // A page's menu is the viewer's.
  if (forImageView_) return;
  std::weak_ptr<DownloadController> self = std::static_pointer_cast<DownloadController>(shared_from_this());
  if (!openIn_ || openIn_->file().text() != file.text()) openIn_ = platform::OpenInMenu::create(file, self);
}

// For a viewer page this is false, as its menu is not made here, so startDownload then goes by the
// preview check alone.
bool DownloadController::checkIsAnAppToOpen() { return openIn_ && !openIn_->applications().empty(); }

void DownloadController::startDownload() {
  waitWithDownload_ = false;
  if (fileDownload_) return;
  // The local URL is worked out before the file exists, so that an unusable type is refused
  // without fetching a byte.
  const auto file = platform::Url::fileUrl(host_.tmpDirectory + "/" + VFSFileDownload::localNameFor(name_));
  if (file) setupDocumentControllerWithURL(*file);
  if (!(file && (platform::canPreviewFile(*file) || checkIsAnAppToOpen()))) {
    platform::Log::write("file cannot be opened: " + name_);
    return showMessage("FileUnsupported");
  }
  // The second test guards the cast to int32_t below; with the present 1 GiB limit the first
  // already refuses such sizes.
  if (!checkFileSize(size_) || size_ > INT32_MAX) return showMessage("FileTooBig");
  view();
  progressBar_->setHidden(false);
  progressBar_->setProgress(0);
  common().center().post(kStopProcessing, nullptr, {});
  std::weak_ptr<DownloadController> self = std::static_pointer_cast<DownloadController>(shared_from_this());
  fileDownload_ = VFSFileDownload::create(url_, static_cast<int32_t>(size_), name_, host_.tmpDirectory, self);
}

void DownloadController::progress(VFSFileDownload&, float procent) {
  // The download reports percent and the bar takes a fraction, so 50 becomes 0.5.
  if (progressBar_) progressBar_->setProgress(procent / 100.0);
}

void DownloadController::complete(VFSFileDownload& download) {
  if (forImageView_) return completePage(download);
  finished_ = true;
  const auto file = download.downloadedFileAsUrl();
  if (file) setupDocumentControllerWithURL(*file);
  if (host_.checkUploadState) host_.checkUploadState();
  if (!file || !platform::canPreviewFile(*file)) {
    platform::Log::write("Cannot preview");
    // A missing file is tested first, since openIn_ may still hold the menu startDownload made for
    // the expected file.
    if (!file || !checkIsAnAppToOpen()) return showMessage("FileUnsupported");
    // Another application took the download on: it is offered at once.
    showMessage("File_open_in_info");
    shareButton_->setEnabled(true);
    return share();
  }
  // Enabled before the preview is shown: if the preview ends at once, its destructor disables the
  // button again, and that must come last.
  shareButton_->setEnabled(true);
  auto preview =
      std::make_shared<DownloadedFilePreview>(*file, std::static_pointer_cast<DownloadController>(shared_from_this()));
  // Held weakly because the preview holds this screen. The receiver of showFilePreview has to keep
  // it, as losing the last strong pointer cancels the download.
  preview_ = preview;
  if (host_.showFilePreview) host_.showFilePreview(preview, *file, name_);
}

void DownloadController::error(VFSFileDownload&, const platform::UrlError& reason) {
  platform::Log::write("Download of file " + name_ + " failed: " + reason.text);
  finished_ = true;
  showMessage("FileDownloadError");
  if (host_.checkUploadState) host_.checkUploadState();
  // The current page's failure lets its neighbours go on.
  if (forImageView_) postCurrentDownloadComplete();
}

void DownloadController::postCurrentDownloadComplete() {
  const auto viewer = imageShareDelegate_.lock();
  // The end of a page that is not current is not announced, so it starts no waiting page.
  if (viewer && viewer->isCurrentPage(*this)) common().center().post(kCurrentDownloadComplete);
}

void DownloadController::completePage(VFSFileDownload& download) {
  finished_ = true;
  const auto file = download.downloadedFileAsUrl();
  if (file) setupDocumentControllerWithURL(*file);
  view();
  infoLabel_->setHidden(true);
  progressBar_->setHidden(true);
  const auto bytes = platform::FileManager::readFile(download.downloadedFile());
  // An unreadable file and bytes that are no picture both leave image empty and end in the same
  // message, for which the hidden label must be shown again.
  const auto image = bytes ? platform::Image::fromBytes(*bytes) : std::nullopt;
  if (image) {
    platform::Log::write("file url= " + (file ? file->text() : std::string()));
    showPicture(*image);
  } else {
    showMessage("FileUnsupported");
    infoLabel_->setHidden(false);
  }
  // Told last: the viewer may react by making new pages.
  if (const auto viewer = imageShareDelegate_.lock(); viewer && file) {
    // The viewer gets the file for its menu even when it is no picture; the share button follows
    // the picture.
    viewer->setupDocumentControllerWithURL(*file, *this);
    viewer->setShareButtonEnabled(image.has_value(), *this);
  }
  postCurrentDownloadComplete();
}

void DownloadController::showPicture(const platform::Image& image) {
  const auto page = view()->bounds().size;
  zoomView_ = std::make_shared<platform::ScrollView>(platform::Rect{{0, 0}, page});
  zoomView_->setMinimumZoomScale(1.0);
  zoomView_->setMaximumZoomScale(3.0);
  zoomView_->setDelegate(std::static_pointer_cast<DownloadController>(shared_from_this()));
  const double w = image.width(), h = image.height();
  // Larger than the page in either direction: scaled to fit; else centred.
  const double scale = (w > page.width || h > page.height) ? std::min(page.width / w, page.height / h) : 1.0;
  // A 640 by 480 picture on a 320 by 480 page gets scale 0.5 and is shown 320 by 240 at (0, 120);
  // a 100 by 100 one keeps its size at (110, 190).
  const platform::Size shown{w * scale, h * scale};
  imageView_ = std::make_shared<platform::ImageView>(
      platform::Rect{{(page.width - shown.width) / 2, (page.height - shown.height) / 2}, shown});
  imageView_->setContentMode(platform::ContentMode::ScaleToFill);
  imageView_->setImage(image);
  zoomView_->addSubview(imageView_);
  view()->addSubview(zoomView_);
}

std::shared_ptr<platform::View> DownloadController::viewForZooming(platform::ScrollView&) { return imageView_; }

void DownloadController::onCurrentDownloadComplete() {
  // startDownload clears the waiting flag even when it refuses the file, so later posts do not try
  // the same page again.
  if (waitWithDownload_ && !fileDownload_) {
    platform::Log::write("onCurrentDownloadComplete: startDownload for: " + name_);
    startDownload();
  }
}

void DownloadController::freePage() {
  if (fileDownload_) {
    // The delegate goes first, so that cancelling cannot call back into a page that has left the
    // viewer.
    fileDownload_->setDelegate({});
    fileDownload_->cancel();
  }
  if (isViewLoaded()) view()->removeFromSuperview();
}

void DownloadController::share() {
  if (!openIn_ || !openIn_->presentFromRect({{0, 0}, {0, 0}}, view())) platform::Log::write("no app to open th file");
}

void DownloadController::willBeginSendingToApplication(platform::OpenInMenu&, const std::string&) {
  isDocInteractionOn_ = true;
}

void DownloadController::didEndSendingToApplication(platform::OpenInMenu&, const std::string&) {
  if (fileDownload_) fileDownload_->cancel();
  shareButton_->setEnabled(false);
}

void DownloadController::previewControllerWillDismiss() {
  if (fileDownload_) fileDownload_->cancel();
  shareButton_->setEnabled(false);
}

void DownloadController::viewWillDisappear(bool) {
  // Once finished, the file must outlast this call, since the preview or menu may cover the
  // screen; their own closing cancels the download.
  if (fileDownload_ && !finished_) fileDownload_->cancel();
}
