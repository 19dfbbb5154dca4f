#include "nas-app/screens/ipad/DetailSettingsPanels.h"

#include "nas-app/CommonDelegate.h"
#include "nas-app/screens/CacheLimitChoice.h"
#include "nas-app/state/TrimmedText.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationItem.h"

namespace {

platform::Rect panelFrame(platform::ViewController& pane) {
  const auto size = pane.view()->bounds().size;
  return {{0, 20}, {size.width, size.height - 40}};
}

}  // namespace

std::vector<std::shared_ptr<platform::View>> DetailSettingsPanels::panels() const {
  return {account_, cache_, about_};
}

std::shared_ptr<platform::View> DetailSettingsPanels::made(Panel panel, const platform::Rect& frame) {
  const auto delegate = CommonDelegate::current();
  if (!delegate) return nullptr;
  std::weak_ptr<CommonDelegate> weak = delegate;
  switch (panel) {
    case Panel::kAccount:
      if (!account_) account_ = std::make_shared<AccountViewIPad>(frame, delegate->commonHandle());
      return account_;
    case Panel::kCache:
      if (!cache_)
        cache_ = CacheSettingsView_iPad::create(frame, delegate->common(), [weak](int index) {
          if (const auto d = weak.lock()) chooseCacheLimitIndex(*d, index);
        });
      return cache_;
    case Panel::kAbout:
      if (!about_)
        about_ = std::make_shared<AboutViewIPad>(frame, delegate->common(), [weak] {
          if (const auto d = weak.lock()) d->showLicencesView();
        });
      return about_;
  }
  return nullptr;
}

void DetailSettingsPanels::show(Panel panel, platform::ViewController& pane) {
  const auto delegate = CommonDelegate::current();
  const platform::Rect frame = panelFrame(pane);
  const auto view = made(panel, frame);
  if (!delegate || !view) return;
  const Common& common = delegate->common();
  if (panel == Panel::kAccount) {
    account_->email()->setText(trimmedText(common.username));
    account_->autoLoginSwitch()->setOn(common.savePassword);
  } else if (panel == Panel::kCache) {
    cache_->setSelectedIndex(common.selectedMaxCacheDiskSpacePercentageIndex());
  }
  view->setFrame(frame);
  if (!pane.navigationItem().rightBarButtonItem()) {
    std::weak_ptr<CommonDelegate> weak = delegate;
    pane.navigationItem().setRightBarButtonItem(platform::BarButtonItem::withTitle(
        common.localized("Logout"), platform::BarButtonItemStyle::Done, [weak] {
          if (const auto d = weak.lock()) d->showLogoutAlert();
        }));
  }
  for (const auto& other : panels())
    if (other && other != view) other->removeFromSuperview();
  const auto root = pane.view();
  if (view->superview() != root) root->addSubview(view);
  root->bringSubviewToFront(view.get());
  root->setNeedsLayout();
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
