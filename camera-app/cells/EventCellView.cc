/*
 * Shows one event as two text lines beside an icon. The constructor creates the views once,
 * setEvent refills them for whichever event the row now shows, and layoutSubviews puts them at
 * fixed positions.
 */
#include "camera-app/cells/EventCellView.h"

#include <cstdio>

#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "camera-app/state/VideoEventData.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/Color.h"
#include "platform/ui/TextAlignment.h"

namespace {

std::shared_ptr<platform::Label> makeLabel(double size, bool rightAligned) {
  const CameraLook& look = CameraLook::shared();
  auto label = std::make_shared<platform::Label>();
  label->setOpaque(false);
  label->setBackgroundColor(platform::Color::clear());
  label->setTextColor(look.textColor());
  label->setHighlightedTextColor(look.textColor());
  label->setFont(look.boldFontOfSize(size));
  if (rightAligned) label->setTextAlignment(platform::TextAlignment::Right);
  return label;
}

}  // namespace

EventCellView::EventCellView() : LocalTableViewCell(platform::TableViewCellStyle::kDefault, kReuseIdentifier) {
  timestampLabel_ = makeLabel(16, false);
  durationLabel_ = makeLabel(16, true);
  cameraLabel_ = makeLabel(12, false);
  triggerLabel_ = makeLabel(12, true);
  eventTypeImageView_ = std::make_shared<platform::ImageView>();
  for (const auto& view : std::initializer_list<std::shared_ptr<platform::View>>{
           eventTypeImageView_, timestampLabel_, durationLabel_, cameraLabel_, triggerLabel_})
    contentView()->addSubview(view);
  setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  setAccessoryBlueChevron();
}

// Depends on isVideo being true only for VideoEventData objects, since the cast is unchecked.
std::string EventCellView::durationText(const EventData& event) {
  if (!event.isVideo()) return "";
  const auto& video = static_cast<const VideoEventData&>(event);
  if (!video.isComplete()) return "-";
  // A missing, zero or negative length becomes 0 and shows as "0:00"; the value is dereferenced
  // only after it proved to be above 0.
  const int64_t seconds = video.duration().value_or(0) > 0 ? *video.duration() : 0;
  char text[32];
  // 125 seconds give "2:05". Minutes are not split into hours, so 3725 seconds give "62:05".
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Writes every label and the icon on each call, so nothing from a previously shown event remains
// in a reused row.
void EventCellView::setEvent(const EventData& event) {
  timestampLabel_->setText(event.getEventName());
  iconName_ = event.isVideo() ? kVideoIconName : kImageIconName;
  eventTypeImageView_->setImage(platform::Image::named(uicommon::UiStyle::assetsFolder(), iconName_));
  durationLabel_->setText(durationText(event));
  cameraLabel_->setText(event.cameraname());
  triggerLabel_->setText(event.eventtrigger().empty() ? "" : cameraText(event.eventtrigger()));
}

// The right-aligned duration and trigger labels both end at x0 + 278. The two lines overlap
// vertically (0 to 25 and 18 to 43), which works because the labels have clear backgrounds.
void EventCellView::layoutSubviews() {
  LocalTableViewCell::layoutSubviews();
  const double x0 = contentView()->frame().origin.x;
  eventTypeImageView_->setFrame({x0 + 8, 6, 30, 30});
  timestampLabel_->setFrame({x0 + 48, 0, 180, 25});
  durationLabel_->setFrame({x0 + 228, 0, 50, 25});
  cameraLabel_->setFrame({x0 + 48, 18, 170, 25});
  triggerLabel_->setFrame({x0 + 218, 18, 60, 25});
}
