/*
 * Chooses a button's title, colour and pictures by control state and works out its size from them.
 * Each kind of value sits in its own map keyed by the state bits, and the current... getters look
 * it up through pick at the moment of the call. Nothing chosen is cached, so a state change in
 * Control needs no update here; the setters only store and mark the content changed.
 */
#include "platform/ui/Button.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/TextMetrics.h"

namespace platform {

namespace {

// The fixed look of the built-in types: a round icon 22 points wide.
bool isIcon(ButtonType type) { return type != ButtonType::Custom && type != ButtonType::RoundedRect; }

}  // namespace

Button::Button(ButtonType type, const Rect& frame)
    : Control(frame), type_(type), font_(type == ButtonType::RoundedRect ? Font::boldSystem(15) : Font::boldSystem(18)) {
  // Storing a normal colour up front means pick finds a title colour in every state.
  titleColors_[ControlStateNormal] =
      type == ButtonType::RoundedRect ? Color::rgba(0.196f, 0.31f, 0.522f) : Color::white();
  // Only an empty frame is replaced, and its origin is kept; a size given by the caller stands.
  if (isIcon(type) && frame.isEmpty()) setFrame(Rect(frame.origin, Size{22, 22}));
}

// Tries the exact combination first, then highlighted, disabled and selected alone, then normal.
// For highlighted and selected together (1 | 4 = 5) the keys tried are 5, 1, 4, 0. A result of
// nullopt means that not even a normal value exists.
template <typename T>
std::optional<T> Button::pick(const std::map<unsigned, T>& values, unsigned state) {
  auto it = values.find(state);
  // Highlighted wins over selected when both are set without a value.
  if (it == values.end() && (state & ControlStateHighlighted)) it = values.find(ControlStateHighlighted);
  if (it == values.end() && (state & ControlStateDisabled)) it = values.find(ControlStateDisabled);
  if (it == values.end() && (state & ControlStateSelected)) it = values.find(ControlStateSelected);
  if (it == values.end()) it = values.find(ControlStateNormal);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

void Button::setTitle(const std::string& title, unsigned state) {
  titles_[state] = title;
  markChanged(ViewChangeContent);
}

void Button::setTitleColor(const Color& color, unsigned state) {
  titleColors_[state] = color;
  markChanged(ViewChangeContent);
}

// Storing nullopt differs from storing nothing: the entry is found by pick, so that state shows no
// picture instead of falling back to the normal one.
void Button::setImage(std::optional<Image> image, unsigned state) {
  images_[state] = std::move(image);
  markChanged(ViewChangeContent);
}

void Button::setBackgroundImage(std::optional<Image> image, unsigned state) {
  backgrounds_[state] = std::move(image);
  markChanged(ViewChangeContent);
}

void Button::setTitleFont(const Font& font) {
  font_ = font;
  markChanged(ViewChangeContent);
}

// Exact lookup without the fallbacks of pick, so a caller can tell whether this state has a title
// of its own.
std::optional<std::string> Button::title(unsigned state) const {
  auto it = titles_.find(state);
  if (it == titles_.end()) return std::nullopt;
  return it->second;
}

std::string Button::currentTitle() const { return pick(titles_, state()).value_or(""); }
Color Button::currentTitleColor() const { return pick(titleColors_, state()).value_or(Color::white()); }
std::optional<Image> Button::currentImage() const { return pick(images_, state()).value_or(std::nullopt); }
std::optional<Image> Button::currentBackgroundImage() const {
  return pick(backgrounds_, state()).value_or(std::nullopt);
}

// Title and image stand side by side, so widths add and the larger height counts; a background
// only sets a minimum. In a rounded button a title 40 wide and 18 high gives 40 + 24 = 64 by 37,
// because 18 + 12 = 30 is below the minimum height. The offered size is ignored.
Size Button::sizeThatFits(Size) const {
  if (isIcon(type_)) return {22, 22};
  const std::string title = currentTitle();
  const auto image = currentImage();
  const auto background = currentBackgroundImage();
  const TextMetrics& metrics = TextMetrics::shared();
  double w = title.empty() ? 0 : std::ceil(metrics.width(title, font_));
  double h = title.empty() ? 0 : std::ceil(metrics.lineHeight(font_));
  if (image) {
    w += image->width();
    h = std::max(h, double(image->height()));
  }
  if (background) {
    w = std::max(w, double(background->width()));
    h = std::max(h, double(background->height()));
  }
  if (type_ == ButtonType::RoundedRect) return {w + 2 * 12, std::max(h + 2 * 6, 37.0)};
  return {w, h};
}

std::optional<Image> Button::picture() const {
  if (auto image = currentImage()) return image;
  return currentBackgroundImage();
}

std::vector<std::pair<std::string, std::string>> Button::properties() const {
  auto out = Control::properties();
  const std::string title = currentTitle();
  if (!title.empty()) out.emplace_back("title", title);
  if (auto image = currentImage())
    out.emplace_back("image", toString(Size{double(image->width()), double(image->height())}));
  return out;
}

}  // namespace platform
