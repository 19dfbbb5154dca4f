/*
 * Builds a new label at each call, at origin 0, 0 and with the blue CameraLook gives at that
 * moment; placing it is left to the caller.
 */
#include "camera-app/cells/ValueLabel.h"

#include "camera-app/state/CameraLook.h"
#include "platform/ui/Color.h"

namespace valuelabel {

std::shared_ptr<platform::Label> make(double width, const platform::Font& font) {
  auto label = std::make_shared<platform::Label>(platform::Rect(0, 0, width, kHeight));
  label->setTextAlignment(platform::TextAlignment::Right);
  label->setTextColor(CameraLook::shared().blueColor());
  label->setFont(font);
  label->setBackgroundColor(platform::Color::clear());
  return label;
}

}  // namespace valuelabel
