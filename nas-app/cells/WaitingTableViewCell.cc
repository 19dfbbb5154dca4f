/*
 * Starts the spinner once, at construction, and centres it again at each layout, so it follows the
 * row's size.
 */
#include "nas-app/cells/WaitingTableViewCell.h"

#include <cmath>
#include <utility>

WaitingTableViewCell::WaitingTableViewCell(std::string reuseIdentifier)
    : DisplayCell(std::move(reuseIdentifier)),
      indicator_(std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicatorStyle::Gray)) {
  contentView()->addSubview(indicator_);
  indicator_->startAnimating();
}

void WaitingTableViewCell::layoutSubviews() {
  DisplayCell::layoutSubviews();
  const platform::Rect content = contentView()->bounds();
  // Rounded to whole points: a row 45 high puts the centre at 23, not 22.5.
  indicator_->setCenter({std::round(content.size.width / 2), std::round(content.size.height / 2)});
}
