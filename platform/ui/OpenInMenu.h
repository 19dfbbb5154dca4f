#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Url.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Geometry.h"

namespace platform {

class OpenInMenu;
class View;

// An application on the device and the file extensions it opens.
struct OpenInApp {
  std::string name;
  std::vector<std::string> extensions;  // lower case, without the dot
};

class OpenInMenuDelegate {
 public:
  virtual ~OpenInMenuDelegate() = default;
  virtual void willPresentMenu(OpenInMenu&) {}
  // The user chose `app`: the file goes to it.
  virtual void willBeginSendingToApplication(OpenInMenu&, const std::string& /*app*/) {}
  virtual void didEndSendingToApplication(OpenInMenu&, const std::string& /*app*/) {}
  // After the choice or the cancel.
  virtual void didDismissMenu(OpenInMenu&) {}
};

// "Open in": the applications of the device that open a file's kind, as a
// menu presented from a rectangle of a view (a sheet of their names and
// Cancel; in a popover on the tablet, where a tap outside cancels). The
// user's choice is told to the delegate, held weakly.
//
// Invariants: a menu without any application is not presented (present
// gives false and tells nothing); a presented menu ends with exactly one
// did-dismiss, after the sending pair when an application was chosen.
class OpenInMenu : public ActionSheetDelegate, public std::enable_shared_from_this<OpenInMenu> {
 public:
  static std::shared_ptr<OpenInMenu> create(Url file, std::weak_ptr<OpenInMenuDelegate> delegate);

  // The device's applications (the same for every menu; none at first).
  static void setInstalledApps(std::vector<OpenInApp> apps);
  // An application that opens files of every kind, offered after the
  // installed ones (process-wide; empty: none, as at first). Where the app
  // is drawn in a browser, that browser is one.
  static void setAnyKindApp(std::string name);
  // Where a chosen application's file is handed over on this device
  // (process-wide; none at first: only the delegate hears of the choice).
  // Called between the delegate's will-begin and did-end sending.
  using Sender = std::function<void(const Url& file, const std::string& app)>;
  static void setSender(Sender sender);

  const Url& file() const { return file_; }
  // Names of the applications that open the file, in installed order.
  std::vector<std::string> applications() const;

  bool presentFromRect(const Rect& rect, const std::shared_ptr<View>& inView);
  void dismiss();
  const std::shared_ptr<ActionSheet>& sheet() const { return sheet_; }
  // Where the menu points from, in the view's coordinates.
  const Rect& presentedFromRect() const { return fromRect_; }
  // The application the file went to, once chosen.
  const std::optional<std::string>& chosenApplication() const { return chosen_; }

  void sheetClickedButtonAtIndex(ActionSheet& sheet, int index) override;
  void sheetDidDismissWithButtonIndex(ActionSheet& sheet, int index) override;

 private:
  OpenInMenu(Url file, std::weak_ptr<OpenInMenuDelegate> delegate);

  Url file_;
  std::weak_ptr<OpenInMenuDelegate> delegate_;
  std::shared_ptr<ActionSheet> sheet_;
  Rect fromRect_;
  std::optional<std::string> chosen_;
};

}  // namespace platform
