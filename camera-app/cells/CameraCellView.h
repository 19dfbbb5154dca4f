// The row of one camera in the settings list: the camera's name as the
// cell's text and, when infoLabel has text, a small second line under it
// (the name then takes kNameHeight and the line kInfoHeight). Without info
// text the platform's label layout stands. Grey selection, blue chevron.
#pragma once

#include <memory>
#include <string>

#include "ui-common/LocalTableViewCell.h"
#include "platform/ui/Label.h"

class CameraCellView : public uicommon::LocalTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "CameraCell1_ID";
  static constexpr double kNameHeight = 26;
  static constexpr double kInfoHeight = 12;

  explicit CameraCellView(unsigned cameraId);

  std::string kind() const override { return "CameraCellView"; }

  unsigned cameraId() const { return cameraId_; }
  const std::shared_ptr<platform::Label>& infoLabel() const { return infoLabel_; }

  void layoutSubviews() override;

 private:
  const unsigned cameraId_;
  std::shared_ptr<platform::Label> infoLabel_;
};
