/*
 * Builds the table row view: a content view holding labels and an image made on first use, with an
 * accessory, a delete button and an editing control beside it. Setters record state and ask for a
 * new layout or a redraw; layoutSubviews then divides the row's width, and layoutLabels divides
 * what is left for the content. Selection and highlight are separate flags that showHighlight
 * merges into one look for the labels and image. The editing marks are subviews of the cell
 * itself, so they keep their place while the content narrows, and they run a callback given by the
 * caller when tapped.
 */
#include "platform/ui/TableViewCell.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ui/Touch.h"

namespace platform {

namespace {

// A mark of the row's editing that a tap acts on: the delete button a swipe
// shows, or the control left of an editing row. Without an action it takes
// no touches itself (they reach the row).
class EditingMark : public View {
 public:
  EditingMark(std::string kind, std::string text, std::function<void()> onTap, Color color)
      : kind_(std::move(kind)), text_(std::move(text)), onTap_(std::move(onTap)) {
    setBackgroundColor(color);
    // Tests the member, since the parameter was moved from in the initializer list.
    setUserInteractionEnabled(static_cast<bool>(onTap_));
  }
  std::string kind() const override { return kind_; }
  std::vector<std::pair<std::string, std::string>> properties() const override {
    auto props = View::properties();
    props.emplace_back("text", text_);
    return props;
  }
  // What it is ("delete", "insert", "check" or the delete button's
  // "Delete") and, for a check circle, whether its row is chosen.
  std::vector<std::pair<std::string, std::string>> appearance() const override {
    std::vector<std::pair<std::string, std::string>> out{{"mark", text_}};
    // The choice is read from the row at the time of the call and not stored here, so the row has
    // to mark this view changed when its selection changes. The cast works because marks are added
    // directly to the cell, not to its content view.
    auto row = std::dynamic_pointer_cast<const TableViewCell>(superview());
    if (row) out.emplace_back("checked", row->isSelected() ? "yes" : "no");
    return out;
  }
  // These empty overrides replace the inherited handling, so a touch on the mark does nothing
  // until it ends.
  void touchesBegan(const TouchSet&) override {}
  void touchesMoved(const TouchSet&) override {}
  void touchesCancelled(const TouchSet&) override {}
  void touchesEnded(const TouchSet& touches) override {
    // A finger that slid off the mark before lifting does not count as a tap.
    if (touches.empty() || !pointInside(touches.front()->locationInView(this))) return;
    // The call may free this mark (the table recycles the row).
    auto keep = shared_from_this();
    if (onTap_) onTap_();
  }

 private:
  std::string kind_;
  std::string text_;
  std::function<void()> onTap_;
};

}  // namespace

const char* toString(TableViewCellAccessory accessory) {
  switch (accessory) {
    case TableViewCellAccessory::kNone: return "none";
    case TableViewCellAccessory::kDisclosureIndicator: return "disclosure";
    case TableViewCellAccessory::kDetailDisclosureButton: return "detail";
    case TableViewCellAccessory::kCheckmark: return "checkmark";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new enumerator is not handled.
  return "none";
}

const char* toString(TableViewCellSelectionStyle style) {
  switch (style) {
    case TableViewCellSelectionStyle::kNone: return "none";
    case TableViewCellSelectionStyle::kBlue: return "blue";
    case TableViewCellSelectionStyle::kGray: return "gray";
  }
  return "none";
}

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(std::make_shared<View>(Rect(0, 0, 320, 44))) {
  setBackgroundColor(Color::white());
  addSubview(contentView_);
}

TableViewCell::~TableViewCell() = default;

// Adds only what departs from the plain state, so a missing entry has a meaning: no accessory,
// blue selection style, or a flag that is off.
std::vector<std::pair<std::string, std::string>> TableViewCell::properties() const {
  auto props = View::properties();
  if (!reuseIdentifier_.empty()) props.emplace_back("reuseIdentifier", reuseIdentifier_);
  if (accessoryType_ != TableViewCellAccessory::kNone) props.emplace_back("accessory", toString(accessoryType_));
  if (selectionStyle_ != TableViewCellSelectionStyle::kBlue)
    props.emplace_back("selectionStyle", toString(selectionStyle_));
  if (selected_) props.emplace_back("selected", "yes");
  if (highlighted_) props.emplace_back("highlighted", "yes");
  if (editing_) props.emplace_back("editing", "yes");
  return props;
}

// Asking for the label creates it, so code that only wants to know whether there is one tests the
// field, as layoutLabels and showHighlight do. The font and colours follow the style once, at
// creation, and later changes by the caller are kept.
std::shared_ptr<Label> TableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<Label>();
    textLabel_->setBackgroundColor(Color::clear());
    textLabel_->setFont(style_ == TableViewCellStyle::kValue2 ? Font::boldSystem(12) : Font::boldSystem(17));
    if (style_ == TableViewCellStyle::kValue2) {
      textLabel_->setTextAlignment(TextAlignment::Right);
      textLabel_->setTextColor(Color::rgba(0.32f, 0.4f, 0.57f));
    }
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_;
}

std::shared_ptr<Label> TableViewCell::detailTextLabel() {
  // The default style has no second label, so callers must be ready for null.
  if (style_ == TableViewCellStyle::kDefault) return nullptr;
  if (!detailTextLabel_) {
    detailTextLabel_ = std::make_shared<Label>();
    detailTextLabel_->setBackgroundColor(Color::clear());
    detailTextLabel_->setFont(Font::system(style_ == TableViewCellStyle::kSubtitle ? 14 : 17));
    if (style_ == TableViewCellStyle::kValue1) {
      detailTextLabel_->setTextAlignment(TextAlignment::Right);
      detailTextLabel_->setTextColor(Color::rgba(0.22f, 0.33f, 0.53f));
    } else if (style_ == TableViewCellStyle::kSubtitle) {
      detailTextLabel_->setTextColor(Color::gray());
    }
    contentView_->addSubview(detailTextLabel_);
    setNeedsLayout();
  }
  return detailTextLabel_;
}

std::shared_ptr<ImageView> TableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<ImageView>();
    contentView_->addSubview(imageView_);
    setNeedsLayout();
  }
  return imageView_;
}

// Works in the content view's coordinates and reads its size, so the content view must have its
// frame first. Labels that were never asked for are skipped, not created.
void TableViewCell::layoutLabels() {
  const Size content = contentView_->bounds().size;
  const double h = content.height;
  double left = kLabelMargin;
  if (imageView_ && imageView_->image()) {
    const Size picture{static_cast<double>(imageView_->image()->width()),
                       static_cast<double>(imageView_->image()->height())};
    // The picture keeps its own size, flush left and centred vertically: 30 by 30 in a height of
    // 44 gives y = 7, and the text starts at 30 plus the margin.
    imageView_->setFrame({0, std::round((h - picture.height) / 2), picture.width, picture.height});
    left = picture.width + kLabelMargin;
  } else if (imageView_) {
    // Without a picture the view collapses and the text starts at the plain margin.
    imageView_->setFrame({0, 0, 0, 0});
  }
  const double width = std::max(0.0, content.width - left - kLabelMargin);
  switch (style_) {
    case TableViewCellStyle::kDefault:
      if (textLabel_) textLabel_->setFrame({left, 0, width, h});
      break;
    case TableViewCellStyle::kSubtitle:
      // For a height of 44 the text takes y 2 to 24 and the detail y 24 to 42 (17.6 rounds to 18).
      if (textLabel_) textLabel_->setFrame({left, 2, width, std::round(h * 0.5)});
      if (detailTextLabel_) detailTextLabel_->setFrame({left, std::round(h * 0.5) + 2, width, std::round(h * 0.4)});
      break;
    case TableViewCellStyle::kValue1:
      if (textLabel_) textLabel_->setFrame({left, 0, std::round(width / 2), h});
      // Takes the remainder instead of rounding a second half, so the two widths always add up:
      // 301 splits into 151 and 150.
      if (detailTextLabel_) detailTextLabel_->setFrame({left + std::round(width / 2), 0, width - std::round(width / 2), h});
      break;
    case TableViewCellStyle::kValue2:
      if (textLabel_) textLabel_->setFrame({left, 0, kValue2TextWidth, h});
      if (detailTextLabel_)
        detailTextLabel_->setFrame({left + kValue2TextWidth + 6, 0, std::max(0.0, width - kValue2TextWidth - 6), h});
      break;
  }
}

void TableViewCell::setAccessoryType(TableViewCellAccessory type) {
  if (type == accessoryType_) return;
  accessoryType_ = type;
  markChanged(ViewChangeContent);
  setNeedsLayout();
}

void TableViewCell::setAccessoryView(const std::shared_ptr<View>& view) {
  if (view == accessoryView_) return;
  // Looked up among the subviews: superview() is null while the cell is being made.
  const auto& subs = subviews();
  // The search also leaves alone an old accessory that has since been moved into another view. A
  // null view just clears the accessory.
  if (accessoryView_ && std::find(subs.begin(), subs.end(), accessoryView_) != subs.end())
    accessoryView_->removeFromSuperview();
  accessoryView_ = view;
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
  if (style == selectionStyle_) return;
  selectionStyle_ = style;
  markChanged(ViewChangeContent);
  showHighlight();
}

void TableViewCell::setSelected(bool selected, bool /*animated*/) {
  if (selected == selected_) return;
  selected_ = selected;
  markChanged(ViewChangeContent);
  // The check circle draws the choice.
  if (editingControl_) editingControl_->markChanged(ViewChangeContent);
  showHighlight();
}

void TableViewCell::setHighlighted(bool highlighted, bool /*animated*/) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  markChanged(ViewChangeContent);
  showHighlight();
}

void TableViewCell::showHighlight() {
  // Either flag is enough, so a selected row stays lit when its highlight ends. With selection
  // style none the flags are still kept but do not show.
  const bool on = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::kNone;
  if (textLabel_) textLabel_->setHighlighted(on);
  if (detailTextLabel_) detailTextLabel_->setHighlighted(on);
  if (imageView_) imageView_->setHighlighted(on);
}

void TableViewCell::setEditing(bool editing, bool /*animated*/) {
  if (editing == editing_) return;
  editing_ = editing;
  markChanged(ViewChangeContent);
  setNeedsLayout();
  // Lays out at once, so the indent and the control's visibility are already right when the call
  // returns.
  layoutIfNeeded();
}

void TableViewCell::showDeleteConfirmation(std::function<void()> onDelete) {
  // Removes an earlier button first, so the cell has at most one and the newest callback is the
  // one that runs.
  hideDeleteConfirmation();
  deleteButton_ = std::make_shared<EditingMark>("DeleteButton", "Delete", std::move(onDelete), Color::red());
  addSubview(deleteButton_);
  setNeedsLayout();
  layoutIfNeeded();
}

void TableViewCell::hideDeleteConfirmation() {
  if (!deleteButton_) return;
  deleteButton_->removeFromSuperview();
  // Must be cleared before the layout below, which reserves the button's width and hides the
  // accessory view for as long as this pointer is set.
  deleteButton_.reset();
  setNeedsLayout();
  layoutIfNeeded();
}

// The result becomes the text of the editing mark, so these words also appear in its properties
// and appearance.
const char* toString(TableViewCellEditingControl control) {
  switch (control) {
    case TableViewCellEditingControl::kNone: return "none";
    case TableViewCellEditingControl::kDelete: return "delete";
    case TableViewCellEditingControl::kInsert: return "insert";
    case TableViewCellEditingControl::kCheck: return "check";
  }
  return "none";
}

void TableViewCell::setEditingControl(TableViewCellEditingControl control, std::function<void()> onTap) {
  // The old control goes even when the kind is the same, because its callback may belong to
  // another row. It can be set outside edit mode too: layoutSubviews keeps it hidden until editing
  // starts.
  if (editingControl_) editingControl_->removeFromSuperview();
  editingControl_.reset();
  editingControlKind_ = control;
  if (control != TableViewCellEditingControl::kNone) {
    const Color color = control == TableViewCellEditingControl::kDelete   ? Color::red()
                        : control == TableViewCellEditingControl::kInsert ? Color::green()
                                                                          : Color::clear();
    editingControl_ = std::make_shared<EditingMark>("EditingControl", toString(control), std::move(onTap), color);
    addSubview(editingControl_);
  }
  setNeedsLayout();
  layoutIfNeeded();
}

// Clears just the delete button, selection and highlight. Texts, image, accessory, edit mode and
// editing control stay as the previous row left them until they are set anew.
void TableViewCell::prepareForReuse() {
  hideDeleteConfirmation();
  setSelected(false, false);
  setHighlighted(false, false);
}

// Narrows the span from left to right step by step, so the order matters: the delete button takes
// the right edge first, then the accessory, and the content view gets the rest.
void TableViewCell::layoutSubviews() {
  const Rect b = bounds();
  double left = editing_ ? kEditingIndent : 0;
  double right = b.size.width;
  if (editingControl_) {
    editingControl_->setHidden(!editing_);
    editingControl_->setFrame({0, 0, kEditingIndent, b.size.height});
  }
  if (deleteButton_) {
    right -= kDeleteButtonWidth;
    deleteButton_->setFrame({right, 0, kDeleteButtonWidth, b.size.height});
  }
  if (accessoryView_) {
    const Size size = accessoryView_->bounds().size;
    // The delete button takes the accessory's place; the view is hidden, not removed, and returns
    // with the first layout after the button is gone.
    accessoryView_->setHidden(static_cast<bool>(deleteButton_));
    if (!deleteButton_) {
      const double x = right - kAccessoryMargin - size.width;
      accessoryView_->setFrame({x, std::round((b.size.height - size.height) / 2), size.width, size.height});
      // The margin is taken on both sides: a view 20 wide uses 20 plus two margins of the
      // content's width.
      right = x - kAccessoryMargin;
    }
  } else if (accessoryType_ != TableViewCellAccessory::kNone && !deleteButton_) {
    right -= kAccessoryWidth;
  }
  // In a very narrow row the parts at the sides may leave nothing, so the width stops at zero.
  contentView_->setFrame({left, 0, right > left ? right - left : 0, b.size.height});
  layoutLabels();
}

}  // namespace platform
