// The tablet's cache panel (placed by the detail pane): the title
// "Cache_limit" above a small grouped table of the share choices, the
// chosen one checked and drawn in blue. Choosing a row moves the check
// there and hands the index on; whether it is new is for the receiver.
//
// Invariants (main thread only): the table does not scroll and reloads at
// every layout, so the check follows selectedIndex.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nas-app/state/Common.h"
#include "ui-common/GenericSelection.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

class CacheSettingsView_iPad : public platform::View, public uicommon::GenericSelectionDelegate {
 public:
  static constexpr double kLeft = 40, kTitleTop = 100, kTableTop = 150;
  static constexpr double kWidth = 300, kTitleHeight = 50, kTableHeight = 200;

  // `selectionIndexChanged` hears every choice.
  static std::shared_ptr<CacheSettingsView_iPad> create(const platform::Rect& frame, const Common& common,
                                                        std::function<void(int)> selectionIndexChanged);

  std::string kind() const override { return "CacheSettingsView_iPad"; }
  int selectedIndex() const { return selection_->selectedIndex(); }
  void setSelectedIndex(int index);
  const std::vector<std::string>& labels() const { return selection_->labels(); }
  const std::shared_ptr<platform::Label>& titleLabel() const { return title_; }
  std::shared_ptr<platform::TableView> tableView() const { return selection_->tableView(); }

  void selectionIndexChanged(uicommon::GenericSelection& selection, int index) override;
  void layoutSubviews() override;

 private:
  CacheSettingsView_iPad(const platform::Rect& frame, const Common& common, std::function<void(int)> chosen);

  std::function<void(int)> chosen_;
  std::shared_ptr<platform::Label> title_;
  // Its table is this panel's; it draws the rows and moves the check.
  std::shared_ptr<uicommon::GenericSelection> selection_;
};
