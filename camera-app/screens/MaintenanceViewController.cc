/*
 * Finds the maintenance text in a service reply and shows it as a fixed page in a web view.
 * messageFrom decides whether there is a text at all, pageFor sets it into the page, and
 * viewDidLoad loads the result.
 */
#include "camera-app/screens/MaintenanceViewController.h"

#include <optional>
#include <utility>

#include "camera-app/state/CameraAppStrings.h"
#include "platform/ui/View.h"

std::shared_ptr<MaintenanceViewController> MaintenanceViewController::create(std::string message) {
  return std::make_shared<MaintenanceViewController>(std::move(message));
}

std::optional<std::string> MaintenanceViewController::messageFrom(const std::optional<platform::Value>& reply,
                                                                 const std::string& languageCode) {
  const auto notice = reply && reply->isObject() ? reply->get("maintenance") : std::nullopt;
  if (!notice || !notice->isObject()) return std::nullopt;
  // The requested language is tried before English: "de" with an empty or absent text falls back
  // to "en".
  for (const std::string& language : {languageCode, std::string("en")}) {
    const auto text = notice->getString(language);
    if (text && !text->empty()) return text;
  }
  return std::nullopt;
}

std::string MaintenanceViewController::pageFor(const std::string& message) {
  std::string page = kPageFormat;
  // kPageFormat must contain "%@": without it, find gives npos and replace throws. Only this first
  // one is replaced, so a "%@" inside the message stays.
  const auto at = page.find("%@");
  return page.replace(at, 2, message);
}

void MaintenanceViewController::viewDidLoad() {
  setTitle(cameraText("Message"));
  webView_ = std::make_shared<platform::WebView>(view()->bounds());
  webView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  webView_->setUserInteractionEnabled(false);
  webView_->setDelegate(std::static_pointer_cast<MaintenanceViewController>(shared_from_this()));
  view()->addSubview(webView_);
  // shouldStartLoad answers with this flag, so loads are allowed only while loadHtml runs. The
  // delegate has to be set before that.
  loadingPage_ = true;
  webView_->loadHtml(pageFor(message_), std::nullopt);
  loadingPage_ = false;
}

void MaintenanceViewController::viewWillAppear(bool) {
  if (webView_) webView_->setFrame(view()->bounds());
}

bool MaintenanceViewController::shouldStartLoad(platform::WebView&, const platform::Url&, platform::WebNavigationType) {
  return loadingPage_;
}
