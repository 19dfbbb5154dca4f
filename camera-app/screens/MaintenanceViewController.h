// The screen the application shows instead of everything else while the
// service announces maintenance: the service's text, as markup, in white
// on black, centred in a 300-point column. It has no button; it stays
// until the application resigns active.
//
// The page is the service's text placed into kPageFormat unchanged. Its web
// view takes no touches and refuses every navigation after the page itself
// (the platform's web pages run no scripts), so the text can neither lead
// anywhere nor load anything.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Url.h"
#include "platform/Value.h"
#include "platform/ui/WebView.h"
#include "platform/ui/ViewController.h"

class MaintenanceViewController : public platform::ViewController, public platform::WebViewDelegate {
 public:
  // The message takes the place of "%@".
  static constexpr const char* kPageFormat =
      "<body style='background-color:black;'><div style='display:table; height:480px; #position:relative; "
      "overflow:hidden; color:white;'><div style='#position:absolute; #top:50%; display:table-cell; "
      "vertical-align:middle;'><div style='#position:relative; #top:-50%; text-align:center; width:300px; "
      "font-family:TrebuchetMS; text-align:center; font-size:14pt'>%@</div></div></div></body>";

  static std::shared_ptr<MaintenanceViewController> create(std::string message);
  explicit MaintenanceViewController(std::string message) : message_(std::move(message)) {}

  std::string kind() const override { return "MaintenanceViewController"; }

  const std::string& message() const { return message_; }
  void setMessage(const std::string& message) { message_ = message; }
  // The maintenance text a login or check reply announces: its
  // "maintenance" object's text for `languageCode`, else its "en" text.
  // None without a reply, an object there or a non-empty text (a value of
  // another type counts as absent), so the reply is an ordinary one.
  static std::optional<std::string> messageFrom(const std::optional<platform::Value>& reply,
                                                const std::string& languageCode);
  // The page shown for `message`.
  static std::string pageFor(const std::string& message);
  // Made when the view loads.
  const std::shared_ptr<platform::WebView>& webView() const { return webView_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  bool shouldStartLoad(platform::WebView&, const platform::Url& url, platform::WebNavigationType type) override;

 private:
  std::string message_;
  std::shared_ptr<platform::WebView> webView_;
  bool loadingPage_ = false;
};
