#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace platform {

enum class TableViewCellStyle { kDefault, kValue1, kValue2, kSubtitle };
// The platform's marks at a row's right end.
enum class TableViewCellAccessory { kNone, kDisclosureIndicator, kDetailDisclosureButton, kCheckmark };
// The control left of a row in edit mode: delete (a tap shows the delete
// button), insert (a tap inserts), or the check circle of multiple selection.
enum class TableViewCellEditingControl { kNone, kDelete, kInsert, kCheck };
// How a selected or touched row shows it.
enum class TableViewCellSelectionStyle { kNone, kBlue, kGray };

// One row of a table. Subclasses put their views into contentView() and
// place them in layoutSubviews (after calling the base, which places the
// content view and the accessory); setFrame is virtual, so a subclass may
// also change the frame the table gives it.
//
// Layout from the cell's bounds: the content view fills them, less the
// editing indent on the left while editing, and on the right the accessory
// (an accessory view wins over the accessory type) or, while it shows, the
// delete button. The style places the labels within the content view: the
// picture at the left, then the text (kDefault), the text over the second
// (kSubtitle), the text at the left and the second at the right (kValue1),
// or a narrow right-aligned text before the second (kValue2). Selected or
// highlighted, the labels are highlighted. Cells with a reuse identifier go back to the table's pool
// when their row leaves the screen; prepareForReuse runs then.
class TableViewCell : public View {
 public:
  static constexpr double kAccessoryWidth = 30;    // a standard accessory and its margin
  static constexpr double kAccessoryMargin = 10;   // right of an accessory view
  static constexpr double kEditingIndent = 38;
  static constexpr double kDeleteButtonWidth = 64;
  static constexpr double kLabelMargin = 10;
  static constexpr double kValue2TextWidth = 67;

  TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);
  ~TableViewCell() override;

  std::string kind() const override { return "TableViewCell"; }
  std::vector<std::pair<std::string, std::string>> properties() const override;
  // Drawn as a row ("as"), whatever kind a subclass names.
  std::vector<std::pair<std::string, std::string>> appearance() const override { return {{"as", "TableViewCell"}}; }

  TableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  const std::shared_ptr<View>& contentView() const { return contentView_; }
  // The style's text, second text and picture, made in the content view on
  // first use (kDefault has no second text: null).
  std::shared_ptr<Label> textLabel();
  std::shared_ptr<Label> detailTextLabel();
  std::shared_ptr<ImageView> imageView();

  TableViewCellAccessory accessoryType() const { return accessoryType_; }
  void setAccessoryType(TableViewCellAccessory type);
  const std::shared_ptr<View>& accessoryView() const { return accessoryView_; }
  // Replaces the accessory view (null removes it).
  void setAccessoryView(const std::shared_ptr<View>& view);

  TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(TableViewCellSelectionStyle style);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated);
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  // The delete button of a swipe; `onDelete` runs when it is tapped.
  bool showsDeleteConfirmation() const { return static_cast<bool>(deleteButton_); }
  void showDeleteConfirmation(std::function<void()> onDelete);
  void hideDeleteConfirmation();
  const std::shared_ptr<View>& deleteButton() const { return deleteButton_; }
  // Set by the table for edit mode; `onTap` runs when it is tapped (none:
  // the tap goes to the row).
  void setEditingControl(TableViewCellEditingControl control, std::function<void()> onTap);
  TableViewCellEditingControl editingControl() const { return editingControlKind_; }
  const std::shared_ptr<View>& editingControlView() const { return editingControl_; }

  // The row leaves the screen for the pool: selection, highlight and
  // editing marks are cleared here; subclasses reset their own state.
  virtual void prepareForReuse();

  void layoutSubviews() override;

 private:
  void layoutLabels();
  void showHighlight();

  const TableViewCellStyle style_;
  const std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_;
  std::shared_ptr<Label> detailTextLabel_;
  std::shared_ptr<ImageView> imageView_;
  std::shared_ptr<View> accessoryView_;
  std::shared_ptr<View> deleteButton_;
  std::shared_ptr<View> editingControl_;
  TableViewCellEditingControl editingControlKind_ = TableViewCellEditingControl::kNone;
  TableViewCellAccessory accessoryType_ = TableViewCellAccessory::kNone;
  TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::kBlue;
  bool selected_ = false;
  bool highlighted_ = false;
  bool editing_ = false;
};

const char* toString(TableViewCellAccessory accessory);
const char* toString(TableViewCellSelectionStyle style);
const char* toString(TableViewCellEditingControl control);

}  // namespace platform
