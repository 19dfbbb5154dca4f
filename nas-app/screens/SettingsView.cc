/*
 * Shows the account, cache and version settings in a fixed set of cells and passes changes on to
 * Common or the delegate. viewDidLoad builds the labels, the switch and the cells once;
 * viewWillAppear then refreshes their contents from Common at each appearance. The table is served
 * from cells_ by section and row, so the order there must agree with the Section values and the
 * row numbers tested on selection. Most steps do nothing once the delegate has ended, although
 * Common itself is kept alive.
 */
#include "nas-app/screens/SettingsView.h"

#include <any>
#include <utility>

#include "nas-app/screens/CacheLimitChoice.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "nas-app/state/TrimmedText.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TextMetrics.h"

namespace {

constexpr double kWidgetHeight = 27;
constexpr double kValueWidth = 94;
constexpr int kValueFont = 18;

}  // namespace

std::shared_ptr<SettingsView> SettingsView::create(std::weak_ptr<Navigator> navigator, Common& common) {
  // The constructor is protected, which make_shared cannot reach, hence the plain new. The object
  // has to be shared-owned because viewDidLoad calls shared_from_this.
  return std::shared_ptr<SettingsView>(new SettingsView(std::move(navigator), common));
}

SettingsView::SettingsView(std::weak_ptr<Navigator> navigator, Common& common)
    : navigator_(std::move(navigator)), common_(common.shared_from_this()) {}

std::shared_ptr<platform::TableView> SettingsView::tableView() {
  // The cast holds because loadView installs the table itself as the screen's view; wrapping it in
  // another view would break this.
  return std::static_pointer_cast<platform::TableView>(view());
}

void SettingsView::loadView() {
  auto table =
      std::make_shared<platform::TableView>(platform::Rect{{0, 0}, {320, 460}}, platform::TableViewStyle::kGrouped);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  setView(table);
}

void SettingsView::viewDidLoad() {
  const auto delegate = navigator_.lock();
  // Leaving here keeps emailLabel_ null and cells_ empty. Later methods allow for that:
  // viewWillAppear tests the label, and numberOfRows answers 0.
  if (!delegate) return;
  const Common& common = this->common();
  setTitle(common.localized("Settings"));
  std::weak_ptr<Navigator> weakDelegate = navigator_;
  navigationItem().setRightBarButtonItem(platform::BarButtonItem::withTitle(
      common.localized("Logout"), platform::BarButtonItemStyle::Done, [weakDelegate] {
        if (const auto d = weakDelegate.lock()) d->showLogoutAlert();
      }));

  // Captures common by reference, which is sound because the lambda is used only within this
  // method.
  const auto valueLabel = [&common](double width) {
    auto label = std::make_shared<platform::Label>(platform::Rect{{0, 0}, {width, kWidgetHeight}});
    label->setTextAlignment(platform::TextAlignment::Right);
    label->setFont(common.fontOfSize(kValueFont));
    label->setTextColor(common.textColor());
    label->setBackgroundColor(platform::Color::clear());
    return label;
  };
  emailLabel_ = valueLabel(kEmailWidth);
  limitLabel_ = valueLabel(kValueWidth);
  versionLabel_ = valueLabel(kValueWidth);
  autoLoginSwitch_ = std::make_shared<platform::Switch>();
  std::weak_ptr<SettingsView> weak = std::static_pointer_cast<SettingsView>(shared_from_this());
  autoLoginSwitch_->addAction(platform::ControlEventValueChanged, [weak] {
    if (const auto self = weak.lock()) self->autLoginSwitchAction();
  });

  auto licences = makeCell("Licences", nullptr);
  licences->setAccessoryType(platform::TableViewCellAccessory::kDisclosureIndicator);
  // The outer order is that of Section. Row 0 of Cache and row 1 of About are the selectable ones
  // in shouldSelectRow, so moving a cell means changing the test there too.
  cells_ = {{makeCell("E-mail", emailLabel_), makeCell("Save_password", autoLoginSwitch_)},
            {makeCell("Cache_limit", limitLabel_)},
            {makeCell("Version", versionLabel_), licences}};

  // shared_from_this gives a base pointer. It is cast down to SettingsView first, since the data
  // source and delegate are separate bases reached from there.
  const auto self = std::static_pointer_cast<SettingsView>(shared_from_this());
  const auto table = tableView();
  table->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  table->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
}

// A null widget leaves the row with its name alone, as for "Licences".
std::shared_ptr<uicommon::DisplayCell> SettingsView::makeCell(const std::string& nameKey,
                                                              const std::shared_ptr<platform::View>& widget) const {
  auto cell = std::make_shared<uicommon::DisplayCell>(nameKey);
  if (const auto delegate = navigator_.lock()) cell->nameLabel()->setText(common().localized(nameKey));
  if (widget) cell->setView(widget);
  return cell;
}

void SettingsView::viewWillAppear(bool) {
  const auto delegate = navigator_.lock();
  if (!delegate || !emailLabel_) return;
  const Common& common = this->common();
  // The reload hands out the same kept cells, so the texts set below still reach the labels on
  // show.
  tableView()->reloadData();
  autoLoginSwitch_->setOn(common.savePassword);
  emailLabel_->setText(trimmedText(common.username));
  versionLabel_->setText(Common::appVersion());
  const int index = common.selectedMaxCacheDiskSpacePercentageIndex();
  const auto& labels = common.maxCacheDiskSpacePercentageLabels;
  // An index outside the labels, such as a negative one, shows an empty text instead of reading
  // past the list.
  limitLabel_->setText(index >= 0 && index < static_cast<int>(labels.size()) ? labels[index] : "");
  // Must follow setText above, because it measures the label's current text.
  adjustEmailLabel();
}

void SettingsView::adjustEmailLabel() {
  const auto delegate = navigator_.lock();
  if (!delegate || !emailLabel_) return;
  const Common& common = this->common();
  const auto& metrics = platform::TextMetrics::shared();
  int size = kLargestEmailFont;
  // If an address measures 230 points at 18, 212 at 16 and 194 at 14, the loop stops at 14. Steps
  // of 2 from 18 land exactly on 8, where it ends whatever the width. Measuring within 300 rather
  // than 200 lets a width over the limit show.
  while (size > kSmallestEmailFont &&
         metrics.size(emailLabel_->text(), common.fontOfSize(size), kEmailMeasureWidth, 0).width > kEmailWidth)
    size -= 2;
  emailLabel_->setFont(common.fontOfSize(size));
}

void SettingsView::autLoginSwitchAction() {
  if (const auto delegate = navigator_.lock()) common().updateSavePassword(autoLoginSwitch_->isOn());
}

int SettingsView::numberOfRows(platform::TableView&, int section) {
  // The table is told of three sections even while cells_ is empty, so a section without cells
  // must answer 0 here.
  return section >= 0 && section < static_cast<int>(cells_.size()) ? static_cast<int>(cells_[section].size()) : 0;
}

std::shared_ptr<platform::TableViewCell> SettingsView::cellForRow(platform::TableView&,
                                                                  const platform::IndexPath& row) {
  if (row.section < 0 || row.section >= static_cast<int>(cells_.size())) return nullptr;
  const auto& section = cells_[row.section];
  return row.row >= 0 && row.row < static_cast<int>(section.size()) ? section[row.row] : nullptr;
}

std::string SettingsView::titleForHeader(platform::TableView&, int section) {
  static const char* const kHeaders[] = {"Account", "Cache", "About"};
  const auto delegate = navigator_.lock();
  // The bound 2 is the last index of kHeaders, whose order follows Section; a new section needs
  // both extended.
  if (!delegate || section < 0 || section > 2) return {};
  return common().localized(kHeaders[section]);
}

bool SettingsView::shouldSelectRow(platform::TableView&, const platform::IndexPath& row) {
  return (row.section == kCacheSection && row.row == 0) || (row.section == kAboutSection && row.row == 1);
}

void SettingsView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  table.deselectRow(row, true);
  // Only the section is tested, relying on shouldSelectRow to have refused the other rows;
  // otherwise "Version" would open the licences as well.
  if (row.section == kCacheSection) {
    showLimitChoice();
  } else if (row.section == kAboutSection) {
    if (const auto delegate = navigator_.lock()) delegate->showLicencesView();
  }
}

void SettingsView::showLimitChoice() {
  const auto delegate = navigator_.lock();
  auto* nav = navigationController();
  if (!delegate || !nav) return;
  const Common& common = this->common();
  if (!selection_) {
    selection_ = std::make_shared<uicommon::GenericSelection>();
    // The explicit std::string matters: a bare const char* would be stored as that type, and the
    // any_cast in selectionIndexChanged would then find no string and ignore each choice.
    selection_->tag = std::string(kCacheTag);
    selection_->setTitle(common.localized("Cache_limit"));
    selection_->setLabels(common.maxCacheDiskSpacePercentageLabels);
    selection_->setDelegate(std::static_pointer_cast<uicommon::GenericSelectionDelegate>(
        std::static_pointer_cast<SettingsView>(shared_from_this())));
  }
  // Set at each opening, not just the first, because the kept screen would otherwise show an
  // earlier choice after Common's value changed.
  selection_->setSelectedIndex(common.selectedMaxCacheDiskSpacePercentageIndex());
  nav->pushViewController(selection_, true);
}

void SettingsView::selectionIndexChanged(uicommon::GenericSelection& selection, int index) {
  // The pointer form of any_cast gives null for a tag of another type, where the value form would
  // throw.
  const auto* tag = std::any_cast<std::string>(&selection.tag);
  if (!tag || *tag != kCacheTag) return;
  // limitLabel_ is not touched here; the next viewWillAppear reads the index from Common again.
  if (const auto delegate = navigator_.lock()) chooseCacheLimitIndex(common(), *delegate, index);
}
