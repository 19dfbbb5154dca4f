/*
 * Fills a screen with a web view and loads one address into it. viewDidLoad creates the web view,
 * and the later appearance and layout calls only refit its frame.
 */
#include "nas-app/screens/WebPageController.h"

#include <utility>

#include "platform/Log.h"
#include "platform/Url.h"

WebPageController::WebPageController(std::string url, std::string title)
    : url_(std::move(url)), pageTitle_(std::move(title)) {}

void WebPageController::viewDidLoad() {
  webView_ = std::make_shared<platform::WebView>(platform::Rect{{0, 0}, view()->bounds().size});
  webView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  view()->addSubview(webView_);
  setTitle(pageTitle_);
  // An address that does not parse is logged and the web view stays without a page.
  if (const auto url = platform::Url::parse(url_))
    webView_->loadUrl(*url);
  else
    platform::Log::write("web page: not a URL: " + url_);
}

void WebPageController::viewWillAppear(bool) { webView_->setFrame(platform::Rect{{0, 0}, view()->bounds().size}); }

void WebPageController::viewWillLayoutSubviews() {
  // The web view is null until viewDidLoad has run, so an earlier layout pass is skipped.
  if (webView_) webView_->setFrame(platform::Rect{{0, 0}, view()->bounds().size});
}
