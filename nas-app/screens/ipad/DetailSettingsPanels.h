// The tablet's settings panels in the detail pane: the account panel, the
// cache panel and the about panel, one at a time, each made on first
// display and kept. Showing one gives it the pane's preview frame (x 0,
// y 20, the pane's width, its height less 40), fills it from Common, puts
// the "Logout" button in the pane's navigation bar when the bar's right
// side is free, and takes the other panels away.
//
// Invariants (main thread only): at most one panel is in the pane; hide
// leaves none and no right bar button. The panels reach the application
// through the navigator and the shared state given; once either is gone
// nothing shows.
#pragma once

#include <memory>
#include <vector>

#include "nas-app/screens/Navigator.h"
#include "nas-app/screens/ipad/AboutViewIPad.h"
#include "nas-app/screens/ipad/AccountViewIPad.h"
#include "nas-app/screens/ipad/CacheSettingsView_iPad.h"
#include "platform/ui/ViewController.h"

class DetailSettingsPanels {
 public:
  enum class Panel { kAccount, kCache, kAbout };

  DetailSettingsPanels(std::weak_ptr<Navigator> navigator, std::weak_ptr<Common> common);

  void show(Panel panel, platform::ViewController& pane);
  void hide(platform::ViewController& pane);
  // Gives the panel in the pane the pane's preview frame again.
  void layout(platform::ViewController& pane);

  const std::shared_ptr<AccountViewIPad>& accountView() const { return account_; }
  const std::shared_ptr<CacheSettingsView_iPad>& cacheView() const { return cache_; }
  const std::shared_ptr<AboutViewIPad>& aboutView() const { return about_; }
  // The panel in the pane, or null.
  std::shared_ptr<platform::View> shownPanel() const;

 private:
  // Those made so far (null for the others).
  std::vector<std::shared_ptr<platform::View>> panels() const;
  std::shared_ptr<platform::View> made(Panel panel, const platform::Rect& frame);

  std::weak_ptr<Navigator> navigator_;
  std::weak_ptr<Common> common_;
  std::shared_ptr<AccountViewIPad> account_;
  std::shared_ptr<CacheSettingsView_iPad> cache_;
  std::shared_ptr<AboutViewIPad> about_;
};
