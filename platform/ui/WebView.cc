/*
 * Shows a page given as text or fetched over http or https, and reports progress to a delegate.
 * Each way in asks the delegate first, then stops the running load and announces the new one. A
 * fetch gathers the body in its connection's handlers and ends in show or failed; text goes
 * straight to show.
 */
#include "platform/ui/WebView.h"

#include "platform/UrlConnection.h"

namespace platform {

WebView::WebView(const Rect& frame) : View(frame) {}

WebView::~WebView() { stopLoading(); }

bool WebView::mayStart(const Url& url, WebNavigationType type) {
  auto delegate = delegate_.lock();
  return !delegate || delegate->shouldStartLoad(*this, url, type);
}

void WebView::loadHtml(const std::string& html, const std::optional<Url>& baseUrl) {
  // Asking comes before stopLoading, so a refusal also leaves a load in progress running.
  if (!mayStart(baseUrl ? *baseUrl : *Url::parse("about:blank"), WebNavigationType::Other)) return;
  stopLoading();
  // The delegate may release the view during didStartLoad; keep holds it until show has returned.
  auto keep = weak_from_this().lock();  // null for a view no one holds
  if (auto d = delegate_.lock()) d->didStartLoad(*this);
  show(html, baseUrl);
}

void WebView::loadUrl(const Url& url) {
  if (!mayStart(url, WebNavigationType::Other)) return;
  fetch(url);
}

bool WebView::followLink(const WebLink& link) {
  const auto target = url_ ? url_->resolve(link.href) : Url::parse(link.href);
  // True means only that fetch was called: a target with a scheme other than http or https still
  // returns true, after didFailLoad.
  if (!target || !mayStart(*target, WebNavigationType::LinkClicked)) return false;
  fetch(*target);
  return true;
}

// Tells the delegate nothing, and does nothing when no load is running.
void WebView::stopLoading() {
  if (!connection_) return;
  connection_->cancel();
  connection_.reset();
}

void WebView::fetch(const Url& url) {
  stopLoading();
  auto keep = weak_from_this().lock();  // null for a view no one holds
  if (auto d = delegate_.lock()) d->didStartLoad(*this);
  // Checked after didStartLoad, so a bad URL is reported as a started load that failed.
  if ((url.scheme() != "http" && url.scheme() != "https") || url.host().empty()) {
    failed(UrlError{UrlError::kBadUrl, "a web view loads http and https URLs: " + url.text()});
    return;
  }
  // The page arrives whole; the connection holds the view weakly so a view
  // let go of while loading ends the load.
  auto body = std::make_shared<std::string>();
  // Starts as the requested URL and is replaced by the one the response reports. It becomes url_,
  // so relative links resolve against the address that answered.
  auto answered = std::make_shared<Url>(url);
  std::weak_ptr<View> weak = keep;
  UrlConnectionHandlers h;
  h.response = [answered](const UrlResponse& r) { *answered = r.url; };
  h.data = [body](const std::string& piece) { *body += piece; };
  h.finish = [weak, body, answered] {
    if (auto v = std::static_pointer_cast<WebView>(weak.lock())) {
      // Cleared before show, so isLoading() is false in didFinishLoad and a load the delegate
      // starts there keeps its own connection. The failure handler follows the same order.
      v->connection_.reset();
      v->show(*body, *answered);
    }
  };
  h.fail = [weak](const UrlError& e) {
    if (auto v = std::static_pointer_cast<WebView>(weak.lock())) {
      v->connection_.reset();
      v->failed(e);
    }
  };
  connection_ = UrlConnection::start(UrlRequest(url), std::move(h));
  if (!connection_) failed(UrlError{UrlError::kBadUrl, "no main loop"});
}

// The text, URL and links are all replaced before didFinishLoad, so the delegate sees one
// consistent page.
void WebView::show(const std::string& html, const std::optional<Url>& url) {
  html_ = html;
  url_ = url;
  links_ = parseWebLinks(html);
  markChanged(ViewChangeContent);
  if (auto d = delegate_.lock()) d->didFinishLoad(*this);
}

void WebView::failed(const UrlError& error) {
  if (auto d = delegate_.lock()) d->didFailLoad(*this, error);
}

std::vector<std::pair<std::string, std::string>> WebView::properties() const {
  auto props = View::properties();
  if (url_) props.emplace_back("url", url_->text());
  if (isLoading()) props.emplace_back("loading", "yes");
  return props;
}

}  // namespace platform
