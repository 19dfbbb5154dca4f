#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertPresentation.h"

namespace platform {

class AlertView;
class TextField;
class View;

// Told of the user's choice and of the dismissal; every call on the main
// thread. The defaults do nothing.
class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void alertClickedButtonAtIndex(AlertView& /*alert*/, int /*index*/) {}
  virtual void alertWillDismissWithButtonIndex(AlertView& /*alert*/, int /*index*/) {}
  virtual void alertDidDismissWithButtonIndex(AlertView& /*alert*/, int /*index*/) {}
};

// A modal alert: title, message, buttons (cancel 0 when given, the others
// from 1, or from 0 without cancel) and, by its style, one text field.
// The delegate is held weakly, as the platform's are.
class AlertView : public AlertPresentation {
 public:
  enum class Style { kDefault, kPlainTextInput, kSecureTextInput };

  static std::shared_ptr<AlertView> create(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           const std::optional<std::string>& cancel,
                                           const std::vector<std::string>& others);

  const char* kind() const override { return "Alert"; }
  std::string message() const override { return message_; }
  void setMessage(std::string message) { message_ = std::move(message); }
  Style style() const { return style_; }
  // An input style makes the text field (secure for kSecureTextInput); the
  // default style drops it.
  void setStyle(Style style);
  // The text field of an input style, else null.
  std::shared_ptr<TextField> textField() const { return field_; }
  std::shared_ptr<View> inputView() const override;
  void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

 protected:
  AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
            AlertButtons buttons);
  void tellClicked(int index) override;
  void tellWillDismiss(int index) override;
  void tellDidDismiss(int index) override;

 private:
  std::string message_;
  Style style_ = Style::kDefault;
  std::weak_ptr<AlertViewDelegate> delegate_;
  std::shared_ptr<TextField> field_;
};

}  // namespace platform
