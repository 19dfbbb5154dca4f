/*
 * Makes the three settings panels on demand and swaps them in and out of the detail pane. show
 * gets a panel from made, fills it with current values, removes the others and lays the pane out;
 * hide and layout work on whichever panels exist. Which panel is showing is not stored: shownPanel
 * reads it from the panels' superviews.
 */
#include "nas-app/screens/ipad/DetailSettingsPanels.h"

#include "nas-app/screens/CacheLimitChoice.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "nas-app/state/TrimmedText.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationItem.h"

namespace {

// Works from the pane's present bounds, so the pane must have its new size before this is called:
// at 703 x 748 the panel is 703 x 708, at 768 x 1004 it is 768 x 964.
platform::Rect panelFrame(platform::ViewController& pane) {
  const auto size = pane.view()->bounds().size;
  return {{0, 20}, {size.width, size.height - 40}};
}

}  // namespace

DetailSettingsPanels::DetailSettingsPanels(std::weak_ptr<Navigator> navigator, std::weak_ptr<Common> common)
    : navigator_(std::move(navigator)), common_(std::move(common)) {}

std::vector<std::shared_ptr<platform::View>> DetailSettingsPanels::panels() const { return {account_, cache_, about_}; }

// Returns the kept panel, making it on the first request. The frame matters only then, so show
// sets it again for a panel made earlier. Once the navigator or Common is gone the result is null,
// even for a panel that exists.
std::shared_ptr<platform::View> DetailSettingsPanels::made(Panel panel, const platform::Rect& frame) {
  const auto common = common_.lock();
  if (!navigator_.lock() || !common) return nullptr;
  // The callbacks are kept inside the panels, so they hold weak pointers and lock them at each
  // tap; the panels keep neither object alive.
  const std::weak_ptr<Navigator> weak = navigator_;
  const std::weak_ptr<Common> weakCommon = common_;
  switch (panel) {
    case Panel::kAccount:
      if (!account_) account_ = std::make_shared<AccountViewIPad>(frame, common_);
      return account_;
    case Panel::kCache:
      if (!cache_)
        cache_ = CacheSettingsView_iPad::create(frame, *common, [weak, weakCommon](int index) {
          const auto d = weak.lock();
          const auto c = weakCommon.lock();
          if (d && c) chooseCacheLimitIndex(*c, *d, index);
        });
      return cache_;
    case Panel::kAbout:
      if (!about_)
        about_ = std::make_shared<AboutViewIPad>(frame, *common, [weak] {
          if (const auto d = weak.lock()) d->showLicencesView();
        });
      return about_;
  }
  return nullptr;
}

void DetailSettingsPanels::show(Panel panel, platform::ViewController& pane) {
  const platform::Rect frame = panelFrame(pane);
  const auto view = made(panel, frame);
  const auto shared = common_.lock();
  // Leaves before touching the pane, so whatever it showed stays in place.
  if (!view || !shared) return;
  const Common& common = *shared;
  if (panel == Panel::kAccount) {
    account_->email()->setText(trimmedText(common.username));
    account_->autoLoginSwitch()->setOn(common.savePassword);
  } else if (panel == Panel::kCache) {
    cache_->setSelectedIndex(common.selectedMaxCacheDiskSpacePercentageIndex());
  }
  view->setFrame(frame);
  // A second show finds the button from the first and keeps it, while hide clears the right side
  // whoever filled it.
  if (!pane.navigationItem().rightBarButtonItem()) {
    std::weak_ptr<Navigator> weak = navigator_;
    pane.navigationItem().setRightBarButtonItem(
        platform::BarButtonItem::withTitle(common.localized("Logout"), platform::BarButtonItemStyle::Done, [weak] {
          if (const auto d = weak.lock()) d->showLogoutAlert();
        }));
  }
  for (const auto& other : panels())
    if (other && other != view) other->removeFromSuperview();
  const auto root = pane.view();
  if (view->superview() != root) root->addSubview(view);
  // A preview in the pane is not taken down by showing a panel; the panel has to come in front to
  // cover it.
  root->bringSubviewToFront(view.get());
  root->setNeedsLayout();
  // The panel is marked as well as the root, so its new text or selection is laid out even when
  // its frame stays the same.
  view->setNeedsLayout();
  root->layoutIfNeeded();
}

void DetailSettingsPanels::hide(platform::ViewController& pane) {
  for (const auto& panel : panels())
    if (panel) panel->removeFromSuperview();
  pane.navigationItem().setRightBarButtonItem(nullptr);
}

void DetailSettingsPanels::layout(platform::ViewController& pane) {
  if (const auto panel = shownPanel()) panel->setFrame(panelFrame(pane));
}

std::shared_ptr<platform::View> DetailSettingsPanels::shownPanel() const {
  for (const auto& panel : panels())
    if (panel && panel->superview()) return panel;
  return nullptr;
}
