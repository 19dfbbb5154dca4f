// The tablet's settings list in the master pane: "Account", "Cache" and
// "About". Choosing a row titles the detail pane with the row's text and
// shows that row's panel there; the selection stays shown. Popped from the
// master navigation, it empties the detail pane (title and panels).
//
// Invariants (main thread only): the detail pane is given before the list
// shows; without one, rows show nothing.
#pragma once

#include <memory>
#include <string>

#include "nas-app/screens/ipad/DetailViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

class Common;
class Navigator;

class SettingsView_iPad : public platform::ViewController,
                          public platform::TableViewDataSource,
                          public platform::TableViewDelegate {
 public:
  enum Row { kAccountRow, kCacheRow, kAboutRow };
  static constexpr const char* kCellIdentifier = "CellIdentifier";

  static std::shared_ptr<SettingsView_iPad> create(std::weak_ptr<Navigator> navigator, Common& common);

  std::string kind() const override { return "SettingsView_iPad"; }
  std::shared_ptr<platform::TableView> tableView();
  void setDetailViewController(std::shared_ptr<DetailViewController> detail) { detail_ = std::move(detail); }
  const std::shared_ptr<DetailViewController>& detailViewController() const { return detail_; }
  // Selects the first row, at the top, as if it had been tapped.
  void selectFirstRow();

  void loadView() override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  int numberOfRows(platform::TableView&, int) override { return 3; }
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table,
                                                      const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

 protected:
  explicit SettingsView_iPad(std::weak_ptr<Navigator> navigator, Common& common);

 private:
  std::string rowText(int row) const;

  std::weak_ptr<Navigator> navigator_;

  Common& common() const { return *common_; }

  // Kept alive: a screen may outlive the application that made it.
  std::shared_ptr<Common> common_;
  std::shared_ptr<DetailViewController> detail_;
};
