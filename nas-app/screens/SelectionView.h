// The base screen of the two target choosers (a file handed over by another
// application to upload, an entry to move): a grey title strip, its own
// table and, under the table, a panel with a cancel button and the main
// button ("Upload" or "Move"). The device chooser and the folder chooser
// fill the table; the main button calls mainAction on the screen.
//
// Layout for a frame (x, y, w, h): the strip at (0, y), w x 20; the table at
// (x, y + 20), w x (h - 160); the panel directly under the table, w x 140,
// with cancel at (20, 20, 130 x 40) and the main button at (160, 20,
// 130 x 40). On a tablet the table is 588 points high in landscape and 761
// in portrait (adjustTableViewHeight), the panel following it.
//
// Invariants (main thread only):
// - While waiting the table shows exactly one waiting row and no choice is
//   taken from it.
// - Cancel closes the chooser of this screen's kind through the delegate,
//   which is held weakly (a screen whose delegate is gone does nothing).
// - The screen observes kLanDeviceStateChanged only between will-appear and
//   will-disappear.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "nas-app/screens/ScreenObservations.h"
#include "platform/ui/Button.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class Common;
class Navigator;

class SelectionView : public platform::ViewController,
                      public platform::TableViewDataSource,
                      public platform::TableViewDelegate {
 public:
  static constexpr double kTitleHeight = 20;
  static constexpr double kFooterHeight = 140;
  // Title strip and button panel together.
  static constexpr double kChromeHeight = 160;
  static constexpr double kRowHeight = 50;
  static constexpr double kTabletLandscapeTableHeight = 588;
  static constexpr double kTabletPortraitTableHeight = 761;
  static constexpr const char* kWaitingCellIdentifier = "kWaitingTableViewCell_ID";

  // `isUploadType`: the upload chooser; else the move chooser.
  SelectionView(std::weak_ptr<Navigator> navigator, Common& common, const platform::Rect& frame,
                platform::TableViewStyle style, bool mainButtonEnabled, bool isUploadType);
  ~SelectionView() override;

  std::string kind() const override { return "SelectionView"; }
  std::shared_ptr<Navigator> navigator() const { return navigator_.lock(); }
  Common& common() const { return *common_; }
  bool isUploadType() const { return isUploadType_; }
  bool isWaiting() const { return isWaiting_; }
  void setIsWaiting(bool waiting) { isWaiting_ = waiting; }

  // The parts, loading the view.
  std::shared_ptr<platform::TableView> tableView();
  std::shared_ptr<platform::View> footerView();
  std::shared_ptr<platform::Label> titleLabel();
  std::shared_ptr<platform::Button> cancelButton();
  std::shared_ptr<platform::Button> mainButton();

  void showWaiting();
  void hideWaiting();
  void reloadView();
  void adjustTableViewHeight();

  // The main button's action; nothing here.
  virtual void mainAction() {}
  // A device's state changed; nothing here.
  virtual void onLanDeviceStateChanged() {}

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  double heightForRow(platform::TableView&, const platform::IndexPath&) override { return kRowHeight; }

 protected:
  // Observes `name` on Common's center until will-disappear; `action` runs
  // on main while this screen lives.
  void observe(const std::string& name, void (SelectionView::*action)());
  void observe(const std::string& name, std::function<void(const platform::UserInfo&)> action);
  // A waiting row for `table`.
  static std::shared_ptr<platform::TableViewCell> waitingCell(platform::TableView& table);
  std::string localized(const std::string& key) const;

 private:
  void closeChooser();
  // The button panel directly under the table.
  void placeFooter();

  std::weak_ptr<Navigator> navigator_;

  // Kept alive: a screen may outlive the application that made it.
  std::shared_ptr<Common> common_;
  const platform::Rect frame_;
  const platform::TableViewStyle style_;
  const bool mainButtonEnabled_;
  const bool isUploadType_;
  bool isWaiting_ = false;
  std::shared_ptr<platform::TableView> tableView_;
  std::shared_ptr<platform::View> footerView_;
  std::shared_ptr<platform::Label> titleLabel_;
  std::shared_ptr<platform::Button> cancelButton_;
  std::shared_ptr<platform::Button> mainButton_;
  ScreenObservations observations_;
};
