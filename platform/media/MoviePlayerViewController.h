#pragma once

#include <memory>

#include "platform/Url.h"
#include "platform/media/MoviePlayer.h"
#include "platform/ui/ViewController.h"

namespace platform {

class Button;

// A full-screen controller for one movie: the player's view fills it, under
// the Done button; it plays once on screen, turns
// with the device, and its Done button is the user leaving (the player
// finishes with UserExited and a presented controller dismisses itself).
// Leaving the screen otherwise stops the player quietly.
class MoviePlayerViewController : public ViewController {
 public:
  explicit MoviePlayerViewController(const Url& contentUrl);

  const std::shared_ptr<MoviePlayer>& moviePlayer() const { return player_; }
  const std::shared_ptr<Button>& doneButton() const { return done_; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }

 private:
  std::shared_ptr<MoviePlayer> player_;
  std::shared_ptr<Button> done_;
};

}  // namespace platform
