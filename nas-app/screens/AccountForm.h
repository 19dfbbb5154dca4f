// What the login and registration forms share: their text fields and rows
// made alike, and the form's own waiting view shown over it while a
// request runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nas-app/state/Common.h"
#include "ui-common/CellTextField.h"
#include "ui-common/DisplayCell.h"
#include "ui-common/WaitingModalView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class Navigator;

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

// What the login and registration screens are made of: a grouped table of
// a fixed set of rows (one cell each, made by the screen), one section
// under the header " ", the form's waiting view, and the application
// delegate held weakly. Any orientation.
class AccountFormView : public platform::ViewController,
                        public platform::TableViewDataSource,
                        public platform::TableViewDelegate {
 public:
  explicit AccountFormView(std::weak_ptr<Navigator> navigator, Common& common);

  std::shared_ptr<platform::TableView> tableView();
  bool isWaiting() const { return waiting_.isShown(); }

  void loadView() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  int numberOfRows(platform::TableView&, int) override { return static_cast<int>(cells_.size()); }
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  std::string titleForHeader(platform::TableView&, int) override { return " "; }

 protected:
  std::shared_ptr<Navigator> navigator() const { return navigator_.lock(); }
  Common& common() const { return *common_; }
  // The rows, in order; the table asks this form for them from now on.
  void setRows(std::vector<std::shared_ptr<platform::TableViewCell>> cells);
  // A bar button titled with the localised `titleKey` that calls `action`
  // on this form while it lives.
  template <typename Form>
  std::shared_ptr<platform::BarButtonItem> barButton(const Common& common, const std::string& titleKey,
                                                     platform::BarButtonItemStyle style, void (Form::*action)()) {
    std::weak_ptr<Form> weak = std::static_pointer_cast<Form>(shared_from_this());
    return platform::BarButtonItem::withTitle(common.localized(titleKey), style, [weak, action] {
      if (const auto form = weak.lock()) ((*form).*action)();
    });
  }

  // The form's login answered: the waiting view goes; on success the user
  // is logged in as `username` (remembered with `cookie` when it is not
  // empty) and the main view shows, otherwise the delegate's alert for the
  // status and a fresh login screen.
  void loginFinished(int status, const std::string& username, const std::string& cookie);

  accountform::FormWaiting waiting_;

 private:
  std::weak_ptr<Navigator> navigator_;
  // Kept alive: a screen may outlive the application that made it.
  std::shared_ptr<Common> common_;
  std::vector<std::shared_ptr<platform::TableViewCell>> cells_;
};
