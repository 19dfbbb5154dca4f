// The phone's settings: one grouped table pushed on the navigation stack.
//   Account: "E-mail" (the trimmed user name), "Save_password" (a switch)
//   Cache:   "Cache_limit" (the chosen share; selecting it pushes the choice)
//   About:   "Version", "Licences" (selecting it opens the licences)
// "Logout" in the navigation bar asks the delegate's logout alert.
//
// Invariants (main thread only): every appearance shows what Common holds
// now; the e-mail's font is the largest of 18, 16, ... 8 points at which
// the address, measured with the platform's metrics within 300 points, is
// at most 200 points wide (8 when none is). The choice screen is made on
// first use and kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui-common/DisplayCell.h"
#include "ui-common/GenericSelection.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

class Common;
class Navigator;

class SettingsView : public platform::ViewController,
                     public platform::TableViewDataSource,
                     public platform::TableViewDelegate,
                     public uicommon::GenericSelectionDelegate {
 public:
  enum Section { kAccountSection, kCacheSection, kAboutSection };
  static constexpr double kEmailWidth = 200;
  static constexpr double kEmailMeasureWidth = 300;
  static constexpr int kLargestEmailFont = 18;
  static constexpr int kSmallestEmailFont = 8;
  static constexpr const char* kCacheTag = "cache";

  static std::shared_ptr<SettingsView> create(std::weak_ptr<Navigator> navigator, Common& common);

  std::string kind() const override { return "SettingsView"; }
  std::shared_ptr<platform::TableView> tableView();

  const std::shared_ptr<platform::Label>& emailLabel() const { return emailLabel_; }
  const std::shared_ptr<platform::Switch>& autoLoginSwitch() const { return autoLoginSwitch_; }
  const std::shared_ptr<platform::Label>& limitLabel() const { return limitLabel_; }
  const std::shared_ptr<platform::Label>& versionLabel() const { return versionLabel_; }
  // The limit's choice screen, once made.
  const std::shared_ptr<uicommon::GenericSelection>& selection() const { return selection_; }

  void autLoginSwitchAction();
  void adjustEmailLabel();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  int numberOfSections(platform::TableView&) override { return 3; }
  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  std::string titleForHeader(platform::TableView&, int section) override;
  bool shouldSelectRow(platform::TableView&, const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

  // The limit's choice (only the "cache" selection counts).
  void selectionIndexChanged(uicommon::GenericSelection& selection, int index) override;

 protected:
  explicit SettingsView(std::weak_ptr<Navigator> navigator, Common& common);

 private:
  std::shared_ptr<uicommon::DisplayCell> makeCell(const std::string& nameKey,
                                                  const std::shared_ptr<platform::View>& widget) const;
  void showLimitChoice();

  std::weak_ptr<Navigator> navigator_;

  Common& common() const { return *common_; }

  // Kept alive: a screen may outlive the application that made it.
  std::shared_ptr<Common> common_;
  std::shared_ptr<platform::Label> emailLabel_;
  std::shared_ptr<platform::Switch> autoLoginSwitch_;
  std::shared_ptr<platform::Label> limitLabel_;
  std::shared_ptr<platform::Label> versionLabel_;
  std::vector<std::vector<std::shared_ptr<uicommon::DisplayCell>>> cells_;
  std::shared_ptr<uicommon::GenericSelection> selection_;
};
