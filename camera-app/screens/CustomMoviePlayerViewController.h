// The full-screen player of an event's clip, presented over the viewer. It
// plays as soon as the clip is playable and closes itself when the clip
// ends, when the user leaves it (Done) and, after an alert ("Error",
// "Error_media_player"), when the clip cannot be played.
//
// Invariants (main thread): it closes at most once; only a playback error
// alerts; leaving the screen any other way stops the player quietly.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/media/MoviePlayer.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"

class CustomMoviePlayerViewController : public platform::ViewController,
                                        public platform::MoviePlayerObserver,
                                        public platform::AlertViewDelegate {
 public:
  static std::shared_ptr<CustomMoviePlayerViewController> create(std::string movieURL);
  explicit CustomMoviePlayerViewController(std::string movieURL);
  ~CustomMoviePlayerViewController() override;

  std::string kind() const override { return "CustomMoviePlayerViewController"; }

  // Makes the player for the URL, shows its view and starts loading.
  void readyPlayer();

  const std::string& movieURL() const { return movieURL_; }
  // Null before readyPlayer or for a URL that does not parse.
  const std::shared_ptr<platform::MoviePlayer>& moviePlayer() const { return mp_; }
  const std::shared_ptr<platform::Button>& doneButton() const { return done_; }
  bool isClosed() const { return closed_; }
  // Stops playing and leaves the screen (once).
  void close(bool animated);

  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  void loadStateDidChange(platform::MoviePlayer& player) override;
  void playbackDidFinish(platform::MoviePlayer& player, platform::MovieFinishReason reason,
                         const std::optional<platform::MovieError>& error) override;
  void alertDidDismissWithButtonIndex(platform::AlertView& alert, int index) override;

 private:
  // Once: logs, and closes at once or after the error's alert.
  void finish(platform::MovieFinishReason reason, const std::optional<platform::MovieError>& error);

  const std::string movieURL_;
  std::shared_ptr<platform::MoviePlayer> mp_;
  std::shared_ptr<platform::Button> done_;
  bool finished_ = false;
  bool closed_ = false;
};
