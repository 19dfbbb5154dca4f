#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/View.h"

namespace platform {

// The header or footer a table makes for a section's title when its
// delegate gives no view of its own: the title, drawn by the renderer in
// the table style's font.
class TableViewHeaderView : public View {
 public:
  explicit TableViewHeaderView(std::string title) : title_(std::move(title)) {}

  std::string kind() const override { return "TableHeader"; }
  const std::string& title() const { return title_; }
  std::vector<std::pair<std::string, std::string>> properties() const override {
    auto props = View::properties();
    props.emplace_back("text", title_);
    return props;
  }

 private:
  std::string title_;
};

}  // namespace platform
