// The streaming player: plays an audio or video file of a device through
// the platform's movie player while the device's local server streams it
// ("<file URL>?transport=stream"). An indicator turns until the movie is
// playable; audio plays over a background picture of the orientation.
//
// Invariants (main thread only):
// - A refused stream (not 2xx) or one cut short of its length is a playback
//   error: the error shows in an alert and the player is stopped; it never
//   ends normally on a partial file.
// - Leaving the screen stops the player, which ends its connection.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Url.h"
#include "platform/media/MoviePlayer.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

class VideoPreviewViewController : public platform::ViewController, public platform::MoviePlayerObserver {
 public:
  // What the player needs of the application.
  struct Host {
    bool isiPad = false;
    // alertWithMessage; may be empty.
    std::function<void(const std::string&)> alertWithMessage;
  };

  // url: the file on the local server (escaped); isAudio: play over the
  // background picture.
  static std::shared_ptr<VideoPreviewViewController> create(const std::string& url, bool isAudio, Host host);
  ~VideoPreviewViewController() override;

  std::string kind() const override { return "VideoPreviewViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;
  // The tablet's pane turned: as a rotation.
  void adjustSubviewsOniPad(platform::InterfaceOrientation orientation);

  // MoviePlayerObserver.
  void loadStateDidChange(platform::MoviePlayer& player) override;
  void playbackDidFinish(platform::MoviePlayer& player, platform::MovieFinishReason reason,
                         const std::optional<platform::MovieError>& error) override;

  // The URL the player streams: the file URL with "?transport=stream".
  static std::string streamUrlFor(const std::string& fileUrl);
  // The background picture's name for an orientation.
  static const char* backgroundNameFor(platform::InterfaceOrientation orientation);

  bool isAudioPlayback() const { return isAudio_; }
  const std::string& url() const { return url_; }
  const std::shared_ptr<platform::MoviePlayer>& moviePlayer() const { return player_; }
  const std::shared_ptr<platform::ActivityIndicator>& activityIndicator() const { return indicator_; }
  // The audio background shown (none for video).
  const std::shared_ptr<platform::ImageView>& backgroundView() const { return background_; }
  const std::string& backgroundName() const { return backgroundName_; }

 private:
  VideoPreviewViewController(std::string url, bool isAudio, Host host);

  void layoutFor(platform::InterfaceOrientation orientation);
  void setBackgroundFor(platform::InterfaceOrientation orientation);

  const std::string url_;
  const bool isAudio_;
  const Host host_;
  std::shared_ptr<platform::MoviePlayer> player_;
  std::shared_ptr<platform::ActivityIndicator> indicator_;
  std::shared_ptr<platform::ImageView> background_;
  std::string backgroundName_;
  bool observingFinish_ = true;
};
