// The row of one no-alarm period: its days on the first line, "start - end"
// on the second, in the application's text colour and bold 16 on white.
// Grey selection, blue chevron.
#pragma once

#include <memory>
#include <string>

#include "camera-app/state/ScheduleBlockData.h"
#include "ui-common/LocalTableViewCell.h"
#include "platform/ui/Label.h"

class ScheduleCellView : public uicommon::LocalTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "kScheduleCellView_ID";
  static constexpr double kFontSize = 16;
  static constexpr double kInset = 8;
  static constexpr double kLineHeight = 20;
  static constexpr double kTimeWidth = 50;
  static constexpr double kSeparatorWidth = 10;

  ScheduleCellView();

  std::string kind() const override { return "ScheduleCellView"; }

  void setData(const ScheduleBlockData& block);

  const std::shared_ptr<platform::Label>& startsLabel() const { return startsLabel_; }
  const std::shared_ptr<platform::Label>& endsLabel() const { return endsLabel_; }
  const std::shared_ptr<platform::Label>& daysLabel() const { return daysLabel_; }
  const std::shared_ptr<platform::Label>& separatorTextLabel() const { return separatorTextLabel_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::Label> makeLabel();

  std::shared_ptr<platform::Label> startsLabel_;
  std::shared_ptr<platform::Label> endsLabel_;
  std::shared_ptr<platform::Label> daysLabel_;
  std::shared_ptr<platform::Label> separatorTextLabel_;
};
