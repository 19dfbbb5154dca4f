#pragma once

#include <memory>
#include <string>

#include "ui-common/DisplayCell.h"
#include "platform/ui/ActivityIndicator.h"

// The single row a list shows while it waits for its content: a grey
// indicator spinning in the middle of the row.
class WaitingTableViewCell : public uicommon::DisplayCell {
 public:
  explicit WaitingTableViewCell(std::string reuseIdentifier);

  std::string kind() const override { return "WaitingTableViewCell"; }
  const std::shared_ptr<platform::ActivityIndicator>& indicator() const { return indicator_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ActivityIndicator> indicator_;
};
