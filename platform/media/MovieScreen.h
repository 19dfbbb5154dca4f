#pragma once

#include <memory>

namespace platform {

class MoviePlayer;

// Something else that draws the device's screen and plays movies on it (the
// renderer's page). While one is installed a player does not load or play
// by itself: at prepare it hands its movie to the screen, which shows it in
// the player's view and reports back through MoviePlayer::screenReported.
//
// Invariants:
// - Main thread only. At most one screen is installed; it is held weakly,
//   so a screen that went away leaves players loading by themselves again.
// - show and hide come in pairs for a player: hide follows when the player
//   stops or goes away.
class MovieScreen {
 public:
  virtual ~MovieScreen() = default;
  virtual void show(MoviePlayer& player) = 0;
  virtual void hide(MoviePlayer& player) = 0;

  static void install(std::weak_ptr<MovieScreen> screen);
  // Removes `screen` if it is the one installed.
  static void uninstall(const MovieScreen* screen);
  static std::shared_ptr<MovieScreen> installed();
};

}  // namespace platform
