#pragma once

#include <memory>
#include <string>

#include "platform/ui/TableViewCell.h"

namespace uicommon {

class EditableTableViewCell;

// Hears when the user wants to edit a cell (false refuses) and when the
// editing ended. Both optional.
class EditableCellDelegate {
 public:
  virtual ~EditableCellDelegate() = default;
  virtual bool cellShouldBeginEditing(EditableTableViewCell&) { return true; }
  virtual void cellDidEndEditing(EditableTableViewCell&) {}
};

// A table cell that edits in place; isInlineEditing says whether it does
// now. The delegate is held weakly. The base's stopEditing does nothing.
class EditableTableViewCell : public platform::TableViewCell {
 public:
  using TableViewCell::TableViewCell;

  virtual void stopEditing() {}
  bool isInlineEditing() const { return inlineEditing_; }
  void setIsInlineEditing(bool editing) { inlineEditing_ = editing; }
  std::shared_ptr<EditableCellDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<EditableCellDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  std::weak_ptr<EditableCellDelegate> delegate_;
  bool inlineEditing_ = false;
};

}  // namespace uicommon
