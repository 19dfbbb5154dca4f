// The editor of one no-alarm period, shown modally in a navigation
// controller of its own: rows "Days", "Starts" and "Ends" over a time
// picker that edits the selected time (the start at first). "Save" needs
// at least one day: without, the "Invalid_value" alert and the editor
// stays. Otherwise an edited period is replaced in the camera's list (a new
// one appended), the camera saves 3 s later and the editor closes;
// "Cancel" closes it and changes nothing.
//
// Invariants (main thread): the editor works on a copy of the period, so
// the camera's list changes only on Save, and only at the edited position
// when it still exists (else the period is appended, up to the list's
// limit). The day picker edits the same copy.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera-app/screens/ScheduleDays.h"
#include "camera-app/screens/SettingsNavigator.h"
#include "camera-app/state/CameraObject.h"
#include "camera-app/state/ScheduleBlockData.h"
#include "ui-common/DisplayCell.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerTimeView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

class ScheduleItem : public platform::ViewController,
                     public platform::TableViewDataSource,
                     public platform::TableViewDelegate {
 public:
  enum Row { kDaysRow, kStartsRow, kEndsRow, kRowCount };
  static constexpr const char* kCellIdentifier = "DisplayCell_ID";
  static constexpr double kPickerTop = 200;
  static constexpr double kLabelFontSize = 16;
  static constexpr int kDefaultLengthMinutes = 60;

  static std::shared_ptr<ScheduleItem> create(std::weak_ptr<SettingsNavigator> navigator);

  std::string kind() const override { return "ScheduleItem"; }

  void setCameraObject(std::shared_ptr<CameraObject> camera) { camera_ = std::move(camera); }
  // The period to edit: the one at `index` of the camera's list, or a new
  // one (no index).
  void setCurrent(const ScheduleBlockData& block, std::optional<std::size_t> index);
  const std::shared_ptr<ScheduleBlockData>& current() const { return current_; }
  bool editing() const { return index_.has_value(); }

  void save();
  void cancel();
  void timePickerChanged();

  std::shared_ptr<platform::TableView> tableView() const { return tableView_; }
  const std::shared_ptr<platform::PickerTimeView>& timePicker() const { return timePicker_; }
  const std::shared_ptr<platform::Label>& daysLabel() const { return daysLabel_; }
  const std::shared_ptr<platform::Label>& startsLabel() const { return startsLabel_; }
  const std::shared_ptr<platform::Label>& endsLabel() const { return endsLabel_; }
  // Made on first use.
  const std::shared_ptr<ScheduleDays>& scheduleDays() const { return scheduleDays_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  // The day picker goes with the view.
  void viewDidUnload() override { scheduleDays_.reset(); }

  int numberOfRows(platform::TableView&, int) override { return kRowCount; }
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

 private:
  explicit ScheduleItem(std::weak_ptr<SettingsNavigator> navigator) : navigator_(std::move(navigator)) {}
  std::shared_ptr<platform::Label> makeLabel(double width) const;
  void fillLabels();
  void showTime(std::optional<int> minutes);
  void close();

  const std::weak_ptr<SettingsNavigator> navigator_;
  std::shared_ptr<CameraObject> camera_;
  std::shared_ptr<ScheduleBlockData> current_;
  std::optional<std::size_t> index_;
  std::shared_ptr<platform::TableView> tableView_;
  std::shared_ptr<platform::PickerTimeView> timePicker_;
  std::shared_ptr<platform::Label> daysLabel_, startsLabel_, endsLabel_;
  std::vector<std::shared_ptr<uicommon::DisplayCell>> cells_;
  std::shared_ptr<ScheduleDays> scheduleDays_;
};
