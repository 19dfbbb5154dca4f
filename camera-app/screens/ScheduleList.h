// The camera's no-alarm periods, one row each; "+" adds one and a row
// opens it, both in the editor shown modally. A swipe deletes a period and
// the camera's settings go to the service at once (later edits wait 3 s,
// see ScheduleItem). Each showing reloads the rows, so edits show on
// return.
//
// Invariants (main thread): the rows are the camera's list as it is; "+"
// is off while the list is at its limit. The editor is made once and
// reused.
#pragma once

#include <memory>
#include <string>

#include "camera-app/screens/ScheduleItem.h"
#include "camera-app/screens/SettingsNavigator.h"
#include "camera-app/state/CameraObject.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

class ScheduleList : public platform::ViewController,
                     public platform::TableViewDataSource,
                     public platform::TableViewDelegate {
 public:
  static std::shared_ptr<ScheduleList> create(std::weak_ptr<SettingsNavigator> navigator);

  std::string kind() const override { return "ScheduleList"; }

  void setCameraObject(std::shared_ptr<CameraObject> camera) { camera_ = std::move(camera); }
  const std::shared_ptr<CameraObject>& cameraObject() const { return camera_; }

  void addNew();
  // The editor on a copy of `block`; `index` names the edited period.
  void showScheduleItem(const ScheduleBlockData& block, std::optional<std::size_t> index);

  std::shared_ptr<platform::TableView> tableView();
  // Made on first use.
  const std::shared_ptr<ScheduleItem>& scheduleItem() const { return scheduleItem_; }
  const std::shared_ptr<platform::BarButtonItem>& addButton() const { return addButton_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The editor goes with the view.
  void viewDidUnload() override { scheduleItem_.reset(); }

  int numberOfRows(platform::TableView&, int) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table,
                                                      const platform::IndexPath& row) override;
  void commitEditingStyle(platform::TableView& table, platform::TableViewEditingStyle style,
                          const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;
  double heightForRow(platform::TableView&, const platform::IndexPath&) override { return kRowHeight; }

  static constexpr double kRowHeight = 44;

 private:
  explicit ScheduleList(std::weak_ptr<SettingsNavigator> navigator) : navigator_(std::move(navigator)) {}

  const std::weak_ptr<SettingsNavigator> navigator_;
  std::shared_ptr<CameraObject> camera_;
  std::shared_ptr<ScheduleItem> scheduleItem_;
  std::shared_ptr<platform::BarButtonItem> addButton_;
};
