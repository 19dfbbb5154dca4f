#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/View.h"

namespace platform {

class AlertPresentation;

// What a visible alert or sheet puts on screen: a view over the whole
// window that keeps touches off everything beneath, a panel with the title
// and message, and one button view per drawn button. A tap on a button view
// is the user's choice of that button; a tap on the overlay outside the
// panel is a tap outside (the cancel choice of a sheet in a popover).
class AlertOverlay : public View {
 public:
  static std::shared_ptr<AlertOverlay> create(const std::shared_ptr<AlertPresentation>& alert, const Rect& screen,
                                              const std::string& message);

  std::string kind() const override { return "AlertOverlay"; }
  std::vector<std::pair<std::string, std::string>> properties() const override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesBegan(const TouchSet&) override {}
  void touchesMoved(const TouchSet&) override {}
  void touchesCancelled(const TouchSet&) override {}
  // The button view of `index`, null when not drawn.
  std::shared_ptr<View> buttonView(int index) const;
  std::shared_ptr<View> panel() const { return panel_; }

 private:
  explicit AlertOverlay(const Rect& screen) : View(screen) {}

  std::weak_ptr<AlertPresentation> alert_;
  std::string title_;
  std::string message_;
  std::shared_ptr<View> panel_;
  std::vector<std::pair<int, std::shared_ptr<View>>> buttons_;
};

}  // namespace platform
