/*
 * Shows one reusable alert and passes its button tap to the retry callback.
 */
#include "camera-app/screens/CommunicationProblemAlertView.h"

#include "camera-app/state/CameraAppStrings.h"

std::shared_ptr<CommunicationProblemAlertView> CommunicationProblemAlertView::create(std::function<void()> retry) {
  return std::make_shared<CommunicationProblemAlertView>(std::move(retry));
}

void CommunicationProblemAlertView::show() {
  if (!alert_)
    alert_ = platform::AlertView::create(cameraText("Communication_error_title"), cameraText("Communication_error_desc"),
                                         {}, std::nullopt, {cameraText("Retry")});
  // Set on each show because hide clears it.
  alert_->setDelegate(weak_from_this());
  if (!alert_->isShown()) alert_->show();
}

void CommunicationProblemAlertView::hide() {
  if (!alert_) return;
  // Cleared before the dismissal, so that taking the alert down with index 0 cannot arrive as a
  // tap and run the retry.
  alert_->setDelegate({});
  if (alert_->isShown()) alert_->dismissWithClickedButtonIndex(0, false);
}

void CommunicationProblemAlertView::alertClickedButtonAtIndex(platform::AlertView&, int) {
  if (retry_) retry_();
}
