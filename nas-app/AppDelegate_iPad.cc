/*
 * Lays the storage application out for the tablet as a split view, with a navigation stack on each
 * side. The master stack starts at the device list and takes the device chooser, the folder
 * choosers of a move and the settings; the detail stack starts at detailView_, which holds
 * previews and settings panels. didFinishLaunching() builds both sides before the shared launch
 * code runs. Later calls either push and pop on the master side or hand a preview to detailView_,
 * and those for the detail do nothing while it has not been made.
 */
#include "nas-app/AppDelegate_iPad.h"

#include <utility>

#include "nas-app/screens/DeviceListView.h"
#include "nas-app/screens/DeviceSelectionView.h"
#include "nas-app/screens/DirectorySelectionView.h"
#include "nas-app/screens/LicencesViewController.h"
#include "nas-app/screens/ipad/DownloadPreviewController.h"

namespace {
// The tablet's master list height in landscape (screen less the status bar).
constexpr double kLandscapeListHeight = 748;
}  // namespace

AppDelegate_iPad::AppDelegate_iPad(std::shared_ptr<Common> common, CacheLocations cache,
                                   std::shared_ptr<platform::Window> window)
    : CommonDelegate(std::move(common), std::move(cache)), window_(std::move(window)) {}

std::shared_ptr<platform::NavigationController> AppDelegate_iPad::getNavigationController() {
  // Made on first use with the device list as its root, so popping this stack to its root lands on
  // the device list.
  if (!navigationController_) navigationController_ = platform::NavigationController::create(getDeviceListView());
  return navigationController_;
}

std::shared_ptr<platform::ViewController> AppDelegate_iPad::mainRootController() { return splitViewController_; }

bool AppDelegate_iPad::didFinishLaunching(const platform::LaunchOptions& options) {
  splitViewController_ = MySplitViewController::create();
  // Held weakly so that the text lookup given to the detail does not keep the settings alive; once
  // they are gone it returns the key itself.
  std::weak_ptr<Common> common = commonHandle();
  detailView_ = DetailViewController::create(
      [common](const std::string& key) {
        const auto shared = common.lock();
        return shared ? shared->localized(key) : key;
      },
      DetailSettingsPanels(weak_from_this(), common));
  detail_ = platform::NavigationController::create(detailView_);
  splitViewController_->setDelegate(detailView_);
  splitViewController_->setViewControllers(getNavigationController(), detail_);
  setWindowRoot(splitViewController_);
  // Runs last, because mainRootController() gives null until the split view has been made above.
  return CommonDelegate::didFinishLaunching(options);
}

void AppDelegate_iPad::didEnterBackground() {
  CommonDelegate::didEnterBackground();
  resetDetail();
}

void AppDelegate_iPad::resetDetail() {
  // Takes off what was pushed over detailView_, such as the licences, but leaves the preview
  // inside it; callers that want that gone too call resetView().
  if (detail_) detail_->popToRootViewControllerAnimated(false);
}

void AppDelegate_iPad::showAccountView() {
  resetDetail();
  // The settings panels (and any preview) go with the login they belonged to.
  if (detailView_) detailView_->resetView();
  CommonDelegate::showAccountView();
}

void AppDelegate_iPad::showDeviceListViewWithDeviceCountCheck(bool check) {
  // The split view goes back into the window first, in case another root had taken its place.
  setWindowRoot(splitViewController_);
  CommonDelegate::showDeviceListViewWithDeviceCountCheck(check);
}

void AppDelegate_iPad::showDeviceSelectionViewWithDeviceCountCheck(bool) {
  resetDetail();
  auto chooser = DeviceSelectionView::create(weak_from_this(), common(), getFrameForSelectionView(),
                                             platform::TableViewStyle::kPlain);
  chooser->view()->setBackgroundColor(platform::Color::white());
  chooser->setTitle(localized("DeviceList"));
  chooser->navigationItem().setHidesBackButton(true);
  setWindowRoot(splitViewController_);
  const auto nav = getNavigationController();
  // Popping before the push leaves just the device list and one chooser on the stack, so repeated
  // calls do not pile up choosers.
  nav->popToRootViewControllerAnimated(false);
  nav->pushViewController(chooser, false);
  // In portrait the master side is behind the detail's button: open it so
  // the chooser shows.
  if (!platform::isLandscape(window_->orientation()) && detailView_ && detailView_->directoryListButton())
    detailView_->directoryListButton()->activate();
}

void AppDelegate_iPad::showMoveSelectionView(const std::string& path, bool isDiskEntry, bool isFirst,
                                             const std::string& filePath, const std::string& fileName) {
  auto view = getDirectorySelectonView(path, isDiskEntry, true);
  view->setFileName(fileName);
  view->setFileSourcePath(filePath);
  const auto nav = getNavigationController();
  if (isFirst) {
    // Must be read before the push below. From a stack of list and folder A, a move that opens
    // choosers M1 and M2 remembers A, and hideMoveSelectionView() then pops M2 and M1 together.
    viewControllerBeforeMove_ = nav->topViewController();
    view->navigationItem().setHidesBackButton(true);
  }
  nav->pushViewController(view, true);
}

void AppDelegate_iPad::hideMoveSelectionView() {
  common().currentMovePath.clear();
  if (viewControllerBeforeMove_) getNavigationController()->popToViewController(viewControllerBeforeMove_.get(), true);
  // Forgotten once used, so a second call pops nothing and the old screen is not kept alive.
  viewControllerBeforeMove_.reset();
}

void AppDelegate_iPad::hideUploadSelectionView() {
  common().currentPath.clear();
  getNavigationController()->popToRootViewControllerAnimated(false);
  showDeviceListViewWithDeviceCountCheck(true);
}

void AppDelegate_iPad::showLicencesView() {
  if (detail_) detail_->pushViewController(std::make_shared<LicencesViewController>(common()), true);
}

void AppDelegate_iPad::showSettingsView() {
  resetDetail();
  if (detailView_) detailView_->resetView();
  // One settings view is made and pushed again on later visits.
  if (!settingsView_) settingsView_ = SettingsView_iPad::create(weak_from_this(), common());
  settingsView_->setDetailViewController(detailView_);
  const auto nav = getNavigationController();
  nav->pushViewController(settingsView_, true);
  nav->setNavigationBarHidden(false, true);
  // Comes last, when the view has its detail controller and is on the stack.
  settingsView_->selectFirstRow();
}

platform::Rect AppDelegate_iPad::getFrameForSelectionView() {
  if (platform::isLandscape(window_->orientation()))
    return platform::Rect{{0, 0}, {platform::SplitViewController::kMasterWidth, kLandscapeListHeight}};
  // In portrait the height follows the detail's popover size, and is 0 before the detail exists.
  const double height = detail_ ? detail_->contentSizeForViewInPopover().height : 0;
  return platform::Rect{{0, 0}, {platform::SplitViewController::kMasterWidth, height}};
}

void AppDelegate_iPad::reloadPreview() {
  if (detailView_) detailView_->resetView();
}

void AppDelegate_iPad::showDownloadView(const std::string& url, const std::string& name, int64_t size) {
  if (!detailView_) return;
  detailView_->setPreviewController(DownloadPreviewController::create(url, name, size, downloadHost()), url);
}

void AppDelegate_iPad::showFilePreview(const std::shared_ptr<platform::ViewController>& preview, const std::string&,
                                       const std::string& name) {
  if (!detailView_) return;
  // The preview is shown only if the detail still holds a download; if something else, or nothing,
  // is there by now, the cast gives null and the preview is dropped.
  if (auto shown = std::dynamic_pointer_cast<DownloadPreviewController>(detailView_->previewController()))
    shown->showPreview(preview, name);
}

void AppDelegate_iPad::showImageViewFor(std::vector<std::shared_ptr<DirEntry>> images, int currentIndex,
                                        const std::string& path) {
  // The list is moved on, not copied, so images is not to be used after this call.
  if (detailView_) detailView_->setImagePreviewController(makeImageView(std::move(images), currentIndex, path));
}

void AppDelegate_iPad::showVideoPreview(const std::string& url, bool isAudio) {
  // Audio and video take the same path and replace the detail's preview; isAudio is just passed
  // on.
  if (detailView_) detailView_->setPreviewController(makeVideoPreview(url, isAudio), url);
}

void AppDelegate_iPad::updateImagePreviewTitle(const std::string& title) {
  if (detailView_) detailView_->setDetailItem(title);
}
