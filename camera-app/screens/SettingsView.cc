/*
 * Fills a two-section table from the account's cameras and routes taps and footer links onward.
 * The account cell and footer are built once per view load, while the camera cells are rebuilt
 * before each appearance, and the table callbacks read that cell vector by row index. A tap on a
 * camera row yields the cell's camera id, which is looked up again in the navigator's current list
 * before the settings screen is pushed. The navigator is held weakly and locked in each method
 * that needs it, so its absence leaves an empty list or an ignored tap.
 */
#include "camera-app/screens/SettingsView.h"

#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "platform/ui/NavigationController.h"

#include "platform/ui/Color.h"

namespace {

// Opens the body element that viewDidLoad closes after adding the version and notice, so the
// pieces must stay in that order.
const char* const kFooterStart =
    "<body style='color:#666; background-color:transparent; font-family:TrebuchetMS; text-align:center; "
    "font-size:10pt;-webkit-text-size-adjust:none;'>";
// Its link resolves against the site.
const char* const kMakersNotice = "&copy; Korvista. <a href='/'>korvista.example</a>";

// Escapes plain text for use between tags. Each input character is handled once, so an ampersand
// added by an escape is not escaped again: "R&D" becomes "R&amp;D". Quotes pass unchanged, so the
// result does not suit attribute values.
std::string htmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

}  // namespace

std::shared_ptr<SettingsView> SettingsView::create(std::weak_ptr<SettingsNavigator> navigator,
                                                   std::shared_ptr<platform::NotificationCenter> notifications) {
  // The constructor is private, which std::make_shared cannot reach, hence the direct new.
  return std::shared_ptr<SettingsView>(new SettingsView(std::move(navigator), std::move(notifications)));
}

std::shared_ptr<platform::TableView> SettingsView::tableView() {
  // The unchecked cast relies on loadView having installed a TableView as the view.
  return std::static_pointer_cast<platform::TableView>(view());
}

void SettingsView::loadView() {
  auto table = std::make_shared<platform::TableView>(platform::Rect(0, 0, 320, 416), platform::TableViewStyle::kGrouped);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  setView(table);
}

void SettingsView::viewDidLoad() {
  setTitle(cameraText("Settings"));
  accountCell_ = std::make_shared<uicommon::LocalTableViewCell>(platform::TableViewCellStyle::kDefault, kAccountCellId);
  accountCell_->textLabel()->setText(cameraText("Account"));
  accountCell_->setAccessoryBlueChevron();
  accountCell_->setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  accountCell_->setEnabled(true);

  const auto navigator = navigator_.lock();
  footer_ = std::make_shared<platform::WebView>(platform::Rect(0, 0, kFooterWidth, kFooterHeight));
  footer_->setBackgroundColor(platform::Color::clear());
  footer_->setOpaque(false);
  // shared_from_this needs an owning shared_ptr, which create provides.
  footer_->setDelegate(std::static_pointer_cast<SettingsView>(shared_from_this()));
  const std::string version = htmlText(navigator ? navigator->versionString() : std::string());
  footer_->loadHtml(std::string(kFooterStart) + "Korvista " + htmlText(cameraText("Version")) + " " + version +
                        "<br/>" + kMakersNotice + "</body>",
                    platform::Url::parse(kSiteUrl));
  const auto self = std::static_pointer_cast<SettingsView>(shared_from_this());
  tableView()->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView()->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
}

void SettingsView::viewWillAppear(bool) {
  // Cleared before the navigator is locked, so a navigator that is gone leaves no old rows behind.
  cameraTableViewCells_.clear();
  const auto navigator = navigator_.lock();
  if (navigator) {
    const CameraLook& look = CameraLook::shared();
    for (const auto& camera : navigator->camerasOrdered()) {
      // Skipped entries make row numbers differ from list positions: with a null second entry, the
      // third camera sits in row 1. Each cell therefore carries its camera's id.
      if (!camera) continue;
      navigator->stopVideo(camera->cameraId());
      auto cell = std::make_shared<CameraCellView>(camera->cameraId());
      cell->textLabel()->setText(camera->cameraname());
      cell->textLabel()->setFont(look.boldFont());
      cell->textLabel()->setTextColor(look.textColor());
      cell->infoLabel()->setFont(look.fontOfSize(kInfoFontSize));
      cell->infoLabel()->setTextColor(look.textColor());
      if (!camera->isBelongsToCurrentUser() && camera->ownerEmail())
        cell->infoLabel()->setText(cameraText("Shared_by") + " " + *camera->ownerEmail());
      cell->setEnabled(true);
      cameraTableViewCells_.push_back(cell);
    }
  }
  // Must follow the refill, so that the table's rows match the cells.
  tableView()->reloadData();
}

void SettingsView::viewDidUnload() {
  setView_.reset();
  accountView_.reset();
  footer_.reset();
  accountCell_.reset();
  cameraTableViewCells_.clear();
}

int SettingsView::numberOfRows(platform::TableView&, int section) {
  if (section == kAccountSection) return 1;
  return section == kCamerasSection ? static_cast<int>(cameraTableViewCells_.size()) : 0;
}

std::shared_ptr<platform::TableViewCell> SettingsView::cellForRow(platform::TableView&, const platform::IndexPath& row) {
  if (row.section == kAccountSection) return row.row == 0 ? accountCell_ : nullptr;
  // With three cells, rows 0 to 2 pass, and -1 or 3 gives null instead of an out-of-range read.
  if (row.section != kCamerasSection || row.row < 0 || row.row >= static_cast<int>(cameraTableViewCells_.size()))
    return nullptr;
  return cameraTableViewCells_[row.row];
}

std::string SettingsView::titleForHeader(platform::TableView&, int section) {
  return section == kCamerasSection ? cameraText("Cameras") : std::string();
}

std::shared_ptr<platform::View> SettingsView::viewForFooter(platform::TableView&, int section) {
  return section == kCamerasSection ? footer_ : nullptr;
}

bool SettingsView::shouldStartLoad(platform::WebView&, const platform::Url& url, platform::WebNavigationType type) {
  // Loads that are not link clicks proceed in the footer. A click returns false even without a
  // navigator, so the footer keeps its text.
  if (type != platform::WebNavigationType::LinkClicked) return true;
  if (const auto navigator = navigator_.lock()) navigator->openURL(url.text());
  return false;
}

double SettingsView::heightForFooter(platform::TableView&, int section) {
  return section == kCamerasSection ? kFooterHeight : -1;
}

void SettingsView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  // Comes before the early return, so the highlight clears even when nothing opens.
  table.deselectRow(row, true);
  auto* nav = navigationController();
  const auto navigator = navigator_.lock();
  if (!nav || !navigator) return;
  if (row.section == kAccountSection) {
    if (!accountView_) accountView_ = AccountView::create(navigator->accountNavigator(), false);
    nav->pushViewController(accountView_, true);
    return;
  }
  if (row.section == kCamerasSection && row.row >= 0 && row.row < static_cast<int>(cameraTableViewCells_.size()))
    openCamera(cameraTableViewCells_[row.row]->cameraId());
}

void SettingsView::openCamera(unsigned cameraId) {
  const auto navigator = navigator_.lock();
  auto* nav = navigationController();
  if (!navigator || !nav) return;
  for (const auto& camera : navigator->camerasOrdered()) {
    if (!camera || camera->cameraId() != cameraId) continue;
    if (!setView_) setView_ = SetView::create(navigator_, notifications_);
    // One SetView serves every camera, so the camera is set before the push.
    setView_->setCameraObject(camera);
    nav->pushViewController(setView_, true);
    return;
  }
}
