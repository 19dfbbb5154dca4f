/*
 * Puts the web view into the content view at construction, clear and not opaque, so whatever lies
 * behind the row shows through.
 */
#include "camera-app/cells/TextCell.h"

#include <utility>

#include "platform/ui/Color.h"

TextCell::TextCell(std::string reuseIdentifier)
    : LocalTableViewCell(platform::TableViewCellStyle::kDefault, std::move(reuseIdentifier)) {
  webView_ = std::make_shared<platform::WebView>(platform::Rect(0, 0, kWidth, kHeight));
  webView_->setBackgroundColor(platform::Color::clear());
  webView_->setOpaque(false);
  contentView()->addSubview(webView_);
}
