/*
 * Builds bar button items and the views that stand for them in a bar. An item holds the content,
 * style and action; its setters here store a value and then call changed(), which notifies the
 * registered bars. BarItemView keeps a weak pointer to its item and reads title, style and picture
 * from it at each call, so these are current without copying. A tap runs from Control's touch
 * handling through didTapInside to the item's activate, which decides whether the action runs.
 */
#include "platform/ui/BarButtonItem.h"

#include <cmath>

#include "platform/ui/TextMetrics.h"

namespace platform {

namespace {

// Only four system items are drawn as words. The empty string for the rest makes preferredWidth
// fall through to the picture or icon width.
const char* wordOf(BarButtonSystemItem item) {
  switch (item) {
    case BarButtonSystemItem::Done: return "Done";
    case BarButtonSystemItem::Cancel: return "Cancel";
    case BarButtonSystemItem::Edit: return "Edit";
    case BarButtonSystemItem::Save: return "Save";
    default: return "";
  }
}

const char* styleName(BarButtonItemStyle style) {
  switch (style) {
    case BarButtonItemStyle::Bordered: return "bordered";
    case BarButtonItemStyle::Done: return "done";
    case BarButtonItemStyle::Plain: break;
  }
  return "plain";
}

// Icons of the system items are drawn 20 points wide.
constexpr double kIconWidth = 20;
// Padding is added on both sides, so a bordered item gains 20 points and a plain one 12.
constexpr double kBorderedPadding = 10;
constexpr double kPlainPadding = 6;

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points out a
// newly added item. The return after it serves values outside the enum.
const char* toString(BarButtonSystemItem item) {
  switch (item) {
    case BarButtonSystemItem::Done: return "done";
    case BarButtonSystemItem::Cancel: return "cancel";
    case BarButtonSystemItem::Edit: return "edit";
    case BarButtonSystemItem::Save: return "save";
    case BarButtonSystemItem::Add: return "add";
    case BarButtonSystemItem::FlexibleSpace: return "flexible-space";
    case BarButtonSystemItem::FixedSpace: return "fixed-space";
    case BarButtonSystemItem::Compose: return "compose";
    case BarButtonSystemItem::Reply: return "reply";
    case BarButtonSystemItem::Action: return "action";
    case BarButtonSystemItem::Organize: return "organize";
    case BarButtonSystemItem::Bookmarks: return "bookmarks";
    case BarButtonSystemItem::Search: return "search";
    case BarButtonSystemItem::Refresh: return "refresh";
    case BarButtonSystemItem::Stop: return "stop";
    case BarButtonSystemItem::Camera: return "camera";
    case BarButtonSystemItem::Trash: return "trash";
    case BarButtonSystemItem::Play: return "play";
    case BarButtonSystemItem::Pause: return "pause";
    case BarButtonSystemItem::Rewind: return "rewind";
    case BarButtonSystemItem::FastForward: return "fast-forward";
  }
  return "";
}

// The factories assign the fields directly instead of through the setters, as a new item has no
// observers to notify yet. The constructor is private, which is why they use new and not
// make_shared.
std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(const std::string& title, BarButtonItemStyle style,
                                                        Action action) {
  std::shared_ptr<BarButtonItem> item(new BarButtonItem());
  item->title_ = title;
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(const Image& image, BarButtonItemStyle style,
                                                        Action action) {
  std::shared_ptr<BarButtonItem> item(new BarButtonItem());
  item->image_ = image;
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::system(BarButtonSystemItem systemItem, Action action) {
  std::shared_ptr<BarButtonItem> item(new BarButtonItem());
  item->system_ = systemItem;
  // Only Done gets the Done style; the other system items start as Bordered and therefore get the
  // wider padding.
  item->style_ = systemItem == BarButtonSystemItem::Done ? BarButtonItemStyle::Done : BarButtonItemStyle::Bordered;
  item->action_ = std::move(action);
  return item;
}

// The item keeps the default Plain style and has no action until setAction gives it one, so
// activate returns false before that.
std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
  std::shared_ptr<BarButtonItem> item(new BarButtonItem());
  item->customView_ = std::move(view);
  return item;
}

void BarButtonItem::setTitle(const std::string& title) {
  title_ = title;
  changed();
}

void BarButtonItem::setImage(std::optional<Image> image) {
  image_ = std::move(image);
  changed();
}

void BarButtonItem::setAccessibilityLabel(const std::string& label) {
  accessibilityLabel_ = label;
  changed();
}

void BarButtonItem::setStyle(BarButtonItemStyle style) {
  style_ = style;
  changed();
}

// Only a width above 0 is used as it is; with 0 or less preferredWidth measures the content.
void BarButtonItem::setWidth(double width) {
  width_ = width;
  changed();
}

void BarButtonItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  changed();
}

// An explicit title wins over the system word: a Save item titled "Store" shows "Store", and
// clearing the title brings back "Save".
std::string BarButtonItem::displayTitle() const {
  if (!title_.empty() || !system_) return title_;
  return wordOf(*system_);
}

bool BarButtonItem::activate() {
  if (!enabled_ || !action_) return false;
  auto action = action_;  // the action may replace itself
  action();
  return true;
}

// The item must not be null, since it is dereferenced to work out the frame. The enabled flag and
// tag are copied once, at construction, unlike the values read through the weak pointer later.
BarItemView::BarItemView(const std::shared_ptr<BarButtonItem>& item, bool isBackButton)
    : Control(Rect(0, 0, preferredWidth(*item), 30)), item_(item), back_(isBackButton) {
  setEnabled(item->isEnabled());
  setTag(item->tag());
}

// The first source that applies wins: explicit width, custom view, words, picture, icon. Explicit
// and custom view widths get no padding. Words measuring 30.2 points round up to 31, giving 51
// when bordered and 43 when plain; an icon in the bordered style takes 20 + 2 * 10 = 40.
double BarItemView::preferredWidth(const BarButtonItem& item) {
  if (item.width() > 0) return item.width();
  if (item.customView()) return item.customView()->frame().size.width;
  const double padding = item.style() == BarButtonItemStyle::Plain ? kPlainPadding : kBorderedPadding;
  const std::string title = item.displayTitle();
  if (!title.empty()) return std::ceil(TextMetrics::shared().width(title, Font::boldSystem(12))) + 2 * padding;
  if (item.image()) return double(item.image()->width()) + 2 * padding;
  return kIconWidth + 2 * padding;
}

void BarItemView::didTapInside() {
  // The locked pointer keeps the item alive while its action runs, even if the action makes the
  // bar drop it. If the item is already gone the tap does nothing.
  if (auto item = item_.lock()) item->activate();
}

std::vector<std::pair<std::string, std::string>> BarItemView::properties() const {
  auto out = Control::properties();
  if (auto item = item_.lock()) {
    const std::string title = item->displayTitle();
    if (!title.empty()) out.emplace_back("title", title);
    // A label set on the view itself takes precedence over the item's.
    if (!item->accessibilityLabel().empty() && accessibilityLabel().empty())
      out.emplace_back("label", item->accessibilityLabel());
  }
  if (back_) out.emplace_back("back", "yes");
  return out;
}

std::vector<std::pair<std::string, std::string>> BarItemView::appearance() const {
  std::vector<std::pair<std::string, std::string>> out;
  auto item = item_.lock();
  // Without the item there is no style to report, so the list stays empty, even for a back button.
  if (!item) return out;
  out.emplace_back("style", styleName(item->style()));
  if (item->systemItem()) out.emplace_back("system", toString(*item->systemItem()));
  if (back_) out.emplace_back("back", "yes");
  return out;
}

std::optional<Image> BarItemView::picture() const {
  auto item = item_.lock();
  return item ? item->image() : std::nullopt;
}

}  // namespace platform
