// What the login and registration forms share: their text fields and rows
// made alike, and the form's own waiting view shown over it while a
// request runs.
#pragma once

#include <memory>
#include <string>

#include "nas-app/Common.h"
#include "ui-common/CellTextField.h"
#include "ui-common/DisplayCell.h"
#include "ui-common/WaitingModalView.h"
#include "ui/Switch.h"
#include "ui/TextField.h"
#include "ui/ViewController.h"

namespace accountform {

static constexpr const char* kTextFieldCellId = "CellTextField_ID";
static constexpr const char* kSwitchCellId = "DisplayCell_ID";

// A borderless field in the application's font and colour, placeholder the
// localised `placeholderKey`, no autocorrection, return key "Done".
std::shared_ptr<platform::TextField> makeTextField(const Common& common, const std::string& placeholderKey);
// A password field: hides its text and clears it when editing begins.
std::shared_ptr<platform::TextField> makePasswordField(const Common& common, const std::string& placeholderKey);
std::shared_ptr<uicommon::CellTextField> makeTextFieldCell(const std::shared_ptr<platform::TextField>& field);
std::shared_ptr<platform::Switch> makeSwitch();
// A row named with the localised `nameKey` holding `control` at its right.
std::shared_ptr<uicommon::DisplayCell> makeSwitchCell(const Common& common, const std::string& nameKey,
                                                      const std::shared_ptr<platform::Switch>& control);

// The form's waiting view: made on first use, shown over the form's view
// with a message, removed again; showing twice keeps one.
class FormWaiting {
 public:
  void show(platform::ViewController& form, const std::string& message);
  void hide();
  bool isShown() const;
  const std::shared_ptr<uicommon::WaitingModalView>& view() const { return waiting_; }

 private:
  std::shared_ptr<uicommon::WaitingModalView> waiting_;
};

}  // namespace accountform
