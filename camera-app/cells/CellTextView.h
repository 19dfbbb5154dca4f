// A row that holds one view, kInset points in from every side of the
// content view.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/TableViewCell.h"

class CellTextView : public platform::TableViewCell {
 public:
  static constexpr double kInset = 8;

  explicit CellTextView(std::string reuseIdentifier);

  std::string kind() const override { return "CellTextView"; }

  const std::shared_ptr<platform::View>& view() const { return view_; }
  // The previous view leaves the cell.
  void setView(const std::shared_ptr<platform::View>& view);

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::View> view_;
};
