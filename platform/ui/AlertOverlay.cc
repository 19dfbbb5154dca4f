/*
 * Turns an alert into views: a dimming layer of the screen's size holding a panel with rows for
 * words, input and buttons. create lays everything out once from top to bottom, so a title or
 * button changed later does not reach an overlay already built. Touches travel back through weak
 * references to the alert, either as a button index or as a tap outside the panel.
 */
#include "platform/ui/AlertOverlay.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/Label.h"
#include "platform/ui/Touch.h"

namespace platform {

namespace {

constexpr double kButtonHeight = 44;
constexpr double kTextHeight = 80;
constexpr double kInputHeight = 40;

// The words of the panel and its buttons are labels, so whatever draws
// labels shows them.
std::shared_ptr<Label> makeText(const Rect& frame, const std::string& text, const Font& font, int lines) {
  auto label = std::make_shared<Label>(frame);
  label->setText(text);
  label->setFont(font);
  label->setTextColor(Color::black());
  label->setTextAlignment(TextAlignment::Center);
  label->setNumberOfLines(lines);
  return label;
}

// One drawn button: a tap that ends inside it chooses it.
class AlertButtonView : public View {
 public:
  AlertButtonView(const Rect& frame, std::weak_ptr<AlertPresentation> alert, int index, std::string title)
      : View(frame), alert_(std::move(alert)), index_(index), title_(std::move(title)) {}
  std::string kind() const override { return "AlertButton"; }
  std::vector<std::pair<std::string, std::string>> properties() const override {
    auto out = View::properties();
    out.emplace_back("title", title_);
    out.emplace_back("index", std::to_string(index_));
    return out;
  }
  // The earlier touch phases are deliberately without effect; the choice is made in touchesEnded
  // alone.
  void touchesBegan(const TouchSet&) override {}
  void touchesMoved(const TouchSet&) override {}
  void touchesCancelled(const TouchSet&) override {}
  void touchesEnded(const TouchSet& touches) override {
    // Only the first touch counts, and a finger that slid off the button before lifting chooses
    // nothing.
    if (touches.empty() || !pointInside(touches.front()->locationInView(this))) return;
    // The locked pointer keeps the alert alive during the call, which may take this very view off
    // screen. tapButton checks again that the alert is visible.
    if (auto alert = alert_.lock()) alert->tapButton(index_);
  }

 private:
  // Weak because the alert owns the overlay and the overlay owns this view; a strong pointer would
  // close a cycle.
  std::weak_ptr<AlertPresentation> alert_;
  int index_;
  std::string title_;
};

}  // namespace

std::shared_ptr<AlertOverlay> AlertOverlay::create(const std::shared_ptr<AlertPresentation>& alert,
                                                   const Rect& screen, const std::string& message) {
  std::shared_ptr<AlertOverlay> overlay(new AlertOverlay(Rect(0, 0, screen.size.width, screen.size.height)));
  overlay->alert_ = alert;
  overlay->title_ = alert->title();
  overlay->message_ = message;
  overlay->setBackgroundColor(Color::black().withAlpha(0.4f));
  // Undrawn buttons take no room but keep their number: if button 1 of 0 to 2 is not drawn, the
  // two rows carry indexes 0 and 2.
  std::vector<int> drawn;
  for (int i = 0; i < alert->numberOfButtons(); ++i) {
    if (alert->isButtonDrawn(i)) drawn.push_back(i);
  }
  const auto* sheet = dynamic_cast<const ActionSheet*>(alert.get());
  const double width = sheet && !sheet->inPopover() ? screen.size.width : 284;
  auto input = alert->inputView();
  const double inputHeight = input ? kInputHeight : 0;
  const double buttonsHeight = kButtonHeight * static_cast<double>(drawn.size());
  // The words get the room they take, up to what the screen leaves beside
  // the buttons: a long message is never cut off above or below.
  const std::string words = message.empty() ? alert->title() : alert->title() + "\n" + message;
  std::shared_ptr<Label> text;
  double textHeight = kTextHeight;
  if (!words.empty()) {
    text = makeText(Rect(10, 8, width - 20, kTextHeight - 16), words, Font::system(16), 0);
    // The added 16 is the label's margin, 8 above and 8 below, which the final frame subtracts
    // again.
    const double needed = std::ceil(text->sizeThatFits({width - 20, screen.size.height}).height) + 16;
    const double room = screen.size.height - inputHeight - buttonsHeight;
    // The minimum is applied last, so textHeight is at least 80. Example: words 200 high on a
    // screen 480 high with two buttons and no input need 216, the room is 480 - 88 = 392, so
    // textHeight is 216 and the label gets 200.
    textHeight = std::max(kTextHeight, std::min(needed, room));
    text->setFrame(Rect(10, 8, width - 20, textHeight - 16));
  }
  // An alert without words or input but with two buttons is 80 + 88 = 168 high; on a 320 x 480
  // screen the panel lands at x 18, y 156.
  const double height = textHeight + inputHeight + buttonsHeight;
  const double x = (screen.size.width - width) / 2;
  // A full-screen sheet rises from the bottom; alerts and popovers sit in the middle.
  const double y = sheet && !sheet->inPopover() ? screen.size.height - height : (screen.size.height - height) / 2;
  overlay->panel_ = std::make_shared<View>(Rect(x, y, width, height));
  overlay->panel_->setBackgroundColor(Color::white());
  overlay->addSubview(overlay->panel_);
  if (text) overlay->panel_->addSubview(text);
  if (input) {
    // The field is 31 high in its row of 40, which leaves a gap of 9 before the first button.
    input->setFrame(Rect(12, textHeight, width - 24, kInputHeight - 9));
    overlay->panel_->addSubview(input);
  }
  double buttonY = textHeight + inputHeight;
  for (int index : drawn) {
    auto button = std::make_shared<AlertButtonView>(Rect(10, buttonY, width - 20, kButtonHeight - 4), alert, index,
                                                    alert->buttonTitleAtIndex(index));
    overlay->panel_->addSubview(button);
    button->addSubview(makeText(Rect(0, 0, width - 20, kButtonHeight - 4), alert->buttonTitleAtIndex(index),
                                Font::boldSystem(17), 1));
    // Stored with the alert's index rather than the row number, since buttonView searches by that
    // index.
    overlay->buttons_.emplace_back(index, button);
    buttonY += kButtonHeight;
  }
  return overlay;
}

std::vector<std::pair<std::string, std::string>> AlertOverlay::properties() const {
  auto out = View::properties();
  if (!title_.empty()) out.emplace_back("title", title_);
  if (!message_.empty()) out.emplace_back("message", message_);
  return out;
}

void AlertOverlay::touchesEnded(const TouchSet& touches) {
  if (touches.empty()) return;
  // Measured in the panel's coordinates, as its pointInside expects.
  const Point p = touches.front()->locationInView(panel_.get());
  if (panel_->pointInside(p)) return;
  if (auto alert = alert_.lock()) {
    // For anything but an action sheet the cast gives null and the tap outside ends here without
    // effect.
    if (auto* sheet = dynamic_cast<ActionSheet*>(alert.get())) sheet->tapOutside();
  }
}

std::shared_ptr<View> AlertOverlay::buttonView(int index) const {
  for (const auto& [i, view] : buttons_) {
    if (i == index) return view;
  }
  return nullptr;
}

}  // namespace platform
