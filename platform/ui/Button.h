#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/Font.h"

namespace platform {

enum class ButtonType { Custom, RoundedRect, DetailDisclosure, InfoLight, InfoDark, ContactAdd };

// A push button: title, title colour, image and background image per
// control state (a state without its own shows the normal one), reporting
// taps as touch-up-inside.
class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::Custom, const Rect& frame = Rect());

  std::string kind() const override { return "Button"; }
  ButtonType buttonType() const { return type_; }

  void setTitle(const std::string& title, unsigned state = ControlStateNormal);
  void setTitleColor(const Color& color, unsigned state = ControlStateNormal);
  void setImage(std::optional<Image> image, unsigned state = ControlStateNormal);
  void setBackgroundImage(std::optional<Image> image, unsigned state = ControlStateNormal);
  std::optional<std::string> title(unsigned state) const;

  // The values for the present state.
  std::string currentTitle() const;
  Color currentTitleColor() const;
  std::optional<Image> currentImage() const;
  std::optional<Image> currentBackgroundImage() const;

  Font titleFont() const { return font_; }
  void setTitleFont(const Font& font);

  // Room for the image beside the title, plus the type's padding.
  Size sizeThatFits(Size size) const override;
  std::vector<std::pair<std::string, std::string>> properties() const override;
  // Its picture, else its background picture.
  std::optional<Image> picture() const override;

 private:
  template <typename T>
  static std::optional<T> pick(const std::map<unsigned, T>& values, unsigned state);

  const ButtonType type_;
  Font font_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, std::optional<Image>> images_;
  std::map<unsigned, std::optional<Image>> backgrounds_;
};

}  // namespace platform
