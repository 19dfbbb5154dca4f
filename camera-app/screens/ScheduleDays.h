// The week days of one no-alarm period: seven rows from Sunday to
// Saturday, a day that applies checked and drawn in blue. A tap toggles the
// day in the block the editor gave (changed in place).
#pragma once

#include <memory>
#include <string>

#include "camera-app/state/ScheduleBlockData.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

class ScheduleDays : public platform::ViewController,
                     public platform::TableViewDataSource,
                     public platform::TableViewDelegate {
 public:
  static constexpr const char* kCellIdentifier = "ScheduleDayCellID";

  static std::shared_ptr<ScheduleDays> create();

  std::string kind() const override { return "ScheduleDays"; }

  // The block edited; held by the editor, which outlives this screen's use.
  void setCurrent(std::shared_ptr<ScheduleBlockData> block) { current_ = std::move(block); }
  const std::shared_ptr<ScheduleBlockData>& current() const { return current_; }
  std::shared_ptr<platform::TableView> tableView();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  int numberOfRows(platform::TableView&, int) override { return 7; }
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table,
                                                      const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

 private:
  ScheduleDays() = default;

  std::shared_ptr<ScheduleBlockData> current_;
};
