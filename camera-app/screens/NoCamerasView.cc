/*
 * Builds a black view of the given frame with one label covering it, ready for the caller to add
 * to its own view.
 */
#include "camera-app/screens/NoCamerasView.h"

#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "platform/ui/Label.h"

std::shared_ptr<platform::View> makeNoCamerasView(const platform::Rect& frame) {
  auto overlay = std::make_shared<platform::View>(frame);
  overlay->setBackgroundColor(platform::Color::black());
  // The label lives in the overlay's coordinates, so its origin is 0, 0 wherever the frame lies.
  auto label = std::make_shared<platform::Label>(platform::Rect(0, 0, frame.size.width, frame.size.height));
  label->setTextColor(platform::Color::white());
  label->setBackgroundColor(platform::Color::black());
  label->setFont(CameraLook::shared().boldFont());
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setLineBreakMode(platform::LineBreakMode::WordWrap);
  label->setNumberOfLines(2);
  label->setText(cameraText("No_cameras"));
  overlay->addSubview(label);
  return overlay;
}
