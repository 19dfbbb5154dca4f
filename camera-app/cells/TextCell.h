// A row showing a page of markup: a transparent web view of kWidth by
// kHeight in the content view.
#pragma once

#include <memory>
#include <string>

#include "ui-common/LocalTableViewCell.h"
#include "platform/ui/WebView.h"

class TextCell : public uicommon::LocalTableViewCell {
 public:
  static constexpr double kWidth = 320;
  static constexpr double kHeight = 200;

  explicit TextCell(std::string reuseIdentifier);

  std::string kind() const override { return "TextCell"; }

  const std::shared_ptr<platform::WebView>& webView() const { return webView_; }

 private:
  std::shared_ptr<platform::WebView> webView_;
};
