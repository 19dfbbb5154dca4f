#include "ui/TableViewCell.h"

#include <cmath>
#include <utility>

#include "ui/Touch.h"

namespace platform {

namespace {

// The button a swipe shows at a row's right end: a tap on it confirms.
class DeleteConfirmationButton : public View {
 public:
  explicit DeleteConfirmationButton(std::function<void()> onTap) : onTap_(std::move(onTap)) {
    setBackgroundColor(Color::red());
  }
  std::string kind() const override { return "DeleteButton"; }
  std::vector<std::pair<std::string, std::string>> properties() const override {
    auto props = View::properties();
    props.emplace_back("text", "Delete");
    return props;
  }
  void touchesBegan(const TouchSet&) override {}
  void touchesMoved(const TouchSet&) override {}
  void touchesCancelled(const TouchSet&) override {}
  void touchesEnded(const TouchSet& touches) override {
    if (touches.empty() || !pointInside(touches.front()->locationInView(this))) return;
    // The call may free this button (the table recycles the row).
    auto keep = shared_from_this();
    if (onTap_) onTap_();
  }

 private:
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
}

void TableViewCell::attachParts() {
  // A view cannot take subviews while it is being made (it has no owner
  // yet); the parts join the cell the first time it is used.
  if (weak_from_this().expired()) return;
  if (contentView_->superview().get() != this) insertSubviewAt(contentView_, 0);
  if (accessoryView_ && accessoryView_->superview().get() != this) addSubview(accessoryView_);
}

std::shared_ptr<View> TableViewCell::hitTest(Point point) {
  attachParts();
  return View::hitTest(point);
}

void TableViewCell::didMoveToSuperview() { attachParts(); }

TableViewCell::~TableViewCell() = default;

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

void TableViewCell::setAccessoryType(TableViewCellAccessory type) {
  if (type == accessoryType_) return;
  accessoryType_ = type;
  markChanged(ViewChangeContent);
  setNeedsLayout();
}

void TableViewCell::setAccessoryView(const std::shared_ptr<View>& view) {
  if (view == accessoryView_) return;
  if (accessoryView_ && accessoryView_->superview().get() == this) accessoryView_->removeFromSuperview();
  accessoryView_ = view;
  attachParts();
  setNeedsLayout();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
  if (style == selectionStyle_) return;
  selectionStyle_ = style;
  markChanged(ViewChangeContent);
}

void TableViewCell::setSelected(bool selected, bool /*animated*/) {
  if (selected == selected_) return;
  selected_ = selected;
  markChanged(ViewChangeContent);
}

void TableViewCell::setHighlighted(bool highlighted, bool /*animated*/) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  markChanged(ViewChangeContent);
}

void TableViewCell::setEditing(bool editing, bool /*animated*/) {
  if (editing == editing_) return;
  editing_ = editing;
  markChanged(ViewChangeContent);
  setNeedsLayout();
  layoutIfNeeded();
}

void TableViewCell::showDeleteConfirmation(std::function<void()> onDelete) {
  hideDeleteConfirmation();
  deleteButton_ = std::make_shared<DeleteConfirmationButton>(std::move(onDelete));
  addSubview(deleteButton_);
  setNeedsLayout();
  layoutIfNeeded();
}

void TableViewCell::hideDeleteConfirmation() {
  if (!deleteButton_) return;
  deleteButton_->removeFromSuperview();
  deleteButton_.reset();
  setNeedsLayout();
  layoutIfNeeded();
}

void TableViewCell::prepareForReuse() {
  hideDeleteConfirmation();
  setSelected(false, false);
  setHighlighted(false, false);
}

void TableViewCell::layoutSubviews() {
  attachParts();
  const Rect b = bounds();
  double left = editing_ ? kEditingIndent : 0;
  double right = b.size.width;
  if (deleteButton_) {
    right -= kDeleteButtonWidth;
    deleteButton_->setFrame({right, 0, kDeleteButtonWidth, b.size.height});
  }
  if (accessoryView_) {
    const Size size = accessoryView_->bounds().size;
    accessoryView_->setHidden(static_cast<bool>(deleteButton_));
    if (!deleteButton_) {
      const double x = right - kAccessoryMargin - size.width;
      accessoryView_->setFrame({x, std::round((b.size.height - size.height) / 2), size.width, size.height});
      right = x - kAccessoryMargin;
    }
  } else if (accessoryType_ != TableViewCellAccessory::kNone && !deleteButton_) {
    right -= kAccessoryWidth;
  }
  contentView_->setFrame({left, 0, right > left ? right - left : 0, b.size.height});
}

}  // namespace platform
