// The alert that the camera service could not be reached, with its one
// button "Retry". Made on the first show and kept; show puts it up again
// (never twice at once), hide takes it down without telling anybody.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/AlertView.h"

class CommunicationProblemAlertView : public platform::AlertViewDelegate,
                                      public std::enable_shared_from_this<CommunicationProblemAlertView> {
 public:
  // `retry` runs when the user taps the button.
  static std::shared_ptr<CommunicationProblemAlertView> create(std::function<void()> retry);
  explicit CommunicationProblemAlertView(std::function<void()> retry) : retry_(std::move(retry)) {}

  void show();
  void hide();
  bool isShown() const { return alert_ && alert_->isShown(); }

  void alertClickedButtonAtIndex(platform::AlertView& alert, int index) override;

 private:
  const std::function<void()> retry_;
  std::shared_ptr<platform::AlertView> alert_;
};
