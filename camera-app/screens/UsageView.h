// The data usage screen: this session's and the total counters, each for
// the mobile network ("GSM") and Wi-Fi ("WLAN"), as "%5.1f MB", and a
// "Reset_total" row that asks in a sheet before it zeroes the totals (the
// session's stay). "Done" goes back; there is no back button.
//
// Invariants (main thread): the labels show the counters as they were when
// the screen was last about to show, or after a reset; nothing refreshes
// them while it is open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "camera-app/screens/SettingsNavigator.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

class UsageView : public platform::ViewController,
                  public platform::TableViewDataSource,
                  public platform::TableViewDelegate,
                  public platform::ActionSheetDelegate {
 public:
  enum Section { kSessionSection, kTotalSection, kResetSection, kSectionCount };
  enum Row { kGsmRow, kWlanRow };
  static constexpr const char* kDisplayCellId = "DisplayCell_ID";
  static constexpr const char* kButtonCellId = "ButtonCell_ID";
  static constexpr int kResetButtonIndex = 0;

  static std::shared_ptr<UsageView> create(std::weak_ptr<SettingsNavigator> navigator);

  std::string kind() const override { return "UsageView"; }

  // KB as "%5.1f MB".
  static std::string megabytes(int32_t kilobytes);

  void reloadView();
  void resetCountersButtonPressed();
  void close();

  std::shared_ptr<platform::TableView> tableView();
  const std::shared_ptr<platform::Label>& sessionUsageLabel() const { return sessionUsageLabel_; }
  const std::shared_ptr<platform::Label>& totalUsageLabel() const { return totalUsageLabel_; }
  const std::shared_ptr<platform::Label>& sessionGSMUsageLabel() const { return sessionGSMUsageLabel_; }
  const std::shared_ptr<platform::Label>& totalGSMUsageLabel() const { return totalGSMUsageLabel_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  int numberOfSections(platform::TableView&) override { return kSectionCount; }
  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  std::string titleForHeader(platform::TableView&, int section) override;
  bool shouldSelectRow(platform::TableView&, const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

  void sheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) override;

 private:
  explicit UsageView(std::weak_ptr<SettingsNavigator> navigator) : navigator_(std::move(navigator)) {}

  const std::weak_ptr<SettingsNavigator> navigator_;
  std::shared_ptr<platform::Label> sessionUsageLabel_, totalUsageLabel_, sessionGSMUsageLabel_, totalGSMUsageLabel_;
  std::vector<std::vector<std::shared_ptr<platform::TableViewCell>>> cells_;
};
