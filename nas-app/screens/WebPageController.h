// A screen that shows one web page over its whole view: the terms and the
// licences. The page is loaded once the view is made; the web view follows
// the view's size. Any orientation.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

class WebPageController : public platform::ViewController {
 public:
  // `url` is loaded over the platform's URL loading; `title` is shown.
  WebPageController(std::string url, std::string title);

  const std::string& pageUrl() const { return url_; }
  const std::shared_ptr<platform::WebView>& webView() const { return webView_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

 private:
  const std::string url_;
  const std::string pageTitle_;
  std::shared_ptr<platform::WebView> webView_;
};
