/*
 * Keeps a list of bar items and turns it into positioned subviews. Setters store the new value and
 * mark the change; setItems also asks for a layout, and that pass rebuilds the item views from
 * scratch. viewForItem therefore answers from the last layout and not from the current list.
 */
#include "platform/ui/Toolbar.h"

#include <algorithm>

namespace platform {

namespace {

constexpr double kEdgeMargin = 12;
constexpr double kGap = 10;

}  // namespace

Toolbar::Toolbar(const Rect& frame) : View(frame) {}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/) {
  items_ = std::move(items);
  items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
  // The lock is null while no shared_ptr owns the toolbar, as during construction; items set then
  // are not observed.
  auto self = weak_from_this().lock();
  for (auto& item : items_)
    if (self) item->addObserver(self);
  setNeedsLayout();
  markChanged(ViewChangeContent);
}

void Toolbar::setBarStyle(BarStyle style) {
  style_ = style;
  markChanged(ViewChangeAppearance);
}

void Toolbar::setTintColor(const Color& tint) {
  tint_ = tint;
  markChanged(ViewChangeAppearance);
}

// The stored item pointers are compared and not dereferenced, so an entry may outlast its item
// until the next layout.
std::shared_ptr<View> Toolbar::viewForItem(const BarButtonItem* item) const {
  for (const auto& entry : itemViews_)
    if (entry.first == item) return entry.second;
  return nullptr;
}

void Toolbar::layoutSubviews() {
  for (auto& entry : itemViews_) entry.second->removeFromSuperview();
  itemViews_.clear();

  // Neighbours that are both items (no space between them) keep a gap.
  auto gapBefore = [this](std::size_t i) {
    auto isSpace = [](const BarButtonItem& item) { return item.isFlexibleSpace() || item.isFixedSpace(); };
    return i > 0 && !isSpace(*items_[i]) && !isSpace(*items_[i - 1]) ? kGap : 0;
  };
  std::vector<double> widths;
  double used = 2 * kEdgeMargin;
  int flexible = 0;
  for (const auto& item : items_) {
    const double w = item->isFlexibleSpace() ? 0 : item->isFixedSpace() ? item->width()
                                                                        : BarItemView::preferredWidth(*item);
    widths.push_back(w);
    used += w;
    if (item->isFlexibleSpace()) ++flexible;
  }
  for (std::size_t i = 0; i < items_.size(); ++i) used += gapBefore(i);
  const Rect b = bounds();
  // With 320 points, items of 50 and 60 and one flexible space between them, 24 + 110 is used and
  // the share is 186; the second item spans 248 to 308. When items overflow, the share is 0 and
  // they run past the right margin.
  const double share = flexible ? std::max(0.0, b.size.width - used) / flexible : 0;
  double x = b.minX() + kEdgeMargin;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& item = items_[i];
    x += gapBefore(i);
    if (item->isFlexibleSpace()) {
      x += share;
      continue;
    }
    if (item->isFixedSpace()) {
      x += widths[i];
      continue;
    }
    std::shared_ptr<View> view = item->customView();
    if (!view) view = std::make_shared<BarItemView>(item);
    // A custom view keeps its own height but takes the item's preferred width. A 30-point view on
    // a 44-point bar starts 7 points down.
    const double h = item->customView() ? view->frame().size.height : 30;
    view->setFrame(Rect(x, b.minY() + (b.size.height - h) / 2, widths[i], h));
    addSubview(view);
    itemViews_.emplace_back(item.get(), view);
    x += widths[i];
  }
}

std::vector<std::pair<std::string, std::string>> Toolbar::appearance() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("style", toString(style_));
  if (!tint_.isClear()) out.emplace_back("tint", componentsOf(tint_));
  return out;
}

}  // namespace platform
