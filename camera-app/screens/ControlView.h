// The chooser of a camera's touch-control mode: "Frame_mode" (0: a drag
// moves the picture's frame, so a drag to the left turns the camera to the
// right) or "Camera_mode" (1: the words of the drags reversed). It reads
// the mode when it appears and stores it, with a save, when it leaves.
// No screen opens it yet; the camera model reaches it through Setting.
#pragma once

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

class ControlView : public platform::ViewController,
                    public platform::TableViewDataSource,
                    public platform::TableViewDelegate {
 public:
  // The camera's control mode as this screen needs it.
  class Setting {
   public:
    virtual ~Setting() = default;
    virtual int controlMode() const = 0;
    virtual void setControlMode(int mode) = 0;
    // Sends the camera's settings to the service.
    virtual void save() = 0;
  };

  static constexpr const char* kCellId = "DisplayCell_ID";
  enum Row { kFrameMode, kCameraMode, kRowCount };

  static std::shared_ptr<ControlView> create(std::shared_ptr<Setting> setting);
  explicit ControlView(std::shared_ptr<Setting> setting);
  std::string kind() const override { return "ControlView"; }

  int selectedIndex() const { return selectedIndex_; }
  const std::shared_ptr<platform::TableView>& tableView() const { return tableView_; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  int numberOfRows(platform::TableView&, int) override { return kRowCount; }
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView&, const platform::IndexPath& row) override;

 private:
  std::shared_ptr<Setting> setting_;
  std::shared_ptr<platform::TableView> tableView_;
  int selectedIndex_ = kFrameMode;
};
