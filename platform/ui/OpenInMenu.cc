/*
 * Turns a file's extension into a list of application names, offers them in an action sheet and
 * passes the pick on. Presenting gives the sheet a weak reference to the menu; the sheet calls
 * back with the clicked index, which becomes a name for the delegate and the sender. The
 * application list, the any-kind name and the sender are process-wide, so a change reaches menus
 * that already exist.
 */
#include "platform/ui/OpenInMenu.h"

#include <algorithm>
#include <cctype>

#include "platform/AsciiLower.h"

namespace platform {

namespace {

std::vector<OpenInApp>& installed() {
  static std::vector<OpenInApp> apps;
  return apps;
}

std::string& anyKindApp() {
  static std::string name;
  return name;
}

OpenInMenu::Sender& sender() {
  static OpenInMenu::Sender handOver;
  return handOver;
}

}  // namespace

std::shared_ptr<OpenInMenu> OpenInMenu::create(Url file, std::weak_ptr<OpenInMenuDelegate> delegate) {
  return std::shared_ptr<OpenInMenu>(new OpenInMenu(std::move(file), std::move(delegate)));
}

OpenInMenu::OpenInMenu(Url file, std::weak_ptr<OpenInMenuDelegate> delegate)
    : file_(std::move(file)), delegate_(std::move(delegate)) {}

void OpenInMenu::setInstalledApps(std::vector<OpenInApp> apps) { installed() = std::move(apps); }

void OpenInMenu::setAnyKindApp(std::string name) { anyKindApp() = std::move(name); }

void OpenInMenu::setSender(Sender handOver) { sender() = std::move(handOver); }

// Lowering the extension lets "PDF" match a listed "pdf". A file without an extension matches no
// installed application, yet can still get the any-kind one, which is added only if its name is
// not listed already.
std::vector<std::string> OpenInMenu::applications() const {
  const std::string ext = asciiLower(file_.extension());
  std::vector<std::string> names;
  for (const auto& app : installed()) {
    if (!ext.empty() && std::find(app.extensions.begin(), app.extensions.end(), ext) != app.extensions.end())
      names.push_back(app.name);
  }
  if (!anyKindApp().empty() && std::find(names.begin(), names.end(), anyKindApp()) == names.end())
    names.push_back(anyKindApp());
  return names;
}

bool OpenInMenu::presentFromRect(const Rect& rect, const std::shared_ptr<View>& inView) {
  const auto apps = applications();
  if (apps.empty() || !inView || (sheet_ && sheet_->isVisible())) return false;
  fromRect_ = rect;
  chosen_.reset();
  sheet_ = ActionSheet::create(file_.lastComponent(), weak_from_this(), std::string("Cancel"), std::nullopt, apps);
  // The delegate may drop the last outside reference to the menu; this one keeps sheet_ valid for
  // the next call.
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->willPresentMenu(*this);
  sheet_->showInView(inView);
  return true;
}

void OpenInMenu::dismiss() {
  if (sheet_ && sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(sheet_->cancelButtonIndex(), true);
}

void OpenInMenu::sheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
  if (index == sheet.cancelButtonIndex() || index < 0) return;
  chosen_ = sheet.buttons().titles().at(static_cast<std::size_t>(index));
  auto keep = shared_from_this();
  // A copy, because presenting again from a callback resets chosen_ while the name is still needed
  // below.
  const std::string app = *chosen_;
  auto d = delegate_.lock();
  if (d) d->willBeginSendingToApplication(*this, app);
  if (sender()) sender()(file_, app);
  if (d) d->didEndSendingToApplication(*this, app);
}

void OpenInMenu::sheetDidDismissWithButtonIndex(ActionSheet&, int) {
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->didDismissMenu(*this);
}

}  // namespace platform
