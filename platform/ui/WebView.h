#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Url.h"
#include "platform/UrlError.h"
#include "platform/ui/View.h"
#include "platform/ui/WebViewLinks.h"

namespace platform {

class UrlConnection;
class WebView;

// Why a load is about to start.
enum class WebNavigationType { LinkClicked, Other };

// What a web view tells its delegate and asks it; each method defaults to
// nothing (or yes).
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  // Asked before a load of `url` starts; no leaves the page as it is.
  virtual bool shouldStartLoad(WebView&, const Url& /*url*/, WebNavigationType) { return true; }
  virtual void didStartLoad(WebView&) {}
  virtual void didFinishLoad(WebView&) {}
  virtual void didFailLoad(WebView&, const UrlError&) {}
};

// A page of HTML: given as text with the URL its links resolve against, or
// loaded from an http or https URL through UrlConnection. The renderer draws html();
// links() are the anchors the user can follow, and following one asks the
// delegate first (a refusal keeps the page and starts nothing).
//
// Invariants:
// - Each load that started ends with exactly one did-finish or did-fail,
//   unless another load or stopLoading replaced it (that ends nothing).
// - html() and url() change only when a load finishes; a failed load keeps
//   the page that was shown.
// - A non-2xx answer is shown like any page (a server's error page), as
//   browsers do; only a failed connection is a failure.
class WebView : public View {
 public:
  explicit WebView(const Rect& frame = Rect());
  ~WebView() override;

  std::string kind() const override { return "WebView"; }

  void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Shows `html` at once; its links resolve against `baseUrl` (without
  // one only absolute links lead anywhere, and the delegate is asked about
  // "about:blank"). Asks the delegate (navigation Other) like any load.
  void loadHtml(const std::string& html, const std::optional<Url>& baseUrl);
  // Loads an http or https URL; anything else fails the load (bad URL).
  void loadUrl(const Url& url);
  void stopLoading();
  bool isLoading() const { return connection_ != nullptr; }

  const std::string& html() const { return html_; }
  const std::optional<Url>& url() const { return url_; }
  const std::vector<WebLink>& links() const { return links_; }

  // The user follows a link of the page: resolved against url(), the
  // delegate is asked (navigation LinkClicked), then the target loads.
  // False when the link does not resolve or the delegate refused.
  bool followLink(const WebLink& link);

  std::vector<std::pair<std::string, std::string>> properties() const override;

 private:
  bool mayStart(const Url& url, WebNavigationType type);
  void show(const std::string& html, const std::optional<Url>& url);
  void fetch(const Url& url);
  void failed(const UrlError& error);

  std::weak_ptr<WebViewDelegate> delegate_;
  std::string html_;
  std::optional<Url> url_;
  std::vector<WebLink> links_;
  std::shared_ptr<UrlConnection> connection_;
};

}  // namespace platform
