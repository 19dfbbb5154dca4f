/*
 * Keeps a stack of items and turns the top one into up to three subviews: left, title and right.
 * Changes to the stack only ask for layout; layoutSubviews then builds the views and starts
 * watching the top item. A tap on the back button goes through popItem, so the delegate can refuse
 * it or pop in its own way.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/TextMetrics.h"

namespace platform {

namespace {

constexpr double kSideMargin = 5;
constexpr double kButtonHeight = 30;
const Font kTitleFont = Font::boldSystem(20);

}  // namespace

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {}

// A bar not owned by a shared_ptr has no weak self to hand out, so it isn't registered.
void NavigationBar::watch(NavigationItem& item) {
  if (auto self = weak_from_this().lock()) item.addObserver(self);
}

// Nulls are dropped because the other methods dereference items unchecked. The delegate is neither
// asked nor told, so an owner can mirror its own stack here without being called back.
void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool /*animated*/) {
  items_ = std::move(items);
  items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
  setNeedsLayout();
  markChanged(ViewChangeContent);
}

bool NavigationBar::pushItem(std::shared_ptr<NavigationItem> item, bool /*animated*/) {
  if (!item) return false;
  // The delegate's callbacks may release the last outside reference to the bar; this one keeps it
  // alive until the method returns.
  auto keep = weak_from_this().lock();
  auto delegate = delegate_.lock();
  if (delegate && !delegate->navigationBarShouldPush(*this, *item)) return false;
  items_.push_back(item);
  setNeedsLayout();
  markChanged(ViewChangeContent);
  if (delegate) delegate->navigationBarDidPush(*this, *item);
  return true;
}

std::shared_ptr<NavigationItem> NavigationBar::popItem(bool /*animated*/) {
  // The bottom item stays: with one item or none the delegate isn't even asked.
  if (items_.size() < 2) return nullptr;
  auto keep = weak_from_this().lock();
  auto item = items_.back();
  auto delegate = delegate_.lock();
  if (delegate && !delegate->navigationBarShouldPop(*this, *item)) return nullptr;
  items_.pop_back();
  setNeedsLayout();
  markChanged(ViewChangeContent);
  if (delegate) delegate->navigationBarDidPop(*this, *item);
  return item;
}

std::shared_ptr<NavigationItem> NavigationBar::topItem() const { return items_.empty() ? nullptr : items_.back(); }

std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
  return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

void NavigationBar::setBarStyle(BarStyle style) {
  style_ = style;
  markChanged(ViewChangeAppearance);
}

void NavigationBar::setTintColor(const Color& tint) {
  tint_ = tint;
  markChanged(ViewChangeAppearance);
}

// An empty result means no back button, as when the top item brings its own left item. Otherwise
// the lower item's back item names it, then that item's title, then "Back": a plain "Inbox" under
// "Message" gives "Inbox".
std::string NavigationBar::backButtonTitle() const {
  auto top = topItem();
  auto below = backItem();
  if (!top || !below || top->hidesBackButton() || top->leftBarButtonItem()) return "";
  const auto& back = below->backBarButtonItem();
  if (back && !back->displayTitle().empty()) return back->displayTitle();
  return below->title().empty() ? "Back" : below->title();
}

void NavigationBar::layoutSubviews() {
  // The item views of the last layout are kept for the same items: a
  // relayout while a finger is down on one (a title that changed) must
  // not take the view it will lift on away.
  const std::shared_ptr<View> previousLeft = std::move(left_);
  const std::shared_ptr<View> previousRight = std::move(right_);
  left_.reset();
  right_.reset();
  if (title_) title_->removeFromSuperview();
  title_.reset();
  auto top = topItem();
  const Rect b = bounds();
  // Finds or makes the view for a side item, sizes it and centres it vertically; x stays 0 until
  // both sides are placed. A custom view keeps its own height, while a button is 30 high and so
  // starts 7 below the top of a 44-point bar.
  auto place = [&](const std::shared_ptr<BarButtonItem>& item, bool back,
                   const std::shared_ptr<View>& previous) -> std::shared_ptr<View> {
    std::shared_ptr<View> view = item->customView();
    if (!view) {
      const auto kept = std::dynamic_pointer_cast<BarItemView>(previous);
      if (kept && kept->item() == item) {
        // The item may have changed since: its view follows.
        kept->setEnabled(item->isEnabled());
        kept->setTag(item->tag());
        kept->markChanged(ViewChangeContent);
        view = kept;
      } else {
        view = std::make_shared<BarItemView>(item, back);
      }
    }
    const double w = BarItemView::preferredWidth(*item);
    const double h = item->customView() ? view->frame().size.height : kButtonHeight;
    view->setFrame(Rect(0, b.minY() + (b.size.height - h) / 2, w, h));
    // A view kept from the last layout is already a subview and isn't added again.
    if (view->superview().get() != this) addSubview(view);
    return view;
  };

  if (top) {
    watch(*top);
    if (top->leftBarButtonItem()) {
      left_ = place(top->leftBarButtonItem(), false, previousLeft);
    } else if (const std::string back = backButtonTitle(); !back.empty()) {
      // The back item is replaced only when its title changes. Reuse in place compares items by
      // identity, so a new item at each layout would discard the view under a finger.
      if (!backButton_ || backButton_->title() != back) {
        // The bar owns the button and the button its action, so a strong capture would form a
        // cycle and the bar would never be freed.
        std::weak_ptr<View> weakSelf = weak_from_this();
        backButton_ = BarButtonItem::withTitle(back, BarButtonItemStyle::Bordered, [weakSelf] {
          if (auto self = std::static_pointer_cast<NavigationBar>(weakSelf.lock())) self->popItem(true);
        });
      }
      left_ = place(backButton_, true, previousLeft);
    }
    if (top->rightBarButtonItem()) right_ = place(top->rightBarButtonItem(), false, previousRight);
  }
  // Old views go only after the new ones are known, so a reused view, or one that moved to the
  // other side, stays attached. This also clears both sides when the stack is empty.
  for (const auto& previous : {previousLeft, previousRight}) {
    if (previous && previous != left_ && previous != right_ && previous->superview().get() == this)
      previous->removeFromSuperview();
  }
  if (!top) return;
  if (left_) left_->setCenter({b.minX() + kSideMargin + left_->frame().size.width / 2, left_->center().y});
  if (right_) right_->setCenter({b.maxX() - kSideMargin - right_->frame().size.width / 2, right_->center().y});

  // The title centred on the bar, kept clear of the side items.
  const double leftEdge = left_ ? left_->frame().maxX() + kSideMargin : b.minX() + kSideMargin;
  const double rightEdge = right_ ? right_->frame().minX() - kSideMargin : b.maxX() - kSideMargin;
  if (top->titleView()) {
    title_ = top->titleView();
  } else {
    auto label = std::make_shared<Label>();
    label->setText(top->title());
    label->setFont(kTitleFont);
    label->setTextColor(Color::white());
    label->setTextAlignment(TextAlignment::Center);
    label->sizeToFit();
    title_ = label;
  }
  const Size s = title_->frame().size;
  // With a 320-point bar, a left view ending at 105 and no right view, the title may span 110 to
  // 315. A 120-point title would start at 100 when centred, so it moves to 110. With no room left
  // the width becomes 0 rather than negative.
  const double w = std::min(s.width, std::max(0.0, rightEdge - leftEdge));
  double x = b.midX() - w / 2;
  x = std::max(leftEdge, std::min(x, rightEdge - w));
  title_->setFrame(Rect(std::round(x), std::round(b.minY() + (b.size.height - s.height) / 2), w, s.height));
  addSubview(title_);
}

std::vector<std::pair<std::string, std::string>> NavigationBar::properties() const {
  auto out = View::properties();
  if (auto top = topItem()) out.emplace_back("title", top->title());
  out.emplace_back("depth", std::to_string(items_.size()));
  return out;
}

std::vector<std::pair<std::string, std::string>> NavigationBar::appearance() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("style", toString(style_));
  if (!tint_.isClear()) out.emplace_back("tint", componentsOf(tint_));
  return out;
}

}  // namespace platform
