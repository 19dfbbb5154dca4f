/*
 * Keeps a sliding window of up to three download pages over a list of pictures and lines them up
 * in a paging scroll view. Appearing or turning goes through rotateTo, which sizes the views and
 * has preparePages build the window. From then on didScroll shifts the window by moving the page
 * pointers, and loadVisiblePages puts the result on screen. prepared_ ties the two paths together:
 * while it is false, scroll events are ignored and the next rotateTo builds afresh.
 */
#include "nas-app/screens/ImageViewController.h"

#include <cmath>
#include <utility>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "nas-app/state/AppAssets.h"
#include "nas-app/state/Common.h"
#include "nas-app/transfer/REST.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TextAlignment.h"

namespace {
constexpr double kInfoLeft = 10, kInfoTop = 10, kInfoPadding = 10;
}  // namespace

// The share action is set here and not in the constructor because it needs a weak pointer to the
// finished viewer. A strong one would make a cycle, since the viewer owns the button and the
// button its action.
std::shared_ptr<ImageViewController> ImageViewController::create(std::vector<std::shared_ptr<DirEntry>> images,
                                                                 int currentImageIndex, std::string path, Host host) {
  std::shared_ptr<ImageViewController> viewer(
      new ImageViewController(std::move(images), currentImageIndex, std::move(path), std::move(host)));
  std::weak_ptr<ImageViewController> weak = viewer;
  viewer->shareButton_->setAction([weak] {
    if (auto self = weak.lock()) self->share();
  });
  return viewer;
}

ImageViewController::ImageViewController(std::vector<std::shared_ptr<DirEntry>> images, int currentImageIndex,
                                         std::string path, Host host)
    : images_(std::move(images)),
      currentImageIndex_(currentImageIndex),
      path_(std::move(path)),
      host_(std::move(host)) {
  // An index outside the list falls back to the first picture. With no pictures it is 0 too, which
  // is then no valid index, so preparePages and loadVisiblePages check for an empty list before
  // they use it.
  if (currentImageIndex_ < 0 || currentImageIndex_ >= static_cast<int>(images_.size())) currentImageIndex_ = 0;
  shareButton_ = platform::BarButtonItem::system(platform::BarButtonSystemItem::Action);
  shareButton_->setEnabled(false);
  navigationItem().setRightBarButtonItem(shareButton_);
}

ImageViewController::~ImageViewController() {
  if (infoTimer_) infoTimer_->invalidate();
  freePages();
}

platform::Size ImageViewController::frameSizeFor(bool isiPad, platform::InterfaceOrientation orientation) {
  const bool landscape = platform::isLandscape(orientation);
  if (isiPad) return landscape ? platform::Size{703, 748} : platform::Size{768, 1004};
  return landscape ? platform::Size{480, 268} : platform::Size{320, 416};
}

int ImageViewController::pageForOffset(double offsetX, double pageWidth) {
  if (pageWidth <= 0) return 0;
  // The page changes when half of the next one shows. With a width of 320, offset 159 gives
  // floor(-1/320) + 1 = 0 and offset 160 gives floor(0) + 1 = 1. It has to be floor: a plain cast
  // rounds towards zero and would make the first case 1 as well. Offset -200 gives -1, which
  // didScroll rejects.
  return static_cast<int>(std::floor((offsetX - pageWidth / 2) / pageWidth)) + 1;
}

std::string ImageViewController::infoText(int index, int count) {
  return std::to_string(index + 1) + "/" + std::to_string(count);
}

void ImageViewController::viewDidLoad() {
  const auto root = view();
  root->setBackgroundColor(platform::Color::black());
  scrollView_ = std::make_shared<platform::ScrollView>();
  scrollView_->setPagingEnabled(true);
  scrollView_->setShowsHorizontalScrollIndicator(false);
  scrollView_->setShowsVerticalScrollIndicator(false);
  scrollView_->setScrollsToTop(false);
  scrollView_->setBackgroundColor(platform::Color::black());
  scrollView_->setMinimumZoomScale(1.0);
  scrollView_->setMaximumZoomScale(3.0);
  // shared_from_this needs a shared_ptr that already owns the viewer, so this cannot move into the
  // constructor.
  scrollView_->setDelegate(std::static_pointer_cast<ImageViewController>(shared_from_this()));
  contentView_ = std::make_shared<platform::View>();
  contentView_->setBackgroundColor(platform::Color::black());
  scrollView_->addSubview(contentView_);
  root->addSubview(scrollView_);

  infoBackground_ = std::make_shared<platform::ImageView>();
  if (const auto image = appImage("rounded_background.png")) infoBackground_->setImage(image);
  infoBackground_->setCapInsets({10, 20, 10, 20});
  // Both info views start transparent and outside the view tree; showInfo adds them and fades them
  // in.
  infoBackground_->setAlpha(0);
  infoLabel_ = std::make_shared<platform::Label>();
  infoLabel_->setFont(common().boldFontOfSize(kInfoFontSize));
  infoLabel_->setTextColor(platform::Color::white());
  infoLabel_->setTextAlignment(platform::TextAlignment::Left);
  infoLabel_->setAlpha(0);
}

platform::InterfaceOrientation ImageViewController::currentOrientation() const {
  if (host_.orientation) return host_.orientation();
  return interfaceOrientation();
}

std::string ImageViewController::pageUrl(int index) const {
  // Only the file name is escaped here; path_ goes in as it was given.
  const std::string url =
      common().getFileURL(path_ + "/" + REST::escapeName(images_[static_cast<size_t>(index)]->name));
  platform::Log::write("Path to image " + url);
  return url;
}

std::shared_ptr<DownloadController> ImageViewController::makePage(int index, bool wait) {
  const auto& entry = images_[static_cast<size_t>(index)];
  // The page gets the viewer as a weak pointer, as the viewer owns the page and must not be kept
  // alive by it.
  std::weak_ptr<ImageShareDelegate> self = std::static_pointer_cast<ImageViewController>(shared_from_this());
  return DownloadController::createPage(pageUrl(index), entry->name, entry->size.value_or(-1), host_.download, self,
                                        wait);
}

// Takes the slot by reference so that the member itself becomes null; other methods read a null
// slot as "no page here". An empty slot is fine.
void ImageViewController::freePage(std::shared_ptr<DownloadController>& page) {
  if (!page) return;
  page->freePage();
  page.reset();
}

void ImageViewController::freePages() {
  freePage(left_);
  freePage(current_);
  freePage(right_);
  // Makes didScroll ignore events until a new window stands, and makes the next rotateTo rebuild
  // even at an unchanged size.
  prepared_ = false;
}

void ImageViewController::viewWillAppear(bool) {
  view();
  rotateTo(currentOrientation());
}

void ImageViewController::willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double) {
  rotateTo(orientation);
}

void ImageViewController::adjustSubviewsOniPad(platform::InterfaceOrientation orientation) { rotateTo(orientation); }

void ImageViewController::rotateTo(platform::InterfaceOrientation orientation) {
  const platform::Size size = frameSizeFor(host_.isiPad, orientation);
  // A layout in the same shape is no rotation: the pages stay.
  if (prepared_ && size.width == pageSize_.width && size.height == pageSize_.height) return;
  // Comes before the resizing: it clears prepared_, so scroll events raised by the new frames and
  // content size cannot shift the window. currentImageIndex_ is kept, so the same picture is shown
  // afterwards.
  freePages();
  pageSize_ = size;
  view()->setFrame({view()->frame().origin, pageSize_});
  scrollView_->setFrame({{0, 0}, pageSize_});
  // One page width per picture: ten pictures on an upright phone give 3200 by 416.
  const platform::Size content{pageSize_.width * static_cast<double>(images_.size()), pageSize_.height};
  contentView_->setFrame({{0, 0}, content});
  scrollView_->setContentSize(content);
  preparePages();
  // The pages were just made by preparePages, so on the phone they are told the orientation here.
  // Slots are null at either end of the list.
  if (!host_.isiPad) {
    for (const auto& page : {left_, current_, right_})
      if (page) page->willRotateToInterfaceOrientation(orientation, 0);
  }
}

void ImageViewController::preparePages() {
  if (images_.empty()) return;
  // Only the current page is made without waiting; the neighbours hold back until it is done.
  current_ = makePage(currentImageIndex_, false);
  if (currentImageIndex_ > 0) left_ = makePage(currentImageIndex_ - 1, true);
  if (currentImageIndex_ + 1 < static_cast<int>(images_.size())) right_ = makePage(currentImageIndex_ + 1, true);
  prepared_ = true;
  loadVisiblePages();
  // Set last, with the window complete. The offset maps back to the current index (index 2 at
  // width 320: 640 gives floor(1.5) + 1 = 2), so a scroll event from it changes nothing in
  // didScroll.
  scrollView_->setContentOffset({pageSize_.width * currentImageIndex_, 0}, false);
}

void ImageViewController::placePage(const std::shared_ptr<DownloadController>& page, int index) {
  // At the ends of the list the index passed in may be -1 or the count, but the slot is null then
  // and nothing is placed.
  if (!page) return;
  // The first view() loads the page, which starts a page that does not wait.
  const auto pageView = page->view();
  pageView->setFrame({{pageSize_.width * index, 0}, pageSize_});
  if (pageView->superview() != contentView_) contentView_->addSubview(pageView);
}

void ImageViewController::updateTitle() {
  const std::string& name = images_[static_cast<size_t>(currentImageIndex_)]->name;
  if (host_.isiPad && host_.updateImagePreviewTitle)
    host_.updateImagePreviewTitle(name);
  else
    setTitle(name);
}

void ImageViewController::loadVisiblePages() {
  if (images_.empty()) return;
  updateTitle();
  placePage(left_, currentImageIndex_ - 1);
  placePage(current_, currentImageIndex_);
  placePage(right_, currentImageIndex_ + 1);
  const auto download = current_ ? current_->fileDownload() : nullptr;
  // Sharing needs a finished fetch that was not cancelled and a picture on display. This covers a
  // neighbour that finished earlier, whose own reports were dropped because it was not current
  // then.
  const bool hasFile =
      current_ && current_->finished() && download && !download->canceled() && current_->imageView() != nullptr;
  if (hasFile) {
    if (const auto file = download->downloadedFileAsUrl()) setupDocumentControllerWithURL(*file, *current_);
  }
  shareButton_->setEnabled(hasFile);
  showInfo();
}

void ImageViewController::showInfo() {
  infoLabel_->setText(infoText(currentImageIndex_, static_cast<int>(images_.size())));
  // The label is measured first because the background is derived from it: a 40 by 20 text gets a
  // 50 by 30 background at (10, 10) and sits at (15, 15), 5 in from each edge.
  infoLabel_->sizeToFit();
  const auto size = infoLabel_->frame().size;
  infoBackground_->setFrame({{kInfoLeft, kInfoTop}, {size.width + kInfoPadding, size.height + kInfoPadding}});
  infoLabel_->setFrame({{kInfoLeft + kInfoPadding / 2, kInfoTop + kInfoPadding / 2}, size});
  const auto root = view();
  if (infoBackground_->superview() != root) root->addSubview(infoBackground_);
  if (infoLabel_->superview() != root) root->addSubview(infoLabel_);
  platform::Animation::fadeTo(*infoBackground_, 1, kInfoFadeSeconds);
  platform::Animation::fadeTo(*infoLabel_, 1, kInfoFadeSeconds);
  // Each call starts the full time again, so the info stays up while the user keeps paging.
  if (infoTimer_) infoTimer_->invalidate();
  if (const auto loop = platform::MainLoop::current()) infoShownAt_ = loop->clock().now();
  std::weak_ptr<ImageViewController> weak = std::static_pointer_cast<ImageViewController>(shared_from_this());
  infoTimer_ = platform::Timer::schedule(kInfoShownSeconds, false, weak, [weak] {
    if (auto self = weak.lock()) self->hideInfo();
  });
}

void ImageViewController::hideInfo() {
  infoTimer_.reset();
  std::weak_ptr<platform::ImageView> background = infoBackground_;
  platform::Animation::fadeTo(*infoLabel_, 0, kInfoFadeSeconds);
  // The completion holds only the background, and weakly, so a viewer that goes away during the
  // fade is neither kept alive nor touched.
  platform::Animation::fadeTo(*infoBackground_, 0, kInfoFadeSeconds, [background](bool finished) {
    const auto shown = background.lock();
    // A newer info may have shown it again meanwhile.
    if (finished && shown && shown->alpha() < 0.01) shown->removeFromSuperview();
  });
}

void ImageViewController::didScroll(platform::ScrollView& scrollView) {
  if (!prepared_) return;
  const int page = pageForOffset(scrollView.contentOffset().x, pageSize_.width);
  const int count = static_cast<int>(images_.size());
  if (page == currentImageIndex_ || page < 0 || page >= count) return;
  // One step forward shifts the window. From 4 to 5 with pages 3, 4 and 5: page 3 is freed, 4
  // becomes left_, 5 becomes current_, and right_ is left null by the move, so page 6 is made
  // below. A step back mirrors this.
  if (page == currentImageIndex_ + 1) {
    freePage(left_);
    left_ = std::move(current_);
    current_ = std::move(right_);
  } else if (page == currentImageIndex_ - 1) {
    freePage(right_);
    right_ = std::move(current_);
    current_ = std::move(left_);
  } else {
    // A jump of more than one page keeps nothing. freePages clears prepared_, which is set again
    // at once because the window is rebuilt below.
    freePages();
    prepared_ = true;
  }
  // Must be taken before currentImageIndex_ changes, as the comparison is with the old page.
  const bool forward = page > currentImageIndex_;
  currentImageIndex_ = page;
  // A page whose file went to another application fetches it again.
  const auto download = current_ ? current_->fileDownload() : nullptr;
  if (current_ && download && download->canceled()) freePage(current_);
  if (!current_) current_ = makePage(page, false);
  // If the current page already has its file, the next page in the scroll direction may fetch at
  // once; otherwise it waits.
  const bool wait = !current_->finished();
  if (forward && !right_ && page + 1 < count) right_ = makePage(page + 1, wait);
  if (!forward && !left_ && page > 0) left_ = makePage(page - 1, wait);
  // After a single step the page behind is already there, so these two lines only act after a
  // jump.
  if (forward && !left_ && page > 0) left_ = makePage(page - 1, true);
  if (!forward && !right_ && page + 1 < count) right_ = makePage(page + 1, true);
  // A page made as a neighbour may still be waiting, so it is started now that it is current.
  if (wait) current_->startDownload();
  loadVisiblePages();
}

bool ImageViewController::isCurrentPage(const DownloadController& ref) const { return current_.get() == &ref; }

void ImageViewController::setShareButtonEnabled(bool enabled, DownloadController& ref) {
  if (isCurrentPage(ref)) shareButton_->setEnabled(enabled);
}

void ImageViewController::setupDocumentControllerWithURL(const platform::Url& file, DownloadController& ref) {
  if (!isCurrentPage(ref)) return;
  // Keeps the menu for an unchanged file: both the page and loadVisiblePages may report the same
  // one.
  if (openIn_ && openIn_->file().text() == file.text()) return;
  std::weak_ptr<platform::OpenInMenuDelegate> self = std::static_pointer_cast<ImageViewController>(shared_from_this());
  openIn_ = platform::OpenInMenu::create(file, self);
}

void ImageViewController::share() {
  if (!openIn_) return;
  platform::Log::write("url = " + openIn_->file().standardized().text());
  const auto size = view()->bounds().size;
  // Anchors the menu to a 44 by 44 square in the top right corner, at x = 276 for a width of 320.
  if (!openIn_->presentFromRect({{size.width - 44, 0}, {44, 44}}, view()))
    platform::Log::write("no app to open the file");
}

void ImageViewController::willBeginSendingToApplication(platform::OpenInMenu&, const std::string&) {
  if (current_) current_->setDocInteractionOn(true);
}

void ImageViewController::didEndSendingToApplication(platform::OpenInMenu&, const std::string&) {
  // didScroll later sees the cancelled download and replaces the page when it becomes current
  // again.
  if (current_ && current_->fileDownload()) current_->fileDownload()->cancel();
  shareButton_->setEnabled(false);
}

void ImageViewController::viewDidDisappear(bool) { resetPreview(); }

// May run twice, from the tablet's pane and on disappearing: the timer and empty slots are
// checked, and the hook is optional. It is called last, once the pages are gone.
void ImageViewController::resetPreview() {
  if (infoTimer_) infoTimer_->invalidate();
  infoTimer_.reset();
  freePages();
  if (host_.download.checkUploadState) host_.download.checkUploadState();
}
