// The row of one event in the event list: kind icon, time stamp
// ("yy.MM.dd HH:mm:ss"), the clip's length ("m:ss", "-" while the clip is
// not complete, empty for a picture event), the camera's name and what set
// the event off (a text key). Grey selection, blue chevron.
#pragma once

#include <memory>
#include <string>

#include "camera-app/state/EventData.h"
#include "ui-common/LocalTableViewCell.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

class EventCellView : public uicommon::LocalTableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "EventCellView_ID";
  static constexpr const char* kVideoIconName = "films.png";
  static constexpr const char* kImageIconName = "fotos.png";

  EventCellView();

  std::string kind() const override { return "EventCellView"; }

  void setEvent(const EventData& event);
  // The kind icon's name for the event shown ("" before one).
  const std::string& iconName() const { return iconName_; }
  // The duration column of an event.
  static std::string durationText(const EventData& event);

  const std::shared_ptr<platform::Label>& timestampLabel() const { return timestampLabel_; }
  const std::shared_ptr<platform::Label>& durationLabel() const { return durationLabel_; }
  const std::shared_ptr<platform::Label>& cameraLabel() const { return cameraLabel_; }
  const std::shared_ptr<platform::Label>& triggerLabel() const { return triggerLabel_; }
  const std::shared_ptr<platform::ImageView>& eventTypeImageView() const { return eventTypeImageView_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::Label> timestampLabel_;
  std::shared_ptr<platform::Label> durationLabel_;
  std::shared_ptr<platform::Label> cameraLabel_;
  std::shared_ptr<platform::Label> triggerLabel_;
  std::shared_ptr<platform::ImageView> eventTypeImageView_;
  std::string iconName_;
};
