/*
 * Hosts one preview controller at a time in the tablet's detail pane, together with the settings
 * panels, a centred background picture and the button that opens the master list. The pane places
 * the preview's view itself and calls the preview's appearance methods by hand. Appearing, layout
 * and rotation all lead to handleOrientationChange, which fixes the pane's size first and then
 * fits everything inside it. A new preview goes through show, which takes the old one down, and
 * then layoutPreview, which puts its view in the pane.
 */
#include "nas-app/screens/ipad/DetailViewController.h"

#include "platform/Url.h"
#include "nas-app/screens/ImageViewController.h"
#include "nas-app/screens/VideoPreviewViewController.h"
#include "nas-app/screens/ipad/DownloadPreviewController.h"
#include "nas-app/state/AppAssets.h"
#include "platform/ui/Color.h"
#include "platform/ui/DocumentPreview.h"
#include "platform/ui/View.h"

std::shared_ptr<DetailViewController> DetailViewController::create(
    std::function<std::string(const std::string&)> localize, DetailSettingsPanels panels) {
  return std::shared_ptr<DetailViewController>(new DetailViewController(std::move(localize), std::move(panels)));
}

DetailViewController::DetailViewController(std::function<std::string(const std::string&)> localize,
                                           DetailSettingsPanels panels)
    : localize_(std::move(localize)), settingsPanels_(std::move(panels)) {}

void DetailViewController::loadView() {
  auto root = std::make_shared<platform::View>(platform::Rect{{0, 0}, {kLandscapeWidth, kLandscapeHeight}});
  root->setBackgroundColor(platform::Color::white());
  background_ = std::make_shared<platform::ImageView>();
  if (const auto image = appImage("bg.png")) background_->setImage(image);
  root->addSubview(background_);
  setView(root);
}

void DetailViewController::viewWillAppear(bool) {
  // The orientation comes from the window, so nothing is laid out here while the view is in none.
  if (const auto window = view()->window()) handleOrientationChange(window->orientation());
}

void DetailViewController::viewWillLayoutSubviews() {
  if (const auto window = view()->window()) handleOrientationChange(window->orientation());
}

void DetailViewController::willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double) {
  handleOrientationChange(orientation);
}

void DetailViewController::splitWillHideViewController(platform::SplitViewController&, platform::ViewController&,
                                                       const std::shared_ptr<platform::BarButtonItem>& item,
                                                       platform::PopoverController& popover) {
  // Without a localizer the button shows the key itself.
  item->setTitle(localize_ ? localize_("DirectoryList") : "DirectoryList");
  // Kept as a member because landscape layout takes the button off the bar and portrait layout has
  // to put the same one back.
  barButtonItem_ = item;
  popover_ = popover.shared_from_this();
  navigationItem().setLeftBarButtonItem(barButtonItem_, true);
}

void DetailViewController::splitWillShowViewController(platform::SplitViewController&, platform::ViewController&,
                                                       const std::shared_ptr<platform::BarButtonItem>&) {
  // The button and popover serve only while the master list is hidden; dropping both here keeps a
  // later portrait layout from restoring an old button.
  navigationItem().setLeftBarButtonItem(nullptr, true);
  barButtonItem_.reset();
  popover_.reset();
}

void DetailViewController::handleOrientationChange(platform::InterfaceOrientation orientation) {
  orientation_ = orientation;
  const auto root = view();
  if (platform::isLandscape(orientation)) {
    navigationItem().setLeftBarButtonItem(nullptr);
    // The size comes from the constants, not from the window, and the steps below all read these
    // bounds, so they must be set first.
    root->setBounds({root->bounds().origin, {kLandscapeWidth, kLandscapeHeight}});
  } else {
    root->setBounds({root->bounds().origin, {kPortraitWidth, kPortraitHeight}});
    navigationItem().setLeftBarButtonItem(barButtonItem_);
  }
  const auto bounds = root->bounds().size;
  if (background_) {
    const auto& image = background_->image();
    const platform::Size size{image ? static_cast<double>(image->width()) : 0.0,
                              image ? static_cast<double>(image->height()) : 0.0};
    // Centres the picture at its own size: one of 303 x 348 in the 703 x 748 pane lands at (200,
    // 200). Without a picture the view has zero size.
    background_->setFrame({{(bounds.width - size.width) / 2, (bounds.height - size.height) / 2}, size});
  }
  // Must come before the adjustSubviewsOniPad calls: DownloadPreviewController, for one, sizes its
  // contents from the frame that this step gives its view.
  layoutPreview();
  settingsPanels_.layout(*this);
  if (auto download = std::dynamic_pointer_cast<DownloadPreviewController>(previewController_))
    download->adjustSubviewsOniPad(orientation);
  if (auto viewer = std::dynamic_pointer_cast<ImageViewController>(previewController_))
    viewer->adjustSubviewsOniPad(orientation);
  if (auto player = std::dynamic_pointer_cast<VideoPreviewViewController>(previewController_))
    player->adjustSubviewsOniPad(orientation);
}

void DetailViewController::setDetailItem(const std::string& title) {
  detailItem_ = title;
  setTitle(detailItem_);
}

void DetailViewController::takeDownPreview() {
  if (!previewController_) return;
  // Told while its view is still in the pane, so it can stop its work before the view goes; a
  // download preview cancels its download here. Document previews are left out, as they are in
  // setPreviewController.
  if (!std::dynamic_pointer_cast<platform::DocumentPreviewController>(previewController_))
    previewController_->viewWillDisappear(true);
  if (contentView_) contentView_->removeFromSuperview();
  contentView_.reset();
  previewController_.reset();
}

void DetailViewController::show(const std::shared_ptr<platform::ViewController>& controller) {
  // The old preview must go first, since takeDownPreview works on the two members that the next
  // lines overwrite. The controller must not be null.
  takeDownPreview();
  previewController_ = controller;
  contentView_ = controller->view();
}

void DetailViewController::setPreviewController(const std::shared_ptr<platform::ViewController>& controller,
                                                const std::string& url) {
  show(controller);
  const auto parsed = platform::Url::parse(url);
  // If the URL doesn't parse, the text after the last slash is used: "a/my%20b.txt" gives
  // "my%20b.txt", which unescaping turns into "my b.txt". With no slash, npos + 1 wraps to 0 and
  // the whole string is kept. If unescaping fails the title stays as it was.
  std::string title = parsed ? parsed->lastComponent() : url.substr(url.find_last_of('/') + 1);
  if (const auto unescaped = platform::Url::unescape(title)) title = *unescaped;
  detailItem_ = title;
  setTitle(detailItem_);
  // The choice may have come from the master list in the popover, which would otherwise stay open
  // over the new preview.
  if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
  layoutPreview();
  if (!std::dynamic_pointer_cast<platform::DocumentPreviewController>(controller)) controller->viewWillAppear(true);
}

void DetailViewController::setImagePreviewController(const std::shared_ptr<platform::ViewController>& controller) {
  show(controller);
  layoutPreview();
  controller->viewWillAppear(true);
}

void DetailViewController::layoutPreview() {
  if (!previewController_ || !contentView_) return;
  const auto root = view();
  // Runs at every layout, so the view is added only when it isn't in the pane yet.
  if (contentView_->superview().get() != root.get()) root->addSubview(contentView_);
  const auto bounds = root->bounds().size;
  contentView_->setFrame({{0, 20}, {bounds.width, bounds.height - 40}});
  // Sent at each layout, rotations included, so a preview's viewDidAppear must bear repeated
  // calls.
  previewController_->viewDidAppear(false);
}

void DetailViewController::resetView() {
  detailItem_.clear();
  setTitle("");
  hideSettingsViews();
  // A download preview gets resetPreview twice, here and from its viewWillDisappear when
  // takeDownPreview runs, so the call must stay repeatable.
  if (auto download = std::dynamic_pointer_cast<DownloadPreviewController>(previewController_))
    download->resetPreview();
  if (auto viewer = std::dynamic_pointer_cast<ImageViewController>(previewController_)) viewer->resetPreview();
  takeDownPreview();
  const auto root = view();
  // A copy of the list, because each removal changes the root's own list during the loop. The
  // background goes too and is added back afterwards.
  const auto subviews = root->subviews();
  for (const auto& v : subviews) v->removeFromSuperview();
  root->addSubview(background_);
}
