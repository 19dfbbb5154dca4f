#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/ItemObservers.h"

namespace platform {

enum class BarButtonItemStyle { Plain, Bordered, Done };

enum class BarButtonSystemItem {
  Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action, Organize,
  Bookmarks, Search, Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward,
};
// Lower case with dashes: "done", "flexible-space", "fast-forward".
const char* toString(BarButtonSystemItem item);

// A button of a toolbar or navigation bar: a title, a picture, a system
// item or a custom view, with an action. Not a view itself: each bar that
// shows it makes a view for it (BarItemView) and lays out again when the
// item changes. A disabled item ignores taps.
class BarButtonItem {
 public:
  using Action = std::function<void()>;

  static std::shared_ptr<BarButtonItem> withTitle(const std::string& title, BarButtonItemStyle style,
                                                  Action action = nullptr);
  static std::shared_ptr<BarButtonItem> withImage(const Image& image, BarButtonItemStyle style,
                                                  Action action = nullptr);
  static std::shared_ptr<BarButtonItem> system(BarButtonSystemItem item, Action action = nullptr);
  static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image);
  // What a person who cannot see a picture item is told it does (see
  // View::accessibilityLabel); empty: its title or its picture's name.
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(const std::string& label);
  BarButtonItemStyle style() const { return style_; }
  void setStyle(BarButtonItemStyle style);
  std::optional<BarButtonSystemItem> systemItem() const { return system_; }
  const std::shared_ptr<View>& customView() const { return customView_; }
  // 0 means as wide as the content.
  double width() const { return width_; }
  void setWidth(double width);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  void setAction(Action action) { action_ = std::move(action); }

  bool isFlexibleSpace() const { return system_ == BarButtonSystemItem::FlexibleSpace; }
  bool isFixedSpace() const { return system_ == BarButtonSystemItem::FixedSpace; }
  // The words drawn: the title, else the system item's ("Done", "Edit");
  // empty for icons and spaces.
  std::string displayTitle() const;
  // Runs the action; false (and nothing run) when disabled or without one.
  bool activate();

  // For bars: called back when the item changes.
  void addObserver(const std::shared_ptr<View>& bar) { observers_.add(bar); }

 private:
  BarButtonItem() = default;
  void changed() { observers_.notify(); }

  std::string title_;
  std::optional<Image> image_;
  std::string accessibilityLabel_;
  BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
  std::optional<BarButtonSystemItem> system_;
  std::shared_ptr<View> customView_;
  double width_ = 0;
  bool enabled_ = true;
  int tag_ = 0;
  Action action_;
  ItemObservers observers_;
};

// The view a bar makes for an item: a control that, tapped, activates the
// item; enabled as the item is. The item is held weakly (the bar holds it).
class BarItemView : public Control {
 public:
  BarItemView(const std::shared_ptr<BarButtonItem>& item, bool isBackButton = false);

  std::string kind() const override { return "BarButton"; }
  std::shared_ptr<BarButtonItem> item() const { return item_.lock(); }
  bool isBackButton() const { return back_; }
  // Width the item asks for at the bar's height.
  static double preferredWidth(const BarButtonItem& item);

  std::vector<std::pair<std::string, std::string>> properties() const override;
  // The item's style ("plain", "bordered", "done"), its system item
  // ("refresh", "add", ...) and, for a back button, "back".
  std::vector<std::pair<std::string, std::string>> appearance() const override;
  std::optional<Image> picture() const override;

 protected:
  void didTapInside() override;

 private:
  std::weak_ptr<BarButtonItem> item_;
  bool back_;
};

}  // namespace platform
