// The direction arrows over a live picture: the pan or tilt pair while a
// finger is down, and the one arrow of a command sent, which blinks for
// 1.4 s (seven 0.2-s ticks) and ends hidden. It takes no touches.
#pragma once

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace platform {
class Timer;
}

class ArrowsView : public platform::View {
 public:
  enum Direction { kNone = 0, kLeft = 1, kRight = 2, kUp = 3, kDown = 4 };
  static constexpr double kBlinkSeconds = 0.2;
  static constexpr int kBlinkCount = 7;

  explicit ArrowsView(const platform::Rect& frame);
  ~ArrowsView() override;
  std::string kind() const override { return "ArrowsView"; }

  void showPanArrows();
  void showTiltArrows();
  void showAll();
  void hideAll();
  void showDirection(Direction direction);
  Direction showingDirection() const { return showingDirection_; }

  void layoutSubviews() override;

  const std::shared_ptr<platform::ImageView>& arrow(Direction direction) const;

 private:
  void blinkArrow();

  std::shared_ptr<platform::ImageView> left_, right_, up_, down_;
  std::shared_ptr<platform::ImageView> current_;
  Direction showingDirection_ = kNone;
  int showingCount_ = 0;
  std::shared_ptr<platform::Timer> timer_;
};
