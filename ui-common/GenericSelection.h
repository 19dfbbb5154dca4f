#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/ViewController.h"

namespace uicommon {

class GenericSelection;

// Hears the user's choice.
class GenericSelectionDelegate {
 public:
  virtual ~GenericSelectionDelegate() = default;
  virtual void selectionIndexChanged(GenericSelection& selection, int index) = 0;
};

// A screen choosing one of a few labels: a grouped table that does not
// scroll, one row per label, the chosen row checked and drawn in the blue
// of the font-and-colour source. A tap moves the check to the tapped row,
// tells the delegate (held weakly) its index and leaves no row selected.
// A selectedIndex outside the labels checks no row; a tap still chooses.
class GenericSelection : public platform::ViewController,
                         public platform::TableViewDataSource,
                         public platform::TableViewDelegate {
 public:
  static constexpr const char* kCellIdentifier = "DisplayCell_ID";

  std::string kind() const override { return "GenericSelection"; }

  void setDelegate(std::weak_ptr<GenericSelectionDelegate> delegate) { delegate_ = std::move(delegate); }
  int selectedIndex() const { return selectedIndex_; }
  void setSelectedIndex(int index) { selectedIndex_ = index; }
  const std::vector<std::string>& labels() const { return labels_; }
  void setLabels(std::vector<std::string> labels) { labels_ = std::move(labels); }
  // Anything the delegate uses to tell several choices apart.
  std::any tag;

  // The table, loading the view.
  std::shared_ptr<platform::TableView> tableView();

  void loadView() override;
  void viewWillAppear(bool animated) override;

  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table,
                                                      const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;

 private:
  // Checks the row and draws it in blue, or neither.
  void mark(platform::TableViewCell& cell, bool chosen) const;

  std::weak_ptr<GenericSelectionDelegate> delegate_;
  int selectedIndex_ = 0;
  std::vector<std::string> labels_;
};

}  // namespace uicommon
