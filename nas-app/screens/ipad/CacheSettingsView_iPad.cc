/*
 * Shows a title above a table of cache share choices and passes each choice to a callback. The
 * rows, the check and the selected index belong to a GenericSelection, whose table is placed here
 * as an ordinary subview. The owner sets the stored index with setSelectedIndex; a user's choice
 * comes back through selectionIndexChanged.
 */
#include "nas-app/screens/ipad/CacheSettingsView_iPad.h"

#include <utility>

std::shared_ptr<CacheSettingsView_iPad> CacheSettingsView_iPad::create(const platform::Rect& frame,
                                                                       const Common& common,
                                                                       std::function<void(int)> chosen) {
  auto panel = std::shared_ptr<CacheSettingsView_iPad>(new CacheSettingsView_iPad(frame, common, std::move(chosen)));
  // Needs a shared_ptr that already owns the panel, so it can't be done in the constructor; that
  // is private, which keeps create the way in.
  panel->selection_->setDelegate(std::static_pointer_cast<uicommon::GenericSelectionDelegate>(panel));
  return panel;
}

CacheSettingsView_iPad::CacheSettingsView_iPad(const platform::Rect& frame, const Common& common,
                                               std::function<void(int)> chosen)
    : View(frame), chosen_(std::move(chosen)) {
  setBackgroundColor(platform::Color::white());
  title_ = std::make_shared<platform::Label>(platform::Rect{{kLeft, kTitleTop}, {kWidth, kTitleHeight}});
  title_->setText(common.localized("Cache_limit"));
  title_->setFont(common.boldFontOfSize(18));
  title_->setTextColor(common.textColor());
  title_->setBackgroundColor(platform::Color::clear());
  selection_ = std::make_shared<uicommon::GenericSelection>();
  selection_->setLabels(common.maxCacheDiskSpacePercentageLabels);
  const auto table = selection_->tableView();
  table->setFrame({{kLeft, kTableTop}, {kWidth, kTableHeight}});
  table->setBackgroundColor(platform::Color::clear());
  addSubview(title_);
  addSubview(table);
}

void CacheSettingsView_iPad::setSelectedIndex(int index) {
  selection_->setSelectedIndex(index);
  // layoutSubviews reloads the table, so this request gets the check drawn at the new index.
  setNeedsLayout();
}

void CacheSettingsView_iPad::selectionIndexChanged(uicommon::GenericSelection&, int index) {
  // Calling an empty std::function would throw, so a panel made without a callback ignores choices
  // here.
  if (chosen_) chosen_(index);
}

void CacheSettingsView_iPad::layoutSubviews() {
  title_->setFrame({{kLeft, kTitleTop}, {kWidth, kTitleHeight}});
  const auto table = tableView();
  table->setFrame({{kLeft, kTableTop}, {kWidth, kTableHeight}});
  table->reloadData();
}
