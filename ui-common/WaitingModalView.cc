/*
 * Builds a black busy screen with a message and a spinner, and places them by flavour. The label
 * and spinner exist from construction, so a message can be set before the view loads. The storage
 * flavour goes through layoutFor on loading, on appearing and on rotation, while the camera
 * flavour computes its positions in viewWillAppear from a fixed phone size.
 */
#include "WaitingModalView.h"

#include "UiStyle.h"
#include <utility>

#include "platform/ui/TextAlignment.h"

namespace uicommon {
namespace {

// The phone's screen the camera flavour always assumes.
constexpr double kPhoneWidth = 320;
constexpr double kPhoneHeight = 480;

}  // namespace

WaitingModalView::WaitingModalView()
    : label_(std::make_shared<platform::Label>(platform::Rect(0, 200, kPhoneWidth, kLabelHeight))),
      indicator_(std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicatorStyle::WhiteLarge)) {
  label_->setTextAlignment(platform::TextAlignment::Center);
  label_->setBackgroundColor(platform::Color::clear());
  label_->setTextColor(platform::Color::lightGray());
  label_->setFont(UiStyle::fonts().fontOfSize(20));
  indicator_->startAnimating();
  indicator_->setCenter({kPhoneWidth / 2, 140});
}

void WaitingModalView::loadView() {
  auto page = std::make_shared<platform::View>(platform::Rect(0, 0, kPhoneWidth, kPhoneHeight));
  page->setBackgroundColor(platform::Color::black());
  page->setAlpha(transparent_ ? kTransparentAlpha : 1.0);
  page->setOpaque(!transparent_);
  page->addSubview(label_);
  page->addSubview(indicator_);
  setView(page);
  // Has to follow setView, because layoutFor sets the frame of view().
  if (UiStyle::flavour() == UiFlavour::kStorage) layoutFor(UiStyle::statusBarOrientation());
}

void WaitingModalView::viewWillAppear(bool) {
  if (UiStyle::flavour() == UiFlavour::kStorage) {
    // The orientation may have changed since the view was loaded, so the layout is done again.
    layoutFor(UiStyle::statusBarOrientation());
    return;
  }
  const bool landscape = platform::isLandscape(interfaceOrientation());
  // Landscape gives a 480 by 320 page with its centre at (240, 160), so the message is centred at
  // y 180 and the indicator at y 120.
  const platform::Rect page(0, 0, landscape ? kPhoneHeight : kPhoneWidth, landscape ? kPhoneWidth : kPhoneHeight);
  view()->setFrame(page);
  label_->setCenter({page.midX(), page.midY() + kCameraLabelBelow});
  indicator_->setCenter({page.midX(), page.midY() - kCameraIndicatorAbove});
}

void WaitingModalView::willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double) {
  // Lays out for the orientation being turned to, as passed in, rather than asking the status bar
  // for its current one.
  if (UiStyle::flavour() == UiFlavour::kStorage) layoutFor(orientation);
}

void WaitingModalView::layoutFor(platform::InterfaceOrientation orientation) {
  platform::Size screen = UiStyle::screenSize();
  // screenSize() is the portrait size, so landscape swaps it: 768 by 1024 becomes 1024 by 768,
  // which puts the message's top at y 307.2 and the indicator's centre at (512, 192).
  if (platform::isLandscape(orientation)) std::swap(screen.width, screen.height);
  label_->setFrame({0, screen.height * 2 / 5, screen.width, kLabelHeight});
  indicator_->setCenter({screen.width / 2, screen.height / 4});
  // The page is placed here for each orientation: the container turning
  // must not stretch it as well.
  view()->setAutoresizingMask(platform::AutoresizingNone);
  view()->setFrame({0, 0, screen.width, screen.height});
}

}  // namespace uicommon
